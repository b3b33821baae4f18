#include "frame_io.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "nolcnv.h"
#include "tool_error.h"

#ifdef NOLCNV_TOOL_TIFF
#include <tiffio.h>
#endif
#ifdef NOLCNV_TOOL_PNG
#include <png.h>
#endif

namespace nolcnv_tools {
namespace {

// A dot before the last slash belongs to a directory, so "a.b/c" has no extension, while "x/Y.PGM"
// gives "pgm".
std::string lower_extension(const std::string& path) {
  auto slash = path.find_last_of('/');
  auto dot = path.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  std::string ext = path.substr(dot + 1);
  // tolower takes an unsigned char value or EOF; a plain char above 127 could be negative, hence
  // the cast.
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

// Streams are decoded this many samples at a time: a multiple of every
// packing's group, so that each chunk starts on a whole byte and group.
constexpr size_t kChunkSamples = size_t{1} << 16;
// The most a chunk of any encoding takes: packed samples take at most 1.5
// bytes each, 16-bit words are read straight into the frame.
constexpr size_t kChunkBytes = kChunkSamples / 2 * 3;
// A frame kept as sent is read from a stream this many bytes at a time.
constexpr size_t kSentChunkBytes = size_t{1} << 20;

enum class Encoding { u8, u16le, u16be, packed };

struct FormatEntry {
  uint32_t code;
  Packing packing;
};
constexpr Packing kU8{Packing::u8, 8, 8, 1, "8-bit"};
constexpr Packing u16(int depth, const char* name) { return {Packing::u16le, 16, depth, 1, name}; }
constexpr Packing p10(const char* name) { return {Packing::lsb_stream, 10, 10, 4, name}; }
constexpr Packing p12(const char* name) { return {Packing::lsb_stream, 12, 12, 2, name}; }
constexpr Packing gige(int depth, const char* name) {
  return {Packing::gige_packed, 12, depth, 2, name};
}
constexpr Packing csi10(const char* name) { return {Packing::csi2, 10, 10, 4, name}; }
constexpr Packing csi12(const char* name) { return {Packing::csi2, 12, 12, 2, name}; }
constexpr Packing with_name(Packing p, const char* name) {
  return {p.kind, p.bits, p.depth, p.group, name};
}
constexpr FormatEntry kFormats[] = {
    {CNV_PF_MONO8, with_name(kU8, "Mono8")},
    {CNV_PF_BAYERGR8, with_name(kU8, "BayerGR8")},
    {CNV_PF_BAYERRG8, with_name(kU8, "BayerRG8")},
    {CNV_PF_BAYERGB8, with_name(kU8, "BayerGB8")},
    {CNV_PF_BAYERBG8, with_name(kU8, "BayerBG8")},
    {CNV_PF_MONO10, u16(10, "Mono10")},
    {CNV_PF_MONO12, u16(12, "Mono12")},
    {CNV_PF_MONO14, u16(14, "Mono14")},
    {CNV_PF_MONO16, u16(16, "Mono16")},
    {CNV_PF_BAYERGR10, u16(10, "BayerGR10")},
    {CNV_PF_BAYERRG10, u16(10, "BayerRG10")},
    {CNV_PF_BAYERGB10, u16(10, "BayerGB10")},
    {CNV_PF_BAYERBG10, u16(10, "BayerBG10")},
    {CNV_PF_BAYERGR12, u16(12, "BayerGR12")},
    {CNV_PF_BAYERRG12, u16(12, "BayerRG12")},
    {CNV_PF_BAYERGB12, u16(12, "BayerGB12")},
    {CNV_PF_BAYERBG12, u16(12, "BayerBG12")},
    {CNV_PF_BAYERGR16, u16(16, "BayerGR16")},
    {CNV_PF_BAYERRG16, u16(16, "BayerRG16")},
    {CNV_PF_BAYERGB16, u16(16, "BayerGB16")},
    {CNV_PF_BAYERBG16, u16(16, "BayerBG16")},
    {CNV_PF_MONO10P, p10("Mono10p")},
    {CNV_PF_MONO12P, p12("Mono12p")},
    {CNV_PF_BAYERBG10P, p10("BayerBG10p")},
    {CNV_PF_BAYERGB10P, p10("BayerGB10p")},
    {CNV_PF_BAYERGR10P, p10("BayerGR10p")},
    {CNV_PF_BAYERRG10P, p10("BayerRG10p")},
    {CNV_PF_BAYERBG12P, p12("BayerBG12p")},
    {CNV_PF_BAYERGB12P, p12("BayerGB12p")},
    {CNV_PF_BAYERGR12P, p12("BayerGR12p")},
    {CNV_PF_BAYERRG12P, p12("BayerRG12p")},
    {CNV_PF_MONO10PACKED, gige(10, "Mono10Packed")},
    {CNV_PF_MONO12PACKED, gige(12, "Mono12Packed")},
    {CNV_PF_BAYERGR10PACKED, gige(10, "BayerGR10Packed")},
    {CNV_PF_BAYERRG10PACKED, gige(10, "BayerRG10Packed")},
    {CNV_PF_BAYERGB10PACKED, gige(10, "BayerGB10Packed")},
    {CNV_PF_BAYERBG10PACKED, gige(10, "BayerBG10Packed")},
    {CNV_PF_BAYERGR12PACKED, gige(12, "BayerGR12Packed")},
    {CNV_PF_BAYERRG12PACKED, gige(12, "BayerRG12Packed")},
    {CNV_PF_BAYERGB12PACKED, gige(12, "BayerGB12Packed")},
    {CNV_PF_BAYERBG12PACKED, gige(12, "BayerBG12Packed")},
    {CNV_PF_Y10P, csi10("Y10P")},
    {CNV_PF_SRGGB10P, csi10("SRGGB10P")},
    {CNV_PF_SGRBG10P, csi10("SGRBG10P")},
    {CNV_PF_SGBRG10P, csi10("SGBRG10P")},
    {CNV_PF_SBGGR10P, csi10("SBGGR10P")},
    {CNV_PF_Y12P, csi12("Y12P")},
    {CNV_PF_SRGGB12P, csi12("SRGGB12P")},
    {CNV_PF_SGRBG12P, csi12("SGRBG12P")},
    {CNV_PF_SGBRG12P, csi12("SGBRG12P")},
    {CNV_PF_SBGGR12P, csi12("SBGGR12P")},
};

// Room for `more` samples in a frame of `total`. A frame the file is seen to
// hold is reserved whole before reading; one that only arrives as it is
// decoded (a stream, compressed strips) grows with it through capacities
// of total / 2^k, so a file that claims much and holds little costs
// little. The last step holds total / 2 and total samples at once.
constexpr size_t kLeastGrowth = size_t{1} << 20;
template <typename T>
void make_room(std::vector<T>& v, size_t more, size_t total) {
  const size_t need = v.size() + more;
  if (need <= v.capacity()) return;
  size_t cap = total;
  while (cap / 2 >= std::max(need, kLeastGrowth)) cap /= 2;
  v.reserve(std::max(cap, need));
}
// Bytes a growing frame of `samples` holds besides itself: half a frame.
uint64_t growing_bytes(uint64_t samples) { return samples; }

// An input opened for reading, with its size when it is a regular file.
// Sizes are checked against that before anything is read, and no input is
// read past the bytes it is expected to hold (plus one to see that it holds
// more), so a huge file or an endless device costs no memory.
class InputFile {
 public:
  // A throw from this body still closes the file, because f_ is already constructed by then.
  explicit InputFile(const std::string& path)
      : path_(path), f_(path == kStandardInput ? stdin : std::fopen(path.c_str(), "rb")) {
    if (!f_) throw input_error(path, std::string("cannot open: ") + std::strerror(errno));
    struct stat st;
    // The check runs on the open descriptor, so type and size belong to the very file that will be
    // read, even if the path is replaced meanwhile.
    if (fstat(fileno(f_.get()), &st) != 0)
      throw input_error(path, std::string("cannot stat: ") + std::strerror(errno));
    if (S_ISDIR(st.st_mode)) throw input_error(path, "is a directory");
    // Standard input gets no size even when it is redirected from a file. It is therefore treated
    // like a pipe, and its length is found only by reading.
    if (S_ISREG(st.st_mode) && path != kStandardInput) size_ = static_cast<uint64_t>(st.st_size);
  }

  FILE* stream() const { return f_.get(); }
  bool regular() const { return size_.has_value(); }
  uint64_t consumed() const { return consumed_; }
  // Bytes left in a regular file; nullopt for pipes and devices.
  std::optional<uint64_t> remaining() const {
    if (!size_) return std::nullopt;
    return *size_ > consumed_ ? *size_ - consumed_ : 0;
  }

  int get() {
    if (!pushed_.empty()) {
      int c = static_cast<unsigned char>(pushed_.front());
      pushed_.erase(0, 1);
      ++consumed_;
      return c;
    }
    int c = std::getc(f_.get());
    if (c != EOF) {
      ++consumed_;
    } else {
      check_error();
    }
    return c;
  }
  // Any number of bytes may be given back, in the order get() returned them
  // last first.
  void unget(int c) {
    if (c == EOF) return;
    pushed_.insert(pushed_.begin(), static_cast<char>(c));
    --consumed_;
  }
  // Whether the input has no byte left (one more is read to see).
  bool at_end() {
    const int c = get();
    unget(c);
    return c == EOF;
  }

  // Reads n bytes; fewer only where the input ends.
  size_t read(uint8_t* p, size_t n) {
    const size_t got = read_some(p, n);
    consumed_ += got;
    if (got < n) check_error();
    return got;
  }

  // Passes n bytes by; false where the input ends first. A regular file is
  // sought through, a stream read through a small buffer.
  bool skip(uint64_t n) {
    if (regular() && pushed_.empty() && n <= static_cast<uint64_t>(INT64_MAX)) {
      if (fseeko(f_.get(), static_cast<off_t>(n), SEEK_CUR) == 0) {
        consumed_ += n;
        return *size_ >= consumed_;
      }
    }
    uint8_t buf[4096];
    while (n) {
      const size_t step = static_cast<size_t>(std::min<uint64_t>(n, sizeof buf));
      if (read(buf, step) != step) return false;
      n -= step;
    }
    return true;
  }

  // Appends count samples encoded as e to out (a frame of total samples,
  // see make_room): 16-bit words straight into it, other encodings through
  // chunk (packed ones in `packing`). False where the input ends first.
  bool read_samples(size_t count, Encoding e, std::vector<uint16_t>& out, size_t total,
                    std::vector<uint8_t>& chunk, const Packing* packing = nullptr) {
    while (count) {
      const size_t n = std::min(count, kChunkSamples);
      const size_t old = out.size();
      make_room(out, n, total);
      out.resize(old + n);
      uint16_t* dst = out.data() + old;
      if (e == Encoding::u16le || e == Encoding::u16be ||
          (packing && packing->kind == Packing::u16le)) {
        auto* bytes = reinterpret_cast<uint8_t*>(dst);
        if (read(bytes, 2 * n) != 2 * n) return false;
        const bool big = e == Encoding::u16be;
        const uint16_t mask = packing ? static_cast<uint16_t>((1u << packing->depth) - 1) : 0xFFFF;
        for (size_t i = 0; i < n; ++i)
          dst[i] = static_cast<uint16_t>(from_bytes(bytes + 2 * i, big) & mask);
      } else {
        const size_t want = e == Encoding::u8 ? n : static_cast<size_t>(packed_bytes(*packing, n));
        chunk.resize(kChunkBytes);
        if (read(chunk.data(), want) != want) return false;
        if (e == Encoding::u8) {
          std::copy(chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(n), dst);
        } else {
          unpack(*packing, chunk.data(), 0, n, dst);
        }
      }
      count -= n;
    }
    return true;
  }

  // Appends n bytes to out (a frame of total bytes, see make_room); false
  // where the input ends first.
  bool read_bytes(uint64_t n, std::vector<uint8_t>& out, size_t total) {
    while (n) {
      const size_t step = static_cast<size_t>(std::min<uint64_t>(n, kSentChunkBytes));
      const size_t old = out.size();
      make_room(out, step, total);
      out.resize(old + step);
      if (read(out.data() + old, step) != step) return false;
      n -= step;
    }
    return true;
  }

 private:
  // Takes given-back bytes first, then the stream. It does not touch consumed_, so each caller
  // must add the returned count itself.
  size_t read_some(uint8_t* p, size_t n) {
    size_t from_pushed = std::min(n, pushed_.size());
    std::memcpy(p, pushed_.data(), from_pushed);
    pushed_.erase(0, from_pushed);
    return from_pushed + std::fread(p + from_pushed, 1, n - from_pushed, f_.get());
  }
  // The bytes 0x12 0x34 give 0x1234 when big-endian and 0x3412 otherwise.
  static uint16_t from_bytes(const uint8_t* p, bool big_endian) {
    return static_cast<uint16_t>(big_endian ? p[0] << 8 | p[1] : p[0] | p[1] << 8);
  }
  // Tells a failed read from a plain end of input. It must directly follow the short read, since a
  // later call could change errno.
  void check_error() {
    if (std::ferror(f_.get()))
      throw input_error(path_, std::string("read error: ") + std::strerror(errno));
  }
  struct Closer {
    void operator()(FILE* f) const {
      // Standard input belongs to the process and stays open.
      if (f != stdin) std::fclose(f);
    }
  };
  std::string path_;
  std::unique_ptr<FILE, Closer> f_;
  std::optional<uint64_t> size_;
  uint64_t consumed_ = 0;
  std::string pushed_;
};

// A headerless file says nothing about its shape, so both dimensions have to come from the
// options.
void need_geometry(const std::string& path, const RawGeometry& g) {
  if (g.width <= 0 || g.height <= 0)
    throw input_error(path, "a raw file needs --width and --height");
}

// A header's geometry must agree with --width/--height when those are given.
void check_given_geometry(const std::string& path, const RawGeometry& g, int w, int h) {
  // Zero means the option was not given, so a width alone is checked without a height.
  if ((g.width && g.width != w) || (g.height && g.height != h))
    throw input_error(path, "expected " + std::to_string(g.width) + " x " +
                                std::to_string(g.height) + " from the options, the header says " +
                                std::to_string(w) + " x " + std::to_string(h));
}

// Rows are read one by one, their padding passed by, so that no more than
// a chunk is held besides the frame, whatever the stride.
// What a raw input's geometry means: its rows' bytes and the bytes it
// holds, checked against each other before anything is read.
struct RawLayout {
  std::optional<Packing> packing;  // none: 16-bit words
  uint64_t row = 0;                // bytes of a row's samples
  uint64_t stride = 0;
  uint64_t want = 0;  // bytes the input holds: offset, samples, padding
};

RawLayout raw_layout(const std::string& path, const RawGeometry& g) {
  need_geometry(path, g);
  RawLayout l;
  const uint64_t w = static_cast<uint64_t>(g.width), h = static_cast<uint64_t>(g.height);
  if (const uint32_t format = raw_pixel_format(g)) {
    l.packing = packing_of(format);
    if (!l.packing) {
      char code[16];
      std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(format));
      throw input_error(path, std::string("unknown pixel format ") + code);
    }
    if (l.packing->kind == Packing::csi2 && w % static_cast<uint64_t>(l.packing->group))
      throw input_error(path, std::string(l.packing->name) + " packs " +
                                  std::to_string(l.packing->group) + " samples in " +
                                  std::to_string(l.packing->group + 1) + " bytes: a width of " +
                                  std::to_string(w) + " does not fill whole groups");
  }
  l.row = l.packing ? packed_bytes(*l.packing, w) : 2 * w;
  l.stride = static_cast<uint64_t>(g.stride);
  if (l.stride && l.stride < l.row)
    throw input_error(path, "--stride " + std::to_string(g.stride) + " is shorter than a row of " +
                                std::to_string(l.row) + " bytes");
  const uint64_t data = l.stride    ? l.stride * h
                        : l.packing ? packed_bytes(*l.packing, w * h)
                                    : 2 * w * h;
  l.want = static_cast<uint64_t>(g.offset) + data;
  return l;
}

std::string raw_mismatch_text(const RawGeometry& g, const RawLayout& l, const std::string& found) {
  return "expected " + std::to_string(l.want) + " bytes (" + std::to_string(g.offset) +
         " offset + " + std::to_string(g.width) + " x " + std::to_string(g.height) +
         (l.packing ? std::string(" ") + l.packing->name + " samples"
                    : std::string(" 16-bit samples")) +
         (g.stride ? " in rows of " + std::to_string(g.stride) + " bytes" : "") + "), found " +
         found;
}

Frame read_raw(InputFile& in, const std::string& path, const RawGeometry& g,
               const SizeCheck& check_size) {
  const RawLayout l = raw_layout(path, g);
  const size_t w = static_cast<size_t>(g.width), h = static_cast<size_t>(g.height);
  const size_t samples = w * h;
  const uint64_t row = l.row, stride = l.stride, want = l.want;
  auto mismatch = [&](const std::string& found) {
    return input_error(path, raw_mismatch_text(g, l, found));
  };
  if (auto r = in.remaining(); r && *r != want) throw mismatch(std::to_string(*r));
  const Packing* packing = l.packing ? &*l.packing : nullptr;
  const Encoding e = packing ? Encoding::packed : g.big_endian ? Encoding::u16be : Encoding::u16le;
  if (check_size)
    check_size({g.width, g.height, in.regular() ? 0 : want,
                kChunkBytes + (in.regular() ? 0 : growing_bytes(samples))});
  auto ended = [&] { return mismatch(std::to_string(in.consumed())); };
  Frame f;
  f.width = g.width;
  f.height = g.height;
  if (in.regular()) f.samples.reserve(samples);
  std::vector<uint8_t> chunk;
  if (!in.skip(static_cast<uint64_t>(g.offset))) throw ended();
  if (stride) {
    for (size_t y = 0; y < h; ++y)
      if (!in.read_samples(w, e, f.samples, samples, chunk, packing) || !in.skip(stride - row))
        throw ended();
  } else if (!in.read_samples(samples, e, f.samples, samples, chunk, packing)) {
    throw ended();
  }
  if (!in.at_end()) throw mismatch("more than " + std::to_string(want));
  if (packing) f.bits = packing->depth;
  return f;
}

// As read_raw, the bytes kept as they are: each row's packed bytes, its
// padding passed by, or the continuous run whole.
SentFrame read_sent(InputFile& in, const std::string& path, const RawGeometry& g,
                    const SizeCheck& check_size) {
  const RawLayout l = raw_layout(path, g);
  if (!l.packing) throw input_error(path, "a frame kept as sent needs a pixel format");
  const uint64_t h = static_cast<uint64_t>(g.height);
  const uint64_t kept = sent_frame_bytes(g);
  auto mismatch = [&](const std::string& found) {
    return input_error(path, raw_mismatch_text(g, l, found));
  };
  if (auto r = in.remaining(); r && *r != l.want) throw mismatch(std::to_string(*r));
  // A stream's frame grows as it arrives: half of it is held twice at the
  // last step.
  if (check_size)
    check_size({g.width, g.height, in.regular() ? 0 : l.want, in.regular() ? 0 : kept / 2, true});
  auto ended = [&] { return mismatch(std::to_string(in.consumed())); };
  SentFrame f;
  f.width = g.width;
  f.height = g.height;
  f.stride = l.stride ? static_cast<int64_t>(l.row) : 0;
  f.pixel_format = raw_pixel_format(g);
  const size_t total = static_cast<size_t>(kept);
  if (in.regular()) f.bytes.reserve(total);
  if (!in.skip(static_cast<uint64_t>(g.offset))) throw ended();
  if (l.stride) {
    for (uint64_t y = 0; y < h; ++y)
      if (!in.read_bytes(l.row, f.bytes, total) || !in.skip(l.stride - l.row)) throw ended();
  } else if (!in.read_bytes(kept, f.bytes, total)) {
    throw ended();
  }
  if (!in.at_end()) throw mismatch("more than " + std::to_string(l.want));
  return f;
}

// Netpbm header: magic, width, height, maxval separated by whitespace with
// '#' comments, then exactly one whitespace byte before the samples.
Frame read_pgm(InputFile& in, const std::string& path, const RawGeometry& g,
               const SizeCheck& check_size) {
  auto malformed = [&](const std::string& what) {
    return input_error(path, "malformed PGM header: " + what);
  };
  if (in.get() != 'P' || in.get() != '5') throw malformed("expected the binary greyscale magic P5");
  {
    int c = in.get();
    if (c != '#' && !(c != EOF && std::isspace(c))) throw malformed("expected whitespace after P5");
    in.unget(c);
  }
  auto number = [&](const char* name) -> long {
    int c = in.get();
    for (;;) {
      while (c != EOF && std::isspace(c)) c = in.get();
      if (c == '#') {
        while (c != EOF && c != '\n') c = in.get();
        continue;
      }
      break;
    }
    if (c == EOF || !std::isdigit(c)) throw malformed(std::string("expected the ") + name);
    long v = 0;
    while (c != EOF && std::isdigit(c)) {
      v = v * 10 + (c - '0');
      if (v > 1000000000L) throw malformed(std::string(name) + " too large");
      c = in.get();
    }
    in.unget(c);
    return v;
  };
  long w = number("width");
  long h = number("height");
  long maxval = number("maxval");
  if (w < 1 || h < 1) throw malformed("width and height must be at least 1");
  if (maxval < 1 || maxval > 65535) throw malformed("maxval must be 1 to 65535");
  int c = in.get();
  if (c == EOF || !std::isspace(c)) throw malformed("expected whitespace after maxval");
  check_given_geometry(path, g, static_cast<int>(w), static_cast<int>(h));
  const size_t samples = static_cast<size_t>(w) * static_cast<size_t>(h);
  const size_t per = maxval > 255 ? 2 : 1;
  const uint64_t want = static_cast<uint64_t>(samples) * per;
  const uint64_t header = in.consumed();
  auto mismatch = [&](const std::string& found) {
    return input_error(path, "expected " + std::to_string(want) + " bytes of " + std::to_string(w) +
                                 " x " + std::to_string(h) + " samples, found " + found);
  };
  if (auto r = in.remaining(); r && *r != want) throw mismatch(std::to_string(*r));
  if (check_size)
    check_size({static_cast<int>(w), static_cast<int>(h), in.regular() ? 0 : want,
                kChunkBytes + (in.regular() ? 0 : growing_bytes(samples))});
  Frame f;
  f.width = static_cast<int>(w);
  f.height = static_cast<int>(h);
  if (in.regular()) f.samples.reserve(samples);
  std::vector<uint8_t> chunk;
  if (!in.read_samples(samples, per == 2 ? Encoding::u16be : Encoding::u8, f.samples, samples,
                       chunk))
    throw mismatch(std::to_string(in.consumed() - header));
  if (!in.at_end()) throw mismatch("more than " + std::to_string(want));
  while ((1L << f.bits) <= maxval) ++f.bits;
  return f;
}

#ifdef NOLCNV_TOOL_TIFF
// libtiff reports through process-wide handlers; keep its last message for
// our one-line error instead of letting it print.
thread_local std::string tiff_message;
void tiff_error(const char*, const char* fmt, va_list ap) {
  char buf[512];
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  tiff_message = buf;
}

Frame read_tiff(const std::string& path, const RawGeometry& g, const SizeCheck& check_size) {
  TIFFSetErrorHandler(tiff_error);
  TIFFSetWarningHandler(nullptr);
  tiff_message.clear();
  uint64_t file_size = 0;
  {
    InputFile probe(path);
    if (!probe.regular()) throw input_error(path, "a TIFF input must be a regular file");
    file_size = *probe.remaining();
  }
  // Not mapped: a mapping would take the file's size of address space,
  // which the reader's count of its memory leaves out.
  TIFF* t = TIFFOpen(path.c_str(), "rm");
  if (!t) throw input_error(path, "not a readable TIFF file: " + tiff_message);
  struct Closer {
    TIFF* t;
    ~Closer() { TIFFClose(t); }
  } closer{t};
  const long long pages = std::max<long long>(1, TIFFNumberOfDirectories(t));
  if (g.page == 0 && pages > 1)
    throw input_error(path, "holds " + std::to_string(pages) +
                                " pages: --page N converts one, -o DIR writes each");
  if (g.page > pages)
    throw input_error(path, (pages == 1 ? std::string("holds one page")
                                        : "holds " + std::to_string(pages) + " pages") +
                                ", not page " + std::to_string(g.page));
  const int page = std::max(g.page, 1);
  // Whatever fails in a page of several says which.
  const std::string name = pages > 1 ? path + ": page " + std::to_string(page) : path;
  if (!TIFFSetDirectory(t, static_cast<tdir_t>(page - 1)))
    throw input_error(name, "cannot be read: " + tiff_message);
  uint32_t w = 0, h = 0;
  uint16_t bps = 0, spp = 1, photometric = 0, format = SAMPLEFORMAT_UINT,
           planar = PLANARCONFIG_CONTIG;
  TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
  TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &bps);
  TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &spp);
  TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLEFORMAT, &format);
  TIFFGetFieldDefaulted(t, TIFFTAG_PLANARCONFIG, &planar);
  if (!TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric)) photometric = PHOTOMETRIC_MINISBLACK;
  if (bps != 16 || spp != 1 || format != SAMPLEFORMAT_UINT ||
      photometric != PHOTOMETRIC_MINISBLACK) {
    throw input_error(name, "expected a 16-bit unsigned greyscale TIFF (min-is-black), found " +
                                std::to_string(spp) + " sample(s) of " + std::to_string(bps) +
                                " bits, photometric " + std::to_string(photometric));
  }
  if (TIFFIsTiled(t)) throw input_error(name, "tiled TIFF files are not supported");
  if (w < 1 || h < 1 || w > 1000000 || h > 1000000)
    throw input_error(name, "implausible TIFF size");
  check_given_geometry(name, g, static_cast<int>(w), static_cast<int>(h));
  if (TIFFScanlineSize64(t) != 2 * static_cast<uint64_t>(w))
    throw input_error(name, "unexpected TIFF scanline size");
  // Nothing the header claims is allocated before the file is seen to hold
  // it: every strip must lie in the file, and uncompressed ones must cover
  // the image. No two strips may share bytes, or a small file could stand
  // for an image of any size by repeating one strip.
  const uint64_t need = 2 * static_cast<uint64_t>(w) * h;
  uint16_t compression = COMPRESSION_NONE;
  TIFFGetFieldDefaulted(t, TIFFTAG_COMPRESSION, &compression);
  Frame f;
  f.width = static_cast<int>(w);
  f.height = static_cast<int>(h);
  struct Strip {
    uint64_t at, bytes;
    uint32_t index;
  };
  std::vector<Strip> strips;
  strips.reserve(TIFFNumberOfStrips(t));
  uint64_t held = 0, largest = 0;
  for (uint32_t s = 0; s < TIFFNumberOfStrips(t); ++s) {
    uint64_t at = TIFFGetStrileOffset(t, s), bytes = TIFFGetStrileByteCount(t, s);
    if (at > file_size || bytes > file_size - at)
      throw input_error(name, "TIFF strip " + std::to_string(s) +
                                  " runs past the end of the file (" + std::to_string(file_size) +
                                  " bytes)");
    held += bytes;
    largest = std::max(largest, bytes);
    if (bytes) strips.push_back({at, bytes, s});
  }
  std::sort(strips.begin(), strips.end(),
            [](const Strip& a, const Strip& b) { return a.at < b.at; });
  for (size_t i = 1; i < strips.size(); ++i) {
    const Strip& a = strips[i - 1];
    if (a.bytes > strips[i].at - a.at)
      throw input_error(name, "TIFF strips " + std::to_string(std::min(a.index, strips[i].index)) +
                                  " and " + std::to_string(std::max(a.index, strips[i].index)) +
                                  " share bytes of the file");
  }
  if (compression == COMPRESSION_NONE && held < need)
    throw input_error(name, "expected " + std::to_string(need) + " bytes of " + std::to_string(w) +
                                " x " + std::to_string(h) + " samples, the TIFF strips hold " +
                                std::to_string(held));
  // libtiff holds at most one strip's stored bytes while decoding it, and
  // its tables of strips beside ours. Compressed strips may decode to less
  // than the header claims: the frame grows as they do.
  const uint64_t tables = static_cast<uint64_t>(strips.capacity()) * (sizeof(Strip) + 16);
  const size_t samples = static_cast<size_t>(w) * h;
  const bool stored = compression == COMPRESSION_NONE;
  if (check_size)
    check_size({static_cast<int>(w), static_cast<int>(h), 0,
                largest + tables + (stored ? 0 : growing_bytes(samples))});
  if (stored) f.samples.reserve(samples);
  for (uint32_t r = 0; r < h; ++r) {
    make_room(f.samples, w, samples);
    f.samples.resize(f.samples.size() + w);
    if (TIFFReadScanline(t, f.samples.data() + static_cast<size_t>(r) * w, r, 0) < 0)
      throw input_error(name, "cannot read TIFF row " + std::to_string(r) + ": " + tiff_message);
  }
  return f;
}
#endif

#ifdef NOLCNV_TOOL_PNG
void png_error_fn(png_structp png, png_const_charp message) {
  *static_cast<std::string*>(png_get_error_ptr(png)) = message;
  png_longjmp(png, 1);
}
void png_warning_fn(png_structp, png_const_charp) {}

// Names the colour type for the error message; plain greyscale has no case, because read_png
// accepts it before asking.
const char* png_colour_name(int colour_type) {
  switch (colour_type) {
    case PNG_COLOR_TYPE_RGB: return "colour (RGB)";
    case PNG_COLOR_TYPE_RGB_ALPHA: return "colour with alpha (RGBA)";
    case PNG_COLOR_TYPE_PALETTE: return "colour (a palette image)";
    case PNG_COLOR_TYPE_GRAY_ALPHA: return "greyscale with alpha";
    default: return "of an unknown colour type";
  }
}

// Greyscale PNG of 1 to 16 bits; the significant bits from sBIT when the
// file gives them. Rows are decoded as they come, so a truncated or bogus
// stream fails before the whole claimed size is held (interlaced files
// need the whole image at once).
Frame read_png(const std::string& path, const RawGeometry& g, const SizeCheck& check_size) {
  InputFile in(path);
  std::string message;
  png_structp png =
      png_create_read_struct(PNG_LIBPNG_VER_STRING, &message, png_error_fn, png_warning_fn);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    throw input_error(path, "out of memory");
  }
  struct Closer {
    png_structp* png;
    png_infop* info;
    ~Closer() { png_destroy_read_struct(png, info, nullptr); }
  } closer{&png, &info};
  Frame f;
  std::vector<uint8_t> row, image;
  std::vector<png_bytep> rows;
  // Everything libpng may jump out of is declared above, so no destructor
  // is skipped; after the jump the buffers are only freed.
  if (setjmp(png_jmpbuf(png))) throw input_error(path, "not a readable PNG file: " + message);
  png_init_io(png, in.stream());
  png_read_info(png, info);
  png_uint_32 w = 0, h = 0;
  int depth = 0, colour = 0, interlace = 0;
  png_get_IHDR(png, info, &w, &h, &depth, &colour, &interlace, nullptr, nullptr);
  if (colour != PNG_COLOR_TYPE_GRAY)
    throw input_error(
        path, std::string("PNG input must be greyscale (1 to 16 bits, no alpha); this one is ") +
                  png_colour_name(colour));
  check_given_geometry(path, g, static_cast<int>(w), static_cast<int>(h));
  const size_t width = w, bytes = depth == 16 ? 2 : 1;
  // Our row and libpng's two (the row and the one above it), and for an
  // interlaced file the whole image with its row table.
  const uint64_t row_bytes = static_cast<uint64_t>(width) * bytes + 1;
  const uint64_t whole = interlace != PNG_INTERLACE_NONE
                             ? (row_bytes - 1 + sizeof(png_bytep)) * static_cast<uint64_t>(h)
                             : 0;
  if (check_size)
    check_size({static_cast<int>(w), static_cast<int>(h), 0,
                3 * row_bytes + (whole ? whole : growing_bytes(width * h))});
  if (depth < 8) png_set_expand_gray_1_2_4_to_8(png);
  const int passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);
  f.width = static_cast<int>(w);
  f.height = static_cast<int>(h);
  f.bits = depth;
  png_color_8p sig = nullptr;
  if (png_get_sBIT(png, info, &sig) && sig && sig->gray >= 1 && sig->gray <= depth)
    f.bits = sig->gray;
  auto widen = [&](const uint8_t* src, uint16_t* dst) {
    for (size_t x = 0; x < width; ++x)
      dst[x] = bytes == 2 ? static_cast<uint16_t>(src[2 * x] << 8 | src[2 * x + 1])
                          : static_cast<uint16_t>(src[x] >> (8 - std::min(depth, 8)));
  };
  if (passes > 1) {
    image.resize(width * bytes * h);
    rows.resize(h);
    for (size_t y = 0; y < h; ++y) rows[y] = image.data() + y * width * bytes;
    png_read_image(png, rows.data());
    f.samples.resize(width * h);
    for (size_t y = 0; y < h; ++y) widen(rows[y], f.samples.data() + y * width);
  } else {
    row.resize(width * bytes);
    for (size_t y = 0; y < h; ++y) {
      png_read_row(png, row.data(), nullptr);
      make_room(f.samples, width, width * h);
      f.samples.resize(f.samples.size() + width);
      widen(row.data(), f.samples.data() + y * width);
    }
  }
  return f;
}
#endif

}  // namespace

// Two samples share three bytes, and a single one left over takes two: 5 samples need 2 * 3 + 2 =
// 8 bytes.
size_t packed12_bytes(size_t samples) { return samples / 2 * 3 + (samples % 2) * 2; }

std::optional<Packing> packing_of(uint32_t pixel_format) {
  for (const auto& f : kFormats)
    if (f.code == pixel_format) return f.packing;
  return std::nullopt;
}

uint32_t raw_pixel_format(const RawGeometry& geometry) {
  return geometry.pixel_format ? geometry.pixel_format : geometry.packed12 ? CNV_PF_MONO12P : 0;
}

uint64_t packed_bytes(const Packing& p, uint64_t samples) {
  switch (p.kind) {
    case Packing::u8: return samples;
    case Packing::u16le: return 2 * samples;
    case Packing::lsb_stream: return (samples * static_cast<uint64_t>(p.bits) + 7) / 8;
    case Packing::gige_packed: return samples / 2 * 3 + samples % 2 * 2;
    case Packing::csi2: break;
  }
  const uint64_t group = static_cast<uint64_t>(p.group);
  return (samples + group - 1) / group * (group + 1);
}

void unpack(const Packing& p, const uint8_t* run, uint64_t first, size_t count, uint16_t* out) {
  const unsigned mask = (1u << p.depth) - 1;
  const int low = p.depth - 8;  // bits of a Packed or CSI-2 sample outside its high byte
  const unsigned low_mask = (1u << low) - 1;
  switch (p.kind) {
    case Packing::u8:
      for (size_t i = 0; i < count; ++i) out[i] = run[first + i];
      return;
    case Packing::u16le:
      for (size_t i = 0; i < count; ++i) {
        const uint8_t* b = run + 2 * (first + i);
        out[i] = static_cast<uint16_t>((b[0] | b[1] << 8) & mask);
      }
      return;
    case Packing::lsb_stream:
      for (size_t i = 0; i < count; ++i) {
        const uint64_t bit = (first + i) * static_cast<uint64_t>(p.bits);
        // Only the bytes the sample occupies: two, or three where it
        // starts late in a byte.
        const uint8_t* b = run + bit / 8;
        unsigned v = b[0] | b[1] << 8;
        if (bit % 8 + static_cast<uint64_t>(p.bits) > 16) v |= static_cast<unsigned>(b[2]) << 16;
        out[i] = static_cast<uint16_t>(v >> (bit % 8) & mask);
      }
      return;
    case Packing::gige_packed:
      for (size_t i = 0; i < count; ++i) {
        const uint64_t k = first + i;
        const uint8_t* b = run + k / 2 * 3;
        const unsigned v =
            k % 2 ? b[2] << low | (b[1] >> 4 & low_mask) : b[0] << low | (b[1] & low_mask);
        out[i] = static_cast<uint16_t>(v);
      }
      return;
    case Packing::csi2: {
      const uint64_t group = static_cast<uint64_t>(p.group);
      for (size_t i = 0; i < count; ++i) {
        const uint64_t k = first + i;
        const uint8_t* b = run + k / group * (group + 1);
        const unsigned j = static_cast<unsigned>(k % group);
        out[i] = static_cast<uint16_t>(b[j] << low | (b[group] >> (low * j) & low_mask));
      }
      return;
    }
  }
}

uint64_t sent_frame_bytes(const RawGeometry& g) {
  const std::optional<Packing> p = packing_of(raw_pixel_format(g));
  if (!p) return 0;
  const uint64_t w = static_cast<uint64_t>(g.width), h = static_cast<uint64_t>(g.height);
  return g.stride ? packed_bytes(*p, w) * h : packed_bytes(*p, w * h);
}

// Low bits come first. The bytes 0x34 0x12 0xAB give 0x234, from the first byte and the low half
// of the second, then 0xAB1, from its high half and the third.
void unpack12(const uint8_t* in, size_t samples, uint16_t* out) {
  size_t i = 0;
  for (; i + 1 < samples; i += 2, in += 3) {
    out[i] = static_cast<uint16_t>(in[0] | (in[1] & 0x0F) << 8);
    out[i + 1] = static_cast<uint16_t>(in[1] >> 4 | in[2] << 4);
  }
  // An odd last sample has only two bytes, and the upper half of the second is ignored.
  if (i < samples) out[i] = static_cast<uint16_t>(in[0] | (in[1] & 0x0F) << 8);
}

bool tiff_supported() {
#ifdef NOLCNV_TOOL_TIFF
  return true;
#else
  return false;
#endif
}

int page_count(const std::string& path, const RawGeometry& geometry) {
#ifdef NOLCNV_TOOL_TIFF
  struct stat st;
  // Not opened unless regular: a FIFO would wait for a writer.
  if (path == kStandardInput || input_kind(path, geometry) != InputKind::tiff ||
      stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    return 1;
  TIFFSetErrorHandler(tiff_error);
  TIFFSetWarningHandler(nullptr);
  TIFF* t = TIFFOpen(path.c_str(), "rm");
  if (!t) return 1;
  const long long pages = TIFFNumberOfDirectories(t);
  TIFFClose(t);
  return static_cast<int>(std::clamp<long long>(pages, 1, INT32_MAX));
#else
  (void)path;
  (void)geometry;
  return 1;
#endif
}

InputKind input_kind(const std::string& path, const RawGeometry& geometry) {
  std::string ext = lower_extension(path);
  if (ext == "pgm" || ext == "pnm") return InputKind::pgm;
  if (ext == "tif" || ext == "tiff") return InputKind::tiff;
  if (ext == "png") return InputKind::png;
  return raw_pixel_format(geometry) ? InputKind::packed : InputKind::raw16;
}

Input read_input(const std::string& path, const RawGeometry& geometry, const SizeCheck& check_size,
                 bool keep_sent) {
  if (geometry.page > 1 &&
      (path == kStandardInput || input_kind(path, geometry) != InputKind::tiff))
    throw input_error(path, "holds one frame, not page " + std::to_string(geometry.page));
  auto raw = [&](InputFile& in) {
    Input r;
    if (keep_sent && raw_pixel_format(geometry)) {
      r.sent = read_sent(in, path, geometry, check_size);
    } else {
      r.words = read_raw(in, path, geometry, check_size);
    }
    return r;
  };
  auto words = [](Frame f) {
    Input r;
    r.words = std::move(f);
    return r;
  };
  if (path == kStandardInput) {
    InputFile in(path);
    int c = in.get(), d = in.get();
    in.unget(d);
    in.unget(c);
    if (c == 'P' && d == '5') return words(read_pgm(in, path, geometry, check_size));
    return raw(in);
  }
  switch (input_kind(path, geometry)) {
    case InputKind::pgm: {
      InputFile in(path);
      return words(read_pgm(in, path, geometry, check_size));
    }
    case InputKind::tiff:
#ifdef NOLCNV_TOOL_TIFF
      return words(read_tiff(path, geometry, check_size));
#else
      throw input_error(path, "this build has no TIFF support (libtiff was not found)");
#endif
    case InputKind::png:
#ifdef NOLCNV_TOOL_PNG
      return words(read_png(path, geometry, check_size));
#else
      throw input_error(path, "this build has no PNG support (libpng was not found)");
#endif
    case InputKind::raw16:
    case InputKind::packed: break;
  }
  InputFile in(path);
  return raw(in);
}

Frame read_frame(const std::string& path, const RawGeometry& geometry,
                 const SizeCheck& check_size) {
  return read_input(path, geometry, check_size, false).words;
}

}  // namespace nolcnv_tools
