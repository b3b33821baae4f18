// Colour records whose tables hold a hash of the index, so that a wrong
// table index shows in the output, and random Bayer frames.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "nolcnv.h"

namespace nolcnv_test {

// Entry i of channel c (0 red, 1 green, 2 blue).
uint8_t hashed_entry(uint32_t i, int c);

class HashedColorlut {
 public:
  // bits 12: narrow 4096-entry tables; bits 16: wide-index 65536-entry tables.
  explicit HashedColorlut(int bits);
  ~HashedColorlut();
  HashedColorlut(const HashedColorlut&) = delete;
  HashedColorlut& operator=(const HashedColorlut&) = delete;

  cnv_colorlut* get() { return record_; }
  const cnv_colorlut* get() const { return record_; }

 private:
  cnv_colorlut* record_;
};

// width x height samples below 2^bits.
std::vector<uint16_t> random_frame(int32_t width, int32_t height, int bits, uint32_t seed);

}  // namespace nolcnv_test
