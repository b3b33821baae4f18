// The camera-frame entry points against the 16-bit calls. The input picks
// the pixel format (every known code, or any 32-bit value), the size, the
// frame's row stride (0, exact, padded, odd, short, negative, huge), the
// conversion code (orientation bits, unknown codes and stray bits
// included), the image's stride, the record's depth and kind of table, the
// form, the unpack steps and where frame and image sit; the rest of it is
// the frame's bytes. The frame's samples are read out of those bytes by the
// test's own model of the formats (support/frame_model.h), not by the code
// under test. Then:
//  - a call the contract refuses returns CNV_ERR_ARG and writes nothing;
//  - any other call returns the 16-bit call's status (on the model's
//    samples, in the same forms) and, when that is CNV_OK, writes exactly its
//    image's bytes where they belong and nothing else (canaries before,
//    between rows and after; the frame's last byte is against a guard page
//    or at the end of an allocation of its exact size);
//  - through a runner that runs the bands in some order, the same status
//    and bytes, and a refused call never calls the runner;
//  - for the white balance, the 16-bit call's status and factors, on the
//    calling thread and through the runner;
//  - the frame's size in bytes and the format's name, depth and filter are
//    the model's.
//
// Input layout (bytes from the start; missing ones read as 0):
//   0      format: below 204, model format (byte % 51); else the code below
//   1-4    a pixel format code, little-endian
//   5      size (bits 0-2: 0-4 small, 5-6 long rows, 7 several bands),
//          even sizes (bit 3), whole CSI-2 groups (bit 4), a negative
//          size (bits 5-7 all set; the height's when bit 15 of it is)
//   6-9    width, height (16 bits each)
//   10-11  frame stride kind, amount
//   12-14  conversion: kind, orientation, amount
//   15-16  image stride kind, amount
//   17-19  record: bits, flags (wide index, 16-bit entries, a mixed
//          channel), the mixed channel's bits
//   20     form (low 2 bits), streaming (bit 2), colour table (bit 3),
//          frame against the guard page, else in an exact allocation
//          (bit 4), runner call (bit 5), runner order (bits 6-7; both set:
//          also no canaries after the image, which then ends at the guard
//          page)
//   21-22  unpack pieces, demosaic steps
//   23-24  frame offset (exact allocations), image offset
//   25     nonzero reserved field (when 0xFF); the frame's bytes past the
//          input's (low 2 bits): random, 0xFF, the whole frame a smooth
//          scene (which the white balance accepts), the input's again
//   26-29  white balance: low, high, offset (16 bits)
//   30-    the frame's bytes
#include <sanitizer/asan_interface.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "core/isa.h"
#include "core/streaming.h"
#include "frame/chunks.h"
#include "kernel_harness/frames.h"
#include "kernel_harness/guarded_buffer.h"
#include "kernel_harness/isa_list.h"
#include "kernel_harness/records.h"
#include "nolcnv.h"
#include "support/frame_model.h"

namespace {

using namespace nolcnv_test;

constexpr std::size_t kHeader = 30;
constexpr uint8_t kCanary = 0xA5;
constexpr std::size_t kCanaryBytes = 48;
// The largest frame and image the sizes below give, with room to spare.
constexpr std::size_t kFrameRoom = std::size_t{4} << 20;
constexpr std::size_t kImageRoom = std::size_t{8} << 20;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "frame_entry_fuzz: %s\n", what.c_str());
  std::abort();
}

struct Reader {
  const uint8_t* data;
  std::size_t size;
  uint8_t u8(std::size_t at) const { return at < size ? data[at] : 0; }
  uint16_t u16(std::size_t at) const { return uint16_t(u8(at) | u8(at + 1) << 8); }
  uint32_t u32(std::size_t at) const { return uint32_t(u16(at)) | uint32_t(u16(at + 2)) << 16; }
};

struct Conversion {
  uint32_t code;
  bool colour;
  std::size_t pixel_bytes;
  bool padded;  // rows padded to 4 bytes in the 16-bit call's own image
};

constexpr Conversion kConversions[] = {
    {CNV_TO_GREY8, false, 1, true},     {CNV_TO_GREY24, false, 3, true},
    {CNV_TO_GREY32, false, 4, false},   {CNV_TO_PSEUDO24, false, 3, true},
    {CNV_TO_PSEUDO32, false, 4, false}, {CNV_TO_COLOUR24, true, 3, false},
    {CNV_TO_COLOUR32, true, 4, false},  {CNV_TO_HQ24, true, 3, false},
    {CNV_TO_HQ32, true, 4, false},
};

const Conversion* conversion_of(uint32_t code) {
  for (const Conversion& c : kConversions)
    if (c.code == (code & ~0xFFu)) return &c;
  return nullptr;
}

const ModelFormat* format_of(uint32_t code) {
  for (const ModelFormat& f : model_formats())
    if (f.code == code) return &f;
  return nullptr;
}

// Records made once and kept: creating a 16-bit table costs more than most
// calls. Their tables are random, so that a wrong index shows.
struct RecordKey {
  int kind, bits, flags;
  bool operator<(const RecordKey& o) const {
    return std::tie(kind, bits, flags) < std::tie(o.kind, o.bits, o.flags);
  }
};

void* record(int kind, int bits, int flags) {
  // Never freed: the records live as long as the process.
  static auto* made = new std::map<RecordKey, void*>;
  void*& r = (*made)[{kind, bits, flags}];
  if (r) return r;
  std::mt19937 rng(uint32_t(kind * 1000 + bits * 10 + flags));
  if (kind == 0) {
    cnv_bwlut* b = create_bwlut(bits, 0, 255, flags);
    if (!b) fail("no grey record");
    randomise(rng, *b);
    r = b;
  } else if (kind == 1) {
    cnv_pseudolut* p = create_pseudolut(bits, 0, 255, flags);
    if (!p) fail("no pseudo-colour record");
    randomise(rng, *p);
    r = p;
  } else {
    cnv_colorlut* c = create_colorlut(bits, 0, 255, flags);
    if (!c) fail("no colour record");
    for (cnv_bwlut* ch : {&c->red, &c->green, &c->blue})
      fill_random(rng, ch->table, table_size(*ch));
    r = c;
  }
  return r;
}

// Whether a record's table has fewer bits than the format's samples.
bool narrow_below(const cnv_bwlut& t, int depth) { return !t.wide_index && t.bits < depth; }

uint64_t splitmix(uint64_t& state) {
  uint64_t z = state += 0x9E3779B97F4A7C15u;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
  return z ^ (z >> 31);
}

// A smooth scene behind the format's filter, at its depth: one the white
// balance finds cells in.
std::vector<uint16_t> scene(const ModelFormat& f, int32_t w, int32_t h) {
  return balanced_scene_as(f.pattern, f.depth, w, h);
}

// A runner on the calling thread, in an order of its own.
struct OrderRunner {
  int order;
  uint32_t seed;
  uint32_t calls = 0;
};

int order_runner(void* opaque, uint32_t count, void (*task)(void*, uint32_t), void* task_opaque) {
  auto* r = static_cast<OrderRunner*>(opaque);
  ++r->calls;
  std::vector<uint32_t> order(count);
  std::iota(order.begin(), order.end(), 0u);
  switch (r->order) {
    case 0: break;
    case 1: std::reverse(order.begin(), order.end()); break;
    case 2:
      std::stable_partition(order.begin(), order.end(), [](uint32_t i) { return i % 2 == 1; });
      break;
    default: {
      std::mt19937 rng(r->seed);
      std::shuffle(order.begin(), order.end(), rng);
    }
  }
  for (const uint32_t i : order) task(task_opaque, i);
  return 0;
}

// The 16-bit call of a conversion: status, and its image at its own stride.
int sixteen_bit(const Conversion& c, uint32_t orientation, int pattern, const uint16_t* s,
                int32_t w, int32_t h, const void* lut, uint8_t* out) {
  const auto mode = int32_t(orientation);
  const auto* grey = static_cast<const cnv_bwlut*>(lut);
  const auto* pseudo = static_cast<const cnv_pseudolut*>(lut);
  const auto* colour = static_cast<const cnv_colorlut*>(lut);
  switch (c.code) {
    case CNV_TO_GREY8: return nolcnv_conv_buf_12to8(mode, w, h, s, out, grey);
    case CNV_TO_GREY24: return nolcnv_conv_buf_12to24(mode, w, h, s, out, grey);
    case CNV_TO_GREY32:
      return nolcnv_conv_buf_12to32(mode, w, h, s, reinterpret_cast<uint32_t*>(out), grey);
    case CNV_TO_PSEUDO24:
      return nolcnv_conv_buf_12topseudo(CNV_PSEUDO_24 | mode, w, h, s, out, pseudo);
    case CNV_TO_PSEUDO32:
      return nolcnv_conv_buf_12topseudo(CNV_PSEUDO_32 | mode, w, h, s, out, pseudo);
    case CNV_TO_COLOUR24:
    case CNV_TO_COLOUR32:
      return nolcnv_conv_buf_12tocol(
          CNV_COLOR_MODE(c.code == CNV_TO_COLOUR24 ? CNV_COLOR_24 : CNV_COLOR_32,
                         model_colour_phase(pattern)),
          w, h, s, out, colour);
    default:
      return nolcnv_conv_buf_12tocol_hq(
          CNV_COLOR_MODE(c.code == CNV_TO_HQ24 ? CNV_COLOR_24 : CNV_COLOR_32, pattern), w, h, s,
          out, colour);
  }
}

// A buffer whose end is a guard page, reused by every input; a region of
// it placed to end there, with the bytes before it poisoned.
class Room {
 public:
  explicit Room(std::size_t bytes) : buffer_(bytes) {}
  uint8_t* place(std::size_t bytes, std::size_t poisoned) {
    ASAN_UNPOISON_MEMORY_REGION(poisoned_, poisoned_bytes_);
    uint8_t* start = buffer_.data() + buffer_.size() - bytes;
    poisoned_bytes_ = std::min<std::size_t>(poisoned, std::size_t(start - buffer_.data()));
    poisoned_ = start - poisoned_bytes_;
    ASAN_POISON_MEMORY_REGION(poisoned_, poisoned_bytes_);
    return start;
  }

 private:
  GuardedBuffer buffer_;
  uint8_t* poisoned_ = nullptr;
  std::size_t poisoned_bytes_ = 0;
};

struct Case {
  const ModelFormat* format;  // null: a code the library does not read
  cnv_frame frame;
  uint32_t conversion;
  const Conversion* kind;  // null: no such conversion
  int64_t image_stride;
  const void* lut;
  const cnv_colorlut* colour;
};

std::string describe(const Case& k) {
  char s[256];
  std::snprintf(s, sizeof s,
                "format 0x%08x (%s) %dx%d stride %lld conversion 0x%x image stride %lld",
                k.frame.pixel_format, k.format ? k.format->genicam_or_v4l2_name : "unknown",
                k.frame.width, k.frame.height, static_cast<long long>(k.frame.stride), k.conversion,
                static_cast<long long>(k.image_stride));
  return s;
}

// Why the contract refuses the frame itself, or null.
const char* frame_refusal(const Case& k) {
  const cnv_frame& fr = k.frame;
  if (!k.format) return "unknown format";
  if (fr.reserved) return "reserved field";
  if (fr.width < 0 || fr.height < 0) return "negative size";
  if (fr.stride < 0) return "negative stride";
  if (fr.stride > 0 && uint64_t(fr.stride) < model_row_bytes(*k.format, fr.width))
    return "stride short of a row";
  if (!model_width_ok(*k.format, fr.width)) return "part of a CSI-2 group";
  return nullptr;
}

// Why the contract refuses the conversion, or null.
const char* refusal(const Case& k) {
  if (const char* why = frame_refusal(k)) return why;
  if (!k.kind) return "unknown conversion";
  const uint32_t low = k.conversion & 0xFF;
  if (k.kind->colour ? low != 0 : (low & ~uint32_t(CNV_FLIP | CNV_MIRROR)) != 0)
    return "orientation bits";
  if (k.kind->colour && !k.format->bayer()) return "colour of a mono format";
  const uint64_t row = k.kind->pixel_bytes * uint64_t(k.frame.width);
  if (k.image_stride < 0 || (k.image_stride > 0 && uint64_t(k.image_stride) < row))
    return "image stride";
  const int depth = k.format->depth;
  if (k.kind->colour) {
    if (narrow_below(k.colour->red, depth) || narrow_below(k.colour->green, depth) ||
        narrow_below(k.colour->blue, depth))
      return "narrow colour record";
  } else if (k.kind->code == CNV_TO_PSEUDO24 || k.kind->code == CNV_TO_PSEUDO32) {
    if (narrow_below(static_cast<const cnv_pseudolut*>(k.lut)->lut, depth))
      return "narrow pseudo-colour record";
  } else if (narrow_below(*static_cast<const cnv_bwlut*>(k.lut), depth)) {
    return "narrow grey record";
  }
  return nullptr;
}

// The image region: canaries, then the image's span, then canaries (none
// when the span is to end at the guard page).
struct ImageRegion {
  uint8_t* start;
  std::size_t head, span, tail;
  uint8_t* image() const { return start + head; }
  std::size_t size() const { return head + span + tail; }
};

void check_image(const Case& k, const ImageRegion& region, int status, int want_status,
                 const std::vector<uint8_t>& want, std::size_t own_stride, const char* how) {
  const std::string where = describe(k) + " (" + how + "): ";
  if (status != want_status)
    fail(where + "status " + std::to_string(status) + ", expected " + std::to_string(want_status));
  // The region as it should be: canaries, and the image's bytes where they
  // belong.
  std::vector<uint8_t> expect(region.size(), kCanary);
  if (status == CNV_OK) {
    const std::size_t h = std::size_t(k.frame.height);
    const std::size_t row = k.kind->pixel_bytes * std::size_t(k.frame.width);
    const std::size_t stride = k.image_stride ? std::size_t(k.image_stride) : own_stride;
    const std::size_t copied = k.image_stride ? row : own_stride;
    for (std::size_t r = 0; r < h && copied; ++r)
      std::memcpy(expect.data() + region.head + r * stride, want.data() + r * own_stride, copied);
  }
  const uint8_t* b = region.start;
  if (std::memcmp(b, expect.data(), expect.size()) == 0) return;
  std::size_t i = 0;
  while (b[i] == expect[i]) ++i;
  fail(where + (status != CNV_OK ? "refused but wrote: " : "") + "byte " + std::to_string(i) +
       " of the region (image from byte " + std::to_string(region.head) + ") is " +
       std::to_string(b[i]) + ", expected " + std::to_string(expect[i]));
}

struct Gains {
  int status;
  int16_t red = 0x5A5A, green = 0x5A5A, blue = 0x5A5A;
  bool operator==(const Gains&) const = default;
};

std::string gains_text(const Gains& g) {
  return std::to_string(g.status) + " " + std::to_string(g.red) + " " + std::to_string(g.green) +
         " " + std::to_string(g.blue);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  static Room frame_room(kFrameRoom), image_room(kImageRoom);
  const Reader in{data, size};

  // Format.
  const std::vector<ModelFormat>& formats = model_formats();
  const uint8_t pick = in.u8(0);
  const uint32_t code = pick < 4 * formats.size() ? formats[pick % formats.size()].code : in.u32(1);
  const ModelFormat* format = format_of(code);

  // Size: small, wide (long rows, pieces, heap windows), or enough pixels
  // for several bands.
  const uint8_t cls = in.u8(5);
  int32_t width = 0, height = 0;
  const uint16_t rw = in.u16(6), rh = in.u16(8);
  switch (cls & 7) {
    case 5:
    case 6:
      // Past the stack windows of the demosaics (about 5400 samples, 16384
      // for the block one): windows on the heap.
      width = rw % 20000;
      height = rh % 5;
      break;
    case 7:
      width = 256 + rw % 769;
      height = (131072 + width - 1) / width + rh % 64;
      break;
    default: width = rw % 41; height = rh % 41;
  }
  if (cls & 8) {
    width &= ~1;
    height &= ~1;
  }
  if ((cls & 16) && format && format->packing == ModelPacking::kCsi2) {
    const int32_t group = format->depth == 10 ? 4 : 2;
    width -= width % group;
  }
  if (cls >> 5 == 7) {
    if (rh & 0x8000)
      height = -1 - height % 3;
    else
      width = -1 - width % 3;
  }

  // Frame stride.
  const uint64_t row_bytes = format && width >= 0 ? model_row_bytes(*format, width) : 0;
  const uint8_t sk = in.u8(10), sa = in.u8(11);
  int64_t stride = 0;
  switch (sk % 8) {
    case 0: stride = 0; break;
    case 1: stride = int64_t(row_bytes); break;
    case 2: stride = int64_t(row_bytes) + 1 + sa % 64; break;
    case 3: stride = (int64_t(row_bytes) + sa % 8) | 1; break;
    case 4: stride = int64_t(row_bytes) - 1 - sa % 4; break;
    case 5: stride = sa == 255 ? std::numeric_limits<int64_t>::min() : -1 - int64_t(sa); break;
    case 6:
      // A row stride no frame of two rows could have.
      stride = height <= 1 ? std::numeric_limits<int64_t>::max() - sa
                           : int64_t(row_bytes) + 2 * (sa % 32);
      break;
    default: stride = int64_t(row_bytes) + 64 * (sa % 16); break;
  }

  // Conversion.
  const uint8_t ck = in.u8(12), co = in.u8(13), ca = in.u8(14);
  uint32_t conversion = 0;
  switch (ck % 12) {
    case 9: conversion = 0; break;
    case 10: conversion = 0xA00u + 0x100u * (ca % 6); break;
    case 11: conversion = kConversions[ca % 9].code | (0x10000u << (ca % 16)); break;
    default: conversion = kConversions[ck % 12].code;
  }
  const Conversion* kind = conversion_of(conversion);
  const bool colour_kind = kind && kind->colour;
  switch (co % 8) {
    case 0:
    case 1:
    case 2:
    case 3:
      if (!colour_kind || (co & 0x40))
        conversion |= (co & 1 ? CNV_FLIP : 0) | (co & 2 ? CNV_MIRROR : 0);
      break;
    case 6: conversion |= co; break;
    case 7: conversion |= uint32_t(1) << (co >> 5); break;
    default: break;
  }

  // Image stride.
  const uint8_t ik = in.u8(15), ia = in.u8(16);
  const int64_t row_pixels =
      kind && width >= 0 ? int64_t(kind->pixel_bytes) * int64_t(width) : int64_t(4) * width;
  int64_t image_stride = 0;
  switch (ik % 8) {
    case 0:
    case 1: image_stride = 0; break;
    case 2: image_stride = row_pixels; break;
    case 3: image_stride = row_pixels + 1 + ia % 64; break;
    case 4: image_stride = (row_pixels + ia % 8) | 1; break;
    case 5: image_stride = row_pixels - 1 - ia % 4; break;
    case 6: image_stride = -1 - int64_t(ia); break;
    default:
      image_stride = height <= 1 ? std::numeric_limits<int64_t>::max() - ia : row_pixels + ia;
  }

  // Records: each kind's of the chosen bits and tables; the colour one now
  // and then with one channel of other bits.
  const int bits = 1 + in.u8(17) % 16;
  const uint8_t rf = in.u8(18);
  int flags = rf & 1 ? CNV_FLAG_WIDE_INDEX : 0;
  int colour_flags = flags;
  if ((rf & 2) && bits >= CNV_MIN_16BIT_BITS) colour_flags |= CNV_FLAG_16BIT_ENTRIES;
  cnv_colorlut colour = *static_cast<cnv_colorlut*>(record(2, bits, colour_flags));
  if (rf & 4) {
    const int other_bits = 1 + in.u8(19) % 16;
    const int other_flags =
        (in.u8(19) & 0x80 ? CNV_FLAG_WIDE_INDEX : 0) | (colour_flags & CNV_FLAG_16BIT_ENTRIES);
    if (!(other_flags & CNV_FLAG_16BIT_ENTRIES) || other_bits >= CNV_MIN_16BIT_BITS) {
      const auto* other = static_cast<cnv_colorlut*>(record(2, other_bits, other_flags));
      cnv_bwlut* channels[] = {&colour.red, &colour.green, &colour.blue};
      const cnv_bwlut* others[] = {&other->red, &other->green, &other->blue};
      const int c = (rf >> 3) % 3;
      *channels[c] = *others[c];
    }
  }
  const void* lut = &colour;
  if (kind && !kind->colour)
    lut =
        record(kind->code == CNV_TO_PSEUDO24 || kind->code == CNV_TO_PSEUDO32 ? 1 : 0, bits, flags);

  // Forms, steps, placement.
  const uint8_t opt = in.u8(20);
  // Every call of this input, the 16-bit ones too, in one set's forms (the
  // forms fuzzer holds each set's to the plain ones').
  const IsaCap forms(std::min(nolcnv::Isa(opt & 3), nolcnv::cpu_isa()));
  nolcnv::set_streaming_threshold_for_testing(opt & 4 ? 0 : CNV_STREAMING_BYTES);
  nolcnv::set_colour_streaming_threshold_for_testing(opt & 4 ? 0 : CNV_COLOUR_STREAMING_BYTES);
  nolcnv::set_colour_table_min_pixels_for_testing(opt & 8 ? 1 : CNV_COLOUR_TABLE_MIN_PIXELS);
  const bool guard = opt & 16;
  const bool par = opt & 32;
  nolcnv::frame::set_steps_for_testing(in.u8(21) % 20, in.u8(22) % 12);
  const std::size_t frame_offset = in.u8(23) % 16, image_offset = in.u8(24) % 16;
  const uint32_t reserved = in.u8(25) == 0xFF ? 1 : 0;

  // The frame: the bytes it occupies, or for a frame the call must refuse
  // unread, a few bytes.
  std::size_t frame_bytes = 0;
  const bool readable = format && width >= 0 && height >= 0 && stride >= 0 &&
                        (stride == 0 || uint64_t(stride) >= row_bytes) &&
                        model_width_ok(*format, width);
  if (readable) {
    if (height > 1 && uint64_t(stride) > kFrameRoom) return 0;
    frame_bytes = model_frame_bytes(*format, width, height, stride);
  } else {
    frame_bytes = std::min<std::size_t>(64, kFrameRoom);
  }
  if (frame_bytes + 64 > kFrameRoom) return 0;
  uint8_t* frame_data = nullptr;
  // The exact allocation, offset bytes first (never null, even when empty).
  std::unique_ptr<uint8_t[]> exact;
  if (guard) {
    frame_data = frame_room.place(frame_bytes, 64);
  } else {
    exact.reset(new uint8_t[frame_offset + frame_bytes]);
    frame_data = exact.get() + frame_offset;
  }
  {
    const std::size_t given = size > kHeader ? std::min(size - kHeader, frame_bytes) : 0;
    if (given) std::memcpy(frame_data, data + kHeader, given);
    const uint8_t fill = in.u8(25) & 3;
    if (fill == 0) {
      uint64_t state = in.u32(0) ^ uint64_t(in.u32(6)) << 32 ^ size;
      for (std::size_t i = given; i < frame_bytes; i += 8) {
        const uint64_t v = splitmix(state);
        std::memcpy(frame_data + i, &v, std::min<std::size_t>(8, frame_bytes - i));
      }
    } else if (fill == 3 && given) {
      for (std::size_t i = given; i < frame_bytes; i += given)
        std::memcpy(frame_data + i, data + kHeader, std::min(given, frame_bytes - i));
    } else if (fill == 2 && readable && frame_bytes) {
      std::mt19937 rng(in.u32(26));
      const std::vector<uint8_t> packed =
          model_pack(*format, scene(*format, width, height), width, height, stride, rng);
      std::memcpy(frame_data, packed.data(), frame_bytes);
    } else if (frame_bytes > given) {
      std::memset(frame_data + given, fill == 1 ? 0xFF : 0, frame_bytes - given);
    }
  }
  if (!guard) ASAN_POISON_MEMORY_REGION(exact.get(), frame_offset);

  Case k{format,       {frame_data, width, height, stride, code, reserved},
         conversion,   kind,
         image_stride, lut,
         &colour};

  // The frame's size and the format's name and facts, as the model has them.
  {
    uint64_t n = 0x5A5A;
    const int status = nolcnv_frame_bytes(&k.frame, &n);
    const bool refused = frame_refusal(k) != nullptr;
    if (status != (refused ? CNV_ERR_ARG : CNV_OK) ||
        n != (refused ? 0x5A5A : model_frame_bytes(*format, width, height, stride)))
      fail(describe(k) + ": frame bytes " + std::to_string(n) + ", status " +
           std::to_string(status));
    const char* name = nolcnv_pixel_format_name(code);
    int32_t depth = -7, pattern = -7;
    const int info = nolcnv_pixel_format_info(code, &depth, &pattern);
    if (format ? !name || std::strcmp(name, format->genicam_or_v4l2_name) != 0 ||
                     nolcnv_pixel_format_from_name(name) != code || info != CNV_OK ||
                     depth != format->depth || pattern != format->pattern
               : name != nullptr || info != CNV_ERR_ARG || depth != -7 || pattern != -7)
      fail(describe(k) + ": the format's name or facts");
  }

  // What the contract says, and the 16-bit call's image.
  const char* why = refusal(k);
  std::vector<uint16_t> samples;
  if (!frame_refusal(k)) samples = model_unpack(*format, frame_data, width, height, stride);
  const uint16_t dummy = 0;
  const uint16_t* words = samples.empty() ? &dummy : samples.data();
  std::size_t own_stride = 0;
  std::vector<uint8_t> want;
  int want_status = CNV_ERR_ARG;
  if (!why) {
    own_stride = kind->pixel_bytes * std::size_t(width);
    if (kind->padded) own_stride = (own_stride + 3) / 4 * 4;
    want.assign(own_stride * std::size_t(height) + 1, kCanary);
    want_status = sixteen_bit(*kind, conversion & 0xFF, format->pattern, words, width, height, lut,
                              want.data());
  }

  // The image region.
  ImageRegion region{};
  region.head = kCanaryBytes + image_offset;
  if (!why && height > 0) {
    region.span = image_stride == 0
                      ? own_stride * std::size_t(height)
                      : (std::size_t(height) - 1) *
                                std::size_t(image_stride > 0 && height > 1 ? image_stride : 0) +
                            std::size_t(row_pixels);
  }
  region.tail = (opt & 0xC0) == 0xC0 ? 0 : kCanaryBytes;
  if (region.size() > kImageRoom) return 0;
  region.start = image_room.place(region.size(), 64);

  auto convert = [&](cnv_runner runner, void* opaque, const char* how) {
    std::memset(region.start, kCanary, region.size());
    const cnv_image image{region.image(), image_stride};
    const int status = nolcnv_convert_frame(conversion, &k.frame, lut, &image, runner, opaque);
    check_image(k, region, status, want_status, want, own_stride, how);
  };
  static const bool verbose = std::getenv("NOLCNV_FUZZ_VERBOSE") != nullptr;
  if (verbose)
    std::fprintf(stderr, "%s: %s, status %d\n", describe(k).c_str(), why ? why : "accepted",
                 want_status);
  convert(nullptr, nullptr, "calling thread");
  if (par) {
    OrderRunner runner{opt >> 6, in.u32(26)};
    convert(order_runner, &runner, "runner");
    if (why && runner.calls) fail(describe(k) + ": a refused call called the runner");
  }

  // White balance: the colour record, the frame refusals, a mono format.
  const int32_t low = int8_t(in.u8(26)), high = in.u8(27) % 128;
  const int32_t offset = int16_t(in.u16(28));
  Gains want_gains{CNV_ERR_ARG};
  const bool wb_refused =
      frame_refusal(k) || !format->bayer() || narrow_below(colour.green, format->depth);
  if (!wb_refused) {
    want_gains.status = nolcnv_whitebalance(CNV_COLOR_MODE(0, model_balance_phase(format->pattern)),
                                            width, height, words, &colour, low, high, offset,
                                            &want_gains.red, &want_gains.green, &want_gains.blue);
  }
  for (const bool through_runner : {false, true}) {
    if (through_runner && !par) break;
    OrderRunner runner{opt >> 6, in.u32(26)};
    Gains got{};
    got.status =
        nolcnv_whitebalance_frame(&k.frame, &colour, low, high, offset, &got.red, &got.green,
                                  &got.blue, through_runner ? order_runner : nullptr, &runner);
    if (!(got == want_gains))
      fail(describe(k) + ": white balance " + gains_text(got) + ", expected " +
           gains_text(want_gains) + (through_runner ? " (runner)" : ""));
    if (wb_refused && runner.calls) fail(describe(k) + ": a refused balance called the runner");
    if (verbose && !through_runner)
      std::fprintf(stderr, "  white balance %s\n", gains_text(got).c_str());
  }
  if (!guard) ASAN_UNPOISON_MEMORY_REGION(exact.get(), frame_offset);
  return 0;
}
