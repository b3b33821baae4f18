/*
 * Fills lookup-table records with test data: a repeatable hash of index and channel for colour
 * records, and bytes drawn from the caller's generator for grey and pseudo-colour ones.
 */
#include "kernel_harness/records.h"

#include <cstdlib>

namespace nolcnv_test {

uint8_t hashed_entry(uint32_t i, int c) {
  uint32_t h = i * 2654435761u ^ (static_cast<uint32_t>(c) + 1) * 0x85EBCA77u;
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  h ^= h >> 13;
  return static_cast<uint8_t>(h);
}

HashedColorlut::HashedColorlut(int bits)
    : ColorOwner(create_colorlut(bits, 0, 255, bits > 12 ? CNV_FLAG_WIDE_INDEX : 0)) {
  if (!p) std::abort();
  hash_tables(*p);
}

void hash_tables(cnv_colorlut& r) {
  cnv_bwlut* channels[] = {&r.red, &r.green, &r.blue};
  for (int c = 0; c < 3; ++c) {
    const cnv_bwlut& ch = *channels[c];
    // Counts one byte per entry, which spans the whole table for 8-bit entries, the kind
    // HashedColorlut creates.
    const std::size_t n = entry_count(ch) + CNV_TABLE_MARGIN;
    for (uint32_t i = 0; i < n; ++i) ch.table[i] = hashed_entry(i, c);
  }
}

void fill_random(std::mt19937& rng, uint8_t* p, std::size_t n) {
  std::uniform_int_distribution<int> d(0, 255);
  for (std::size_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(d(rng));
}

void randomise(std::mt19937& rng, cnv_bwlut& r) { fill_random(rng, r.table, entry_count(r)); }

// Draws go table, red, green, blue; another order would change what a given seed produces.
void randomise(std::mt19937& rng, cnv_pseudolut& r) {
  randomise(rng, r.lut);
  fill_random(rng, r.red, CNV_PALETTE_ENTRIES);
  fill_random(rng, r.green, CNV_PALETTE_ENTRIES);
  fill_random(rng, r.blue, CNV_PALETTE_ENTRIES);
}

}  // namespace nolcnv_test
