/*
 * Fills the three tables of a colour record with a hash of index and channel, and makes repeatable
 * random frames. Tests can call hashed_entry to predict a table value without reading the record.
 */
#include "support/colour_fixture.h"

#include <cstdlib>
#include <random>

namespace nolcnv_test {

uint8_t hashed_entry(uint32_t i, int c) {
  uint32_t h = i * 2654435761u ^ (static_cast<uint32_t>(c) + 1) * 0x85EBCA77u;
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  h ^= h >> 13;
  return static_cast<uint8_t>(h);
}

HashedColorlut::HashedColorlut(int bits)
    : record_(create_colorlut(bits, 0, 255, bits > 12 ? CNV_FLAG_WIDE_INDEX : 0)) {
  if (!record_) std::abort();
  cnv_bwlut* channels[] = {&record_->red, &record_->green, &record_->blue};
  for (int c = 0; c < 3; ++c) {
    const cnv_bwlut& ch = *channels[c];
    // Entries beyond the nominal size, up to CNV_TABLE_MARGIN, are hashed too, so the margin holds
    // known values.
    const uint32_t entries = ch.wide_index ? CNV_WIDE_ENTRIES : static_cast<uint32_t>(ch.levels);
    for (uint32_t i = 0; i < entries + CNV_TABLE_MARGIN; ++i) ch.table[i] = hashed_entry(i, c);
  }
}

HashedColorlut::~HashedColorlut() { del_colorlut(record_); }

std::vector<uint16_t> random_frame(int32_t width, int32_t height, int bits, uint32_t seed) {
  std::mt19937 rng(seed);
  // bits may be at most 16, or the cast below would drop high bits.
  std::uniform_int_distribution<uint32_t> sample(0, (1u << bits) - 1);
  std::vector<uint16_t> f(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  for (auto& v : f) v = static_cast<uint16_t>(sample(rng));
  return f;
}

}  // namespace nolcnv_test
