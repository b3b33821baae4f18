// A 5 x 7 bitmap font for labels drawn into images: capitals, digits and a
// little punctuation (lower case is drawn as capitals).
#pragma once

#include <cstdint>

namespace nolcnv_tools {

inline constexpr int kGlyphWidth = 5;
inline constexpr int kGlyphHeight = 7;

// Rows top to bottom, bit 4 the leftmost column; unknown characters are
// blank.
const uint8_t* glyph(char c);

}  // namespace nolcnv_tools
