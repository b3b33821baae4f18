// Feeds arbitrary bytes to the converter's frame reader as a file and checks
// what the reader promises: either a frame of width x height samples that
// agrees with the geometry given, or the tool's input error naming the file.
// Nothing else may escape it, and it must never crash, leak or allocate far
// beyond what the file holds (run with -malloc_limit_mb); a frame stored
// uncompressed never has more samples than the file has room for.
//
// Input layout: byte 0 picks the reader (low two bits: raw 16-bit, packed
// 12-bit, PGM, TIFF) and, with bit 2 set, gives PGM and TIFF the geometry
// too; bytes 1 and 2 are width - 1 and height - 1, byte 3 the raw offset;
// the rest is the file.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "common/frame_io.h"
#include "common/tool_error.h"

#ifdef NOLCNV_TOOL_TIFF
#include <tiffio.h>
#endif

namespace {

using nolcnv_tools::Frame;
using nolcnv_tools::RawGeometry;

constexpr std::size_t kPrefix = 4;
constexpr uint8_t kGeometryForHeaders = 0x04;

std::string g_dir;
// Where each reader's input goes: the reader is chosen by the extension.
const char* const kNames[] = {"frame.raw", "frame.p12", "frame.pgm", "frame.tif"};

void remove_files() {
  for (const char* name : kNames) unlink((g_dir + "/" + name).c_str());
  rmdir(g_dir.c_str());
}

[[noreturn]] void fail(const std::string& what, int kind) {
  std::fprintf(stderr, "frame_fuzz: %s (reader %d)\n", what.c_str(), kind);
  std::abort();
}

void write_file(const std::string& path, const uint8_t* data, std::size_t size) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) fail("cannot create " + path, -1);
  if (size > 0 && write(fd, data, size) != static_cast<ssize_t>(size)) fail("write", -1);
  close(fd);
}

uint16_t raw_sample(const uint8_t* p, std::size_t i, bool packed12) {
  if (!packed12) return static_cast<uint16_t>(p[2 * i] | p[2 * i + 1] << 8);
  const uint8_t* q = p + i / 2 * 3;
  return i % 2 == 0 ? static_cast<uint16_t>(q[0] | (q[1] & 0x0F) << 8)
                    : static_cast<uint16_t>(q[1] >> 4 | q[2] << 4);
}

// A raw file is read only when it holds exactly the offset and the samples,
// and then every sample is the file's.
void check_raw(const Frame& f, const RawGeometry& g, const uint8_t* file, std::size_t size,
               int kind) {
  const std::size_t samples = static_cast<std::size_t>(g.width) * g.height;
  const std::size_t bytes = g.packed12 ? samples / 2 * 3 + samples % 2 * 2 : 2 * samples;
  if (size != static_cast<std::size_t>(g.offset) + bytes)
    fail("raw file of the wrong size read", kind);
  for (std::size_t i = 0; i < samples; ++i)
    if (f.samples[i] != raw_sample(file + g.offset, i, g.packed12))
      fail("raw sample " + std::to_string(i) + " differs from the file", kind);
}

// Formats that store samples as they are cannot give more samples than the
// file has bytes for.
void check_stored(const Frame& f, const std::string& path, std::size_t size, int kind) {
  std::size_t per = kind == 2 && f.bits <= 8 ? 1 : 2;
#ifdef NOLCNV_TOOL_TIFF
  if (kind == 3) {
    TIFF* t = TIFFOpen(path.c_str(), "r");
    if (!t) fail("a TIFF read once cannot be opened again", kind);
    uint16_t compression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(t, TIFFTAG_COMPRESSION, &compression);
    TIFFClose(t);
    if (compression != COMPRESSION_NONE) return;
  }
#else
  (void)path;
#endif
  if (f.samples.size() > size / per) fail("more samples than the file holds", kind);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/nolcnv-frame-fuzz-XXXXXX";
  if (!mkdtemp(pattern.data())) fail("cannot create the input folder", -1);
  g_dir = pattern;
  std::atexit(remove_files);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size < kPrefix) return -1;
  const int kind = data[0] & 3;
  const bool raw = kind < 2;
  RawGeometry g;
  if (raw || (data[0] & kGeometryForHeaders)) {
    g.width = 1 + data[1];
    g.height = 1 + data[2];
  }
  if (raw) g.offset = data[3];
  g.packed12 = kind == 1;
  const uint8_t* file = data + kPrefix;
  const std::size_t file_size = size - kPrefix;
  const std::string path = g_dir + "/" + kNames[kind];
  write_file(path, file, file_size);

  Frame f;
  try {
    f = nolcnv_tools::read_frame(path, g);
  } catch (const nolcnv_tools::ToolError& e) {
    if (e.status != nolcnv_tools::kExitUsage) fail("an input error with another status", kind);
    if (std::string(e.what()).rfind(path + ": ", 0) != 0)
      fail(std::string("an error not naming the file: ") + e.what(), kind);
    return 0;
  } catch (const std::exception& e) {
    fail(std::string("not the tool's error: ") + e.what(), kind);
  }
  if (f.width < 1 || f.height < 1) fail("a frame without samples", kind);
  if (f.samples.size() != static_cast<std::size_t>(f.width) * f.height)
    fail("the samples do not fill width x height", kind);
  if ((g.width && f.width != g.width) || (g.height && f.height != g.height))
    fail("a frame of another size than the geometry given", kind);
  if (f.bits < 0 || f.bits > 16) fail("significant bits out of range", kind);
  if (raw)
    check_raw(f, g, file, file_size, kind);
  else
    check_stored(f, path, file_size, kind);
  return 0;
}
