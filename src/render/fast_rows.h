// Fast row forms of the grey and pseudo-colour pixel writers, the render
// family's own: each converts a whole number of kFastBlock pixels of one
// row; the row procedure hands the rest of the row to the plain per-pixel
// step. Which forms run is render_forms.h's choice.
#pragma once

#include <cstddef>
#include <cstdint>

// The streaming forms follow the shared policy: its alignment and fence.
#include "core/streaming.h"
#include "nolcnv.h"

namespace nolcnv {

inline constexpr std::size_t kFastBlock = 16;

enum class RowKind { kGrey8, kGrey24, kGrey32, kPseudo24, kPseudo32 };
inline constexpr int kRowKindCount = static_cast<int>(RowKind::kPseudo32) + 1;

struct FastArgs {
  const uint8_t* table;
  const uint32_t* palette;  // pseudo-colour: 0x00RRGGBB per tone value
  // Pseudo-colour, where the call has built one: the colour word of each
  // sample value below colour_entries (a power of two), else null.
  const uint32_t* colours = nullptr;
  uint32_t colour_entries = 0;
};

// The most sample values a call's colour table holds: 16 KiB of words,
// which stay in L1 beside the frame's rows.
inline constexpr uint32_t kColourTableEntries = CNV_COLOUR_TABLE_ENTRIES;

// n is a multiple of kFastBlock. Forward rows write [dst, dst + n * bytes);
// mirrored rows write [dst - n * bytes, dst), src[0] right below dst.
// Nothing outside that range is touched.
using FastRow = void (*)(const uint16_t* src, uint8_t* dst, std::size_t n, const FastArgs& args);

// The streaming forms write with non-temporal stores and need the first
// byte they write 16-byte aligned; they are the plain fast forms where a set
// has none. A call that used one ends with stream_fence().
struct FastRows {
  FastRow forward, mirrored;
  FastRow forward_streaming, mirrored_streaming;
};

// The samples and the pixel bytes of block b of a row of `count` blocks of
// kBlockBytes bytes each.
template <bool kMirror, std::size_t kBlockBytes>
struct Blocks {
  std::size_t count;
  const uint16_t* src;
  uint8_t* dst;
  const uint16_t* in(std::size_t b) const { return src + b * kFastBlock; }
  uint8_t* out(std::size_t b) const {
    return kMirror ? dst - (b + 1) * kBlockBytes : dst + b * kBlockBytes;
  }
};

}  // namespace nolcnv
