// The grey and pseudo-colour workers and entry points as tables of cases
// with one byte-buffer signature; the records and frames to run them on
// come from kernel_harness/.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "kernel_harness/frames.h"
#include "kernel_harness/records.h"
#include "nolcnv.h"

namespace nolcnv_test {

// Lists the grey and pseudo-colour conversions as plain tables, so that one test loop can run all
// of them through a single byte-buffer signature. A worker case is called with width, height,
// frame, output and record; an entry case takes a mode in front and returns an int. Functions
// whose output parameter is not uint8_t* go through an on_bytes adapter. Each case also carries a
// Depth, from which a caller sizes the output buffer before running it.
template <typename Record>
using ByteWorker = void (*)(int32_t, int32_t, const uint16_t*, uint8_t*, const Record*);
template <typename Record>
using ByteEntry = int (*)(int32_t, int32_t, int32_t, const uint16_t*, uint8_t*, const Record*);

// The worker is a template argument, not a run-time one, so each instantiation is an ordinary
// function whose address fits ByteWorker. The cast does not move the pointer: for a uint32_t
// worker the caller's byte buffer must be aligned for uint32_t.
template <typename Output, typename Record,
          void (*worker)(int32_t, int32_t, const uint16_t*, Output*, const Record*)>
void on_bytes(int32_t w, int32_t h, const uint16_t* f, uint8_t* o, const Record* r) {
  worker(w, h, f, reinterpret_cast<Output*>(o), r);
}

// Overload for entry points; the type of the function given as template argument selects between
// the two. The int result is passed on unchanged.
template <typename Output, typename Record,
          int (*entry)(int32_t, int32_t, int32_t, const uint16_t*, Output*, const Record*)>
int on_bytes(int32_t m, int32_t w, int32_t h, const uint16_t* f, uint8_t* o, const Record* r) {
  return entry(m, w, h, f, reinterpret_cast<Output*>(o), r);
}

// Output geometry of one depth.
struct Depth {
  int bytes;  // per pixel
  bool padded;
  std::size_t stride(int32_t width) const {
    // Both factors are widened before multiplying, so the product is not formed in int. A negative
    // width would turn into a huge size.
    const std::size_t row = static_cast<std::size_t>(bytes) * static_cast<std::size_t>(width);
    // Rounds up to a multiple of 4: five 24-bit pixels take 15 bytes, and (15 + 3) / 4 * 4 gives
    // 16.
    return padded ? (row + 3) / 4 * 4 : row;
  }
  std::size_t image(int32_t width, int32_t height) const {
    // The last row counts with its padding too: 5 x 3 pixels at 24 bits need 48 bytes.
    return stride(width) * static_cast<std::size_t>(height);
  }
};
inline constexpr Depth kDepth8{1, true};
inline constexpr Depth kDepth24{3, true};
// Rows of 4-byte pixels are multiples of 4 already, so padding would add nothing.
inline constexpr Depth kDepth32{4, false};

template <typename Record>
struct WorkerCase {
  const char* name;
  Depth depth;
  int32_t orientation;  // CNV_FLIP / CNV_MIRROR bits
  ByteWorker<Record> run;
};

template <typename Record>
struct EntryCase {
  const char* name;
  Depth depth;
  // The whole mode argument; for pseudo-colour it includes the depth flag, which must agree with
  // the depth field.
  int32_t mode;
  ByteEntry<Record> run;
};

inline const std::vector<WorkerCase<cnv_bwlut>>& grey_workers() {
  // Built on the first call and kept until exit, so the returned reference stays valid.
  static const std::vector<WorkerCase<cnv_bwlut>> cases = {
      {"convert", kDepth8, 0, convert},
      {"flip_convert", kDepth8, CNV_FLIP, flip_convert},
      {"mirror_convert", kDepth8, CNV_MIRROR, mirror_convert},
      {"flip_mirror_convert", kDepth8, CNV_FLIP | CNV_MIRROR, flip_mirror_convert},
      {"convert_to24", kDepth24, 0, convert_to24},
      {"flip_convert_to24", kDepth24, CNV_FLIP, flip_convert_to24},
      {"mirror_convert_to24", kDepth24, CNV_MIRROR, mirror_convert_to24},
      {"flip_mirror_convert_to24", kDepth24, CNV_FLIP | CNV_MIRROR, flip_mirror_convert_to24},
      {"convert_to32", kDepth32, 0, on_bytes<uint32_t, cnv_bwlut, convert_to32>},
      {"flip_convert_to32", kDepth32, CNV_FLIP, on_bytes<uint32_t, cnv_bwlut, flip_convert_to32>},
      {"mirror_convert_to32", kDepth32, CNV_MIRROR,
       on_bytes<uint32_t, cnv_bwlut, mirror_convert_to32>},
      {"flip_mirror_convert_to32", kDepth32, CNV_FLIP | CNV_MIRROR,
       on_bytes<uint32_t, cnv_bwlut, flip_mirror_convert_to32>},
  };
  return cases;
}

inline const std::vector<WorkerCase<cnv_pseudolut>>& pseudo_workers() {
  using P = cnv_pseudolut;
  static const std::vector<WorkerCase<P>> cases = {
      {"pseudo_bmp24", kDepth24, 0, pseudo_bmp24},
      {"flip_pseudo_bmp24", kDepth24, CNV_FLIP, flip_pseudo_bmp24},
      {"mirror_pseudo_bmp24", kDepth24, CNV_MIRROR, mirror_pseudo_bmp24},
      {"flip_mirror_pseudo_bmp24", kDepth24, CNV_FLIP | CNV_MIRROR, flip_mirror_pseudo_bmp24},
      {"pseudo_bmp32", kDepth32, 0, on_bytes<uint32_t, P, pseudo_bmp32>},
      {"flip_pseudo_bmp32", kDepth32, CNV_FLIP, on_bytes<uint32_t, P, flip_pseudo_bmp32>},
      {"mirror_pseudo_bmp32", kDepth32, CNV_MIRROR, on_bytes<uint32_t, P, mirror_pseudo_bmp32>},
      {"flip_mirror_pseudo_bmp32", kDepth32, CNV_FLIP | CNV_MIRROR,
       on_bytes<uint32_t, P, flip_mirror_pseudo_bmp32>},
  };
  return cases;
}

// Every grey entry point with every valid mode.
inline std::vector<EntryCase<cnv_bwlut>> grey_entries() {
  struct Entry {
    const char* name;
    Depth depth;
    ByteEntry<cnv_bwlut> run;
  };
  const Entry entries[] = {
      {"nolcnv_conv_buf_12to8", kDepth8, nolcnv_conv_buf_12to8},
      {"nolcnv_conv_buf_12to8_ex", kDepth8, nolcnv_conv_buf_12to8_ex},
      {"nolcnv_conv_buf_12to24", kDepth24, nolcnv_conv_buf_12to24},
      {"nolcnv_conv_buf_12to32", kDepth32, on_bytes<uint32_t, cnv_bwlut, nolcnv_conv_buf_12to32>},
  };
  std::vector<EntryCase<cnv_bwlut>> out;
  // Four entry points times four modes give 16 cases, grouped by entry point.
  for (const Entry& e : entries)
    for (int32_t mode : {CNV_NORMAL, CNV_FLIP, CNV_MIRROR, CNV_FLIP | CNV_MIRROR})
      out.push_back({e.name, e.depth, mode, e.run});
  return out;
}

// Both pseudo-colour entry points with every valid mode.
inline std::vector<EntryCase<cnv_pseudolut>> pseudo_entries() {
  using P = cnv_pseudolut;
  // Runs parallel to names below: the same index must mean the same function in both.
  const ByteEntry<P> entries[] = {on_bytes<void, P, nolcnv_conv_buf_12topseudo>,
                                  on_bytes<void, P, nolcnv_conv_buf_12topseudo_ex>};
  const char* names[] = {"nolcnv_conv_buf_12topseudo", "nolcnv_conv_buf_12topseudo_ex"};
  std::vector<EntryCase<P>> out;
  // Two entry points, two depths and four orientations give 16 cases; the depth flag is or-ed into
  // the mode and also picks the Depth.
  for (int e = 0; e < 2; ++e)
    for (int32_t depth : {CNV_PSEUDO_24, CNV_PSEUDO_32})
      for (int32_t orientation : {CNV_NORMAL, CNV_FLIP, CNV_MIRROR, CNV_FLIP | CNV_MIRROR})
        out.push_back({names[e], depth == CNV_PSEUDO_24 ? kDepth24 : kDepth32, depth | orientation,
                       entries[e]});
  return out;
}

}  // namespace nolcnv_test
