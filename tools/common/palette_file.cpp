/*
 * Picks a palette format from a file name, loads the palette through the library into plain
 * arrays, and explains a load that failed. The library alone decides whether a file is valid. Only
 * after it has refused one does load_palette look at the file itself, from the cheapest test to
 * the dearest: whether it can be reached, its type, its size, then its contents. For text, the
 * values are counted by the loader's own rules, so the number in the message is the number the
 * loader would see.
 */
#include "palette_file.h"

#include <sys/stat.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "nolcnv.h"
#include "tool_error.h"

namespace nolcnv_tools {
namespace {

bool is_text(int format) {
  return format == CNV_PALETTE_TEXT_RGB || format == CNV_PALETTE_TEXT_PLANES;
}

// Values as the library's loader finds them: tokens between runs of ',',
// ' ', '\'', CR and LF; ';' starts a comment that ends at a carriage
// return; a zero byte ends the text.
size_t count_text_values(const std::string& text) {
  size_t n = 0;
  bool in_token = false, in_comment = false;
  for (char c : text) {
    if (c == '\0') break;
    if (in_comment) {
      // Only a carriage return ends a comment, so "1;a\n2" counts one value and "1;a\r2" counts
      // two.
      in_comment = c != '\r';
      continue;
    }
    if (c == ';') {
      in_comment = true;
      // The carriage return that ends a comment is skipped without reaching the separator test, so
      // the token must end here; otherwise "12;c\r34" would count as one value.
      in_token = false;
      continue;
    }
    bool separator = c == ',' || c == ' ' || c == '\'' || c == '\r' || c == '\n';
    // A value is counted at its first character, so runs of separators add nothing: "10, 20" gives
    // 2.
    if (!separator && !in_token) ++n;
    in_token = !separator;
  }
  return n;
}

}  // namespace

int palette_format_for(const std::string& path) {
  auto slash = path.find_last_of('/');
  auto dot = path.find_last_of('.');
  // A dot before the last slash belongs to a folder: "maps.txt/grey" has no extension and is taken
  // as binary.
  std::string ext = dot == std::string::npos || (slash != std::string::npos && dot < slash)
                        ? ""
                        : path.substr(dot + 1);
  // The cast to unsigned char is needed because tolower is undefined for negative values other
  // than EOF, which a plain char can hold.
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext == "txt" || ext == "csv" || ext == "map" ? CNV_PALETTE_TEXT_RGB
                                                      : CNV_PALETTE_BINARY_RGB;
}

const char* palette_format_name(int format) {
  switch (format) {
    case CNV_PALETTE_BINARY_RGB: return "binary, interleaved RGB";
    case CNV_PALETTE_BINARY_PLANES: return "binary, red then green then blue planes";
    case CNV_PALETTE_TEXT_RGB: return "text, interleaved RGB";
    case CNV_PALETTE_TEXT_PLANES: return "text, red then green then blue planes";
    default: return "unknown";
  }
}

Palette load_palette(const std::string& path, int format) {
  // The table serves only to carry the colours out of the loader; its 8 bits and 0-255 range do
  // not reach the caller.
  cnv_pseudolut* lut = nolcnv_create_pseudolut(8, 0, 255);
  if (!lut) throw ToolError(kExitFailure, "the library could not create a lookup table");
  const int status = nolcnv_load_pseudo_lut_(lut, format, path.c_str());
  Palette p;
  if (status == CNV_OK) {
    std::memcpy(p.red.data(), lut->red, p.red.size());
    std::memcpy(p.green.data(), lut->green, p.green.size());
    std::memcpy(p.blue.data(), lut->blue, p.blue.size());
  }
  // The entries are copied out before this, and nothing between creation and here throws, so the
  // table is freed on success and failure alike.
  nolcnv_delete_pseudolut_(lut);
  if (status == CNV_OK) return p;
  const std::string head =
      "palette file (format " + std::to_string(format) + ", " + palette_format_name(format) + ")";
  // From here on the load has failed, and each step only looks for the most precise reason to
  // throw.
  struct stat st;
  if (stat(path.c_str(), &st) != 0)
    throw input_error(path, head + ": cannot be read: " + std::strerror(errno));
  // Tested before the contents are opened below, since opening a FIFO to read could block.
  if (!S_ISREG(st.st_mode)) throw input_error(path, head + ": not a regular file");
  if (status == CNV_ERR_NOMEM)
    throw ToolError(kExitFailure, path + ": " + head + ": out of memory");
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  // The loader refuses these by their size alone, unread; so does this.
  if (size > CNV_PALETTE_MAX_FILE_SIZE)
    throw input_error(path, head + ": " + std::to_string(size) +
                                " bytes, more than a palette file may hold (" +
                                std::to_string(CNV_PALETTE_MAX_FILE_SIZE) + ")");
  if (is_text(format) && size > CNV_PALETTE_MAX_TEXT_SIZE)
    throw input_error(path, head + ": " + std::to_string(size) +
                                " bytes, more than a text palette may hold (" +
                                std::to_string(CNV_PALETTE_MAX_TEXT_SIZE / 1024 / 1024) +
                                " MiB; 768 values with their comments take a few KiB)");
  std::string found;
  if (is_text(format)) {
    // Read in binary mode so that carriage returns and zero bytes reach the count unchanged.
    std::ifstream in(path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    found = std::to_string(count_text_values(text)) + " values";
  } else {
    found = std::to_string(size) + " bytes";
  }
  const std::string expects =
      is_text(format)
          ? "expected " + std::to_string(CNV_PALETTE_VALUES) +
                " decimal values 0-255 separated by commas, spaces, apostrophes or line breaks; "
                "';' starts a comment that ends at a carriage return (with LF-only line ends it "
                "runs to the end of the file)"
          : "expected " + std::to_string(CNV_PALETTE_VALUES) + " bytes";
  throw input_error(path, head + ": " + expects + "; found " + found +
                              " (--palette-format 0-3 chooses the format)");
}

}  // namespace nolcnv_tools
