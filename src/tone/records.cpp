// Constructors and destructors of the three LUT records.
#include <cstring>
#include <initializer_list>

#include "core/heap.h"
#include "tone/tone_curve.h"
#include "nolcnv.h"

namespace {

using nolcnv::heap_alloc;
using nolcnv::heap_free;

// The fields a tone curve gets at creation; flags are kept only in colour
// channels.
void init_curve(cnv_bwlut& c, int32_t bits, int32_t out_min, int32_t out_max, int32_t flags,
                bool keep_flags) {
  c.size = CNV_BWLUT_SIZE;
  c.min = 0;
  // With bits = 12 this gives 4096 levels and a max of 4095. The callers run valid_bits first, so
  // the shift count is at least 1.
  c.levels = int32_t{1} << bits;
  c.max = c.levels - 1;
  c.mode = 0;
  c.out_min = out_min;
  c.out_max = out_max;
  c.bits = bits;
  // Holds the masked flag bit, not necessarily 1, so readers compare it with 0.
  c.wide_index = flags & CNV_FLAG_WIDE_INDEX;
  c.gamma = 1.0;
  // With flags dropped, curve_table_bytes and geometry_of both see 8-bit entries, even if the
  // caller asked for 16-bit ones.
  c.flags = keep_flags ? int64_t{flags} : 0;
}

// Must agree with the size geometry_of works out from the same fields, because compute_table
// copies that many bytes into the table.
std::size_t curve_table_bytes(const cnv_bwlut& c) {
  return nolcnv::table_bytes(c.bits, c.wide_index != 0, (c.flags & CNV_FLAG_16BIT_ENTRIES) != 0);
}

// Allocates and computes the table; on failure nothing stays allocated.
bool build_table(cnv_bwlut& c) {
  c.table = static_cast<uint8_t*>(heap_alloc(curve_table_bytes(c)));
  if (!c.table) return false;
  // compute_table reads the fields set by init_curve and copies its result into c.table, so both
  // must be in place before this call. It also sets c.mid.
  if (!nolcnv::compute_table(&c)) {
    heap_free(c.table);
    c.table = nullptr;
    return false;
  }
  return true;
}

template <typename Record>
Record* new_record(uint16_t size) {
  auto* r = static_cast<Record*>(heap_alloc(sizeof(Record)));
  if (!r) return nullptr;
  // Zeroing leaves every pointer null until its buffer is allocated, and the del_ functions skip
  // null pointers.
  std::memset(static_cast<void*>(r), 0, sizeof(Record));
  r->size = size;
  return r;
}

bool valid_bits(int32_t bits) { return bits >= 1 && bits <= CNV_MAX_BITS; }

}  // namespace

extern "C" {

NOLCNV_API cnv_bwlut* create_bwlut(int32_t bits, int32_t out_min, int32_t out_max, int32_t flags) {
  if (!valid_bits(bits)) return nullptr;
  auto* r = new_record<cnv_bwlut>(CNV_BWLUT_SIZE);
  if (!r) return nullptr;
  init_curve(*r, bits, out_min, out_max, flags, false);
  if (!build_table(*r)) {
    heap_free(r);
    return nullptr;
  }
  return r;
}

NOLCNV_API cnv_colorlut* create_colorlut(int32_t bits, int32_t out_min, int32_t out_max,
                                         int32_t flags) {
  if (!valid_bits(bits)) return nullptr;
  // table_entries gives 0 entries for this pair, so no table could be built. The other two
  // constructors drop the flag and need no such test.
  if ((flags & CNV_FLAG_16BIT_ENTRIES) && bits < CNV_MIN_16BIT_BITS) return nullptr;
  auto* r = new_record<cnv_colorlut>(CNV_COLORLUT_SIZE);
  if (!r) return nullptr;
  cnv_bwlut* channels[] = {&r->red, &r->green, &r->blue};
  for (int i = 0; i < 3; ++i) {
    init_curve(*channels[i], bits, out_min, out_max, flags, true);
    if (!build_table(*channels[i])) {
      // build_table has already released channel i's own table, so the unwinding starts one below:
      // a failure at blue (i = 2) frees green, then red.
      for (int j = i - 1; j >= 0; --j) heap_free(channels[j]->table);
      heap_free(r);
      return nullptr;
    }
  }
  r->color_factor = 1.0;
  for (double& f : r->spare_factors) f = 1.0;
  r->spare_value = 50;
  r->flags = flags;
  return r;
}

NOLCNV_API cnv_pseudolut* create_pseudolut(int32_t bits, int32_t out_min, int32_t out_max,
                                           int32_t flags) {
  if (!valid_bits(bits)) return nullptr;
  auto* r = new_record<cnv_pseudolut>(CNV_PSEUDOLUT_SIZE);
  if (!r) return nullptr;
  init_curve(r->lut, bits, out_min, out_max, flags, false);
  if (!build_table(r->lut)) {
    heap_free(r);
    return nullptr;
  }
  r->entries = CNV_PALETTE_ENTRIES;
  // Addresses of the record's pointer fields, so that storing through palette[i] sets the field
  // itself.
  uint8_t** palette[] = {&r->red, &r->green, &r->blue};
  const uint8_t* builtin[] = {prlut, pglut, pblut};
  for (int i = 0; i < 3; ++i) {
    auto* p = static_cast<uint8_t*>(heap_alloc(CNV_PALETTE_BUFFER_SIZE));
    if (!p) {
      for (int j = i - 1; j >= 0; --j) heap_free(*palette[j]);
      heap_free(r->lut.table);
      heap_free(r);
      return nullptr;
    }
    *palette[i] = p;
  }
  // Filled only once all three buffers exist, so the failure path above has nothing but memory to
  // undo.
  for (int i = 0; i < 3; ++i) {
    std::memcpy(*palette[i], builtin[i], CNV_PALETTE_ENTRIES);
    std::memset(*palette[i] + CNV_PALETTE_ENTRIES, 0,
                CNV_PALETTE_BUFFER_SIZE - CNV_PALETTE_ENTRIES);
  }
  return r;
}

NOLCNV_API int del_bwlut(cnv_bwlut* record) {
  if (!record) return 0;
  if (record->table) heap_free(record->table);
  heap_free(record);
  return 0;
}

NOLCNV_API int del_colorlut(cnv_colorlut* record) {
  if (!record) return 0;
  // The channels are embedded in the record, so only their tables are freed separately, and before
  // the record that holds the pointers.
  for (cnv_bwlut* c : {&record->blue, &record->green, &record->red})
    if (c->table) heap_free(c->table);
  heap_free(record);
  return 0;
}

NOLCNV_API int del_pseudolut(cnv_pseudolut* record) {
  if (!record) return 0;
  for (uint8_t* p : {record->blue, record->green, record->red, record->lut.table})
    if (p) heap_free(p);
  heap_free(record);
  return 0;
}

}  // extern "C"
