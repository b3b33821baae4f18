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

// The GigE Vision and CSI-2 packings hold some samples (all, for CSI-2) as
// a run of bits whose high byte comes first: read as they lie, such a
// sample's bits are its high 8 bits, then its low ones above them. The forms
// look those up in tables in that order, made once a call.
constexpr bool reads_rotated(Packing p) {
  return p == Packing::kGev10 || p == Packing::kGev12 || p == Packing::kCsi10 ||
         p == Packing::kCsi12;
}
inline constexpr uint32_t kRotatedEntries = 4096;

// The sample whose bits, read so, are `rotated`, of depth bits (10 or 12).
constexpr uint32_t unrotated(uint32_t rotated, int depth) {
  return (rotated & 0xFF) << (depth - 8) | rotated >> 8;
}

// What a packed row reads beside the render forms' arguments: the tables in
// the rotated order (where the packing reads them: the tone table, and the
// colour table where the call has one of at least 2^depth entries, else
// null), and the mask of an unpack step.
struct PackedArgs {
  FastArgs fast;
  const uint8_t* rotated_table = nullptr;
  const uint32_t* rotated_colours = nullptr;
  uint16_t mask = 0xFFFF;
};

// As a FastRow (render/fast_rows.h), n a multiple of kFastBlock, whose
// samples are the first n of the run at src (a group's first byte); reads
// exactly the bytes those samples occupy.
using PackedRow = void (*)(const uint8_t* src, uint8_t* dst, std::size_t n, const PackedArgs& args);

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

// AVX2: the packings whose samples are runs of bits (BMI1); AVX-512, where
// the CPU has BMI2: every packing.
void init_packed_rows_avx2(PackedForms& forms);
void init_packed_rows_avx512(PackedForms& forms);

}  // namespace nolcnv::frame
