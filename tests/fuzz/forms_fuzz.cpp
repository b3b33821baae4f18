// Differential fuzzing of the fast forms. The input picks a conversion (grey,
// pseudo-colour, colour, or white balance; through the entry point or the
// exported worker), its mode, the frame's size, samples and alignment, the
// record's depth and curve or raw table bytes, and whether the streaming
// and colour-table paths are taken; every form this CPU supports then runs
// the call and must return the plain form's status and leave exactly the
// plain form's bytes. Frame and image end where their buffers end, and
// the bytes before them are guarded while a form runs, so AddressSanitizer
// sees an access past either end; the bytes before the image are also
// checked untouched.
#include <fuzzer/FuzzedDataProvider.h>
#include <sanitizer/asan_interface.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "render/fast_rows.h"
#include "core/isa.h"
#include "nolcnv.h"

namespace {

using nolcnv::Isa;

constexpr uint8_t kUnwritten = 0xA5;
// Enough pixels for long rows and for a colour table, few enough that a
// run stays quick.
constexpr std::size_t kMaxPixels = 1 << 17;
constexpr std::size_t kMaxHead = 31;

enum class Kind : int { kGrey, kPseudo, kColour, kWhiteBalance, kLast = kWhiteBalance };

[[noreturn]] void fail(const char* what, Kind kind, int32_t mode, int32_t width, int32_t height,
                       Isa isa) {
  std::fprintf(stderr, "forms_fuzz: %s: kind %d mode 0x%x %dx%d form %d\n", what,
               static_cast<int>(kind), static_cast<unsigned>(mode), width, height,
               static_cast<int>(isa));
  std::abort();
}

// A buffer whose last byte is the last byte of its allocation, behind
// `head` bytes that no call may write.
class TailBuffer {
 public:
  TailBuffer(std::size_t bytes, std::size_t head) : head_(head), data_(head + bytes) {}
  ~TailBuffer() { ASAN_UNPOISON_MEMORY_REGION(data_.data(), head_); }
  TailBuffer(const TailBuffer&) = delete;
  TailBuffer& operator=(const TailBuffer&) = delete;
  uint8_t* data() { return data_.data() + head_; }
  // While the head is guarded, AddressSanitizer faults any access to it but
  // to its last few bytes: it guards whole 8-byte granules only, and the
  // buffer's first byte may share one with them.
  void guard_head() { ASAN_POISON_MEMORY_REGION(data_.data(), head_); }
  void open_head() { ASAN_UNPOISON_MEMORY_REGION(data_.data(), head_); }
  void reset() {
    if (!data_.empty()) std::memset(data_.data(), kUnwritten, data_.size());
  }
  bool head_untouched() const {
    for (std::size_t i = 0; i < head_; ++i)
      if (data_[i] != kUnwritten) return false;
    return true;
  }
  const std::vector<uint8_t>& bytes() const { return data_; }

 private:
  std::size_t head_;
  std::vector<uint8_t> data_;
};

struct Call {
  Kind kind;
  int depth;  // grey: 8, 24 or 32
  int32_t mode, width, height;
  const uint16_t* frame;
  uint8_t* out;
  const cnv_bwlut* grey;
  const cnv_pseudolut* pseudo;
  const cnv_colorlut* colour;
  int32_t low, high, offset;
  int16_t gains[3];
  bool worker;         // the exported worker of the mode instead of the entry point
  bool interpolate32;  // that worker for CNV_COLOR_32: c_normal_bmp32_red
};

std::size_t padded(std::size_t bytes) { return (bytes + 3) & ~std::size_t{3}; }

// Bytes of the image a call that succeeds writes; grey and pseudo-colour
// rows are padded to 4 bytes. A refused call still gets one byte.
std::size_t image_bytes(const Call& c) {
  if (c.width <= 0 || c.height <= 0) return 1;
  const std::size_t w = static_cast<std::size_t>(c.width), h = static_cast<std::size_t>(c.height);
  switch (c.kind) {
    case Kind::kGrey:
      return (c.depth == 32 ? 4 * w : padded(std::size_t(c.depth / 8) * w)) * h;
    case Kind::kPseudo:
      return ((c.mode & ~(CNV_FLIP | CNV_MIRROR)) == CNV_PSEUDO_32 ? 4 * w : padded(3 * w)) * h;
    case Kind::kColour:
      return ((c.mode & 0xFF) == CNV_COLOR_32 ? 4 : 3) * w * h;
    case Kind::kWhiteBalance:
      return 1;
  }
  return 1;
}

// The exported workers behind the entry points, called directly: the
// kernels without the entry points' checks, and c_normal_bmp32_red, which
// no entry point reaches.
void run_worker(Call& c) {
  const int o = (c.mode & CNV_FLIP ? 1 : 0) | (c.mode & CNV_MIRROR ? 2 : 0);
  auto* words = reinterpret_cast<uint32_t*>(c.out);
  const int32_t w = c.width, h = c.height;
  switch (c.kind) {
    case Kind::kGrey: {
      using Bytes = void (*)(int32_t, int32_t, const uint16_t*, uint8_t*, const cnv_bwlut*);
      using Words = void (*)(int32_t, int32_t, const uint16_t*, uint32_t*, const cnv_bwlut*);
      constexpr Bytes k8[] = {convert, flip_convert, mirror_convert, flip_mirror_convert};
      constexpr Bytes k24[] = {convert_to24, flip_convert_to24, mirror_convert_to24,
                               flip_mirror_convert_to24};
      constexpr Words k32[] = {convert_to32, flip_convert_to32, mirror_convert_to32,
                               flip_mirror_convert_to32};
      if (c.depth == 32) return k32[o](w, h, c.frame, words, c.grey);
      return (c.depth == 8 ? k8 : k24)[o](w, h, c.frame, c.out, c.grey);
    }
    case Kind::kPseudo: {
      using Bytes = void (*)(int32_t, int32_t, const uint16_t*, uint8_t*, const cnv_pseudolut*);
      using Words = void (*)(int32_t, int32_t, const uint16_t*, uint32_t*, const cnv_pseudolut*);
      constexpr Bytes k24[] = {pseudo_bmp24, flip_pseudo_bmp24, mirror_pseudo_bmp24,
                               flip_mirror_pseudo_bmp24};
      constexpr Words k32[] = {pseudo_bmp32, flip_pseudo_bmp32, mirror_pseudo_bmp32,
                               flip_mirror_pseudo_bmp32};
      if ((c.mode & ~(CNV_FLIP | CNV_MIRROR)) == CNV_PSEUDO_32)
        return k32[o](w, h, c.frame, words, c.pseudo);
      return k24[o](w, h, c.frame, c.out, c.pseudo);
    }
    case Kind::kColour:
      if ((c.mode & 0xFF) != CNV_COLOR_32) return normal_bmp24_red(w, h, c.frame, c.out, c.colour);
      if (c.interpolate32) return c_normal_bmp32_red(w, h, c.frame, words, c.colour);
      return normal_bmp32_red(w, h, c.frame, words, c.colour);
    case Kind::kWhiteBalance:
      return;
  }
}

int run(Call& c) {
  if (c.worker) {
    run_worker(c);
    return CNV_OK;
  }
  switch (c.kind) {
    case Kind::kGrey:
      if (c.depth == 8)
        return nolcnv_conv_buf_12to8(c.mode, c.width, c.height, c.frame, c.out, c.grey);
      if (c.depth == 24)
        return nolcnv_conv_buf_12to24(c.mode, c.width, c.height, c.frame, c.out, c.grey);
      return nolcnv_conv_buf_12to32(c.mode, c.width, c.height, c.frame,
                                    reinterpret_cast<uint32_t*>(c.out), c.grey);
    case Kind::kPseudo:
      return nolcnv_conv_buf_12topseudo(c.mode, c.width, c.height, c.frame, c.out, c.pseudo);
    case Kind::kColour:
      return nolcnv_conv_buf_12tocol(static_cast<uint32_t>(c.mode), c.width, c.height, c.frame,
                                     c.out, c.colour);
    case Kind::kWhiteBalance:
      return nolcnv_whitebalance(static_cast<uint32_t>(c.mode), c.width, c.height, c.frame,
                                 c.colour, c.low, c.high, c.offset, &c.gains[0], &c.gains[1],
                                 &c.gains[2]);
  }
  return 0;
}

int32_t pick_mode(FuzzedDataProvider& in, Kind kind) {
  if (in.ConsumeIntegralInRange(0, 15) == 0) return in.ConsumeIntegral<int32_t>();
  const int32_t orientation =
      (in.ConsumeBool() ? CNV_FLIP : 0) | (in.ConsumeBool() ? CNV_MIRROR : 0);
  const int32_t phase = in.ConsumeIntegralInRange(0, 3);
  switch (kind) {
    case Kind::kGrey:
      return orientation;
    case Kind::kPseudo:
      return (in.ConsumeBool() ? CNV_PSEUDO_32 : CNV_PSEUDO_24) | orientation;
    case Kind::kColour:
      return static_cast<int32_t>(
          CNV_COLOR_MODE(in.ConsumeBool() ? CNV_COLOR_32 : CNV_COLOR_24, phase));
    case Kind::kWhiteBalance:
      return static_cast<int32_t>(static_cast<uint32_t>(phase) << CNV_PHASE_SHIFT);
  }
  return 0;
}

// A curve from the settings, then now and then random bytes in the whole
// table, margin included.
void shape_table(FuzzedDataProvider& in, cnv_bwlut& curve, std::mt19937& rng) {
  const int32_t top = curve.levels - 1;
  const int32_t lo = in.ConsumeIntegralInRange(-2, top + 1);
  const int32_t hi = in.ConsumeIntegralInRange(-2, top + 2);
  const int32_t mode = in.ConsumeBool() ? CNV_MODE_INVERT : 0;
  const double gamma = in.ConsumeFloatingPointInRange(0.1, 4.0);
  nolcnv_convert_set_ex(&curve, lo, hi, mode, gamma);
  if (!in.ConsumeBool()) return;
  const std::size_t entries =
      static_cast<std::size_t>(curve.wide_index ? CNV_WIDE_ENTRIES : curve.levels) +
      CNV_TABLE_MARGIN;
  for (std::size_t i = 0; i < entries; ++i) curve.table[i] = static_cast<uint8_t>(rng());
}

void fill_frame(FuzzedDataProvider& in, std::vector<uint16_t>& frame, uint32_t top,
                std::mt19937& rng) {
  const uint32_t span = top + 1;
  switch (in.ConsumeIntegralInRange(0, 4)) {
    case 0:  // uniform
      for (uint16_t& v : frame) v = static_cast<uint16_t>(rng() % span);
      break;
    case 1: {  // one value
      const auto v = static_cast<uint16_t>(in.ConsumeIntegralInRange<uint32_t>(0, top));
      for (uint16_t& s : frame) s = v;
      break;
    }
    case 2:  // the extremes
      for (uint16_t& v : frame) v = static_cast<uint16_t>(rng() % 2 ? top : 0);
      break;
    case 3: {  // a narrow band
      const uint32_t base = in.ConsumeIntegralInRange<uint32_t>(0, top);
      for (uint16_t& v : frame) v = static_cast<uint16_t>((base + rng() % 64) % span);
      break;
    }
    default: {  // the input's own words, repeated
      const std::vector<uint8_t> raw = in.ConsumeBytes<uint8_t>(2 * frame.size());
      if (raw.size() < 2) {
        for (uint16_t& v : frame) v = static_cast<uint16_t>(rng() % span);
        break;
      }
      const std::size_t words = raw.size() / 2;
      for (std::size_t i = 0; i < frame.size(); ++i) {
        const std::size_t k = 2 * (i % words);
        frame[i] = static_cast<uint16_t>((raw[k] | raw[k + 1] << 8) % span);
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  Call c{};
  c.kind = static_cast<Kind>(in.ConsumeIntegralInRange(0, static_cast<int>(Kind::kLast)));
  constexpr int kDepths[] = {8, 24, 32};
  c.depth = kDepths[in.ConsumeIntegralInRange(0, 2)];
  c.mode = pick_mode(in, c.kind);
  const bool colourish = c.kind == Kind::kColour || c.kind == Kind::kWhiteBalance;
  // Long rows now and then; colour sizes mostly even; white balance needs
  // 32 rows or more for any cell.
  const int32_t max_width = in.ConsumeIntegralInRange(0, 7) == 0 ? 4100 : 300;
  c.width = in.ConsumeIntegralInRange<int32_t>(-1, max_width);
  c.height = in.ConsumeIntegralInRange<int32_t>(-1, c.kind == Kind::kWhiteBalance ? 140 : 40);
  if (colourish && in.ConsumeIntegralInRange(0, 7) != 0) {
    c.width &= ~1;
    c.height &= ~1;
  }
  const std::size_t pixels =
      c.width > 0 && c.height > 0 ? std::size_t(c.width) * std::size_t(c.height) : 0;
  if (pixels > kMaxPixels) return 0;

  const int32_t bits = in.ConsumeIntegralInRange(colourish ? 8 : 1, 16);
  const int32_t flags = in.ConsumeBool() ? CNV_FLAG_WIDE_INDEX : 0;
  const bool margin_samples = in.ConsumeIntegralInRange(0, 7) == 0;
  const bool stream = in.ConsumeBool();
  const bool colour_table = in.ConsumeBool();
  const std::size_t frame_head = 2 * in.ConsumeIntegralInRange<std::size_t>(0, kMaxHead / 2);
  const std::size_t out_head = in.ConsumeIntegralInRange<std::size_t>(0, kMaxHead);
  c.low = in.ConsumeIntegralInRange(-1, 60);
  c.high = in.ConsumeIntegralInRange(40, 120);
  c.offset = in.ConsumeIntegralInRange(-300, 300);
  std::mt19937 rng(in.ConsumeIntegral<uint32_t>());
  c.worker = in.ConsumeBool();
  c.interpolate32 = in.ConsumeBool();

  cnv_bwlut* grey = nullptr;
  cnv_pseudolut* pseudo = nullptr;
  cnv_colorlut* colour = nullptr;
  cnv_bwlut* curve = nullptr;
  if (c.kind == Kind::kGrey) {
    curve = grey = create_bwlut(bits, 0, 255, flags);
  } else if (c.kind == Kind::kPseudo) {
    pseudo = create_pseudolut(bits, 0, 255, flags);
    if (pseudo) curve = &pseudo->lut;
  } else {
    colour = create_colorlut(bits, 0, 255, flags);
    if (colour) curve = &colour->green;
  }
  if (!curve) return 0;
  shape_table(in, *curve, rng);
  if (colour) {
    shape_table(in, colour->red, rng);
    shape_table(in, colour->blue, rng);
  }
  if (pseudo)
    for (uint8_t* p : {pseudo->red, pseudo->green, pseudo->blue})
      for (int i = 0; i < CNV_PALETTE_ENTRIES; ++i) p[i] = static_cast<uint8_t>(rng());
  c.grey = grey;
  c.pseudo = pseudo;
  c.colour = colour;

  // Samples a narrow table has entries for, and now and then its margin
  // too (the colour conversions' tables must cover every sample).
  uint32_t top = flags ? 0xFFFF : static_cast<uint32_t>(curve->levels - 1);
  if (!flags && margin_samples && c.kind != Kind::kColour)
    top = std::min<uint32_t>(top + CNV_TABLE_MARGIN, 0xFFFF);
  std::vector<uint16_t> samples(pixels);
  fill_frame(in, samples, top, rng);
  // The bytes before the frame are not zero: a form that used them would
  // differ from the plain one.
  TailBuffer frame(2 * pixels, frame_head);
  frame.reset();
  if (pixels) std::memcpy(frame.data(), samples.data(), 2 * pixels);
  frame.guard_head();
  c.frame = reinterpret_cast<const uint16_t*>(frame.data());

  TailBuffer out(image_bytes(c), out_head);

  nolcnv::set_streaming_threshold_for_testing(stream ? 0 : CNV_STREAMING_BYTES);
  nolcnv::set_colour_table_min_pixels_for_testing(colour_table ? 1 : CNV_COLOUR_TABLE_MIN_PIXELS);

  std::vector<uint8_t> plain_image;
  int plain_status = 0;
  int16_t plain_gains[3] = {};
  for (int f = 0; f <= static_cast<int>(nolcnv::cpu_isa()); ++f) {
    const Isa isa = static_cast<Isa>(f);
    nolcnv::cap_isa_for_testing(isa);
    out.reset();
    c.out = out.data();
    c.gains[0] = c.gains[1] = c.gains[2] = -1;
    out.guard_head();
    const int status = run(c);
    out.open_head();
    if (!out.head_untouched())
      fail("wrote before the image", c.kind, c.mode, c.width, c.height, isa);
    if (isa == Isa::kScalar) {
      plain_status = status;
      plain_image = out.bytes();
      std::memcpy(plain_gains, c.gains, sizeof plain_gains);
      continue;
    }
    if (status != plain_status) fail("status differs", c.kind, c.mode, c.width, c.height, isa);
    if (out.bytes() != plain_image) fail("image differs", c.kind, c.mode, c.width, c.height, isa);
    if (std::memcmp(plain_gains, c.gains, sizeof plain_gains) != 0)
      fail("factors differ", c.kind, c.mode, c.width, c.height, isa);
  }
  nolcnv::cap_isa_for_testing(Isa::kAvx2);

  del_bwlut(grey);
  del_pseudolut(pseudo);
  del_colorlut(colour);
  return 0;
}
