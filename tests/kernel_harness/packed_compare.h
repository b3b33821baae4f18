// A packed-row form against the plain path (the plain unpack into words,
// then the plain row), on a run whose last byte ends at a guard page (or
// whose first byte follows one) and an output row between canary bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/isa.h"
#include "frame/pixel_formats.h"
#include "kernel_harness/families.h"
#include "kernel_harness/guarded_buffer.h"
#include "render/fast_rows.h"

namespace nolcnv_test {

// One call of a form: its row and how it is placed. `lead` bytes come
// before the run in its buffer (against the guard page after it); the
// output row starts `misalign` bytes past a 64-byte boundary (streaming
// forms need it 16-byte aligned).
struct PackedRowCall {
  nolcnv::frame::Packing packing;
  int depth;  // bits a sample holds; the unpack mask is the depth's bits
  nolcnv::RowKind kind;
  bool mirrored = false;
  bool streaming = false;
  // Pseudo-colour: whether the call hands the form its colour table (the
  // record's tone table must be small enough to have one).
  bool colour_table = false;
  std::size_t n = nolcnv::kFastBlock;  // a multiple of kFastBlock
  GuardedBuffer::Edge edge = GuardedBuffer::Edge::After;
  std::size_t lead = 0;
  std::size_t misalign = 0;
};

// Whether `isa`'s table has this call's form.
bool has_packed_form(nolcnv::Isa isa, nolcnv::frame::Packing packing, nolcnv::RowKind kind);

// Empty when the form of `isa` writes the plain path's bytes for the first
// c.n samples of `bytes` (which holds at least the bytes they occupy), read
// through the record of `in` of c.kind's family, and nothing else; else the
// first difference, with form and place. The CPU must have the set.
std::string compare_packed_row(nolcnv::Isa isa, const PackedRowCall& c, const Input& in,
                               const std::vector<uint8_t>& bytes);

}  // namespace nolcnv_test
