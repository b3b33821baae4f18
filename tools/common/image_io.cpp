#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "image.h"
#include "tool_error.h"

#ifdef NOLCNV_TOOL_PNG
#include <png.h>
#endif

namespace nolcnv_tools {
namespace {

constexpr uint32_t kBmpFileHeader = 14;
constexpr uint32_t kBmpInfoHeader = 40;
constexpr int32_t kPixelsPerMetre = 2835;  // 72 dpi
constexpr uint32_t kGreyEntries = 256;

void put16(std::vector<uint8_t>& b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
void put32(std::vector<uint8_t>& b, uint32_t v) {
  put16(b, v & 0xFFFF);
  put16(b, v >> 16);
}

// The output is written to a temporary file beside it and renamed over it
// only once complete, so a failed or interrupted write leaves an earlier
// file as it was. A symbolic link is written through, as opening the name
// would, not replaced.
struct File {
  std::string shown;  // the name as given, for messages
  std::string path;   // the file that is replaced
  std::string temp;
  FILE* f = nullptr;

  explicit File(const std::string& p) : shown(p), path(p) {
    struct stat st;
    if (lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
      if (char* target = realpath(p.c_str(), nullptr)) {
        path = target;
        std::free(target);
      }
    }
    auto slash = path.find_last_of('/');
    temp = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + "." +
           path.substr(slash == std::string::npos ? 0 : slash + 1) + ".XXXXXX";
    int fd = mkstemp(temp.data());
    if (fd < 0) throw ToolError(kExitFailure, shown + ": cannot create: " + std::strerror(errno));
    // The permissions a plain create would give, or those of the file replaced.
    mode_t mode;
    if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      mode = st.st_mode & 07777;
    } else {
      mode_t mask = umask(0);
      umask(mask);
      mode = 0666 & ~mask;
    }
    f = fchmod(fd, mode) == 0 ? fdopen(fd, "wb") : nullptr;
    if (!f) {
      int e = errno;
      ::close(fd);
      std::remove(temp.c_str());
      throw ToolError(kExitFailure, shown + ": cannot create: " + std::strerror(e));
    }
  }
  void fail(const std::string& what) {
    std::fclose(f);
    f = nullptr;
    std::remove(temp.c_str());
    throw ToolError(kExitFailure, shown + ": " + what);
  }
  void write(const void* p, size_t n) {
    if (std::fwrite(p, 1, n, f) != n) fail(std::string("write error: ") + std::strerror(errno));
  }
  void close() {
    FILE* g = f;
    f = nullptr;
    if (std::fclose(g) != 0) {
      int e = errno;
      std::remove(temp.c_str());
      throw ToolError(kExitFailure, shown + ": write error: " + std::strerror(e));
    }
    if (std::rename(temp.c_str(), path.c_str()) != 0) {
      int e = errno;
      std::remove(temp.c_str());
      throw ToolError(kExitFailure, shown + ": cannot replace: " + std::strerror(e));
    }
  }
  ~File() {
    if (f) {
      std::fclose(f);
      std::remove(temp.c_str());
    }
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;
};

// The header's size fields are 32-bit: larger images cannot be described.
void check_bmp_fits(const std::string& path, int width, int height, int depth, uint64_t stride) {
  uint64_t total = kBmpFileHeader + kBmpInfoHeader + (depth == 8 ? kGreyEntries * 4 : 0) +
                   stride * static_cast<uint64_t>(height);
  if (total > UINT32_MAX)
    throw ToolError(kExitUsage, path + ": a BMP file holds at most 4 GiB, a " +
                                    std::to_string(width) + " x " + std::to_string(height) +
                                    " image of " + std::to_string(depth) + " bits needs " +
                                    std::to_string(total) + " bytes");
}

}  // namespace

bool png_supported() {
#ifdef NOLCNV_TOOL_PNG
  return true;
#else
  return false;
#endif
}

const char* extension(OutputFormat format) { return format == OutputFormat::png ? ".png" : ".bmp"; }

OutputFormat output_format(const std::string& path) {
  auto dot = path.find_last_of('.');
  std::string ext = dot == std::string::npos ? "" : path.substr(dot);
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (ext == ".bmp") return OutputFormat::bmp;
  if (ext == ".png") {
    if (!png_supported())
      throw ToolError(kExitUsage, path + ": this build has no PNG support (libpng was not found)");
    return OutputFormat::png;
  }
  throw ToolError(kExitUsage, path + ": expected an output name ending in .bmp or .png");
}

// The stored rows go out as they are: their order is told by the sign of
// the height (positive: bottom-up), which only uncompressed DIBs allow, as
// these are.
void check_bmp_size(const std::string& path, int width, int height, int depth) {
  check_bmp_fits(path, width, height, depth,
                 padded_row(static_cast<size_t>(width) * static_cast<size_t>(depth / 8)));
}

void write_bmp(const std::string& path, const Image& im) {
  check_bmp_fits(path, im.width, im.height, im.depth, im.stride);
  uint32_t palette = im.depth == 8 ? kGreyEntries * 4 : 0;
  uint32_t pixels = static_cast<uint32_t>(im.stride * static_cast<size_t>(im.height));
  uint32_t offset = kBmpFileHeader + kBmpInfoHeader + palette;
  std::vector<uint8_t> h;
  h.reserve(offset);
  h.push_back('B');
  h.push_back('M');
  put32(h, offset + pixels);
  put32(h, 0);
  put32(h, offset);
  put32(h, kBmpInfoHeader);
  put32(h, static_cast<uint32_t>(im.width));
  put32(h, static_cast<uint32_t>(im.bottom_up ? im.height : -im.height));
  put16(h, 1);
  put16(h, static_cast<uint32_t>(im.depth));
  put32(h, 0);  // BI_RGB
  put32(h, pixels);
  put32(h, kPixelsPerMetre);
  put32(h, kPixelsPerMetre);
  put32(h, im.depth == 8 ? kGreyEntries : 0);
  put32(h, 0);
  for (uint32_t i = 0; i < palette / 4; ++i) {
    uint8_t v = static_cast<uint8_t>(i);
    h.insert(h.end(), {v, v, v, 0});
  }
  File f(path);
  f.write(h.data(), h.size());
  f.write(im.data.data(), pixels);
  f.close();
}

#ifdef NOLCNV_TOOL_PNG
namespace {
void png_error_fn(png_structp png, png_const_charp message) {
  auto* text = static_cast<std::string*>(png_get_error_ptr(png));
  *text = message;
  png_longjmp(png, 1);
}
void png_warning_fn(png_structp, png_const_charp) {}
}  // namespace

void write_png(const std::string& path, const Image& im) {
  File f(path);
  std::string message;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &message, png_error_fn,
                                            png_warning_fn);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    f.fail("out of memory");
  }
  std::vector<png_const_bytep> rows(static_cast<size_t>(im.height));
  for (int y = 0; y < im.height; ++y) rows[static_cast<size_t>(y)] = im.display_row(y);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    f.fail("PNG error: " + message);
  }
  png_init_io(png, f.f);
  png_set_IHDR(png, info, static_cast<png_uint_32>(im.width), static_cast<png_uint_32>(im.height), 8,
               im.depth == 8 ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  if (im.depth != 8) png_set_bgr(png);
  // The fourth byte of a 32-bit pixel is padding, not alpha: drop it.
  if (im.depth == 32) png_set_filler(png, 0, PNG_FILLER_AFTER);
  png_write_rows(png, const_cast<png_bytepp>(rows.data()), static_cast<png_uint_32>(im.height));
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  f.close();
}
#else
void write_png(const std::string& path, const Image&) {
  throw ToolError(kExitUsage, path + ": this build has no PNG support (libpng was not found)");
}
#endif

void write_image(const std::string& path, const Image& image) {
  if (output_format(path) == OutputFormat::png) {
    write_png(path, image);
  } else {
    write_bmp(path, image);
  }
}

}  // namespace nolcnv_tools
