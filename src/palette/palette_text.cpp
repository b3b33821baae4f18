#include "palette/palette_text.h"

#include <cstdlib>
#include <cstring>

#include "nolcnv.h"

namespace nolcnv {

namespace {

constexpr char kCommentStart = ';';
constexpr char kCommentEnd = '\r';  // a line feed alone does not end a comment
constexpr char kBlank = ' ';
// Tab is deliberately not a separator: "12\t34" is one token worth 12.
constexpr char kSeparators[] = ", '\r\n";
constexpr int kDecimal = 10;

// A comment runs from the semicolon up to the next carriage return, which
// stays as a separator, or to the end of the data; zero bytes inside it are
// blanked like everything else.
void blank_comments(char* text, std::size_t length) {
  for (std::size_t i = 0; i < length; ++i) {
    if (text[i] != kCommentStart) continue;
    while (i < length && text[i] != kCommentEnd) text[i++] = kBlank;
  }
}

}  // namespace

bool parse_text_palette(char* text, std::size_t length, uint8_t* values) {
  blank_comments(text, length);
  std::size_t count = 0;
  char* rest = nullptr;
  for (char* token = strtok_r(text, kSeparators, &rest);
       token != nullptr && count < CNV_PALETTE_VALUES;
       token = strtok_r(nullptr, kSeparators, &rest)) {
    // Anything strtol makes of the token counts, non-numbers as 0; only the
    // low byte is kept.
    values[count++] = static_cast<uint8_t>(std::strtol(token, nullptr, kDecimal));
  }
  return count == CNV_PALETTE_VALUES;
}

}  // namespace nolcnv
