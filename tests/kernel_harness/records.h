// LUT records for the tests and the harness: entry reads that follow the
// record's entry width, one owner that deletes a record at scope end, and
// owners made from a fresh record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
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

inline void destroy(cnv_bwlut* r) { del_bwlut(r); }
inline void destroy(cnv_pseudolut* r) { del_pseudolut(r); }
inline void destroy(cnv_colorlut* r) { del_colorlut(r); }

// Deletes the record (if any) at scope end.
template <typename Record>
struct Owner {
  Record* p;
  explicit Owner(Record* r = nullptr) : p(r) {}
  ~Owner() {
    if (p) destroy(p);
  }
  Owner(Owner&& o) noexcept : p(o.p) { o.p = nullptr; }
  Owner& operator=(Owner&& o) noexcept {
    if (this != &o) {
      if (p) destroy(p);
      p = o.p;
      o.p = nullptr;
    }
    return *this;
  }
  Record* get() const { return p; }
  Record* operator->() const { return p; }
};
using BwOwner = Owner<cnv_bwlut>;
using PseudoOwner = Owner<cnv_pseudolut>;
using ColorOwner = Owner<cnv_colorlut>;

// Fresh records from the constructors; tests overwrite their tables.
struct GreyRecord : BwOwner {
  explicit GreyRecord(int32_t bits = 12, int32_t flags = 0)
      : BwOwner(create_bwlut(bits, 0, 255, flags)) {}
  // Table indices a valid sample may take.
  std::size_t entries() const { return entry_count(*p); }
};

struct PseudoRecord : PseudoOwner {
  explicit PseudoRecord(int32_t bits = 12, int32_t flags = 0)
      : PseudoOwner(create_pseudolut(bits, 0, 255, flags)) {}
  std::size_t entries() const { return entry_count(p->lut); }
};

// Entry i of channel c (0 red, 1 green, 2 blue) of a hashed colour record.
uint8_t hashed_entry(uint32_t i, int c);

// A colour record whose tables hold a hash of the index, so that a wrong
// table index shows in the output. bits 12: narrow 4096-entry tables; bits
// 16: wide-index 65536-entry tables.
// Fills every channel's table, margin included, with hashed_entry.
void hash_tables(cnv_colorlut& r);

struct HashedColorlut : ColorOwner {
  explicit HashedColorlut(int bits);
};

// Random bytes into p[0, n).
void fill_random(std::mt19937& rng, uint8_t* p, std::size_t n);

// Random table entries (margin excluded), and for a pseudo-colour record
// random palettes.
void randomise(std::mt19937& rng, cnv_bwlut& r);
void randomise(std::mt19937& rng, cnv_pseudolut& r);

}  // namespace nolcnv_test
