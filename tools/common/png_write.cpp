// PNG output: the image cut into bands of rows, each filtered and deflated
// on its own (in parallel on a pool), the bands' raw deflate streams joined
// by sync flushes into the one zlib stream of the IDAT chunks.
//
// Measured on a 12 MP photograph in colour (bench/png/png_write_bench.cpp):
// libpng's defaults (level 6, adaptive filters) took 20x the BMP time;
// level 1 with the Sub filter and Z_RLE was the fastest zlib setting that
// still compresses (faster than the default strategy, and smaller).
// libdeflate was faster on one thread but has no sync flush, so it cannot
// be cut into bands; zlib on the pool's threads is faster than either.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "image.h"
#include "output_file.h"
#include "tool_error.h"

#ifdef NOLCNV_TOOL_PNG
#include <zlib.h>
#endif

namespace nolcnv_tools {

#ifdef NOLCNV_TOOL_PNG
namespace {

constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr uint8_t kColourGrey = 0, kColourRgb = 2;
// Filtered bytes per band: large enough that restarting the deflate window
// at each band costs nothing measurable, small enough to spread over cores.
constexpr size_t kBandBytes = size_t{1} << 20;
constexpr uint32_t kBandsPerThread = 4;  // bands in flight per pool thread
constexpr int kWindowBits = 15;
constexpr int kMemLevel = 8;
constexpr size_t kFlushRoom = 64;  // a sync flush's empty stored block and spare

enum Filter : uint8_t { kNone = 0, kSub = 1, kUp = 2, kAverage = 3, kPaeth = 4 };

void put32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

struct Part {
  const uint8_t* data;
  size_t size;
};

void chunk(OutputFile& f, const char* type, std::initializer_list<Part> parts) {
  size_t n = 0;
  for (const Part& p : parts) n += p.size;
  uint8_t head[8];
  put32(head, static_cast<uint32_t>(n));
  std::memcpy(head + 4, type, 4);
  uLong crc = crc32(0, head + 4, 4);
  f.write(head, sizeof head);
  for (const Part& p : parts) {
    if (!p.size) continue;
    crc = crc32_z(crc, p.data, p.size);
    f.write(p.data, p.size);
  }
  uint8_t tail[4];
  put32(tail, static_cast<uint32_t>(crc));
  f.write(tail, sizeof tail);
}

// The stored row as PNG samples: grey, or red, green, blue without padding.
void png_row(const Image& im, int y, uint8_t* out) {
  const uint8_t* row = im.display_row(y);
  if (im.depth == 8) {
    std::memcpy(out, row, static_cast<size_t>(im.width));
    return;
  }
  const size_t step = static_cast<size_t>(im.depth / 8);
  for (size_t x = 0; x < static_cast<size_t>(im.width); ++x, row += step, out += 3) {
    out[0] = row[2];
    out[1] = row[1];
    out[2] = row[0];
  }
}

uint8_t paeth(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  return static_cast<uint8_t>(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

void apply(Filter f, const uint8_t* cur, const uint8_t* prev, size_t n, size_t bpp, uint8_t* out) {
  // The default level's filters, without a choice per byte.
  if (f == kNone) {
    std::memcpy(out, cur, n);
    return;
  }
  if (f == kSub) {
    const size_t lead = std::min(bpp, n);
    std::memcpy(out, cur, lead);
    for (size_t i = lead; i < n; ++i) out[i] = static_cast<uint8_t>(cur[i] - cur[i - bpp]);
    return;
  }
  for (size_t i = 0; i < n; ++i) {
    const int a = i >= bpp ? cur[i - bpp] : 0, b = prev[i], c = i >= bpp ? prev[i - bpp] : 0;
    int pred = 0;
    switch (f) {
      case kNone: break;
      case kSub: pred = a; break;
      case kUp: pred = b; break;
      case kAverage: pred = (a + b) / 2; break;
      case kPaeth: pred = paeth(a, b, c); break;
    }
    out[i] = static_cast<uint8_t>(cur[i] - pred);
  }
}

// libpng's choice: the filter whose bytes, read as signed, sum smallest.
uint64_t signed_sum(const uint8_t* p, size_t n) {
  uint64_t s = 0;
  for (size_t i = 0; i < n; ++i) s += static_cast<uint64_t>(std::abs(static_cast<int8_t>(p[i])));
  return s;
}

struct Job {
  const Image* image;
  int level;
  int strategy;
  bool adaptive;  // every filter tried per row; otherwise Sub (None at level 0)
  size_t row_bytes, bpp;
  int rows_per_band;
  int first_band;  // of this group
  int bands;       // in the whole image
  struct Band {
    std::vector<uint8_t> deflated;
    uLong adler = 1;
    size_t filtered = 0;
    bool ok = false;
  };
  std::vector<Band> out;
};

void deflate_band(void* opaque, uint32_t index) {
  Job& job = *static_cast<Job*>(opaque);
  Job::Band& band = job.out[index];
  try {
    const Image& im = *job.image;
    const int b = job.first_band + static_cast<int>(index);
    const int y0 = b * job.rows_per_band;
    const int y1 = std::min(im.height, y0 + job.rows_per_band);
    const size_t n = job.row_bytes, line = n + 1;
    std::vector<uint8_t> prev(n, 0), cur(n), trial(job.adaptive ? n : 0);
    std::vector<uint8_t> filtered(line * static_cast<size_t>(y1 - y0));
    if (y0 > 0) png_row(im, y0 - 1, prev.data());
    for (int y = y0; y < y1; ++y) {
      png_row(im, y, cur.data());
      uint8_t* dst = filtered.data() + line * static_cast<size_t>(y - y0);
      Filter best = job.level == 0 ? kNone : kSub;
      if (job.adaptive) {
        uint64_t least = UINT64_MAX;
        for (Filter f : {kNone, kSub, kUp, kAverage, kPaeth}) {
          apply(f, cur.data(), prev.data(), n, job.bpp, trial.data());
          if (uint64_t s = signed_sum(trial.data(), n); s < least) {
            least = s;
            best = f;
          }
        }
      }
      dst[0] = best;
      apply(best, cur.data(), prev.data(), n, job.bpp, dst + 1);
      prev.swap(cur);
    }
    z_stream z{};
    if (deflateInit2(&z, job.level, Z_DEFLATED, -kWindowBits, kMemLevel, job.strategy) != Z_OK)
      return;
    band.deflated.resize(deflateBound(&z, filtered.size()) + kFlushRoom);
    z.next_in = filtered.data();
    z.avail_in = static_cast<uInt>(filtered.size());
    z.next_out = band.deflated.data();
    z.avail_out = static_cast<uInt>(band.deflated.size());
    const bool last = b == job.bands - 1;
    const int status = deflate(&z, last ? Z_FINISH : Z_SYNC_FLUSH);
    band.deflated.resize(band.deflated.size() - z.avail_out);
    deflateEnd(&z);
    band.ok = last ? status == Z_STREAM_END : status == Z_OK && z.avail_in == 0;
    band.adler = adler32_z(1, filtered.data(), filtered.size());
    band.filtered = filtered.size();
  } catch (...) {
    band.ok = false;  // memory: the writer reports it
  }
}

// Rows per band and the row's bytes, as the writer cuts an image.
size_t png_row_bytes(int width, int depth) {
  return (depth == 8 ? 1 : 3) * static_cast<size_t>(width);
}
int rows_per_band(size_t row_bytes) {
  return static_cast<int>(std::max<size_t>(1, kBandBytes / (row_bytes + 1)));
}

uint8_t zlib_flags(int level) {
  // FLEVEL 0-3 (fastest to slowest) with FCHECK making CMF*256+FLG a
  // multiple of 31.
  const int flevel = level < 2 ? 0 : level < 6 ? 1 : level == 6 ? 2 : 3;
  const int flg = flevel << 6;
  return static_cast<uint8_t>(flg + (31 - (0x78 * 256 + flg) % 31) % 31);
}

}  // namespace

void write_png(const std::string& name, const Image& im, const WriteSettings& settings) {
  check_output_limits(name, OutputFormat::png, im.width, im.height, im.depth);
  if (settings.png_level < 0 || settings.png_level > kMaxPngLevel)
    throw ToolError(kExitUsage, "PNG level " + std::to_string(settings.png_level) + " is not 0-9");
  Job job;
  job.image = &im;
  job.level = settings.png_level;
  job.strategy = job.level == 1 ? Z_RLE : Z_DEFAULT_STRATEGY;
  job.adaptive = job.level >= 2;
  job.bpp = im.depth == 8 ? 1 : 3;
  job.row_bytes = png_row_bytes(im.width, im.depth);
  job.rows_per_band = rows_per_band(job.row_bytes);
  job.bands = (im.height + job.rows_per_band - 1) / job.rows_per_band;
  // The bands in flight are what the encoder holds: as many as the memory
  // given allows. Their number changes no byte of the file.
  uint64_t group_bands =
      kBandsPerThread * static_cast<uint64_t>(nolcnv_threads_count(settings.pool));
  if (settings.memory)
    group_bands = std::clamp<uint64_t>(
        settings.memory / png_band_bytes(im.width, im.height, im.depth, job.level), 1, group_bands);
  const int group = static_cast<int>(group_bands);

  OutputFile f(resolve_output(name));
  f.write(kSignature, sizeof kSignature);
  uint8_t ihdr[13] = {};
  put32(ihdr, static_cast<uint32_t>(im.width));
  put32(ihdr + 4, static_cast<uint32_t>(im.height));
  ihdr[8] = 8;
  ihdr[9] = im.depth == 8 ? kColourGrey : kColourRgb;
  chunk(f, "IHDR", {{ihdr, sizeof ihdr}});
  const uint8_t header[2] = {0x78, zlib_flags(job.level)};
  uLong adler = 1;
  for (int first = 0; first < job.bands; first += group) {
    const int count = std::min(group, job.bands - first);
    job.first_band = first;
    job.out.assign(static_cast<size_t>(count), {});
    if (nolcnv_threads_run(settings.pool, static_cast<uint32_t>(count), deflate_band, &job) != 0)
      f.fail("the thread pool could not run the compression");
    for (int i = 0; i < count; ++i) {
      Job::Band& band = job.out[static_cast<size_t>(i)];
      if (!band.ok) f.fail("PNG compression failed (out of memory?)");
      adler = adler32_combine(adler, band.adler, static_cast<z_off_t>(band.filtered));
      uint8_t trailer[4];
      put32(trailer, static_cast<uint32_t>(adler));
      const bool opens = first + i == 0, closes = first + i == job.bands - 1;
      chunk(f, "IDAT",
            {{header, opens ? sizeof header : 0},
             {band.deflated.data(), band.deflated.size()},
             {trailer, closes ? sizeof trailer : 0}});
      std::vector<uint8_t>().swap(band.deflated);
    }
  }
  if (job.bands == 0) f.fail("an image without rows");
  chunk(f, "IEND", {});
  f.close();
}
uint64_t png_band_bytes(int width, int height, int depth, int level) {
  const uint64_t row = png_row_bytes(width, depth);
  const uint64_t filtered =
      (row + 1) * static_cast<uint64_t>(std::min(rows_per_band(row), std::max(height, 1)));
  // zlib's most for any setting (fixed blocks of 9-bit literals), and
  // deflate's state: (1 << (windowBits + 2)) + (1 << (memLevel + 9)) and
  // its own few KiB.
  const uint64_t deflated =
      filtered + (filtered >> 3) + (filtered >> 8) + (filtered >> 9) + 64 + kFlushRoom;
  const uint64_t state =
      (uint64_t{1} << (kWindowBits + 2)) + (uint64_t{1} << (kMemLevel + 9)) + (16 << 10);
  const uint64_t rows = (level >= 2 ? 3 : 2) * row;  // the row, the one above, a trial filter
  return filtered + deflated + state + rows;
}
#else
uint64_t png_band_bytes(int, int, int, int) { return 0; }

void write_png(const std::string& name, const Image&, const WriteSettings&) {
  throw ToolError(kExitUsage, name + ": this build has no PNG support (libpng was not found)");
}
#endif

}  // namespace nolcnv_tools
