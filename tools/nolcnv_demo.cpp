// nolcnv-demo: a synthetic 12-bit scene (grey ramp, star target, colour
// chart; mosaiced into a Bayer frame for the colour modes, monochrome for
// the others) converted in every mode, written one
// image per mode and as one labelled contact sheet. The colour modes use
// the converter's default demosaic, the gradient-corrected one.
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/bitmap_font.h"
#include "common/frame_io.h"
#include "common/image.h"
#include "common/render.h"
#include "common/tool_error.h"
#include "nolcnv.h"

using namespace nolcnv_tools;

namespace {

constexpr int kBits = 12;
constexpr int kTop = (1 << kBits) - 1;
constexpr int kWidth = 240;
constexpr int kHeight = 160;
constexpr int kRampRows = 32;
constexpr int kStarSize = 128;
constexpr int kSpokes = 16;
constexpr double kPi = 3.14159265358979323846;

// Chart patches as 8-bit red, green, blue: primaries, secondaries, skin,
// sky, foliage and a grey scale.
constexpr std::array<std::array<int, 3>, 16> kChart = {{
    {200, 30, 30},
    {30, 170, 40},
    {40, 60, 200},
    {230, 210, 40},
    {200, 50, 180},
    {40, 190, 200},
    {190, 130, 100},
    {100, 140, 210},
    {90, 110, 50},
    {240, 140, 30},
    {120, 60, 150},
    {160, 200, 60},
    {245, 245, 245},
    {160, 160, 160},
    {90, 90, 90},
    {25, 25, 25},
}};

// Rec. 709 luminance weights of linear red, green and blue.
constexpr double kLuma[3] = {0.2126, 0.7152, 0.0722};

// The scene is linear light, as a sensor sees it, and is shown through the
// sRGB curve: an 8-bit sRGB value becomes the linear level it encodes.
int level(int byte) {
  double v = byte / 255.0;
  double linear = v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
  return static_cast<int>(std::lround(linear * kTop));
}

// Bayer phase 0: red where row and column are even, blue where both are
// odd. The grey parts have equal channels, so they stay grey in colour.
// The monochrome scene, for the grey and pseudo-colour modes, has each
// chart patch at its luminance instead, as a monochrome sensor sees it.
Frame scene(bool bayer) {
  Frame f;
  f.width = kWidth;
  f.height = kHeight;
  f.samples.resize(static_cast<size_t>(kWidth) * kHeight);
  auto at = [&](int y, int x) -> uint16_t& {
    return f.samples[static_cast<size_t>(y) * kWidth + x];
  };
  for (int y = 0; y < kRampRows; ++y)
    for (int x = 0; x < kWidth; ++x) at(y, x) = static_cast<uint16_t>(x * kTop / (kWidth - 1));
  const double cx = kStarSize / 2.0, cy = kRampRows + (kHeight - kRampRows) / 2.0;
  const double radius = (kHeight - kRampRows) / 2.0 - 4;
  for (int y = kRampRows; y < kHeight; ++y)
    for (int x = 0; x < kStarSize; ++x) {
      double dx = x + 0.5 - cx, dy = y + 0.5 - cy;
      int v = level(128);
      if (std::hypot(dx, dy) < radius) {
        double a = std::atan2(dy, dx) + kPi;
        v = static_cast<int>(a / (2 * kPi) * 2 * kSpokes) % 2 ? level(235) : level(20);
      }
      at(y, x) = static_cast<uint16_t>(v);
    }
  const int cw = (kWidth - kStarSize) / 4, ch = (kHeight - kRampRows) / 4;
  for (int y = kRampRows; y < kHeight; ++y)
    for (int x = kStarSize; x < kWidth; ++x) {
      int py = (y - kRampRows) / ch, px = (x - kStarSize) / cw;
      bool border = (y - kRampRows) % ch < 2 || (x - kStarSize) % cw < 2;
      const auto& rgb = kChart[static_cast<size_t>(py * 4 + px)];
      int channel = (y % 2 == 0 && x % 2 == 0) ? 0 : (y % 2 == 1 && x % 2 == 1) ? 2 : 1;
      const int v =
          bayer ? level(rgb[static_cast<size_t>(channel)])
                : static_cast<int>(std::lround(kLuma[0] * level(rgb[0]) + kLuma[1] * level(rgb[1]) +
                                               kLuma[2] * level(rgb[2])));
      at(y, x) = static_cast<uint16_t>(border ? 0 : v);
    }
  return f;
}

// A 24-bit picture drawn into by the sheet (blue, green, red, top-down).
struct Canvas {
  Image im;
  Canvas(int w, int h, uint8_t grey) {
    im.width = w;
    im.height = h;
    im.depth = 24;
    im.stride = padded_row(3 * static_cast<size_t>(w));
    im.data.assign(im.stride * static_cast<size_t>(h), grey);
  }
  uint8_t* px(int y, int x) {
    return im.data.data() + static_cast<size_t>(y) * im.stride + 3 * static_cast<size_t>(x);
  }
  void paste(const Image& src, int top, int left) {
    for (int y = 0; y < src.height; ++y) {
      const uint8_t* row = src.display_row(y);
      for (int x = 0; x < src.width; ++x) {
        uint8_t* d = px(top + y, left + x);
        if (src.depth == 8) {
          d[0] = d[1] = d[2] = row[x];
        } else {
          std::memcpy(d, row + static_cast<size_t>(x) * (src.depth / 8), 3);
        }
      }
    }
  }
  void text(const std::string& s, int top, int left, int scale, uint8_t grey) {
    for (size_t i = 0; i < s.size(); ++i) {
      const uint8_t* g = glyph(s[i]);
      int x0 = left + static_cast<int>(i) * (kGlyphWidth + 1) * scale;
      for (int r = 0; r < kGlyphHeight; ++r)
        for (int c = 0; c < kGlyphWidth; ++c) {
          if (!(g[r] >> (kGlyphWidth - 1 - c) & 1)) continue;
          for (int dy = 0; dy < scale; ++dy)
            for (int dx = 0; dx < scale; ++dx) {
              int y = top + r * scale + dy, x = x0 + c * scale + dx;
              if (y < im.height && x < im.width) std::memset(px(y, x), grey, 3);
            }
        }
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  try {
    std::string dir = argc > 1 ? argv[1] : "build/demo";
    if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST)
      throw ToolError(kExitFailure, dir + ": cannot create: " + std::strerror(errno));
    const OutputFormat format = png_supported() ? OutputFormat::png : OutputFormat::bmp;
    nolcnv_initlib();
    const Frame bayer = scene(true), mono = scene(false);

    constexpr int kMargin = 8, kLabel = 22, kTitle = 30, kColumns = 4;
    const int rows = (static_cast<int>(std::size(kAllModes)) + kColumns - 1) / kColumns;
    Canvas sheet(kMargin + kColumns * (kWidth + kMargin),
                 kTitle + rows * (kHeight + kLabel + kMargin), 40);
    sheet.text("LIBNOLCNV: A 12-BIT SCENE IN EVERY MODE", 8, kMargin, 2, 235);

    int i = 0;
    for (Mode mode : kAllModes) {
      RenderOptions o;
      o.mode = mode;
      o.tone.bits = kBits;
      o.tone.black = 0;
      o.tone.white = kTop;
      o.tone.srgb = true;
      Image image = render(is_colour(mode) ? bayer : mono, o, "scene");
      std::string name = dir + "/" + mode_name(mode);
      write_bmp(name + ".bmp", image);
      if (format == OutputFormat::png) write_png(name + ".png", image);
      std::printf("%s.bmp%s\n", name.c_str(), format == OutputFormat::png ? " (and .png)" : "");
      int top = kTitle + (i / kColumns) * (kHeight + kLabel + kMargin);
      int left = kMargin + (i % kColumns) * (kWidth + kMargin);
      sheet.paste(image, top, left);
      sheet.text(mode_name(mode), top + kHeight + 4, left, 2, 235);
      ++i;
    }
    std::string sheet_name = dir + "/contact_sheet" + extension(format);
    write_image(sheet_name, format, sheet.im);
    std::printf("%s\n", sheet_name.c_str());
    nolcnv_exitlib();
    return 0;
  } catch (const ToolError& e) {
    std::fprintf(stderr, "nolcnv-demo: %s\n", e.what());
    return e.status;
  }
}
