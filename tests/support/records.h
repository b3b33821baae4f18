// Test-side views of LUT records: entry reads that follow the record's entry
// width, and owners that delete a record at scope end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "nolcnv.h"

namespace nolcnv_test {

inline bool has_16bit_entries(const cnv_bwlut& c) {
  return (c.flags & CNV_FLAG_16BIT_ENTRIES) != 0;
}

// Entries of the table, margin excluded.
inline std::size_t entry_count(const cnv_bwlut& c) {
  return c.wide_index ? std::size_t{CNV_WIDE_ENTRIES} : std::size_t(c.levels);
}

// Whole table in bytes, margin included.
inline std::size_t table_size(const cnv_bwlut& c) {
  return entry_count(c) * (has_16bit_entries(c) ? 2 : 1) + CNV_TABLE_MARGIN;
}

inline uint32_t entry(const cnv_bwlut& c, std::size_t i) {
  if (!has_16bit_entries(c)) return c.table[i];
  uint16_t v;
  std::memcpy(&v, c.table + 2 * i, sizeof v);
  return v;
}

inline std::vector<uint8_t> table_bytes(const cnv_bwlut& c) {
  return std::vector<uint8_t>(c.table, c.table + table_size(c));
}

struct BwOwner {
  cnv_bwlut* p;
  explicit BwOwner(cnv_bwlut* r) : p(r) {}
  ~BwOwner() { if (p) del_bwlut(p); }
  BwOwner(const BwOwner&) = delete;
  BwOwner& operator=(const BwOwner&) = delete;
};

struct ColorOwner {
  cnv_colorlut* p;
  explicit ColorOwner(cnv_colorlut* r) : p(r) {}
  ~ColorOwner() { if (p) del_colorlut(p); }
  ColorOwner(const ColorOwner&) = delete;
  ColorOwner& operator=(const ColorOwner&) = delete;
};

struct PseudoOwner {
  cnv_pseudolut* p;
  explicit PseudoOwner(cnv_pseudolut* r) : p(r) {}
  ~PseudoOwner() { if (p) del_pseudolut(p); }
  PseudoOwner(const PseudoOwner&) = delete;
  PseudoOwner& operator=(const PseudoOwner&) = delete;
};

}  // namespace nolcnv_test
