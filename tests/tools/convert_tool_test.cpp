// Runs nolcnv-convert on fixture files made here, decodes what it wrote
// with readers of its own (libpng's read side, a minimal BMP parser) and
// compares every pixel with the library's own conversion of the frame.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <new>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/frame_io.h"
#include "common/image.h"
#include "common/tool_error.h"
#include "nolcnv.h"

#ifdef NOLCNV_TOOL_PNG
#include <png.h>
#endif
#ifdef NOLCNV_TOOL_TIFF
#include <tiffio.h>
#endif

namespace {

// Samples run row by row with no padding, so sample (y, x) is s[y * w + x] and s must hold w * h
// values. The fixture writers and the comparison code both index it this way.
struct Frame {
  int w = 0, h = 0;
  std::vector<uint16_t> s;
};

// Decoded picture, top row first, 3 bytes r, g, b per pixel.
struct Picture {
  // Both sizes stay 0 when a reader gives up early. expect_same then stops at the size check and
  // does not index an empty vector.
  int w = 0, h = 0;
  std::vector<uint8_t> rgb;
  // There is no range check: y must be below h and x below w. With w = 10, pixel (2, 3) is number
  // 23 and starts at byte 69.
  std::array<uint8_t, 3> at(int y, int x) const {
    const uint8_t* p = &rgb[(static_cast<size_t>(y) * w + x) * 3];
    return {p[0], p[1], p[2]};
  }
};

// A file that cannot be opened gives an empty string and no error, so a missing output shows up as
// a failed comparison in the caller.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Replaces whatever the file held. The stream is a temporary that is flushed and closed at the end
// of the statement, so the bytes are on file before a tool run that follows.
void spit(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

size_t count_of(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
    ++n;
  return n;
}

// stat follows symbolic links, so a dangling link counts as absent here. kind_of uses lstat where
// the link itself matters.
bool exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// The bytes go through uint8_t first, because a plain char of 0x80 or more could be negative and
// its sign bits would spill over the higher bytes. The top byte is widened to uint32_t before the
// shift by 24 to keep it out of an int's sign bit. The caller must make sure that at + 3 lies
// inside b.
uint32_t le32(const std::string& b, size_t at) {
  return static_cast<uint32_t>(static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8 |
                               static_cast<uint8_t>(b[at + 2]) << 16 |
                               static_cast<uint32_t>(static_cast<uint8_t>(b[at + 3])) << 24);
}
uint16_t le16(const std::string& b, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8);
}

// Just enough of the DIB format: BITMAPINFOHEADER, BI_RGB, 8/24/32 bits,
// either row order.
Picture read_bmp(const std::string& path) {
  std::string b = slurp(path);
  Picture p;
  // 54 bytes are the 14-byte file header plus the 40-byte info header. Past this check the fixed
  // header fields below can be read without running off the string.
  if (b.size() < 54 || b[0] != 'B' || b[1] != 'M') {
    ADD_FAILURE() << path << ": not a BMP";
    return p;
  }
  // The header checks use EXPECT, which carries on after a failure, so one run can report several
  // wrong fields.
  EXPECT_EQ(le32(b, 2), b.size()) << "file size field";
  // The pixel offset is taken from the file because it depends on the depth: an 8-bit image has
  // 256 palette entries of 4 bytes after the headers, which puts its pixels at 54 + 1024 = 1078.
  uint32_t offset = le32(b, 10);
  EXPECT_EQ(le32(b, 14), 40u);
  int32_t w = static_cast<int32_t>(le32(b, 18)), h = static_cast<int32_t>(le32(b, 22));
  uint16_t bpp = le16(b, 28);
  EXPECT_EQ(le16(b, 26), 1);
  EXPECT_EQ(le32(b, 30), 0u) << "compression";
  // The sign of the height carries the row order: positive means the bottom row is stored first,
  // negative the top row. The picture's height is the absolute value.
  bool bottom_up = h > 0;
  p.w = w;
  p.h = bottom_up ? h : -h;
  // Rows are padded to a multiple of 4 bytes. Ten pixels of 24 bits take 30 bytes, and (30 + 3) /
  // 4 * 4 gives 32.
  size_t stride = (static_cast<size_t>(w) * bpp / 8 + 3) / 4 * 4;
  // An exact match, so both missing rows and extra bytes after the last row are failures.
  EXPECT_EQ(b.size(), offset + stride * p.h);
  if (bpp == 8) {
    // The palette has to be the identity grey ramp, with entry i holding i in its three colour
    // bytes and 0 in the fourth. That is what allows the pixel loop to take an index as the grey
    // value without a lookup.
    EXPECT_EQ(le32(b, 46), 256u);
    for (int i = 0; i < 256; ++i)
      EXPECT_EQ(le32(b, 54 + 4 * i), static_cast<uint32_t>(i * 0x010101)) << "grey entry " << i;
  }
  p.rgb.resize(static_cast<size_t>(p.w) * p.h * 3);
  for (int y = 0; y < p.h; ++y) {
    // y counts from the top of the picture. In a bottom-up file of 6 rows, y = 0 therefore reads
    // stored row 5.
    size_t row = offset + stride * static_cast<size_t>(bottom_up ? p.h - 1 - y : y);
    for (int x = 0; x < p.w; ++x) {
      uint8_t* d = &p.rgb[(static_cast<size_t>(y) * p.w + x) * 3];
      if (bpp == 8) {
        d[0] = d[1] = d[2] = static_cast<uint8_t>(b[row + x]);
      } else {
        size_t px = row + static_cast<size_t>(x) * (bpp / 8);
        // BMP stores a pixel as blue, green, red, so the order is turned round here. The fourth
        // byte of a 32-bit pixel is skipped by the step of bpp / 8 and not checked.
        d[0] = static_cast<uint8_t>(b[px + 2]);
        d[1] = static_cast<uint8_t>(b[px + 1]);
        d[2] = static_cast<uint8_t>(b[px]);
      }
    }
  }
  return p;
}

#ifdef NOLCNV_TOOL_PNG
Picture read_png(const std::string& path) {
  // libpng's simplified API wants the structure zeroed and its version set before the first call.
  png_image im{};
  im.version = PNG_IMAGE_VERSION;
  Picture p;
  if (!png_image_begin_read_from_file(&im, path.c_str())) {
    ADD_FAILURE() << path << ": " << im.message;
    return p;
  }
  // The file's own format has to be looked at before the next line overwrites it. Once RGB is
  // requested, an alpha channel in the file would no longer be visible in the result.
  EXPECT_EQ(im.format & PNG_FORMAT_FLAG_ALPHA, 0u) << "no alpha channel expected";
  im.format = PNG_FORMAT_RGB;
  p.w = static_cast<int>(im.width);
  p.h = static_cast<int>(im.height);
  // PNG_IMAGE_SIZE works from im.format, so the buffer is sized after the format is set to RGB: 3
  // bytes per pixel with no row padding, which is the layout of Picture.
  p.rgb.resize(PNG_IMAGE_SIZE(im));
  // A row stride of 0 asks libpng for tightly packed rows with the top row first. No colour map is
  // needed for RGB output, hence the null pointer.
  EXPECT_TRUE(png_image_finish_read(&im, nullptr, p.rgb.data(), 0, nullptr)) << im.message;
  return p;
}
#endif

Picture read_picture(const std::string& path) {
#ifdef NOLCNV_TOOL_PNG
  // The length test keeps the substr start from wrapping below zero. A name without the .png
  // ending goes to the BMP reader.
  if (path.size() > 4 && path.substr(path.size() - 4) == ".png") return read_png(path);
#endif
  return read_bmp(path);
}

// ---- expected images, from the library's plain (unoriented) conversion ---

struct Settings {
  std::string mode = "grey8";
  int bits = 12, black = 0, white = 4095;
  double gamma = 1.0;
  bool srgb = false, invert = false, flip = false, mirror = false;
  int phase = 0;
  std::string phase_text;  // what --phase is given; empty: the number
  bool hq = false;         // colour modes: --demosaic hq, else --demosaic bilinear
  // Empty means no palette is loaded, and palette_format then has no effect either in expected()
  // or in options().
  std::string palette;
  int palette_format = 0;
  // White points for red, green and blue. When unset, white serves for the three of them.
  // options() does not pass this on, since the tool works the values out from its own estimate.
  std::optional<std::array<int, 3>> channel_white;
};

// The Bayer layouts: GenICam name, the bilinear call's phase, the hq call's
// pattern.
struct Layout {
  const char* name;
  int phase;
  uint32_t pattern;
};
// One row per layout keeps the two numberings side by side. The bilinear call takes the phase
// column and the hq call the pattern column, and they must not be swapped.
constexpr Layout kLayouts[] = {{"RGGB", 0, CNV_BAYER_RGGB},
                               {"GRBG", 1, CNV_BAYER_GRBG},
                               {"BGGR", 2, CNV_BAYER_BGGR},
                               {"GBRG", 3, CNV_BAYER_GBRG}};

// Turns a phase into the pattern constant of the hq call. An unknown phase fails the test and
// returns 0, so the caller still runs to its end.
uint32_t hq_pattern(int phase) {
  for (const Layout& l : kLayouts)
    if (l.phase == phase) return l.pattern;
  ADD_FAILURE() << "no layout of phase " << phase;
  return 0;
}

Picture expected(Frame f, const Settings& s) {
  const uint16_t top = static_cast<uint16_t>((1u << s.bits) - 1);
  for (auto& v : f.s) v = std::min(v, top);
  const size_t w = static_cast<size_t>(f.w), h = static_cast<size_t>(f.h);
  Picture plain;
  plain.w = f.w;
  plain.h = f.h;
  plain.rgb.resize(w * h * 3);
  auto put = [&](size_t i, uint8_t r, uint8_t g, uint8_t b) {
    plain.rgb[3 * i] = r;
    plain.rgb[3 * i + 1] = g;
    plain.rgb[3 * i + 2] = b;
  };
  int mode_bits = s.invert ? CNV_MODE_INVERT : 0;
  bDosRGBGamma = s.srgb;
  if (s.mode == "grey8" || s.mode == "grey24" || s.mode == "grey32") {
    cnv_bwlut* lut = nolcnv_create_bwlut(s.bits, 0, 255);
    nolcnv_convert_set_ex(lut, s.black, s.white, mode_bits, s.gamma);
    if (s.mode == "grey8") {
      size_t stride = (w + 3) / 4 * 4;
      std::vector<uint8_t> out(stride * h);
      EXPECT_EQ(nolcnv_conv_buf_12to8(CNV_NORMAL, f.w, f.h, f.s.data(), out.data(), lut), CNV_OK);
      for (size_t y = 0; y < h; ++y)
        for (size_t x = 0; x < w; ++x) {
          uint8_t v = out[y * stride + x];
          put(y * w + x, v, v, v);
        }
    } else if (s.mode == "grey24") {
      size_t stride = (3 * w + 3) / 4 * 4;
      std::vector<uint8_t> out(stride * h);
      EXPECT_EQ(nolcnv_conv_buf_12to24(CNV_NORMAL, f.w, f.h, f.s.data(), out.data(), lut), CNV_OK);
      for (size_t y = 0; y < h; ++y)
        for (size_t x = 0; x < w; ++x) {
          const uint8_t* p = &out[y * stride + 3 * x];
          put(y * w + x, p[2], p[1], p[0]);
        }
    } else {
      std::vector<uint32_t> out(w * h);
      EXPECT_EQ(nolcnv_conv_buf_12to32(CNV_NORMAL, f.w, f.h, f.s.data(), out.data(), lut), CNV_OK);
      for (size_t i = 0; i < w * h; ++i)
        put(i, static_cast<uint8_t>(out[i] >> 16), static_cast<uint8_t>(out[i] >> 8),
            static_cast<uint8_t>(out[i]));
    }
    nolcnv_delete_bwlut(lut);
  } else if (s.mode == "pseudo24" || s.mode == "pseudo32") {
    cnv_pseudolut* lut = nolcnv_create_pseudolut(s.bits, 0, 255);
    nolcnv_convert_set_ex(&lut->lut, s.black, s.white, mode_bits, s.gamma);
    if (!s.palette.empty()) {
      EXPECT_EQ(nolcnv_load_pseudo_lut_(lut, s.palette_format, s.palette.c_str()), CNV_OK);
    }
    std::vector<uint32_t> out(w * h);
    EXPECT_EQ(nolcnv_conv_buf_12topseudo(CNV_PSEUDO_32, f.w, f.h, f.s.data(), out.data(), lut),
              CNV_OK);
    if (s.mode == "pseudo24") {
      // The 24-bit form must agree with the 32-bit one pixel for pixel.
      size_t stride = (3 * w + 3) / 4 * 4;
      std::vector<uint8_t> o24(stride * h);
      EXPECT_EQ(nolcnv_conv_buf_12topseudo(CNV_PSEUDO_24, f.w, f.h, f.s.data(), o24.data(), lut),
                CNV_OK);
      for (size_t y = 0; y < h; ++y)
        for (size_t x = 0; x < w; ++x)
          out[y * w + x] =
              static_cast<uint32_t>(o24[y * stride + 3 * x] | o24[y * stride + 3 * x + 1] << 8 |
                                    o24[y * stride + 3 * x + 2] << 16);
    }
    for (size_t i = 0; i < w * h; ++i)
      put(i, static_cast<uint8_t>(out[i] >> 16), static_cast<uint8_t>(out[i] >> 8),
          static_cast<uint8_t>(out[i]));
    nolcnv_delete_pseudolut_(lut);
  } else {
    cnv_colorlut* lut = nolcnv_create_colorlut(s.bits, 0, 255);
    std::array<int, 3> wp = s.channel_white.value_or(std::array<int, 3>{s.white, s.white, s.white});
    nolcnv_convert_set_col_ex(lut, s.black, s.black, s.black, wp[0], wp[1], wp[2], mode_bits,
                              s.gamma, 100.0);
    bool c24 = s.mode == "colour24";
    std::vector<uint8_t> out((c24 ? 3 : 4) * w * h);
    const uint32_t format = c24 ? CNV_COLOR_24 : CNV_COLOR_32;
    if (s.hq) {
      EXPECT_EQ(nolcnv_conv_buf_12tocol_hq(CNV_COLOR_MODE(format, hq_pattern(s.phase)), f.w, f.h,
                                           f.s.data(), out.data(), lut),
                CNV_OK);
    } else {
      EXPECT_EQ(nolcnv_conv_buf_12tocol(CNV_COLOR_MODE(format, s.phase), f.w, f.h, f.s.data(),
                                        out.data(), lut),
                CNV_OK);
    }
    for (size_t i = 0; i < w * h; ++i) {
      const uint8_t* p = &out[i * (c24 ? 3 : 4)];
      put(i, p[2], p[1], p[0]);
    }
    nolcnv_delete_colorlut(lut);
  }
  bDosRGBGamma = 0;
  // Orientation as the viewer sees it.
  Picture shown = plain;
  for (int y = 0; y < f.h; ++y)
    for (int x = 0; x < f.w; ++x) {
      auto v = plain.at(s.flip ? f.h - 1 - y : y, s.mirror ? f.w - 1 - x : x);
      std::copy(v.begin(), v.end(), &shown.rgb[(static_cast<size_t>(y) * f.w + x) * 3]);
    }
  return shown;
}

void expect_same(const Picture& got, const Picture& want, const std::string& what) {
  ASSERT_EQ(got.w, want.w) << what;
  ASSERT_EQ(got.h, want.h) << what;
  int shown = 0;
  for (int y = 0; y < got.h; ++y)
    for (int x = 0; x < got.w; ++x)
      if (got.at(y, x) != want.at(y, x) && shown++ < 5) {
        auto g = got.at(y, x), e = want.at(y, x);
        ADD_FAILURE() << what << " pixel (" << y << ", " << x << "): got " << int(g[0]) << ","
                      << int(g[1]) << "," << int(g[2]) << " want " << int(e[0]) << "," << int(e[1])
                      << "," << int(e[2]);
      }
}

// ---- fixtures and running the tool ---------------------------------------

Frame pattern(int w, int h, uint32_t seed, uint16_t top = 4095) {
  Frame f{w, h, std::vector<uint16_t>(static_cast<size_t>(w) * h)};
  for (auto& v : f.s) {
    // A linear congruential step in unsigned arithmetic, where wrapping is well defined. The same
    // seed gives the same frame on each run, so a failure can be repeated.
    seed = seed * 1103515245u + 12345u;
    // The low 8 bits are dropped because the low bits of such a generator repeat with a short
    // period. top + 1u is computed as unsigned, so a top of 65535 gives a modulus of 65536 and not
    // 0.
    v = static_cast<uint16_t>((seed >> 8) % (top + 1u));
  }
  return f;
}

// Low byte first, no header and no row padding: 0x0ABC becomes BC 0A. This is the layout the tool
// reads by default.
std::string raw16(const Frame& f) {
  std::string b;
  for (uint16_t v : f.s) {
    b.push_back(static_cast<char>(v & 0xFF));
    b.push_back(static_cast<char>(v >> 8));
  }
  return b;
}

// High byte first, for use with --big-endian.
std::string be16(const Frame& f) {
  std::string b;
  for (uint16_t v : f.s) {
    b.push_back(static_cast<char>(v >> 8));
    b.push_back(static_cast<char>(v & 0xFF));
  }
  return b;
}

// Packs two samples into three bytes, low bits first: 0xABC and 0x123 give BC 3A 12. An odd last
// sample takes two bytes with an empty upper nibble, so 15 samples take 7 * 3 + 2 = 23 bytes.
// Samples must fit 12 bits, or the high part of the first would run into the nibble of the second.
std::string packed12(const Frame& f) {
  std::string b;
  for (size_t i = 0; i < f.s.size(); i += 2) {
    uint16_t a = f.s[i], c = i + 1 < f.s.size() ? f.s[i + 1] : 0;
    b.push_back(static_cast<char>(a & 0xFF));
    b.push_back(static_cast<char>((a >> 8) | (c & 0x0F) << 4));
    if (i + 1 < f.s.size()) b.push_back(static_cast<char>(c >> 4));
  }
  return b;
}

size_t packed12_bytes_of(int samples) {
  return static_cast<size_t>(samples) / 2 * 3 + static_cast<size_t>(samples) % 2 * 2;
}

// PGM samples take two bytes, high byte first, once maxval is above 255, so smaller values of
// maxval do not fit this writer. The comment line in the header makes the tool's parser step over
// one.
std::string pgm16(const Frame& f, int maxval) {
  std::string b = "P5\n# made by the test\n" + std::to_string(f.w) + " " + std::to_string(f.h) +
                  "\n" + std::to_string(maxval) + "\n";
  for (uint16_t v : f.s) {
    b.push_back(static_cast<char>(v >> 8));
    b.push_back(static_cast<char>(v & 0xFF));
  }
  return b;
}

// A little-endian TIFF of one uncompressed strip whose header claims w x h
// 16-bit samples and strip_bytes of data, followed by only 16 bytes.
[[maybe_unused]] std::string tiff_claiming(uint32_t w, uint32_t h, uint32_t strip_bytes) {
  struct Entry {
    uint16_t tag, type;
    uint32_t value;
  };
  // Tag, field type (3 is a 16-bit value, 4 a 32-bit one) and value. TIFF wants the tags in
  // ascending order, so a new entry has to go in its sorted place. The 0 for tag 273, the strip's
  // position, is filled in when the entries are written.
  const Entry entries[] = {{256, 4, w}, {257, 4, h}, {258, 3, 16},
                           {259, 3, 1}, {262, 3, 1}, {273, 4, 0},
                           {277, 3, 1}, {278, 4, h}, {279, 4, strip_bytes}};
  const uint32_t count = sizeof entries / sizeof entries[0];
  // An 8-byte header, a 2-byte entry count, 12 bytes for each of the 9 entries and a 4-byte link
  // to the next directory put the strip at byte 122.
  const uint32_t data_at = 8 + 2 + 12 * count + 4;
  std::string b = "II*";
  b.push_back('\0');
  // Appends the lowest bytes of v, low byte first, as the "II" mark of the header promises.
  auto put = [&](uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) b.push_back(static_cast<char>(v >> (8 * i)));
  };
  put(8, 4);
  put(count, 2);
  for (const Entry& e : entries) {
    put(e.tag, 2);
    put(e.type, 2);
    put(1, 4);
    // A 16-bit value sits in the low half of the 4-byte field in little-endian order, so writing 4
    // bytes is right for both field types.
    put(e.tag == 273 ? data_at : e.value, 4);
  }
  // A zero link says that no further directory follows.
  put(0, 4);
  return b + std::string(16, '\0');
}

// A little-endian TIFF of w x h 16-bit samples in strips of rps rows that
// all point at the same bytes: strip_data once, after the strip tables.
[[maybe_unused]] std::string tiff_sharing_strips(uint32_t w, uint32_t h, uint32_t rps,
                                                 uint16_t compression,
                                                 const std::string& strip_data) {
  // Rounded up, so a last strip with fewer rows still counts. There must be at least two strips:
  // for a single one TIFF keeps the value in the entry itself, and the table position written
  // there would be taken for the strip's own.
  const uint32_t strips = (h + rps - 1) / rps;
  const uint32_t count = 9;
  // The strip tables follow the directory, which ends at byte 122. With 2048 strips, the positions
  // start at 122, the byte counts at 8314 and the shared data at 16506.
  const uint32_t offsets_at = 8 + 2 + 12 * count + 4;
  const uint32_t bytes_at = offsets_at + 4 * strips;
  const uint32_t data_at = bytes_at + 4 * strips;
  std::string b = "II*";
  b.push_back('\0');
  auto put = [&](uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) b.push_back(static_cast<char>(v >> (8 * i)));
  };
  // n is the number of values. With n = 1 the last field is the value itself, and for the two
  // strip tables it is the position where the table starts.
  auto entry = [&](uint16_t tag, uint16_t type, uint32_t n, uint32_t value) {
    put(tag, 2);
    put(type, 2);
    put(n, 4);
    put(value, 4);
  };
  put(8, 4);
  put(count, 2);
  entry(256, 4, 1, w);
  entry(257, 4, 1, h);
  entry(258, 3, 1, 16);
  entry(259, 3, 1, compression);
  entry(262, 3, 1, 1);
  entry(273, 4, strips, offsets_at);
  entry(277, 3, 1, 1);
  entry(278, 4, 1, rps);
  entry(279, 4, strips, bytes_at);
  put(0, 4);
  // Each strip gets the same position and, in the next loop, the same byte count. This is how a
  // small file comes to describe a large image.
  for (uint32_t s = 0; s < strips; ++s) put(data_at, 4);
  for (uint32_t s = 0; s < strips; ++s) put(static_cast<uint32_t>(strip_data.size()), 4);
  return b + strip_data;
}

// A file of the given size that takes no room on disk.
void sparse(const std::string& path, const std::string& head, off_t size) {
  spit(path, head);
  // Growing a file with truncate leaves a hole that reads as zero bytes, while head stays at the
  // front. Tests can so make files of many gigabytes in no time.
  ASSERT_EQ(truncate(path.c_str(), size), 0) << path;
}

struct ToolRun {
  // The exit code, or -1 when the command's shell did not exit normally.
  int status;
  std::string out, err;
};

class ConvertTool : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/nolcnv-convert-test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    nolcnv_initlib();
  }
  void TearDown() override {
    nolcnv_exitlib();
    std::string cmd = "rm -rf '" + dir_ + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
  }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  std::string write_raw(const std::string& name, const Frame& f) {
    spit(path(name), raw16(f));
    return path(name);
  }
  static std::string geometry(const Frame& f) {
    return " --width " + std::to_string(f.w) + " --height " + std::to_string(f.h);
  }
  // shell: commands run before the tool (limits, traps); out: where its
  // standard output goes.
  ToolRun run(const std::string& args, const std::string& shell = "", std::string out = "") {
    if (out.empty()) out = path("stdout");
    spit(path("stdout"), "");
    std::string cmd = shell + " '" + NOLCNV_CONVERT_TOOL + "' " + args + " >'" + out + "' 2>'" +
                      path("stderr") + "'";
    int rc = std::system(cmd.c_str());
    ToolRun r{WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, slurp(path("stdout")), slurp(path("stderr"))};
    return r;
  }
  // Names in a folder, sorted, leaving out the files run() and this keep.
  std::vector<std::string> listing(const std::string& folder) {
    std::vector<std::string> names;
    std::string cmd = "ls -A '" + folder + "' >'" + path("ls") + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    std::istringstream in(slurp(path("ls")));
    for (std::string n; std::getline(in, n);)
      if (n != "ls" && n != "stdout" && n != "stderr") names.push_back(n);
    std::sort(names.begin(), names.end());
    return names;
  }
  static std::string options(const Settings& s) {
    std::ostringstream o;
    o << " --mode " << s.mode << " --bits " << s.bits << " --black " << s.black << " --white "
      << s.white << " --gamma " << s.gamma << " --phase "
      << (s.phase_text.empty() ? std::to_string(s.phase) : s.phase_text);
    if (s.mode.rfind("colour", 0) == 0) o << " --demosaic " << (s.hq ? "hq" : "bilinear");
    if (s.srgb) o << " --srgb";
    if (s.invert) o << " --invert";
    if (s.flip) o << " --flip";
    if (s.mirror) o << " --mirror";
    if (!s.palette.empty())
      o << " --palette '" << s.palette << "' --palette-format " << s.palette_format;
    return o.str();
  }
  std::string dir_;
};

// Every mode in every orientation, to both formats: the picture a viewer
// shows is the library's conversion, oriented as asked.
TEST_F(ConvertTool, EveryModeAndOrientationMatchesTheLibrary) {
  // Samples reach past 12 bits: the tool clamps them before the tables, and
  // says so.
  Frame f = pattern(10, 6, 7, 8191);
  std::string in = write_raw("frame.raw", f);
  std::vector<std::string> formats = {"bmp"};
#ifdef NOLCNV_TOOL_PNG
  formats.push_back("png");
#endif
  for (const char* mode :
       {"grey8", "grey24", "grey32", "pseudo24", "pseudo32", "colour24", "colour32"}) {
    for (int orient = 0; orient < 4; ++orient) {
      for (const auto& format : formats) {
        Settings s;
        s.mode = mode;
        s.black = 100;
        s.white = 3900;
        s.gamma = 1.6;
        s.flip = orient & 1;
        s.mirror = orient & 2;
        s.phase = orient;  // colour modes: every phase once
        std::string out = path(std::string(mode) + std::to_string(orient) + "." + format);
        ToolRun r = run(geometry(f) + options(s) + " '" + in + "' '" + out + "'");
        std::string what =
            std::string(mode) + " orientation " + std::to_string(orient) + " " + format;
        ASSERT_EQ(r.status, 0) << what << ": " << r.err;
        EXPECT_NE(r.err.find("exceed 4095"), std::string::npos) << what << ": " << r.err;
        expect_same(read_picture(out), expected(f, s), what);
      }
    }
  }
}

// --demosaic hq is the library's gradient-corrected call in the layout
// --phase names, by number or by GenICam name (its own pattern numbering
// differs from the phases'), in both formats; 2 x 2 is a whole frame for it.
TEST_F(ConvertTool, HqDemosaicMatchesTheLibraryForEveryLayout) {
  for (Frame f : {pattern(10, 6, 8), pattern(2, 2, 9)}) {
    std::string in = write_raw("hq.raw", f);
    for (const char* mode : {"colour24", "colour32"})
      for (const Layout& l : kLayouts)
        for (bool by_name : {false, true}) {
          Settings s;
          s.mode = mode;
          s.black = 100;
          s.white = 3900;
          s.gamma = 1.6;
          s.phase = l.phase;
          s.phase_text = by_name ? l.name : "";
          s.hq = true;
          s.mirror = by_name;  // the tool orients the hq image as it does the bilinear one
          std::string out = path("hq.bmp");
          ToolRun r = run(geometry(f) + options(s) + " '" + in + "' '" + out + "'");
          std::string what = std::to_string(f.w) + "x" + std::to_string(f.h) + " " + mode + " " +
                             l.name + (by_name ? " by name" : " by number");
          ASSERT_EQ(r.status, 0) << what << ": " << r.err;
          expect_same(read_bmp(out), expected(f, s), what);
        }
  }
  // The bilinear call, by name too: the same phase as its number.
  Frame f = pattern(10, 6, 10);
  std::string in = write_raw("bilinear.raw", f);
  Settings s;
  s.mode = "colour24";
  s.phase = 3;
  s.phase_text = "gbrg";
  ToolRun r = run(geometry(f) + options(s) + " '" + in + "' '" + path("b.bmp") + "'");
  ASSERT_EQ(r.status, 0) << r.err;
  expect_same(read_bmp(path("b.bmp")), expected(f, s), "bilinear GBRG by name");
}

// Without --demosaic the colour modes are the gradient-corrected call's,
// down to the 2 x 2 frame the bilinear 24-bit one cannot take.
TEST_F(ConvertTool, TheDefaultDemosaicIsHq) {
  for (Frame f : {pattern(10, 6, 47), pattern(2, 2, 48)}) {
    std::string in = write_raw("d.raw", f);
    for (const char* mode : {"colour24", "colour32"}) {
      Settings s;
      s.mode = mode;
      s.phase = 1;
      s.hq = true;
      ToolRun r = run(geometry(f) + " --verbose --mode " + mode + " --phase 1 '" + in + "' '" +
                      path("d.bmp") + "'");
      const std::string what =
          std::string(mode) + " " + std::to_string(f.w) + "x" + std::to_string(f.h);
      ASSERT_EQ(r.status, 0) << what << ": " << r.err;
      EXPECT_NE(r.err.find("demosaic hq"), std::string::npos) << what << ": " << r.err;
      expect_same(read_bmp(path("d.bmp")), expected(f, s), what);
    }
  }
}

// Every input format decodes to the same samples.
TEST_F(ConvertTool, InputFormatsGiveTheSameFrame) {
  Frame f = pattern(5, 3, 11);  // 15 samples: the packed form ends in a lone sample
  Settings s;
  Picture want = expected(f, s);
  std::string header(16, '\x5A');
  spit(path("a.raw"), header + raw16(f));
  spit(path("a.p12"), packed12(f));
  spit(path("a.pgm"), pgm16(f, 4095));
  // Big-endian rows padded to 16 bytes; f at column 2, row 1 of a 9 x 6 frame.
  std::string padded;
  for (int y = 0; y < f.h; ++y)
    padded +=
        be16(Frame{f.w, 1,
                   std::vector<uint16_t>(f.s.begin() + y * f.w, f.s.begin() + (y + 1) * f.w)}) +
        std::string(6, '\x77');
  spit(path("be.raw"), header + padded);
  Frame outer = pattern(9, 6, 12);
  for (int y = 0; y < f.h; ++y)
    for (int x = 0; x < f.w; ++x)
      outer.s[static_cast<size_t>(y + 1) * outer.w + x + 2] = f.s[static_cast<size_t>(y) * f.w + x];
  spit(path("outer.raw"), raw16(outer));
  spit(path("outer.pgm"), pgm16(outer, 4095));
  struct Case {
    std::string name, args;
  } cases[] = {
      {"raw16 with offset", geometry(f) + " --offset 16 '" + path("a.raw") + "'"},
      {"packed12", geometry(f) + " --packed12 '" + path("a.p12") + "'"},
      {"pgm", "'" + path("a.pgm") + "'"},
      {"big-endian with offset and stride",
       geometry(f) + " --offset 16 --stride 16 --big-endian '" + path("be.raw") + "'"},
      {"crop of a raw frame", geometry(outer) + " --crop 2,1,5,3 '" + path("outer.raw") + "'"},
      {"crop of a PGM", "--crop 2,1,5,3 '" + path("outer.pgm") + "'"},
  };
  for (const auto& c : cases) {
    std::string out = path("out.bmp");
    ToolRun r = run(c.args + " '" + out + "'");
    ASSERT_EQ(r.status, 0) << c.name << ": " << r.err;
    expect_same(read_bmp(out), want, c.name);
  }
#ifdef NOLCNV_TOOL_TIFF
  // Compressed strips cannot be checked against the file's size before
  // decoding; they are read as they come.
  for (uint16_t compression : {COMPRESSION_NONE, COMPRESSION_PACKBITS}) {
    std::string name = "c" + std::to_string(compression) + ".tif";
    TIFF* t = TIFFOpen(path(name).c_str(), "w");
    ASSERT_NE(t, nullptr);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, f.w);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, f.h);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 16);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_COMPRESSION, compression);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 2);
    for (int r = 0; r < f.h; ++r) ASSERT_EQ(TIFFWriteScanline(t, &f.s[r * f.w], r, 0), 1);
    TIFFClose(t);
    // A TIFF says 16 bits; these samples carry 12.
    ToolRun r = run("--bits 12 '" + path(name) + "' '" + path("tif.bmp") + "'");
    ASSERT_EQ(r.status, 0) << name << ": " << r.err;
    expect_same(read_bmp(path("tif.bmp")), want, name);
  }
#endif
}

// Frames of several read chunks, an odd width (a packed row ending in a
// lone sample) and padded rows, from a file and from a pipe: the reader
// decodes them piece by piece into the same samples.
TEST_F(ConvertTool, LargeFramesReadInPiecesGiveTheSameFrame) {
  const Frame f = pattern(301, 700, 52);
  Frame eight = f;
  for (auto& v : eight.s) v = static_cast<uint16_t>(v & 0xFF);
  std::string packed_rows, padded_rows;
  for (int y = 0; y < f.h; ++y) {
    const Frame row{f.w, 1,
                    std::vector<uint16_t>(f.s.begin() + y * f.w, f.s.begin() + (y + 1) * f.w)};
    packed_rows += packed12(row) + std::string(7, '\x33');
    padded_rows += be16(row) + std::string(10, '\x44');
  }
  spit(path("p.p12"), packed12(f));
  spit(path("rows.p12"), packed_rows);
  spit(path("rows.raw"), std::string(8, '\x55') + padded_rows);
  std::string pgm8 = "P5 301 700 255\n";
  for (uint16_t v : eight.s) pgm8.push_back(static_cast<char>(v));
  spit(path("e.pgm"), pgm8);
  spit(path("be.pgm"), pgm16(f, 4095));
  const std::string g = geometry(f);
  const std::string packed_stride = std::to_string(packed12_bytes_of(f.w) + 7);
  const std::string be_stride = std::to_string(2 * f.w + 10);
  struct Case {
    std::string name, args, file;
    const Frame& frame;
    int bits;
  } cases[] = {
      {"packed", g + " --packed12", "p.p12", f, 12},
      {"packed rows with padding", g + " --packed12 --stride " + packed_stride, "rows.p12", f, 12},
      {"big-endian rows with padding after an offset",
       g + " --big-endian --offset 8 --stride " + be_stride, "rows.raw", f, 12},
      {"8-bit PGM", "", "e.pgm", eight, 8},
      {"16-bit PGM", "", "be.pgm", f, 12},
  };
  for (const auto& c : cases) {
    Settings s;
    s.bits = c.bits;
    s.white = (1 << c.bits) - 1;
    for (bool piped : {false, true}) {
      const std::string what = c.name + (piped ? " from a pipe" : " from a file");
      std::remove(path("o.bmp").c_str());
      ToolRun r = piped ? run(c.args + " - '" + path("o.bmp") + "'", "cat '" + path(c.file) + "' |")
                        : run(c.args + " '" + path(c.file) + "' '" + path("o.bmp") + "'");
      ASSERT_EQ(r.status, 0) << what << ": " << r.err;
      expect_same(read_bmp(path("o.bmp")), expected(c.frame, s), what);
    }
  }
}

TEST_F(ConvertTool, ToneOptions) {
  // Samples 1000-3000 and one outlier at each end, which --auto ignores.
  Frame f = pattern(40, 50, 3, 2000);
  // Moves the range from 0-2000 to 1000-3000, which leaves the two outliers set next as the sole
  // samples outside it.
  for (auto& v : f.s) v = static_cast<uint16_t>(v + 1000);
  f.s[17] = 0;
  f.s[1234] = 4095;
  std::string in = write_raw("tone.raw", f);
  // --auto: nearest-rank 0.1 and 99.9 percentiles of the 2000 samples.
  std::vector<uint16_t> sorted = f.s;
  std::sort(sorted.begin(), sorted.end());
  Settings autos;
  // (2000 - 1) / 1000 is 1, so black is the second smallest sample and white the second largest.
  // That steps over exactly one outlier at each end, as the two asserts confirm.
  autos.black = sorted[(sorted.size() - 1) / 1000];
  autos.white = sorted[sorted.size() - 1 - (sorted.size() - 1) / 1000];
  ASSERT_GE(autos.black, 1000);
  ASSERT_LE(autos.white, 3000);
  Settings inv, srgb, ten, gamma;
  inv.invert = true;
  srgb.srgb = true;
  ten.bits = 10;
  // --bits 10 is given without --white below, so the tool's white point has to follow the bits:
  // 2^10 - 1 = 1023.
  ten.white = 1023;
  gamma.gamma = 2.2;
  gamma.black = 50;
  gamma.white = 3000;
  struct Case {
    std::string name, args;
    Settings s;
  } cases[] = {
      {"auto", " --auto", autos},
      {"invert", " --invert", inv},
      {"srgb", " --srgb", srgb},
      {"10 bits, clamped", " --bits 10", ten},
      {"gamma and points", " --gamma 2.2 --black 50 --white 3000", gamma},
  };
  // The command line carries just the option under test, so the remaining values come from the
  // tool's own defaults and have to agree with those of Settings.
  for (const auto& c : cases) {
    ToolRun r = run(geometry(f) + c.args + " '" + in + "' '" + path("t.bmp") + "'");
    ASSERT_EQ(r.status, 0) << c.name << ": " << r.err;
    expect_same(read_bmp(path("t.bmp")), expected(f, c.s), c.name);
  }
}

// A black point that is not below the white point, as given or once both
// are clamped to the levels the bits hold, is refused naming both: the
// library would quietly turn the pair into a threshold.
TEST_F(ConvertTool, BlackMustLieBelowWhite) {
  Frame f = pattern(8, 4, 50, 255);
  std::string in = write_raw("bw.raw", f);
  struct Case {
    std::string name, args;
    std::vector<std::string> mentions;
  } cases[] = {
      {"black above white", " --black 4000 --white 100", {"--black 4000", "--white 100"}},
      {"black equal to white", " --black 100 --white 100", {"--black 100", "--white 100"}},
      {"both clamped to 8 bits",
       " --bits 8 --black 300 --white 65535",
       {"--black 300 (255 at 8 bits)", "--white 65535 (255 at 8 bits)"}},
      {"black clamped onto the default white",
       " --bits 8 --black 300",
       {"--black 300 (255 at 8 bits)", "default white point 255"}},
      {"black above the --auto white",
       " --auto --black 3000",
       {"--black 3000", "--auto white point"}},
  };
  for (const auto& c : cases) {
    ToolRun r = run(geometry(f) + c.args + " '" + in + "' '" + path("bw.bmp") + "'");
    EXPECT_EQ(r.status, 2) << c.name << ": " << r.err;
    for (const auto& m : c.mentions)
      EXPECT_NE(r.err.find(m), std::string::npos) << c.name << ": " << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.name << ": " << r.err;
    EXPECT_FALSE(exists(path("bw.bmp"))) << c.name;
  }
  // A white point beyond the bits is the top level, and said to be.
  ToolRun r = run(geometry(f) + " --verbose --bits 8 --black 10 --white 1000 '" + in + "' '" +
                  path("bw.bmp") + "'");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("black 10, white 255 (--white 1000 clamped to 8 bits)"), std::string::npos)
      << r.err;
  Settings s;
  s.bits = 8;
  s.black = 10;
  s.white = 255;
  expect_same(read_bmp(path("bw.bmp")), expected(f, s), "white clamped");
}

TEST_F(ConvertTool, PaletteFile) {
  std::string pal;
  // 256 entries of 3 bytes. The three channels follow different curves, so swapped channels would
  // show in the picture.
  for (int i = 0; i < 256; ++i) {
    pal.push_back(static_cast<char>(255 - i));
    pal.push_back(static_cast<char>(i / 2));
    pal.push_back(static_cast<char>(i));
  }
  spit(path("p.pal"), pal);
  Frame f = pattern(8, 4, 5);
  std::string in = write_raw("p.raw", f);
  Settings s;
  s.mode = "pseudo24";
  s.palette = path("p.pal");
  ToolRun r = run(geometry(f) + options(s) + " '" + in + "' '" + path("p.bmp") + "'");
  ASSERT_EQ(r.status, 0) << r.err;
  expect_same(read_bmp(path("p.bmp")), expected(f, s), "palette");
  // A file too short for a palette is an input error.
  spit(path("short.pal"), pal.substr(0, 100));
  // The short file has 100 of the 768 bytes a binary palette needs. The error has to name the
  // palette file, not the input frame.
  r = run(geometry(f) + " --mode pseudo24 --palette '" + path("short.pal") + "' '" + in + "' '" +
          path("q.bmp") + "'");
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("short.pal"), std::string::npos) << r.err;
  EXPECT_FALSE(exists(path("q.bmp")));
}

TEST_F(ConvertTool, ErrorsExitWithStatusTwoAndWriteNothing) {
  Frame f = pattern(8, 6, 9);
  std::string in = write_raw("e.raw", f);
  spit(path("bad.pgm"), "P5\n8 six\n4095\n");
  spit(path("short.pgm"), pgm16(f, 4095).substr(0, 40));
  Frame odd = pattern(7, 6, 9);
  std::string odd_in = write_raw("odd.raw", odd);
  std::string tiny_in = write_raw("tiny.raw", pattern(2, 2, 9));
  spit(path("glued.pgm"), "P52 1 255\n\x10\x20");
  ASSERT_EQ(mkdir(path("adir").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(path("d.pgm").c_str(), 0755), 0);
  // Sizes far beyond memory, found without reading the files.
  sparse(path("big.raw"), "", off_t{1} << 36);
  sparse(path("big.pgm"), "P5 4 4 255\n", off_t{1} << 36);
  struct Case {
    std::string name, args, mentions;
  };
  std::vector<Case> cases = {
      {"wrong size", "--width 8 --height 7 '" + in + "'", "e.raw"},
      {"raw file far too large", geometry(f) + " '" + path("big.raw") + "'", "found 68719476736"},
      {"PGM far too large", "'" + path("big.pgm") + "'", "big.pgm"},
      {"endless raw input", "--width 4 --height 4 /dev/zero", "/dev/zero"},
      {"directory", geometry(f) + " '" + path("adir") + "'", "adir: is a directory"},
      {"directory named as a PGM", "'" + path("d.pgm") + "'", "d.pgm: is a directory"},
      {"PGM magic without whitespace", "'" + path("glued.pgm") + "'", "glued.pgm"},
      {"--format without -o", geometry(f) + " --format bmp '" + in + "'", "--format"},
      {"--palette-format without --palette",
       geometry(f) + " --mode pseudo24 --palette-format 2 '" + in + "'", "--palette-format"},
      {"no geometry", "'" + in + "'", "e.raw"},
      {"unknown mode", geometry(f) + " --mode grey16 '" + in + "'", "grey16"},
      {"missing file", geometry(f) + " '" + path("missing.raw") + "'", "missing.raw"},
      {"malformed PGM", "'" + path("bad.pgm") + "'", "bad.pgm"},
      {"truncated PGM", "'" + path("short.pgm") + "'", "short.pgm"},
      {"odd size for colour", geometry(odd) + " --mode colour24 '" + odd_in + "'", "odd.raw"},
      {"bad phase", geometry(f) + " --mode colour32 --phase 4 '" + in + "'", "--phase"},
      {"bad phase name", geometry(f) + " --mode colour32 --phase RGBG '" + in + "'", "--phase"},
      {"unknown demosaic", geometry(f) + " --mode colour24 --demosaic vng '" + in + "'",
       "--demosaic"},
      {"demosaic outside the colour modes",
       geometry(f) + " --mode grey24 --demosaic hq '" + in + "'", "--demosaic needs a colour mode"},
      {"odd size for hq", geometry(odd) + " --mode colour32 --demosaic hq '" + odd_in + "'",
       "odd.raw"},
      {"bilinear 24-bit below 4 x 4",
       "--width 2 --height 2 --mode colour24 --demosaic bilinear '" + tiny_in + "'", "at least 4"},
      {"bad number", "--width 8x --height 6 '" + in + "'", "--width"},
      {"white-balance band reversed", geometry(f) + " --white-balance 60 40 '" + in + "'",
       "--white-balance"},
      {"white-balance band empty", geometry(f) + " --white-balance 40 40 '" + in + "'",
       "--white-balance"},
      {"missing -o folder", geometry(f) + " -o '" + path("nofolder") + "' '" + in + "'",
       "does not exist"},
      {"crop outside the frame", geometry(f) + " --crop 4,2,6,4 '" + in + "'", "--crop"},
      {"stride shorter than a row", geometry(f) + " --stride 14 '" + in + "'", "--stride"},

  };
#ifdef NOLCNV_TOOL_TIFF
  // Headers claiming more than the file holds: refused before the claimed
  // size is allocated.
  spit(path("huge.tif"), tiff_claiming(1000000, 1000000, 0xFFFFFF00u));
  spit(path("short.tif"), tiff_claiming(20000, 20000, 16));
  ASSERT_EQ(mkdir(path("d.tif").c_str(), 0755), 0);
  cases.push_back(
      {"TIFF strip past the end of the file", "'" + path("huge.tif") + "'", "huge.tif"});
  cases.push_back(
      {"TIFF strips smaller than the image", "'" + path("short.tif") + "'", "short.tif"});
  cases.push_back(
      {"directory named as a TIFF", "'" + path("d.tif") + "'", "d.tif: is a directory"});
#endif
  for (const auto& c : cases) {
    std::string out = path("never.bmp");
    ToolRun r = run(c.args + " '" + out + "'");
    EXPECT_EQ(r.status, 2) << c.name << ": " << r.err;
    EXPECT_NE(r.err.find(c.mentions), std::string::npos) << c.name << ": " << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.name << ": " << r.err;
    EXPECT_FALSE(exists(out)) << c.name;
    std::remove(out.c_str());
  }
  ToolRun r = run(geometry(f) + " '" + in + "' '" + path("x.jpg") + "'");
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("x.jpg"), std::string::npos) << r.err;
}

#ifdef NOLCNV_TOOL_TIFF
struct Page {
  const Frame* frame;
  bool eight_bit = false;  // a page the tool cannot read: 8-bit samples
};

// A TIFF of one directory per page, written by libtiff.
void write_pages(const std::string& file, const std::vector<Page>& pages) {
  TIFF* t = TIFFOpen(file.c_str(), "w");
  ASSERT_NE(t, nullptr);
  for (const Page& p : pages) {
    const Frame& f = *p.frame;
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, f.w);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, f.h);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, p.eight_bit ? 8 : 16);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 1);
    std::vector<uint8_t> bytes(f.s.size());
    for (int r = 0; r < f.h; ++r) {
      void* row = const_cast<uint16_t*>(&f.s[static_cast<size_t>(r) * f.w]);
      if (p.eight_bit) {
        for (int x = 0; x < f.w; ++x)
          bytes[static_cast<size_t>(r) * f.w + x] =
              static_cast<uint8_t>(f.s[static_cast<size_t>(r) * f.w + x]);
        row = &bytes[static_cast<size_t>(r) * f.w];
      }
      ASSERT_EQ(TIFFWriteScanline(t, row, static_cast<uint32_t>(r), 0), 1);
    }
    ASSERT_TRUE(TIFFWriteDirectory(t));
  }
  TIFFClose(t);
}

// A TIFF of several pages is never read as its first page alone: one output
// takes the page --page names, a folder takes every page under its number.
TEST_F(ConvertTool, MultiPageTiffs) {
  const Frame a = pattern(6, 4, 60), b = pattern(8, 2, 61);
  write_pages(path("two.tif"), {{&a}, {&b}});
  write_pages(path("bad.tif"), {{&a}, {&b}, {&a, true}});
  std::vector<Frame> tens;
  for (int i = 0; i < 10; ++i) tens.push_back(pattern(2, 2, 70 + i));
  std::vector<Page> ten_pages;
  for (const Frame& f : tens) ten_pages.push_back({&f});
  write_pages(path("ten.tif"), ten_pages);
  const std::string raw = write_raw("one.raw", a);
  Settings s;  // TIFFs say 16 bits: --bits 12 below
  struct Case {
    std::string name, args;
    int status;
    std::string mentions;
    const Frame* shows;
  } cases[] = {
      {"no --page", "'" + path("two.tif") + "'", 2, "two.tif: holds 2 pages: --page N converts one",
       nullptr},
      {"page 1", "--page 1 '" + path("two.tif") + "'", 0, "", &a},
      {"page 2", "--page 2 '" + path("two.tif") + "'", 0, "", &b},
      {"past the last page", "--page 3 '" + path("two.tif") + "'", 2, "holds 2 pages, not page 3",
       nullptr},
      {"page 2 of a raw file", geometry(a) + " --page 2 '" + raw + "'", 2,
       "one.raw: holds one frame, not page 2", nullptr},
      {"page 1 of a raw file", geometry(a) + " --page 1 '" + raw + "'", 0, "", &a},
      {"a page the tool cannot read", "--page 3 '" + path("bad.tif") + "'", 2,
       "bad.tif: page 3: expected a 16-bit unsigned greyscale TIFF", nullptr},
  };
  for (const auto& c : cases) {
    std::remove(path("p.bmp").c_str());
    ToolRun r = run("--bits 12 " + c.args + " '" + path("p.bmp") + "'");
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.err;
    if (c.shows) {
      expect_same(read_bmp(path("p.bmp")), expected(*c.shows, s), c.name);
    } else {
      EXPECT_NE(r.err.find(c.mentions), std::string::npos) << c.name << ": " << r.err;
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.name << ": " << r.err;
      EXPECT_FALSE(exists(path("p.bmp"))) << c.name;
    }
  }
  struct Folder {
    std::string name, args;
    int status;
    std::vector<std::pair<std::string, const Frame*>> files;
    std::string mentions;
  } folders[] = {
      {"every page", "'" + path("two.tif") + "'", 0, {{"two-p1.bmp", &a}, {"two-p2.bmp", &b}}, ""},
      {"the page asked for", "--page 2 '" + path("two.tif") + "'", 0, {{"two.bmp", &b}}, ""},
      {"numbers as wide as the count",
       "'" + path("ten.tif") + "'",
       0,
       {{"ten-p01.bmp", &tens[0]},
        {"ten-p02.bmp", &tens[1]},
        {"ten-p03.bmp", &tens[2]},
        {"ten-p04.bmp", &tens[3]},
        {"ten-p05.bmp", &tens[4]},
        {"ten-p06.bmp", &tens[5]},
        {"ten-p07.bmp", &tens[6]},
        {"ten-p08.bmp", &tens[7]},
        {"ten-p09.bmp", &tens[8]},
        {"ten-p10.bmp", &tens[9]}},
       ""},
      {"a page that fails leaves the others",
       "'" + path("bad.tif") + "'",
       2,
       {{"bad-p1.bmp", &a}, {"bad-p2.bmp", &b}},
       "bad.tif: page 3: expected a 16-bit"},
      {"a page's name taken by another input",
       "'" + path("two.tif") + "' '" + path("two-p2.pgm") + "'",
       2,
       {},
       "would both be written to"},
  };
  spit(path("two-p2.pgm"), pgm16(b, 4095));
  int n = 0;
  for (const auto& c : folders) {
    const std::string out = path("out" + std::to_string(n++));
    ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
    ToolRun r = run("--bits 12 --format bmp -o '" + out + "' " + c.args);
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.err;
    std::vector<std::string> names;
    for (const auto& [file, frame] : c.files) {
      names.push_back(file);
      expect_same(read_bmp(out + "/" + file), expected(*frame, s), c.name + ": " + file);
    }
    EXPECT_EQ(listing(out), names) << c.name;
    if (!c.mentions.empty()) {
      EXPECT_NE(r.err.find(c.mentions), std::string::npos) << c.name << ": " << r.err;
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.name << ": " << r.err;
    }
  }
}

// Strips that share their bytes would let a small file stand for an image of
// any size: 32 MiB of samples from a file of 32 KiB or less.
TEST_F(ConvertTool, TiffStripsSharingBytesAreRefused) {
  const uint32_t w = 4096, h = 4096;
  // One PackBits row: runs of 128 zero bytes.
  std::string packbits_row;
  for (uint32_t i = 0; i < 2 * w / 128; ++i) packbits_row += std::string("\x81\x00", 2);
  struct Case {
    std::string name;
    uint32_t rows_per_strip;
    uint16_t compression;
    std::string strip;
  } cases[] = {
      {"uncompressed", 2, COMPRESSION_NONE, std::string(2 * 2 * w, '\x11')},
      {"PackBits", 1, COMPRESSION_PACKBITS, packbits_row},
  };
  for (const auto& c : cases) {
    const std::string file = path("shared.tif");
    spit(file, tiff_sharing_strips(w, h, c.rows_per_strip, c.compression, c.strip));
    try {
      nolcnv_tools::Frame f = nolcnv_tools::read_frame(file, {});
      ADD_FAILURE() << c.name << ": read as " << f.width << " x " << f.height;
    } catch (const nolcnv_tools::ToolError& e) {
      EXPECT_EQ(e.status, 2) << c.name;
      EXPECT_NE(std::string(e.what()).find("share"), std::string::npos)
          << c.name << ": " << e.what();
    }
  }
}
#endif

TEST_F(ConvertTool, SeveralInputsToAFolder) {
  Frame a = pattern(6, 4, 1), b = pattern(6, 4, 2);
  std::string ia = write_raw("one.raw", a), ib = write_raw("two.raw", b);
  ASSERT_EQ(mkdir(path("out").c_str(), 0755), 0);
  ToolRun r = run(geometry(a) + " --mode grey24 --format bmp -o '" + path("out") + "' '" + ia +
                  "' '" + ib + "'");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "") << "no progress line when standard error is not a terminal";
  Settings s;
  s.mode = "grey24";
  expect_same(read_bmp(path("out/one.bmp")), expected(a, s), "one");
  expect_same(read_bmp(path("out/two.bmp")), expected(b, s), "two");
}

// An input that fails in a batch is reported by name; the others are still
// converted.
TEST_F(ConvertTool, AFailedInputInABatchLeavesTheOthers) {
  Frame good = pattern(6, 4, 3);
  std::string ig = write_raw("good.raw", good);
  ASSERT_EQ(mkdir(path("adir").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(path("d.pgm").c_str(), 0755), 0);
  std::vector<std::string> bad = {"adir", "d.pgm"};
#ifdef NOLCNV_TOOL_TIFF
  spit(path("huge.tif"), tiff_claiming(1000000, 1000000, 0xFFFFFF00u));
  bad.push_back("huge.tif");
#endif
  Settings s;
  for (const auto& name : bad) {
    // Each failing input gets an empty output folder of its own, so the listing below shows
    // exactly what this run wrote.
    std::string out = path("out-" + name);
    ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
    // The failing input comes first, so the good one is converted only if the tool goes on after
    // an error.
    ToolRun r =
        run(geometry(good) + " --format bmp -o '" + out + "' '" + path(name) + "' '" + ig + "'");
    // One failed input decides the exit status even though the other was converted.
    EXPECT_EQ(r.status, 2) << name << ": " << r.err;
    EXPECT_NE(r.err.find(path(name) + ": "), std::string::npos) << name << ": " << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << name << ": " << r.err;
    EXPECT_EQ(listing(out), std::vector<std::string>{"good.bmp"}) << name;
    expect_same(read_bmp(out + "/good.bmp"), expected(good, s), name);
  }
}

// Failures that are not the tool's own (memory, the standard library) are
// still the input's error, named and with the input-error status.
TEST(ConvertToolErrors, AnyFailureForAnInputIsThatInputsError) {
  using nolcnv_tools::for_input;
  using nolcnv_tools::ToolError;
  struct Case {
    std::string name;
    // A plain function pointer is enough, since none of the lambdas below captures anything.
    void (*fail)();
    int status;
    std::string message;
  } cases[] = {
      {"out of memory", [] { throw std::bad_alloc(); }, 2, "in.raw: out of memory"},
      {"library exception", [] { throw std::runtime_error("basic_filebuf::underflow"); }, 2,
       "in.raw: basic_filebuf::underflow"},
      {"the tool's own error", [] { throw ToolError(1, "out.bmp: write error"); }, 1,
       "out.bmp: write error"},
  };
  for (const auto& c : cases) {
    try {
      // A foreign exception must come out as a ToolError with status 2 and the input's name in
      // front. One that is a ToolError already has to pass unchanged: it keeps its status 1 and
      // its own text about out.bmp.
      for_input("in.raw", c.fail);
      ADD_FAILURE() << c.name << ": nothing thrown";
    } catch (const ToolError& e) {
      EXPECT_EQ(e.status, c.status) << c.name;
      EXPECT_EQ(std::string(e.what()), c.message) << c.name;
    }
  }
  bool ran = false;
  // The other half of the contract: work that succeeds is carried out and nothing is thrown.
  for_input("in.raw", [&] { ran = true; });
  EXPECT_TRUE(ran);
}

TEST_F(ConvertTool, TwoInputsForOneOutputNameAreRefused) {
  Frame f = pattern(6, 4, 4);
  ASSERT_EQ(mkdir(path("a").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(path("b").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(path("out").c_str(), 0755), 0);
  // Both would become out/x.bmp, so the later one would overwrite the earlier.
  std::string one = write_raw("a/x.raw", f), two = write_raw("b/x.raw", f);
  // A harmless input that goes first on the command line. It must not be converted either, which
  // shows that the output names are compared before any conversion starts.
  std::string three = write_raw("good.raw", f);
  spit(path("x.pgm"), pgm16(f, 4095));
  struct Case {
    std::string name, first, second;
  } cases[] = {
      {"same name in two folders", one, two},
      {"same name, other extension", one, path("x.pgm")},
  };
  for (const auto& c : cases) {
    ToolRun r = run(geometry(f) + " --format bmp -o '" + path("out") + "' '" + three + "' '" +
                    c.first + "' '" + c.second + "'");
    EXPECT_EQ(r.status, 2) << c.name << ": " << r.err;
    // The message has to name both inputs, so the user can tell which two collide.
    EXPECT_NE(r.err.find(c.first), std::string::npos) << c.name << ": " << r.err;
    EXPECT_NE(r.err.find(c.second), std::string::npos) << c.name << ": " << r.err;
    EXPECT_EQ(listing(path("out")), std::vector<std::string>{}) << c.name << ": nothing converted";
  }
}

// Output goes to a temporary file renamed into place: a write that fails
// leaves an earlier file as it was and no temporary behind.
TEST_F(ConvertTool, AFailedWriteKeepsTheEarlierFile) {
  Frame f = pattern(64, 64, 6);
  std::string in = write_raw("w.raw", f);
  spit(path("keep.bmp"), "earlier");
  spit(path("keep.png"), "earlier");
  struct Case {
    std::string name, args, shell, output;
    int status;
  };
  std::vector<Case> cases = {
      // 12 KiB of pixels against a 512-byte file size limit: the write fails
      // with EFBIG once the signal is ignored.
      {"file size limit", geometry(f) + " --mode grey24 '" + in + "'", "trap '' XFSZ; ulimit -f 1;",
       "keep.bmp", 1},
      // The tool ignores the signal itself.
      {"file size limit, SIGXFSZ not ignored", geometry(f) + " --mode grey24 '" + in + "'",
       "ulimit -f 1;", "keep.bmp", 1},
  };
#ifdef NOLCNV_TOOL_PNG
  // Rows longer than libpng reads: refused from the header.
  spit(path("long.pgm"), "P5 1048576 1 255\n" + std::string(1048576, '\x40'));
  cases.push_back({"PNG too wide", "'" + path("long.pgm") + "'", "", "keep.png", 2});
#endif
  const std::vector<std::string> before = listing(dir_);
  for (const auto& c : cases) {
    ToolRun r = run(c.args + " '" + path(c.output) + "'", c.shell);
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.err;
    EXPECT_NE(r.err.find(c.output), std::string::npos) << c.name << ": " << r.err;
    EXPECT_EQ(slurp(path(c.output)), "earlier") << c.name;
    EXPECT_EQ(listing(dir_), before) << c.name << ": no temporary file left";
  }
  // A successful write replaces the file; through a symbolic link, the file
  // it points to.
  ASSERT_EQ(symlink("keep.bmp", path("link.bmp").c_str()), 0);
  ToolRun r = run(geometry(f) + " '" + in + "' '" + path("link.bmp") + "'");
  ASSERT_EQ(r.status, 0) << r.err;
  Settings s;
  expect_same(read_bmp(path("keep.bmp")), expected(f, s), "through the link");
  struct stat st;
  ASSERT_EQ(lstat(path("link.bmp").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link stays a link";
}

// A BMP's size fields hold 32 bits: a larger image is refused before any
// byte is written (the pixel data is never reached, so none is needed).
TEST_F(ConvertTool, BmpBeyondFourGibibytesIsRefused) {
  struct Case {
    int width, height, depth;
  } cases[] = {
      {1 << 20, 1024, 32},  // exactly 4 GiB of pixels: the size would wrap to 0
      {1 << 20, 1025, 32},
      {1 << 20, 1366, 24},
      {65536, 65536, 8},
  };
  for (const auto& c : cases) {
    // Only the sizes are filled in and no pixels are supplied, so the refusal must come before
    // write_bmp looks at the data.
    nolcnv_tools::Image im;
    im.width = c.width;
    im.height = c.height;
    im.depth = c.depth;
    im.stride = (static_cast<size_t>(c.width) * (c.depth / 8) + 3) / 4 * 4;
    std::string out = path("big.bmp");
    std::string what = std::to_string(c.width) + " x " + std::to_string(c.height) + " x " +
                       std::to_string(c.depth);
    try {
      nolcnv_tools::write_bmp(out, im);
      ADD_FAILURE() << what << ": written";
    } catch (const nolcnv_tools::ToolError& e) {
      EXPECT_EQ(e.status, 2) << what;
      EXPECT_NE(std::string(e.what()).find(out), std::string::npos) << what << ": " << e.what();
    }
    // An empty folder shows that neither the output nor a temporary was created.
    EXPECT_EQ(listing(dir_), std::vector<std::string>{}) << what;
  }
}

// The estimate's own worked numbers: cells of red 1000, greens 2000, blue
// 1500 give 138, 69, 92 in whichever phase they are laid out.
Frame cells(int phase) {
  Frame f{20, 50, std::vector<uint16_t>(20 * 50)};
  // Red site per colour-conversion phase: (row, column) within the cell.
  static const int red_at[4][2] = {{0, 0}, {0, 1}, {1, 1}, {1, 0}};
  for (int y = 0; y < f.h; ++y)
    for (int x = 0; x < f.w; ++x) {
      int ry = red_at[phase][0], rx = red_at[phase][1];
      bool red = (y & 1) == ry && (x & 1) == rx;
      // Blue sits diagonally opposite red, so it differs from red in both row and column. The two
      // remaining places of the cell are green. In phase 1, red is at (0, 1) and blue at (1, 0).
      bool blue = (y & 1) != ry && (x & 1) != rx;
      f.s[y * f.w + x] = red ? 1000 : blue ? 1500 : 2000;
    }
  return f;
}

TEST_F(ConvertTool, WhiteBalance) {
  for (int phase = 0; phase < 4; ++phase) {
    Frame f = cells(phase);
    std::string in = write_raw("wb.raw", f);
    ToolRun r = run(geometry(f) + " --phase " + std::to_string(phase) + " --white-balance 5 95 '" +
                    in + "'");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("red 138 green 69 blue 92"), std::string::npos)
        << "phase " << phase << ": " << r.out;
  }
  // The printed line is the whole result: failing to write it is a failure.
  {
    Frame f = cells(0);
    std::string in = write_raw("wb.raw", f);
    ToolRun r = run(geometry(f) + " --white-balance 5 95 '" + in + "'", "", "/dev/full");
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("standard output"), std::string::npos) << r.err;
  }
  // Too few rows for an estimate.
  Frame small = pattern(20, 8, 4);
  ToolRun r = run(geometry(small) + " --white-balance 5 95 '" + write_raw("s.raw", small) + "'");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("white balance"), std::string::npos) << r.err;

  Frame f = cells(2);
  std::string in = write_raw("wb.raw", f);
  ToolRun a =
      run(geometry(f) + " --mode colour32 --phase 2 --white-balance 5 95 --apply-white-balance '" +
          in + "' '" + path("wb.bmp") + "'");
  ASSERT_EQ(a.status, 0) << a.err;
  // Green has the smallest factor and keeps the white point; red and blue
  // are scaled by 69/138 and 69/92. The demosaic is the default one.
  Settings s;
  s.mode = "colour32";
  s.phase = 2;
  s.hq = true;
  s.channel_white = std::array<int, 3>{4095 * 69 / 138, 4095, 4095 * 69 / 92};
  Picture got = read_bmp(path("wb.bmp"));
  expect_same(got, expected(f, s), "applied white balance");
  auto px = got.at(10, 10);
  EXPECT_NEAR(px[0], px[1], 2) << "balanced red";
  EXPECT_NEAR(px[2], px[1], 2) << "balanced blue";
}

// ---- output names, signals, limits and what the tool tells ---------------

enum class Kind { missing, regular, link, fifo, device, directory, other };

// Uses lstat, so a link is reported as a link even if its target is missing. Any failure counts as
// missing, including that for a name too long for the file system, which the 256-byte case relies
// on.
Kind kind_of(const std::string& p) {
  struct stat st;
  if (lstat(p.c_str(), &st) != 0) return Kind::missing;
  if (S_ISREG(st.st_mode)) return Kind::regular;
  if (S_ISLNK(st.st_mode)) return Kind::link;
  if (S_ISFIFO(st.st_mode)) return Kind::fifo;
  if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return Kind::device;
  if (S_ISDIR(st.st_mode)) return Kind::directory;
  return Kind::other;
}

bool is_bmp(const std::string& bytes) {
  return bytes.size() > 54 && bytes.compare(0, 2, "BM") == 0;
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// A shell prefix capping the tool's address space, so that reading a large
// input fails on memory; sanitizers reserve far more than any cap allows.
std::string memory_cap_mb(int mb) {
  // ulimit -v counts in KiB, so 256 becomes 262144. The semicolon lets the tool's command follow.
  // An empty string leaves a sanitized build without a cap.
  return kSanitized ? std::string() : "ulimit -v " + std::to_string(mb * 1024) + ";";
}

// Hidden names in a folder: temporaries a write left behind.
std::vector<std::string> hidden_files(const std::string& folder) {
  // Reads the listing through a pipe, so it adds no file to the folder it looks at. The entries
  // keep the line break from fgets, which does no harm because the callers just ask whether the
  // list is empty. A failed popen gives an empty list as well.
  std::vector<std::string> names;
  std::string cmd = "ls -A '" + folder + "'";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return names;
  char line[4096];
  while (std::fgets(line, sizeof line, p))
    if (line[0] == '.') names.push_back(line);
  pclose(p);
  return names;
}

// Every output name a user or an attacker may give: written through to a
// regular file, created as a new name in an existing folder, or refused
// with status 2 and nothing touched.
TEST_F(ConvertTool, OutputNamesAreWrittenThroughOrRefused) {
  Frame f = pattern(6, 4, 21);
  const std::string raw = raw16(f);
  const std::string in = write_raw("in.raw", f);
  spit(path("regular.bmp"), "earlier");
  spit(path("target.bmp"), "earlier");
  ASSERT_EQ(symlink("target.bmp", path("link.bmp").c_str()), 0);
  ASSERT_EQ(symlink("nowhere.bmp", path("dangling.bmp").c_str()), 0);
  ASSERT_EQ(symlink("loop.bmp", path("loop.bmp").c_str()), 0);
  ASSERT_EQ(mkfifo(path("fifo.bmp").c_str(), 0644), 0);
  ASSERT_EQ(mkdir(path("dir.bmp").c_str(), 0755), 0);
  // The input under a name that is also a valid output name.
  spit(path("frame.bmp"), raw);
  ASSERT_EQ(link(path("frame.bmp").c_str(), path("hard.bmp").c_str()), 0);
  ASSERT_EQ(symlink("frame.bmp", path("soft.bmp").c_str()), 0);
  const bool root = geteuid() == 0;
  if (root) {
    ASSERT_EQ(mknod(path("null.bmp").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
  }
  const std::string kBmp = "<a BMP>";
  struct Case {
    std::string name, input, output;
    int status;
    Kind after;              // what the output name is afterwards
    std::string file, want;  // a file and its content afterwards (kBmp: a BMP)
  };
  std::vector<Case> cases = {
      {"regular file", in, "regular.bmp", 0, Kind::regular, "regular.bmp", kBmp},
      {"link to a file", in, "link.bmp", 0, Kind::link, "target.bmp", kBmp},
      {"new name", in, "new.bmp", 0, Kind::regular, "new.bmp", kBmp},
      {"dangling link", in, "dangling.bmp", 2, Kind::link, "nowhere.bmp", ""},
      {"link loop", in, "loop.bmp", 2, Kind::link, "", ""},
      {"FIFO", in, "fifo.bmp", 2, Kind::fifo, "", ""},
      {"directory", in, "dir.bmp", 2, Kind::directory, "", ""},
      {"missing folder", in, "nofolder/x.bmp", 2, Kind::missing, "", ""},
      {"same as input", path("frame.bmp"), "frame.bmp", 2, Kind::regular, "frame.bmp", raw},
      {"hard link to the input", path("frame.bmp"), "hard.bmp", 2, Kind::regular, "frame.bmp", raw},
      {"symbolic link to the input", path("frame.bmp"), "soft.bmp", 2, Kind::link, "frame.bmp",
       raw},
      {"input through a symbolic link", path("soft.bmp"), "frame.bmp", 2, Kind::regular,
       "frame.bmp", raw},
  };
  if (root) cases.push_back({"device node", in, "null.bmp", 2, Kind::device, "", ""});
  // The temporary name must fit NAME_MAX too.
  for (size_t n = 248; n <= 256; ++n) {
    std::string name = std::string(n - 4, 'n') + ".bmp";
    bool fits = n <= 255;
    cases.push_back({std::to_string(n) + "-byte name", in, name, fits ? 0 : 2,
                     fits ? Kind::regular : Kind::missing, fits ? name : "", fits ? kBmp : ""});
  }
  for (const auto& c : cases) {
    ToolRun r = run(geometry(f) + " '" + c.input + "' '" + path(c.output) + "'");
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.err;
    if (c.status != 0) {
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.name << ": " << r.err;
      EXPECT_NE(r.err.find(c.output.substr(0, 40)), std::string::npos) << c.name << ": " << r.err;
    }
    EXPECT_EQ(kind_of(path(c.output)), c.after) << c.name;
    if (!c.file.empty()) {
      std::string got = slurp(path(c.file));
      if (c.want == kBmp) {
        EXPECT_TRUE(is_bmp(got)) << c.name;
      } else {
        EXPECT_EQ(got, c.want) << c.name;
      }
    } else if (c.name == "dangling link") {
      EXPECT_EQ(kind_of(path("nowhere.bmp")), Kind::missing);
    }
    EXPECT_EQ(hidden_files(dir_), std::vector<std::string>{}) << c.name;
  }
  EXPECT_EQ(slurp(path("target.bmp")).size(), slurp(path("regular.bmp")).size());
}

// The temporary takes its permissions from the umask, or from the file it
// replaces, but never a set-user-ID bit.
TEST_F(ConvertTool, TheReplacedFilesModeIsKeptWithoutItsSetIdBits) {
  Frame f = pattern(6, 4, 22);
  std::string in = write_raw("in.raw", f);
  spit(path("old.bmp"), "earlier");
  ASSERT_EQ(chmod(path("old.bmp").c_str(), 04640), 0);
  // A second hard link stays with the file that was replaced.
  ASSERT_EQ(link(path("old.bmp").c_str(), path("other.bmp").c_str()), 0);
  ToolRun r = run(geometry(f) + " '" + in + "' '" + path("old.bmp") + "'");
  ASSERT_EQ(r.status, 0) << r.err;
  r = run(geometry(f) + " '" + in + "' '" + path("new.bmp") + "'", "umask 027;");
  ASSERT_EQ(r.status, 0) << r.err;
  struct stat st;
  ASSERT_EQ(stat(path("old.bmp").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(st.st_nlink, 1u);
  EXPECT_TRUE(is_bmp(slurp(path("old.bmp"))));
  EXPECT_EQ(slurp(path("other.bmp")), "earlier");
  ASSERT_EQ(stat(path("new.bmp").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

#ifdef NOLCNV_TOOL_PNG
// An interrupted conversion removes its temporary and dies by the signal,
// so the shell that started it sees why it stopped.
TEST_F(ConvertTool, ASignalRemovesTheTemporaryAndKillsTheTool) {
  const int w = 4000, h = 3000;  // 12 MP of noise in colour: slow to compress at level 9
  Frame f = pattern(w, h, 23);
  std::string in = write_raw("big.raw", f);
  const std::string out = path("big.png");
  const std::string ws = std::to_string(w), hs = std::to_string(h);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      execl(NOLCNV_CONVERT_TOOL, "nolcnv-convert", "--width", ws.c_str(), "--height", hs.c_str(),
            "--mode", "colour24", "--png-level", "9", "--threads", "1", in.c_str(), out.c_str(),
            static_cast<char*>(nullptr));
      _exit(127);
    }
    // Once the temporary exists the tool is writing.
    bool writing = false, ended = false;
    int status = 0;
    for (int i = 0; i < 60000 && !writing && !ended; ++i) {
      writing = !hidden_files(dir_).empty();
      if (!writing) {
        ended = waitpid(pid, &status, WNOHANG) == pid;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
    ASSERT_TRUE(writing) << strsignal(sig) << ": no temporary seen";
    ASSERT_EQ(kill(pid, sig), 0);
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status)) << strsignal(sig) << ": status " << status;
    if (WIFSIGNALED(status)) {
      EXPECT_EQ(WTERMSIG(status), sig) << strsignal(sig);
    }
    EXPECT_EQ(hidden_files(dir_), std::vector<std::string>{}) << strsignal(sig);
    EXPECT_FALSE(exists(out)) << strsignal(sig);
  }
}
#endif

// Samples the tables cannot index are clamped: the tool counts them and
// says so, and says when the frame uses a sliver of the range. --bits auto
// and --msb read the frames those warnings are about.
TEST_F(ConvertTool, ClampedAndDimFramesAreReported) {
  Frame full = pattern(40, 25, 31, 65535);
  Frame twelve = pattern(40, 25, 33, 4095);
  Frame msb = twelve;
  for (auto& v : msb.s) v = static_cast<uint16_t>(v << 4);
  size_t above = static_cast<size_t>(
      std::count_if(full.s.begin(), full.s.end(), [](uint16_t v) { return v > 4095; }));
  const std::string percent =
      std::to_string((above * 100 + full.s.size() / 2) / full.s.size()) + "%";
  Settings at12, at16;
  at16.bits = 16;
  at16.white = 65535;
  struct Case {
    std::string name;
    const Frame& frame;
    std::string args, warning;  // warning: a part of the line on stderr, empty: none
    const Frame& shown;
    Settings s;
  } cases[] = {
      {"16-bit data at the default 12 bits", full, "",
       percent + " of samples exceed 4095: is --bits right?", full, at12},
      {"16-bit data, --bits auto", full, " --bits auto", "", full, at16},
      {"12-bit data at 16 bits", twelve, " --bits 16", "1/16", twelve, at16},
      {"12-bit data, --bits auto", twelve, " --bits auto", "", twelve, at12},
      {"MSB-aligned, --bits auto", msb, " --bits auto", "", msb, at16},
      {"MSB-aligned, --msb", msb, " --msb", "", twelve, at12},
      {"MSB-aligned, --msb --bits auto", msb, " --msb --bits auto", "", twelve, at12},
  };
  for (const auto& c : cases) {
    std::string in = write_raw("c.raw", c.frame);
    ToolRun r = run(geometry(c.frame) + c.args + " '" + in + "' '" + path("c.bmp") + "'");
    ASSERT_EQ(r.status, 0) << c.name << ": " << r.err;
    if (c.warning.empty()) {
      EXPECT_EQ(r.err, "") << c.name;
    } else {
      EXPECT_NE(r.err.find(c.warning), std::string::npos) << c.name << ": " << r.err;
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.name << ": " << r.err;
    }
    expect_same(read_bmp(path("c.bmp")), expected(c.shown, c.s), c.name);
  }
}

// A palette's format follows its name unless --palette-format says, and a
// palette that fails says what the format wants and what the file held.
TEST_F(ConvertTool, PaletteFormatFollowsTheName) {
  std::string text = "; a comment up to the carriage return\r\n", binary;
  for (int i = 0; i < 256; ++i) {
    int rgb[3] = {i, 255 - i, (i * 7) % 256};
    for (int c = 0; c < 3; ++c) {
      text += std::to_string(rgb[c]) + (c < 2 ? ", " : "\r\n");
      binary.push_back(static_cast<char>(rgb[c]));
    }
  }
  spit(path("p.txt"), text);
  spit(path("p.map"), text);
  spit(path("p.pal"), binary);
  spit(path("short.txt"), "1, 2, 3\r\n4 5 6\r\n");
  // LF-only line ends: the comment never ends.
  std::string lf = text.substr(text.find('\n') + 1);
  lf.erase(std::remove(lf.begin(), lf.end(), '\r'), lf.end());
  spit(path("lf.csv"), "; comment\n" + lf);
  Frame f = pattern(8, 4, 5);
  std::string in = write_raw("p.raw", f);
  struct Case {
    std::string palette;
    int status, format;
    std::string message;
  } cases[] = {
      {"p.txt", 0, 2, "text"},        {"p.map", 0, 2, "text"},     {"p.pal", 0, 0, "binary"},
      {"short.txt", 2, 2, "found 6"}, {"lf.csv", 2, 2, "found 0"},
  };
  for (const auto& c : cases) {
    Settings s;
    s.mode = "pseudo24";
    s.palette = path(c.palette);
    s.palette_format = c.format;
    ToolRun r = run(geometry(f) + " --verbose --mode pseudo24 --palette '" + s.palette + "' '" +
                    in + "' '" + path("p.bmp") + "'");
    ASSERT_EQ(r.status, c.status) << c.palette << ": " << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.palette << ": " << r.err;
    if (c.status == 0) {
      expect_same(read_bmp(path("p.bmp")), expected(f, s), c.palette);
    } else {
      EXPECT_NE(r.err.find("768"), std::string::npos) << c.palette << ": " << r.err;
    }
    std::remove(path("p.bmp").c_str());
  }
  // Read once, before the first frame: a bad palette is one error for a
  // batch, and nothing is written.
  ASSERT_EQ(mkdir(path("out").c_str(), 0755), 0);
  std::string in2 = write_raw("q.raw", f);
  ToolRun r = run(geometry(f) + " --mode pseudo24 --palette '" + path("short.txt") +
                  "' --format bmp -o '" + path("out") + "' '" + in + "' '" + in2 + "'");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_EQ(listing(path("out")), std::vector<std::string>{});
}

// A palette costs what it holds, not what its file's size says: a binary
// one is read for its 768 bytes, a text one only when it is of a size a
// palette can be, both found from files of 2 GiB that take no room on disk,
// read by a tool capped far below that.
TEST_F(ConvertTool, PaletteFilesAreReadForWhatTheyHold) {
  std::string binary, text;
  for (int i = 0; i < 256; ++i) {
    const int rgb[3] = {i, (i * 3) % 256, 255 - i};
    for (int c = 0; c < 3; ++c) {
      binary.push_back(static_cast<char>(rgb[c]));
      text += std::to_string(rgb[c]) + (c < 2 ? "," : "\r\n");
    }
  }
  const off_t most = CNV_PALETTE_MAX_FILE_SIZE, text_most = CNV_PALETTE_MAX_TEXT_SIZE;
  sparse(path("big.pal"), binary, most);
  sparse(path("huge.pal"), binary, most + 1);
  sparse(path("big.txt"), text, most);
  sparse(path("over.txt"), text, text_most + 1);
  sparse(path("full.txt"), text, text_most);  // a zero byte ends the text
  spit(path("p.pal"), binary);
  const Frame f = pattern(8, 4, 53);
  const std::string in = write_raw("p.raw", f);
  struct Case {
    std::string file;
    int status;
    std::string mentions;
  } cases[] = {
      {"big.pal", 0, ""},
      {"full.txt", 0, ""},
      {"huge.pal", 2, std::to_string(most + 1) + " bytes, more than a palette file may hold"},
      {"big.txt", 2, std::to_string(most) + " bytes, more than a text palette may hold (1 MiB"},
      {"over.txt", 2,
       std::to_string(text_most + 1) + " bytes, more than a text palette may hold (1 MiB"},
  };
  Settings s;
  s.mode = "pseudo24";
  s.palette = path("p.pal");
  const Picture want = expected(f, s);
  for (const auto& c : cases) {
    std::remove(path("p.bmp").c_str());
    ToolRun r = run("--threads 1" + geometry(f) + " --mode pseudo24 --palette '" + path(c.file) +
                        "' '" + in + "' '" + path("p.bmp") + "'",
                    memory_cap_mb(64));
    EXPECT_EQ(r.status, c.status) << c.file << ": " << r.err;
    if (c.status == 0) {
      expect_same(read_bmp(path("p.bmp")), want, c.file);
    } else {
      EXPECT_NE(r.err.find(c.file + ": palette file"), std::string::npos)
          << c.file << ": " << r.err;
      EXPECT_NE(r.err.find(c.mentions), std::string::npos) << c.file << ": " << r.err;
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.file << ": " << r.err;
      EXPECT_FALSE(exists(path("p.bmp"))) << c.file;
    }
  }
}

// Limits of the output formats and of memory are found from the geometry,
// before a sample is read: files of the size their headers ask, sparse on
// disk, would need far more memory than the tool is allowed here.
TEST_F(ConvertTool, LimitsAreCheckedBeforeReading) {
  sparse(path("wide.raw"), "", 2 * 1000001);
  const std::string big_header = "P5 33000 33000 65535\n";
  sparse(path("big.pgm"), big_header, static_cast<off_t>(big_header.size()) + 2LL * 33000 * 33000);
  const std::string huge_header = "P5 20000 20000 65535\n";
  sparse(path("huge.pgm"), huge_header,
         static_cast<off_t>(huge_header.size()) + 2LL * 20000 * 20000);
  struct Case {
    std::string name, args, output, mentions;
  };
  std::vector<Case> cases = {
      {"BMP of more than 4 GiB", "--mode grey32 --max-pixels 2000000000 '" + path("big.pgm") + "'",
       "big.bmp", "4 GiB"},
      {"more pixels than --max-pixels", "'" + path("huge.pgm") + "'", "huge.bmp", "--max-pixels"},
  };
#ifdef NOLCNV_TOOL_PNG
  cases.push_back({"PNG wider than libpng takes",
                   "--width 1000001 --height 1 '" + path("wide.raw") + "'", "wide.png", "1000000"});
#endif
  for (const auto& c : cases) {
    ToolRun r = run(c.args + " '" + path(c.output) + "'", memory_cap_mb(256));
    EXPECT_EQ(r.status, 2) << c.name << ": " << r.err;
    EXPECT_NE(r.err.find(c.mentions), std::string::npos) << c.name << ": " << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.name << ": " << r.err;
    EXPECT_FALSE(exists(path(c.output))) << c.name;
  }
}

#ifdef NOLCNV_TOOL_PNG
void write_png_file(const std::string& file, int w, int h, int depth, int colour_type,
                    const std::vector<uint16_t>& samples, int sbit = 0) {
  FILE* fp = std::fopen(file.c_str(), "wb");
  ASSERT_NE(fp, nullptr);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  ASSERT_EQ(setjmp(png_jmpbuf(png)), 0);
  png_init_io(png, fp);
  png_set_IHDR(png, info, w, h, depth, colour_type, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (sbit) {
    png_color_8 bits{};
    bits.gray = static_cast<png_byte>(sbit);
    png_set_sBIT(png, info, &bits);
  }
  png_write_info(png, info);
  const int channels = colour_type == PNG_COLOR_TYPE_RGB ? 3 : 1;
  const size_t bytes = static_cast<size_t>(depth / 8);
  std::vector<uint8_t> row(static_cast<size_t>(w) * channels * bytes);
  for (int y = 0; y < h; ++y) {
    for (size_t i = 0; i < static_cast<size_t>(w) * channels; ++i) {
      uint16_t v = samples[(static_cast<size_t>(y) * w * channels + i) % samples.size()];
      if (bytes == 2) {
        row[2 * i] = static_cast<uint8_t>(v >> 8);
        row[2 * i + 1] = static_cast<uint8_t>(v);
      } else {
        row[i] = static_cast<uint8_t>(v);
      }
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  std::fclose(fp);
}

TEST_F(ConvertTool, GreyPngInput) {
  Frame f = pattern(9, 5, 41);
  Frame eight = pattern(9, 5, 42, 255);
  write_png_file(path("g16.png"), f.w, f.h, 16, PNG_COLOR_TYPE_GRAY, f.s);
  // Same samples as the file before, with 12 significant bits declared. The case for it gives no
  // --bits, so the tool must take the 12 from the file.
  write_png_file(path("s12.png"), f.w, f.h, 16, PNG_COLOR_TYPE_GRAY, f.s, 12);
  write_png_file(path("g8.png"), eight.w, eight.h, 8, PNG_COLOR_TYPE_GRAY, eight.s);
  write_png_file(path("rgb.png"), 4, 4, 8, PNG_COLOR_TYPE_RGB, {1, 2, 3});
  Settings twelve, at8;
  at8.bits = 8;
  at8.white = 255;
  struct Case {
    std::string name, args;
    const Frame& frame;
    Settings s;
  } cases[] = {
      {"16-bit grey read at 12 bits", "--bits 12 '" + path("g16.png") + "'", f, twelve},
      {"16-bit grey, 12 significant bits", "'" + path("s12.png") + "'", f, twelve},
      {"8-bit grey", "'" + path("g8.png") + "'", eight, at8},
  };
  for (const auto& c : cases) {
    ToolRun r = run(c.args + " '" + path("o.bmp") + "'");
    ASSERT_EQ(r.status, 0) << c.name << ": " << r.err;
    expect_same(read_bmp(path("o.bmp")), expected(c.frame, c.s), c.name);
  }
  ToolRun r = run("'" + path("rgb.png") + "' '" + path("rgb.bmp") + "'");
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("colour"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("greyscale"), std::string::npos) << r.err;
  EXPECT_FALSE(exists(path("rgb.bmp")));
}

// Every level gives the same picture; the level only trades size for time.
TEST_F(ConvertTool, PngLevels) {
  Frame f = pattern(30, 10, 43);
  std::string in = write_raw("l.raw", f);
  Settings s;
  s.mode = "colour32";
  s.hq = true;  // the default demosaic
  for (int level : {0, 1, 6, 9}) {
    ToolRun r = run(geometry(f) + " --mode colour32 --png-level " + std::to_string(level) + " '" +
                    in + "' '" + path("l.png") + "'");
    ASSERT_EQ(r.status, 0) << level << ": " << r.err;
    expect_same(read_png(path("l.png")), expected(f, s), "level " + std::to_string(level));
  }
  ToolRun r = run(geometry(f) + " --png-level 10 '" + in + "' '" + path("l.png") + "'");
  EXPECT_EQ(r.status, 2) << r.err;
}
#endif

#ifdef NOLCNV_TOOL_TIFF
// A deflate TIFF of w x h: a small file for a large frame.
void write_deflate_tiff(const std::string& file, int w, int h) {
  TIFF* t = TIFFOpen(file.c_str(), "w");
  ASSERT_NE(t, nullptr);
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 16);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
  TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 64);
  std::vector<uint16_t> row(static_cast<size_t>(w));
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x)
      row[static_cast<size_t>(x)] = static_cast<uint16_t>((x / 64 + y / 64) % 2 ? 3000 : 1000);
    ASSERT_EQ(TIFFWriteScanline(t, row.data(), static_cast<uint32_t>(y), 0), 1);
  }
  TIFFClose(t);
}
#endif

#ifdef NOLCNV_TOOL_PNG
// What a file would make the tool hold, and what a stream's geometry would
// make it read, are held to --max-memory from the header, before a sample
// is read or room for one taken: the tool runs here capped far below what
// reading these would need.
TEST_F(ConvertTool, MaxMemoryRefusesBeforeReading) {
  struct Case {
    std::string name, args, shell, mentions;
  };
  std::vector<Case> cases = {
      {"rows of 4 GiB from a pipe", "--width 1 --height 1000000 --stride 4294967296 -",
       "cat /dev/zero |", "the geometry means reading 3.8 PiB"},
      {"a frame beyond --max-memory from a pipe",
       "--width 16384 --height 16384 --max-memory 600M -", "cat /dev/zero |",
       "needs 770.1 MiB at once (the frame 512 MiB, reading 256.1 MiB"},
      {"a frame beyond --max-memory from a device",
       "--width 16384 --height 16384 --max-memory 700MiB /dev/zero", "",
       "needs 770.1 MiB at once (the frame 512 MiB, reading 256.1 MiB"},
  };
#ifdef NOLCNV_TOOL_TIFF
  write_deflate_tiff(path("deflate.tif"), 4096, 4096);
  EXPECT_LT(slurp(path("deflate.tif")).size(), size_t{1} << 20);
  cases.push_back({"a deflate TIFF in 32-bit colour",
                   "--mode colour32 --max-memory 64M '" + path("deflate.tif") + "'", "",
                   "needs 98 MiB at once (the frame 32 MiB"});
#endif
  write_png_file(path("flat.png"), 4096, 4096, 16, PNG_COLOR_TYPE_GRAY, {1000, 1000, 3000, 3000});
  EXPECT_LT(slurp(path("flat.png")).size(), size_t{1} << 20);
  cases.push_back({"a PNG in 32-bit colour",
                   "--mode colour32 --max-memory 97M '" + path("flat.png") + "'", "",
                   "needs 98 MiB at once (the frame 32 MiB"});
  for (const auto& c : cases) {
    const std::string out = path("never.png");
    ToolRun r = run("--threads 1 " + c.args + " '" + out + "'", memory_cap_mb(64) + c.shell);
    EXPECT_EQ(r.status, 2) << c.name << ": " << r.err;
    EXPECT_NE(r.err.find(c.mentions), std::string::npos) << c.name << ": " << r.err;
    EXPECT_NE(r.err.find("more than --max-memory"), std::string::npos) << c.name << ": " << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.name << ": " << r.err;
    EXPECT_FALSE(exists(out)) << c.name;
  }
  ToolRun r = run("--max-memory 2X -", "");
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("--max-memory"), std::string::npos) << r.err;
}

// The count is the whole of it: a conversion that --max-memory lets through
// runs in an address space of that limit and the program's own, and the
// PNG is the same whatever number of bands the limit left the encoder.
TEST_F(ConvertTool, AConversionFitsInMaxMemory) {
  if (kSanitized)
    GTEST_SKIP() << "the sanitizers reserve far more address space than the cap allows";
  const Frame f = pattern(2048, 2048, 51);
  std::string raw = write_raw("big.raw", f);
  struct Case {
    std::string name, args, shell, memory;
  };
  std::vector<Case> cases = {
      // 8 MiB of frame, 16 MiB of image.
      {"raw from a pipe in 32-bit colour", geometry(f) + " --mode colour32 -",
       "cat '" + raw + "' |", "26M"},
      {"raw to grey PNG", geometry(f) + " '" + raw + "'", "", "14M"},
  };
#ifdef NOLCNV_TOOL_TIFF
  write_deflate_tiff(path("deflate.tif"), 4096, 4096);
  cases.push_back({"deflate TIFF in 32-bit colour", "--mode colour32 '" + path("deflate.tif") + "'",
                   "", "100M"});
#endif
  for (const auto& c : cases) {
    const int cap_mb = std::stoi(c.memory) + 32;  // the program, its libraries and a margin
    ToolRun r =
        run("--threads 1 --max-memory " + c.memory + " " + c.args + " '" + path("capped.png") + "'",
            memory_cap_mb(cap_mb) + c.shell);
    ASSERT_EQ(r.status, 0) << c.name << ": " << r.err;
    r = run("--threads 4 " + c.args + " '" + path("free.png") + "'", c.shell);
    ASSERT_EQ(r.status, 0) << c.name << ": " << r.err;
    EXPECT_TRUE(slurp(path("capped.png")) == slurp(path("free.png"))) << c.name;
  }
}
#endif

// '-' reads standard input and writes standard output; a failed write to
// standard output is a failure, --help and --version included.
TEST_F(ConvertTool, StandardInputAndOutput) {
  Frame f = pattern(6, 4, 44);
  std::string in = write_raw("s.raw", f);
  spit(path("s.pgm"), pgm16(f, 4095));
  Settings s;
  struct Case {
    std::string name, args, shell, out;
  } cases[] = {
      {"raw from standard input", geometry(f) + " - '" + path("o.bmp") + "'", "cat '" + in + "' |",
       ""},
      {"PGM from standard input", "- '" + path("o.bmp") + "'", "cat '" + path("s.pgm") + "' |", ""},
      {"to standard output", geometry(f) + " --format bmp '" + in + "' -", "", path("o.bmp")},
  };
  for (const auto& c : cases) {
    std::remove(path("o.bmp").c_str());
    ToolRun r = run(c.args, c.shell, c.out);
    ASSERT_EQ(r.status, 0) << c.name << ": " << r.err;
    expect_same(read_bmp(path("o.bmp")), expected(f, s), c.name);
  }
  for (const std::string& args : std::vector<std::string>{
           "--help", "--version", geometry(f) + " --format bmp '" + in + "' -"}) {
    ToolRun r = run(args, "", "/dev/full");
    EXPECT_EQ(r.status, 1) << args << ": " << r.err;
    EXPECT_EQ(count_of(r.err, "standard output: write error"), 1u) << args << ": " << r.err;
  }
  ToolRun r = run("--version");
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("nolcnv-convert"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("libnolcnv"), std::string::npos) << r.out;
}

// --verbose says per file what was chosen.
TEST_F(ConvertTool, VerboseTellsWhatWasChosen) {
  Frame f = pattern(6, 4, 45);
  std::string in = write_raw("v.raw", f);
  ASSERT_EQ(mkdir(path("out").c_str(), 0755), 0);
  ToolRun r =
      run(geometry(f) + " --verbose --auto --format bmp -o '" + path("out") + "/' '" + in + "'");
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char* part : {"bits 12", "black ", "white ", "ms"})
    EXPECT_NE(r.err.find(part), std::string::npos) << part << ": " << r.err;
  EXPECT_NE(r.err.find(path("out") + "/v.bmp"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("//"), std::string::npos) << r.err;
}

// The pool gives the bytes of the whole-frame calls.
TEST_F(ConvertTool, ThreadsGiveTheSameBytes) {
  Frame f = pattern(640, 482, 46);
  std::string in = write_raw("t.raw", f);
  for (const char* mode :
       {"grey8", "grey24", "grey32", "pseudo24", "pseudo32", "colour24 --demosaic bilinear",
        "colour32 --demosaic bilinear", "colour24 --demosaic hq --phase GRBG",
        "colour32 --demosaic hq --phase BGGR"}) {
    std::string one, four;
    for (int threads : {1, 4}) {
      ToolRun r = run(geometry(f) + " --mode " + mode + " --threads " + std::to_string(threads) +
                      " '" + in + "' '" + path("t.bmp") + "'");
      ASSERT_EQ(r.status, 0) << mode << ": " << r.err;
      (threads == 1 ? one : four) = slurp(path("t.bmp"));
    }
    EXPECT_TRUE(one == four) << mode;
  }
}

// Every instruction set writes the same file and finds the same white
// balance, on the pool and on one thread, and --verbose names the set that
// ran: the one asked for, or the CPU's best where that is lower.
TEST_F(ConvertTool, EveryInstructionSetWritesTheSameFile) {
  const std::string sets[] = {"scalar", "sse2", "avx2", "avx512"};
  auto rank = [&](const std::string& name) {
    return std::find(std::begin(sets), std::end(sets), name) - std::begin(sets);
  };
  // No limit is set in this process: the library names the CPU's best.
  const std::string best = nolcnv_active_isa();
  ASSERT_LT(rank(best), 4) << best;
  // A ramp with a colour cast and noise, which the white balance accepts;
  // rows end in part of a vector in every set.
  Frame f{270, 130, {}};
  uint32_t seed = 48;
  for (int y = 0; y < f.h; ++y)
    for (int x = 0; x < f.w; ++x) {
      seed = seed * 1103515245u + 12345u;
      const int base = 900 + (x * 5 + y * 3) % 1800;
      const int cast = y % 2 == 0 && x % 2 == 1 ? base * 5 / 4 : base;
      f.s.push_back(static_cast<uint16_t>(cast + static_cast<int>(seed >> 26)));
    }
  const std::string in = write_raw("isa.raw", f);
  const std::string out = path("isa.bmp");
  for (const char* mode : {"grey8", "grey24 --flip", "grey32 --mirror", "pseudo32 --mirror",
                           "pseudo24 --flip", "colour24 --demosaic bilinear --phase GRBG",
                           "colour32 --demosaic bilinear", "colour24 --demosaic hq --phase BGGR",
                           "colour32 --demosaic hq --white-balance 5 95 --apply-white-balance"})
    for (const char* threads : {"1", "4"}) {
      const std::string what = std::string(mode) + ", --threads " + threads;
      const std::string common = geometry(f) + " --verbose --threads " + threads + " --mode " +
                                 mode + " '" + in + "' '" + out + "'";
      ToolRun plain = run(common);
      ASSERT_EQ(plain.status, 0) << what << ": " << plain.err;
      EXPECT_NE(plain.err.find("instruction set " + best + " (the CPU's best)"), std::string::npos)
          << what << ": " << plain.err;
      const std::string want = slurp(out);
      ASSERT_FALSE(want.empty()) << what;
      for (const std::string& set : sets) {
        ToolRun r = run("--isa " + set + common);
        ASSERT_EQ(r.status, 0) << what << ", --isa " << set << ": " << r.err;
        const std::string ran = rank(set) < rank(best) ? set : best;
        EXPECT_NE(r.err.find("instruction set " + ran + " ("), std::string::npos)
            << what << ", --isa " << set << ": " << r.err;
        EXPECT_TRUE(slurp(out) == want) << what << ", --isa " << set;
        EXPECT_EQ(r.out, plain.out) << what << ", --isa " << set;  // the white balance line
      }
    }
}

// Any other name is a usage error, with nothing written.
TEST_F(ConvertTool, UnknownInstructionSetIsAUsageError) {
  Frame f = pattern(8, 6, 49);
  const std::string in = write_raw("u.raw", f);
  for (const char* name : {"AVX2", "avx", "avx512f", "neon", "''", "' sse2'"}) {
    ToolRun r = run(geometry(f) + " --isa " + name + " '" + in + "' '" + path("u.bmp") + "'");
    EXPECT_EQ(r.status, 2) << name << ": " << r.err;
    EXPECT_NE(r.err.find("--isa: expected scalar, sse2, avx2 or avx512"), std::string::npos)
        << name << ": " << r.err;
    EXPECT_FALSE(exists(path("u.bmp"))) << name;
  }
  ToolRun r = run(geometry(f) + " '" + in + "' '" + path("u.bmp") + "' --isa");
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_NE(r.err.find("--isa: missing value"), std::string::npos) << r.err;
  EXPECT_FALSE(exists(path("u.bmp")));
}

// ---- camera pixel formats -------------------------------------------------

// A pixel format as its definition lays samples out, packed here from the
// definitions (not by the tool's reader).
struct CameraFormat {
  const char* name;
  enum Kind { u8, u16, lsb_first, gige_packed, csi2 } kind;
  int depth;
  const char* layout;  // the 16-bit words' --phase; nullptr: monochrome
  int width;           // of the fixture: odd where the format allows it
};
constexpr CameraFormat kCameraFormats[] = {
    {"Mono12p", CameraFormat::lsb_first, 12, nullptr, 37},
    {"Mono10p", CameraFormat::lsb_first, 10, nullptr, 37},
    {"Mono12Packed", CameraFormat::gige_packed, 12, nullptr, 37},
    {"BayerRG12p", CameraFormat::lsb_first, 12, "RGGB", 36},
    {"BayerGB10Packed", CameraFormat::gige_packed, 10, "GBRG", 36},
    {"SRGGB12P", CameraFormat::csi2, 12, "RGGB", 36},
    {"SBGGR10P", CameraFormat::csi2, 10, "BGGR", 36},
    {"Mono8", CameraFormat::u8, 8, nullptr, 37},
    {"BayerRG16", CameraFormat::u16, 16, "RGGB", 36},
    {"Mono12", CameraFormat::u16, 12, nullptr, 37},
};

// n samples from a group's start. Bits a format leaves unused are set, as
// they may arrive: a reader must ignore them.
std::string pack(const CameraFormat& f, const uint16_t* s, size_t n) {
  std::string b;
  const int low = f.depth - 8;  // bits outside a Packed or CSI-2 sample's high byte
  const unsigned low_mask = (1u << std::max(low, 0)) - 1;
  switch (f.kind) {
    case CameraFormat::u8:
      for (size_t i = 0; i < n; ++i) b.push_back(static_cast<char>(s[i]));
      break;
    case CameraFormat::u16:
      for (size_t i = 0; i < n; ++i) {
        const unsigned v = s[i] | (0xC3A5u & ~((1u << f.depth) - 1));
        b.push_back(static_cast<char>(v & 0xFF));
        b.push_back(static_cast<char>(v >> 8 & 0xFF));
      }
      break;
    case CameraFormat::lsb_first:
      // Sample i in bits depth*i.. of the run, bit k in bit k%8 of byte k/8.
      b.assign((n * static_cast<size_t>(f.depth) + 7) / 8, '\0');
      for (size_t i = 0; i < n; ++i)
        for (int bit = 0; bit < f.depth; ++bit)
          if (s[i] >> bit & 1) {
            const size_t k = i * static_cast<size_t>(f.depth) + static_cast<size_t>(bit);
            b[k / 8] = static_cast<char>(b[k / 8] | 1 << (k % 8));
          }
      break;
    case CameraFormat::gige_packed:
      // s0's high 8 bits; s0's low bits | s1's low bits << 4; s1's high 8 bits.
      for (size_t i = 0; i < n; i += 2) {
        const bool pair = i + 1 < n;
        unsigned mid = (s[i] & low_mask) | (pair ? (s[i + 1] & low_mask) << 4 : 0xF0u);
        if (low == 2) mid |= 0xCC;
        b.push_back(static_cast<char>(s[i] >> low));
        b.push_back(static_cast<char>(mid));
        if (pair) b.push_back(static_cast<char>(s[i + 1] >> low));
      }
      break;
    case CameraFormat::csi2: {
      // The group's high bytes, then one byte of their low bits, first lowest.
      const size_t group = f.depth == 10 ? 4 : 2;
      for (size_t i = 0; i < n; i += group) {
        unsigned lows = 0;
        for (size_t j = 0; j < group; ++j) {
          b.push_back(static_cast<char>(s[i + j] >> low));
          lows |= (s[i + j] & low_mask) << (static_cast<unsigned>(low) * j);
        }
        b.push_back(static_cast<char>(lows));
      }
      break;
    }
  }
  return b;
}

// A frame in the format: one continuous run, or rows of stride bytes
// (0: the packed row and 5 bytes of padding); stride gets the value used.
std::string camera_file(const CameraFormat& format, const Frame& f, bool padded, size_t& stride) {
  if (!padded) {
    stride = 0;
    return pack(format, f.s.data(), f.s.size());
  }
  std::string b;
  for (int y = 0; y < f.h; ++y) {
    std::string row = pack(format, &f.s[static_cast<size_t>(y) * f.w], static_cast<size_t>(f.w));
    stride = row.size() + 5;
    b += row + std::string(5, '\x5A');
  }
  return b;
}

// A ramp with a red cast and noise that the white balance accepts, and a
// sample at each end of the depth.
Frame camera_samples(int w, int h, int depth, uint32_t seed) {
  const int range = 1 << depth;
  Frame f{w, h, {}};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      seed = seed * 1103515245u + 12345u;
      const int base = range / 4 + (x * 5 + y * 3) * range / 512 % (range / 2);
      const int cast = y % 2 == 0 && x % 2 == 1 ? base * 5 / 4 : base;
      f.s.push_back(static_cast<uint16_t>(
          std::min(range - 1, cast + static_cast<int>(seed >> 16) % (range / 64 + 1))));
    }
  f.s[3] = 0;
  f.s[static_cast<size_t>(w) + 5] = static_cast<uint16_t>(range - 1);
  return f;
}

// A frame in each format, as one run and in padded rows, gives the file
// (and the white balance) of the same samples as 16-bit words, converted
// as it lies.
TEST_F(ConvertTool, PixelFormatsGiveTheImageOfTheirSamples) {
  for (const CameraFormat& format : kCameraFormats) {
    const Frame f = camera_samples(format.width, 50, format.depth, 60);
    const std::string words = write_raw("words.raw", f);
    const std::vector<std::string> modes =
        format.layout
            ? std::vector<
                  std::string>{"grey24 --mirror", "colour24",
                               "colour32 --demosaic bilinear --flip --auto",
                               "colour24 --threads 1 --white-balance 5 95 --apply-white-balance"}
            : std::vector<std::string>{"grey8", "grey32 --flip --mirror --threads 1",
                                       "pseudo24 --auto"};
    for (bool padded : {false, true}) {
      size_t stride = 0;
      spit(path("frame.bin"), camera_file(format, f, padded, stride));
      const std::string as_sent = geometry(f) + " --verbose --pixel-format " + format.name +
                                  (padded ? " --stride " + std::to_string(stride) : "");
      const std::string as_words = geometry(f) + " --bits " + std::to_string(format.depth) +
                                   (format.layout ? std::string(" --phase ") + format.layout : "");
      for (const std::string& mode : modes) {
        const std::string what =
            std::string(format.name) + (padded ? " in padded rows" : " as one run") + ", " + mode;
        ToolRun want =
            run(as_words + " --mode " + mode + " '" + words + "' '" + path("words.bmp") + "'");
        ASSERT_EQ(want.status, 0) << what << ": " << want.err;
        // Padded rows come through a pipe as well.
        const bool piped = padded && mode == modes.front();
        ToolRun got = piped ? run(as_sent + " --mode " + mode + " - '" + path("sent.bmp") + "'",
                                  "cat '" + path("frame.bin") + "' |")
                            : run(as_sent + " --mode " + mode + " '" + path("frame.bin") + "' '" +
                                  path("sent.bmp") + "'");
        ASSERT_EQ(got.status, 0) << what << ": " << got.err;
        EXPECT_NE(got.err.find(std::string(format.name) + " converted as it lies"),
                  std::string::npos)
            << what << ": " << got.err;
        EXPECT_TRUE(slurp(path("sent.bmp")) == slurp(path("words.bmp"))) << what;
        // The white balance line names the input: the same line of another name.
        const std::string name_sent = piped ? "-" : path("frame.bin");
        std::string line = got.out;
        if (line.rfind(name_sent, 0) == 0) line = words + line.substr(name_sent.size());
        EXPECT_EQ(line, want.out) << what;
        if (mode.find("white-balance") != std::string::npos) {
          EXPECT_NE(want.out.find("white balance: red"), std::string::npos)
              << what << ": " << want.out;
        }
      }
    }
  }
}

// What changes samples before the tables (--crop, --msb, --bits below the
// format's depth) reads the frame as 16-bit words first, a Bayer layout
// following the crop's corner; --packed12 is Mono12p, its colour in the
// layout --phase gives.
TEST_F(ConvertTool, PixelFormatsReadAsWordsWhereSamplesChange) {
  const Frame bayer = camera_samples(36, 50, 12, 61);
  const std::string bayer_words = write_raw("bayer.raw", bayer);
  size_t stride = 0;
  spit(path("bayer.p12"), camera_file(kCameraFormats[3], bayer, false, stride));  // BayerRG12p
  Frame msb = camera_samples(37, 34, 12, 62);
  for (auto& v : msb.s) v = static_cast<uint16_t>(v << 4);
  const std::string msb_words = write_raw("msb.raw", msb);
  spit(path("msb.m16"), raw16(msb));  // Mono16 is 16-bit words
  // A dim frame: --bits auto finds 8 bits, fewer than the format's 12.
  const Frame dim = camera_samples(36, 50, 8, 64);
  const std::string dim_words = write_raw("dim.raw", dim);
  spit(path("dim.p12"), camera_file(kCameraFormats[3], dim, false, stride));  // BayerRG12p
  const std::string g = geometry(bayer);
  struct Case {
    std::string name, sent, words, read_as;  // read_as: the --verbose note; empty: as it lies
  } cases[] = {
      {"crop at an odd corner",
       g + " --pixel-format BayerRG12p --crop 1,3,20,16 --mode colour24 '" + path("bayer.p12") +
           "'",
       g + " --crop 1,3,20,16 --phase BGGR --mode colour24 '" + bayer_words + "'", "for --crop"},
      {"bits below the depth, clamped",
       g + " --pixel-format BayerRG12p --bits 10 --mode colour32 '" + path("bayer.p12") + "'",
       g + " --bits 10 --phase RGGB --mode colour32 '" + bayer_words + "'", "for --bits 10"},
      {"--msb of Mono16",
       geometry(msb) + " --pixel-format Mono16 --msb --bits 12 '" + path("msb.m16") + "'",
       geometry(msb) + " --msb --bits 12 '" + msb_words + "'", "for --msb"},
      {"--packed12 in colour",
       g + " --packed12 --phase BGGR --mode colour32 '" + path("bayer.p12") + "'",
       g + " --phase BGGR --mode colour32 '" + bayer_words + "'", ""},
      {"--packed12 white balance",
       g + " --packed12 --phase GBRG --mode colour24 --white-balance 5 95 --apply-white-balance '" +
           path("bayer.p12") + "'",
       g + " --phase GBRG --mode colour24 --white-balance 5 95 --apply-white-balance '" +
           bayer_words + "'",
       ""},
      {"--packed12 in grey", g + " --packed12 --mode grey8 '" + path("bayer.p12") + "'",
       g + " --pixel-format Mono12p --mode grey8 '" + path("bayer.p12") + "'", ""},
      // Converted as it lies, with tables that cover the depth: the same
      // image and white balance as 8-bit tables give the words.
      {"--bits auto below the depth",
       g +
           " --pixel-format BayerRG12p --bits auto --mode colour24 --white-balance 5 95 "
           "--apply-white-balance '" +
           path("dim.p12") + "'",
       g +
           " --bits auto --phase RGGB --mode colour24 --white-balance 5 95 --apply-white-balance "
           "'" +
           dim_words + "'",
       ""},
      {"--bits auto below the depth in pseudo-colour",
       g + " --pixel-format BayerRG12p --bits auto --mode pseudo32 --invert '" + path("dim.p12") +
           "'",
       g + " --bits auto --mode pseudo32 --invert '" + dim_words + "'", ""},
  };
  for (const auto& c : cases) {
    ToolRun want = run(c.words + " '" + path("words.bmp") + "'");
    ASSERT_EQ(want.status, 0) << c.name << ": " << want.err;
    ToolRun got = run("--verbose " + c.sent + " '" + path("sent.bmp") + "'");
    ASSERT_EQ(got.status, 0) << c.name << ": " << got.err;
    EXPECT_NE(got.err.find(c.read_as.empty() ? std::string("converted as it lies")
                                             : "read as 16-bit words " + c.read_as),
              std::string::npos)
        << c.name << ": " << got.err;
    EXPECT_TRUE(slurp(path("sent.bmp")) == slurp(path("words.bmp"))) << c.name;
    if (c.sent.find("--bits auto") != std::string::npos) {
      EXPECT_NE(got.err.find("bits 8,"), std::string::npos) << c.name << ": " << got.err;
    }
    // Warnings and white balance lines, less the names.
    EXPECT_EQ(count_of(got.err, "exceed 1023"), count_of(want.err, "exceed 1023"))
        << c.name << ": " << got.err;
    EXPECT_EQ(got.out.substr(got.out.find(':') + 1), want.out.substr(want.out.find(':') + 1))
        << c.name;
  }
}

// Names the library does not know, strides that do not hold a row, widths
// a CSI-2 format cannot take and options that contradict the format are
// usage or input errors: status 2, one line, nothing written.
TEST_F(ConvertTool, PixelFormatErrors) {
  const Frame f = camera_samples(10, 4, 12, 63);
  size_t stride = 0;
  spit(path("m.p12"),
       camera_file(kCameraFormats[0], f, false, stride));  // Mono12p: 60 bytes, rows of 15
  spit(path("csi.raw"), std::string(30, '\0'));            // 6 x 4 SRGGB10P would be 30 bytes
  const std::string g = geometry(f), in = " '" + path("m.p12") + "'";
  struct Case {
    std::string name, args, mentions;
  } cases[] = {
      {"unknown name", g + " --pixel-format Mono13p" + in,
       "--pixel-format: unknown pixel format 'Mono13p'"},
      {"empty name", g + " --pixel-format ''" + in, "--pixel-format: unknown pixel format ''"},
      {"a colour format the library does not read", g + " --pixel-format RGB8" + in,
       "unknown pixel format 'RGB8'"},
      {"stride shorter than a packed row", g + " --pixel-format Mono12p --stride 14" + in,
       "--stride 14 is shorter than a row of 15 bytes"},
      {"negative stride", g + " --pixel-format Mono12p --stride -15" + in, "--stride"},
      {"stride that is not a number", g + " --pixel-format Mono12p --stride 15b" + in, "--stride"},
      {"rows of padding the file lacks", g + " --pixel-format Mono12p --stride 16" + in,
       "in rows of 16 bytes"},
      {"16-bit words for Mono12p", g + " --pixel-format Mono12p '" + write_raw("w.raw", f) + "'",
       "Mono12p samples"},
      {"width not filling CSI-2 groups",
       "--width 6 --height 4 --pixel-format SRGGB10P '" + path("csi.raw") + "'",
       "a width of 6 does not fill whole groups"},
      {"colour of a mono format", g + " --pixel-format Mono12p --mode colour24" + in,
       "Mono12p is monochrome"},
      {"white balance of a mono format", g + " --pixel-format Mono10p --white-balance 5 95" + in,
       "monochrome"},
      {"--phase against the format's layout",
       g + " --pixel-format BayerRG12p --mode colour24 --phase GBRG" + in,
       "--phase GBRG disagrees with BayerRG12p"},
      {"--phase with a mono format", g + " --pixel-format Mono12p --phase 1" + in, "--phase"},
      {"--packed12 and --pixel-format", g + " --packed12 --pixel-format Mono12p" + in,
       "--packed12"},
      {"--big-endian and a pixel format", g + " --pixel-format Mono16 --big-endian" + in,
       "--big-endian"},
  };
  for (const auto& c : cases) {
    const std::string out = path("never.bmp");
    ToolRun r = run(c.args + " '" + out + "'");
    EXPECT_EQ(r.status, 2) << c.name << ": " << r.err;
    EXPECT_NE(r.err.find(c.mentions), std::string::npos) << c.name << ": " << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.name << ": " << r.err;
    EXPECT_FALSE(exists(out)) << c.name;
  }
  // A phase that repeats the format's own layout is no contradiction.
  ToolRun r = run(g + " --pixel-format BayerRG12p --mode colour24 --phase RGGB" + in + " '" +
                  path("ok.bmp") + "'");
  EXPECT_EQ(r.status, 0) << r.err;
}

// --max-memory counts a frame kept as it lies by its packed bytes, and one
// read as 16-bit words by those.
TEST_F(ConvertTool, PixelFormatFramesCountTheirPackedBytes) {
  // 4096 x 4096 Mono12p: 24 MiB packed, 32 MiB as words; the grey image 16 MiB.
  sparse(path("big.p12"), "", off_t{24} << 20);
  const std::string g =
      "--threads 1 --width 4096 --height 4096 --pixel-format Mono12p --max-memory 45M ";
  ToolRun r = run(g + "--format bmp '" + path("big.p12") + "' -", "", "/dev/null");
  EXPECT_EQ(r.status, 0) << r.err;
  r = run(g + "--bits 10 '" + path("big.p12") + "' '" + path("never.bmp") + "'");
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_NE(r.err.find("the frame 32 MiB"), std::string::npos) << r.err;
  EXPECT_FALSE(exists(path("never.bmp")));
  // From a pipe the frame grows as it arrives: 12 MiB more at its last step.
  r = run("--threads 1 --width 4096 --height 4096 --pixel-format Mono12p --max-memory 40M - '" +
              path("never.bmp") + "'",
          "cat /dev/zero |");
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_NE(r.err.find("the frame 24 MiB, reading 12 MiB"), std::string::npos) << r.err;
  EXPECT_FALSE(exists(path("never.bmp")));
}

}  // namespace
