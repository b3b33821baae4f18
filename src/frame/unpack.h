// Reading packed samples into 16-bit words: the plain reading of every
// packing, which is the reference, and the family's table of forms.
//
// A run is a sequence of samples in one packing that starts at a group's
// first byte. An unpack step reads samples [skip, skip + count) of the run
// at src (skip below the group's samples) into count words, reading no byte
// before src and none after the last one those samples occupy.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/kernel_table.h"
#include "frame/pixel_formats.h"

namespace nolcnv::frame {

// mask: what a 16-bit container's words are cut to (the format's depth);
// the other packings hold no bits beyond their depth and ignore it.
using UnpackRun = void (*)(const uint8_t* src, uint32_t skip, std::size_t count, uint16_t mask,
                           uint16_t* out);

struct UnpackForms {
  UnpackRun run[kPackingCount];
  UnpackRun of(Packing p) const { return run[static_cast<int>(p)]; }
};

const KernelTable<UnpackForms>& unpack_table();

// The plain reading of one sample: sample k of the group at g, from the
// bytes that sample occupies only.
template <Packing kP>
inline uint16_t sample_of(const uint8_t* g, uint32_t k, uint16_t mask) {
  const auto u = [](uint8_t b) { return static_cast<uint32_t>(b); };
  uint32_t v = 0;
  if constexpr (kP == Packing::kU8) {
    v = u(g[0]);
  } else if constexpr (kP == Packing::kU16) {
    v = (u(g[0]) | u(g[1]) << 8) & mask;
  } else if constexpr (kP == Packing::kLsb10) {
    const uint32_t bit = 10 * k;
    v = ((u(g[bit / 8]) | u(g[bit / 8 + 1]) << 8) >> (bit % 8)) & 0x3FF;
  } else if constexpr (kP == Packing::kLsb12) {
    v = k == 0 ? (u(g[0]) | u(g[1]) << 8) & 0xFFF : (u(g[1]) >> 4) | u(g[2]) << 4;
  } else if constexpr (kP == Packing::kGev10) {
    v = k == 0 ? u(g[0]) << 2 | (u(g[1]) & 3) : u(g[2]) << 2 | ((u(g[1]) >> 4) & 3);
  } else if constexpr (kP == Packing::kGev12) {
    v = k == 0 ? u(g[0]) << 4 | (u(g[1]) & 0xF) : u(g[2]) << 4 | u(g[1]) >> 4;
  } else if constexpr (kP == Packing::kCsi10) {
    v = u(g[k]) << 2 | ((u(g[4]) >> (2 * k)) & 3);
  } else {
    v = u(g[k]) << 4 | ((u(g[2]) >> (4 * k)) & 0xF);
  }
  return static_cast<uint16_t>(v);
}

// The plain unpack step of a packing.
template <Packing kP>
void unpack_plain(const uint8_t* src, uint32_t skip, std::size_t count, uint16_t mask,
                  uint16_t* out) {
  constexpr Group kGroup = group_of(kP);
  std::size_t i = skip;
  const std::size_t end = skip + count;
  const uint8_t* g = src;
  for (; i < end; ++i) {
    const uint32_t k = static_cast<uint32_t>(i % kGroup.samples);
    *out++ = sample_of<kP>(g, k, mask);
    if (k + 1 == kGroup.samples) g += kGroup.bytes;
  }
}

// The plain step of a packing chosen at run time (the fast forms' heads and
// tails).
UnpackRun plain_unpack(Packing p);

// One init per set, each in its form's file; the plain one in unpack.cpp.
void init_unpack_scalar(UnpackForms& f);
void init_unpack_sse2(UnpackForms& f);
void init_unpack_avx2(UnpackForms& f);
void init_unpack_avx512(UnpackForms& f);  // where the CPU has VBMI

}  // namespace nolcnv::frame
