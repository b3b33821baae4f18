// Decimal text palettes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace nolcnv {

// Blanks the comments of text[0, length) in place, then converts its first
// CNV_PALETTE_VALUES tokens into values (low 8 bits of each). text[length]
// must be a zero byte; an earlier zero byte outside a comment ends the text.
// Returns false, values partly written, when fewer tokens are present.
bool parse_text_palette(char* text, std::size_t length, uint8_t* values);

}  // namespace nolcnv
