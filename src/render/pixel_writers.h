// What one raw word becomes in each output format. A writer captures the
// table pointers once per call; store() is the whole per-pixel step: one
// table read (plus the palette for pseudo-colour) and the stores, no test.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "render/fast_rows.h"
#include "tone/tone_curve.h"
#include "nolcnv.h"

namespace nolcnv {

// 32-bit pixels are built as native words and copied out whole; they are
// defined as little-endian.
static_assert(std::endian::native == std::endian::little);

// v -> 0x00vvvvvv: the grey byte in blue, green and red.
inline constexpr uint32_t kGreyToRgb32 = 0x10101;
inline constexpr int kGreenShift = 8;
inline constexpr int kRedShift = 16;

// Unaligned-safe word store; compiles to a single mov.
inline void store_word(uint8_t* dst, uint32_t word) { std::memcpy(dst, &word, sizeof word); }

struct GreyPixel {
  using Record = cnv_bwlut;
  static constexpr bool kPaletted = false;
  explicit GreyPixel(const cnv_bwlut& curve) : table(curve.table) {}
  FastArgs fast_args(uint32_t*) const { return {table, nullptr}; }
  const uint8_t* table;
};

struct Grey8 : GreyPixel {
  static constexpr RowKind kKind = RowKind::kGrey8;
  static constexpr std::size_t kBytes = 1;
  static constexpr bool kPadded = true;
  using Output = uint8_t;
  using GreyPixel::GreyPixel;
  void store(uint8_t* dst, uint16_t w) const { dst[0] = table[w]; }
};

struct Grey24 : GreyPixel {
  static constexpr RowKind kKind = RowKind::kGrey24;
  static constexpr std::size_t kBytes = 3;
  static constexpr bool kPadded = true;
  using Output = uint8_t;
  using GreyPixel::GreyPixel;
  void store(uint8_t* dst, uint16_t w) const {
    const uint8_t v = table[w];
    dst[0] = v;
    dst[1] = v;
    dst[2] = v;
  }
};

struct Grey32 : GreyPixel {
  static constexpr RowKind kKind = RowKind::kGrey32;
  static constexpr std::size_t kBytes = 4;
  static constexpr bool kPadded = false;
  using Output = uint32_t;
  using GreyPixel::GreyPixel;
  void store(uint8_t* dst, uint16_t w) const { store_word(dst, table[w] * kGreyToRgb32); }
};

struct PseudoPixel {
  using Record = cnv_pseudolut;
  explicit PseudoPixel(const cnv_pseudolut& p)
      : table(p.lut.table), red(p.red), green(p.green), blue(p.blue), tone(&p.lut) {}
  static constexpr bool kPaletted = true;
  // The fast forms read one packed word per tone value in place of three
  // palette bytes; packed has CNV_PALETTE_ENTRIES words.
  FastArgs fast_args(uint32_t* packed) const {
    for (int i = 0; i < CNV_PALETTE_ENTRIES; ++i)
      packed[i] =
          (uint32_t{red[i]} << kRedShift) | (uint32_t{green[i]} << kGreenShift) | uint32_t{blue[i]};
    return {table, packed};
  }
  // Fills colours (kColourTableEntries words) with the colour word of every
  // sample value the tone table has an entry for, and hands them to the
  // fast forms. Only tables of kColourTableEntries entries or fewer get
  // one: the samples a larger table serves would mostly lie beyond it, and
  // each such row would be written twice. Nor does a record whose geometry
  // no constructor makes (levels not 2^bits, as when an application changed
  // bits): its table's size is not known.
  void add_colour_table(FastArgs& args, uint32_t* colours) const {
    const uint32_t table_entries = tone_entries(*tone);
    if (table_entries == 0 || table_entries > kColourTableEntries) return;
    for (uint32_t i = 0; i < table_entries; ++i) colours[i] = args.palette[table[i]];
    args.colours = colours;
    args.colour_entries = table_entries;
  }
  const uint8_t* table;
  const uint8_t* red;
  const uint8_t* green;
  const uint8_t* blue;
  // Its geometry is read only by the fast forms, for the colour table.
  const cnv_bwlut* tone;

 private:
  static uint32_t tone_entries(const cnv_bwlut& lut) {
    const bool entries16 = (lut.flags & CNV_FLAG_16BIT_ENTRIES) != 0;
    const std::size_t n = nolcnv::table_entries(lut.bits, lut.wide_index != 0, entries16);
    if (n == 0 || lut.levels != int64_t{1} << lut.bits) return 0;
    return static_cast<uint32_t>(n);
  }
};

struct Pseudo24 : PseudoPixel {
  static constexpr RowKind kKind = RowKind::kPseudo24;
  static constexpr std::size_t kBytes = 3;
  static constexpr bool kPadded = true;
  using Output = uint8_t;
  using PseudoPixel::PseudoPixel;
  void store(uint8_t* dst, uint16_t w) const {
    const uint8_t i = table[w];
    dst[0] = blue[i];
    dst[1] = green[i];
    dst[2] = red[i];
  }
};

struct Pseudo32 : PseudoPixel {
  static constexpr RowKind kKind = RowKind::kPseudo32;
  static constexpr std::size_t kBytes = 4;
  static constexpr bool kPadded = false;
  using Output = uint32_t;
  using PseudoPixel::PseudoPixel;
  void store(uint8_t* dst, uint16_t w) const {
    const uint8_t i = table[w];
    store_word(dst, (uint32_t{red[i]} << kRedShift) | (uint32_t{green[i]} << kGreenShift) |
                        uint32_t{blue[i]});
  }
};

}  // namespace nolcnv
