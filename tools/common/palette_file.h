// Pseudo-colour palette files, read once through the library's loader (the
// first 768 bytes of a binary file; a text file of at most 1 MiB, whole)
// and kept as 256 red, green and blue entries.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace nolcnv_tools {

struct Palette {
  std::array<uint8_t, 256> red{}, green{}, blue{};
};

// The format a name suggests: .txt, .csv and .map are text with
// interleaved values (format 2), anything else binary interleaved (0).
int palette_format_for(const std::string& path);
const char* palette_format_name(int format);

// Throws ToolError (status 2) saying what the format expects and how many
// values or bytes the file held.
Palette load_palette(const std::string& path, int format);

}  // namespace nolcnv_tools
