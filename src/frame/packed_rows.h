// Grey and pseudo-colour rows read straight from a frame's packed bytes:
// the render family's row forms with each block's samples taken from the
// packing in general registers in place of 16-bit words, so that a row
// needs no unpacked copy. Against rows unpacked a piece at a time into
// scratch, they read the frame as the 16-bit forms read their words, evenly
// through the row, and let large calls stream their image as the 16-bit
// call does (streamed beside a scratch piece's stores, a 4096x4096 Mono12p
// frame to grey8 took 1.4 times as long as unstreamed).
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/kernel_table.h"
#include "frame/pixel_formats.h"
#include "render/fast_rows.h"

namespace nolcnv::frame {

// As a FastRow (render/fast_rows.h), n a multiple of kFastBlock, whose
// samples are the first n of the run at src (a group's first byte); reads
// exactly the bytes those samples occupy. mask as for an unpack step.
using PackedRow = void (*)(const uint8_t* src, uint8_t* dst, std::size_t n, const FastArgs& args,
                           uint16_t mask);

struct PackedRows {
  PackedRow forward, mirrored;
  PackedRow forward_streaming, mirrored_streaming;
};

// Null where a set has no such form: those frames go through scratch.
struct PackedForms {
  PackedRows rows[kPackingCount][kRowKindCount];
  const PackedRows& of(Packing p, RowKind k) const {
    return rows[static_cast<int>(p)][static_cast<int>(k)];
  }
};

const KernelTable<PackedForms>& packed_rows_table();

// Where the CPU has BMI2: the bit streams (GenICam "p") and the byte and
// word containers.
void init_packed_rows_avx512(PackedForms& forms);

}  // namespace nolcnv::frame
