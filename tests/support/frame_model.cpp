/*
 * Lays 16-bit samples out in the bytes of a camera pixel format and reads them back. The format
 * table supplies a packing and a depth, and one switch on the packing in each of the size, write
 * and read helpers turns a sample's index into byte and bit positions. Those helpers work on a
 * single run of samples; the frame functions decide what a run is, the whole frame when stride is
 * 0 and otherwise one row. The three switches must agree on every packing, since the writer fills
 * a buffer whose length comes from the size helper. Two further functions map a filter pattern to
 * phase numbers.
 */
#include "support/frame_model.h"

#include <cstdlib>

namespace nolcnv_test {
namespace {

using P = ModelPacking;

// Filter numbers as CNV_BAYER_* gives them: the colours of the first two
// sites of row 0, then of row 1.
constexpr int kRG = 0, kGR = 1, kGB = 2, kBG = 3, kMonoPattern = -1;

// The first character lands in the lowest byte, so 'Y', '1', '0', 'P' gives 0x50303159. Going
// through uint8_t keeps a negative char from spreading sign bits over the other characters.
constexpr uint32_t fourcc(char a, char b, char c, char d) {
  return uint32_t(uint8_t(a)) | uint32_t(uint8_t(b)) << 8 | uint32_t(uint8_t(c)) << 16 |
         uint32_t(uint8_t(d)) << 24;
}

// Bit k counts from the low bit of byte 0, so k = 13 is mask 0x20 in byte 1. A zero has to be
// cleared explicitly because the byte already holds random bits.
void set_bit(std::vector<uint8_t>& bytes, uint64_t k, bool on) {
  const uint8_t bit = uint8_t(1u << (k % 8));
  if (on)
    bytes[k / 8] |= bit;
  else
    bytes[k / 8] &= uint8_t(~bit);
}

// Samples of one CSI-2 group.
int csi_group(const ModelFormat& f) { return 8 / (f.depth - 8); }

// Bytes n samples take when they run on from sample `first` of the run.
std::size_t run_end_bytes(const ModelFormat& f, uint64_t n) {
  switch (f.packing) {
    case P::kByte: return n;
    case P::kWord: return 2 * n;
    // Rounds up to whole bytes: three 10-bit samples are 30 bits and take 4 bytes.
    case P::kLsbFirst: return (n * uint64_t(f.depth) + 7) / 8;
    // An odd last sample needs its high byte and the shared low byte but not the third, so 5
    // samples take 6 + 2 = 8 bytes.
    case P::kGigE: return n / 2 * 3 + (n % 2 ? 2 : 0);
    case P::kCsi2: break;
  }
  // Depth 10 gives 4 samples in 5 bytes, depth 12 gives 2 samples in 3. The division drops a
  // partial group, so n must be a multiple of the group, which model_width_ok checks by width.
  const uint64_t g = uint64_t(csi_group(f));
  return n / g * (g + 1);  // whole groups only
}

// Lays samples [0, n) of a run into bytes from `at`, which holds random
// bytes: the samples' bits are set, unused ones stay random.
void pack_run(const ModelFormat& f, const uint16_t* s, uint64_t n, std::vector<uint8_t>& bytes,
              std::size_t at) {
  const int d = f.depth;
  switch (f.packing) {
    case P::kByte:
      for (uint64_t i = 0; i < n; ++i) bytes[at + i] = uint8_t(s[i]);
      return;
    case P::kWord:
      // Only the low d bits are written; at depth 10 the top six bits of each second byte keep
      // their random values.
      for (uint64_t i = 0; i < n; ++i)
        for (int b = 0; b < d; ++b) set_bit(bytes, 8 * (at + 2 * i) + uint64_t(b), (s[i] >> b) & 1);
      return;
    case P::kLsbFirst:
      // Samples cross byte borders: at depth 12, sample 1 starts at bit 12, which is bit 4 of byte
      // 1.
      for (uint64_t i = 0; i < n; ++i)
        for (int b = 0; b < d; ++b)
          set_bit(bytes, 8 * uint64_t(at) + i * uint64_t(d) + uint64_t(b), (s[i] >> b) & 1);
      return;
    case P::kGigE: {
      const int low = d - 8;  // bits of each sample's low part
      for (uint64_t i = 0; i < n; ++i) {
        const std::size_t g = at + i / 2 * 3;
        const bool second = i % 2 == 1;
        bytes[g + (second ? 2 : 0)] = uint8_t(s[i] >> low);
        // The middle byte is shared: the first sample's low bits start at bit 0, the second's at
        // bit 4. At depth 10 that leaves bits 2, 3, 6 and 7 random, and an odd last sample leaves
        // the whole upper half random.
        for (int b = 0; b < low; ++b)
          set_bit(bytes, 8 * (g + 1) + (second ? 4 : 0) + uint64_t(b), (s[i] >> b) & 1);
      }
      return;
    }
    case P::kCsi2: {
      const int low = d - 8, g = csi_group(f);
      // Depth 10, sample 6: group 1 starts at byte 5 and k is 2, so the high byte goes to byte 7
      // and the two low bits to bits 4 and 5 of byte 9.
      for (uint64_t i = 0; i < n; ++i) {
        const std::size_t base = at + i / uint64_t(g) * uint64_t(g + 1);
        const uint64_t k = i % uint64_t(g);
        bytes[base + k] = uint8_t(s[i] >> low);
        for (int b = 0; b < low; ++b)
          set_bit(bytes, 8 * (base + uint64_t(g)) + k * uint64_t(low) + uint64_t(b),
                  (s[i] >> b) & 1);
      }
      return;
    }
  }
}

// Must number bits exactly as set_bit does, or packing and unpacking stop matching.
bool get_bit(const uint8_t* bytes, uint64_t k) { return (bytes[k / 8] >> (k % 8)) & 1; }

// Sample i of a run that starts at `run`: the bit positions of its bits, low
// bit first, as the packing places them.
uint16_t read_sample(const ModelFormat& f, const uint8_t* run, uint64_t i) {
  const int d = f.depth;
  uint32_t v = 0;
  switch (f.packing) {
    case P::kByte: return run[i];
    case P::kWord:
      for (int b = 0; b < d; ++b) v |= uint32_t(get_bit(run, 16 * i + uint64_t(b))) << b;
      return uint16_t(v);
    case P::kLsbFirst:
      for (int b = 0; b < d; ++b) v |= uint32_t(get_bit(run, i * uint64_t(d) + uint64_t(b))) << b;
      return uint16_t(v);
    case P::kGigE: {
      const int low = d - 8;
      const uint64_t g = i / 2 * 3;
      const bool second = i % 2 == 1;
      // The high byte is shifted up to leave room for the low bits: at depth 12, 0xAB becomes
      // 0xAB0, and low bits 0xC complete 0xABC.
      v = uint32_t(run[g + (second ? 2 : 0)]) << low;
      for (int b = 0; b < low; ++b)
        v |= uint32_t(get_bit(run, 8 * (g + 1) + (second ? 4 : 0) + uint64_t(b))) << b;
      return uint16_t(v);
    }
    case P::kCsi2: {
      const int low = d - 8, g = csi_group(f);
      const uint64_t base = i / uint64_t(g) * uint64_t(g + 1), k = i % uint64_t(g);
      v = uint32_t(run[base + k]) << low;
      for (int b = 0; b < low; ++b)
        v |= uint32_t(get_bit(run, 8 * (base + uint64_t(g)) + k * uint64_t(low) + uint64_t(b)))
             << b;
      return uint16_t(v);
    }
  }
  // Reached only by a packing value outside the enum, since each case above returns.
  std::abort();
}

}  // namespace

// The table is built on the first call and lives until the program ends, so references into it
// stay valid. Filter order differs between the blocks of rows, and the CSI-2 codes for GR and GB
// differ only in the case of the g, so check both when adding a row.
const std::vector<ModelFormat>& model_formats() {
  static const std::vector<ModelFormat> formats = {
      {0x01080001, "Mono8", P::kByte, 8, kMonoPattern},
      {0x01100003, "Mono10", P::kWord, 10, kMonoPattern},
      {0x01100005, "Mono12", P::kWord, 12, kMonoPattern},
      {0x01100025, "Mono14", P::kWord, 14, kMonoPattern},
      {0x01100007, "Mono16", P::kWord, 16, kMonoPattern},
      {0x01080008, "BayerGR8", P::kByte, 8, kGR},
      {0x01080009, "BayerRG8", P::kByte, 8, kRG},
      {0x0108000A, "BayerGB8", P::kByte, 8, kGB},
      {0x0108000B, "BayerBG8", P::kByte, 8, kBG},
      {0x0110000C, "BayerGR10", P::kWord, 10, kGR},
      {0x0110000D, "BayerRG10", P::kWord, 10, kRG},
      {0x0110000E, "BayerGB10", P::kWord, 10, kGB},
      {0x0110000F, "BayerBG10", P::kWord, 10, kBG},
      {0x01100010, "BayerGR12", P::kWord, 12, kGR},
      {0x01100011, "BayerRG12", P::kWord, 12, kRG},
      {0x01100012, "BayerGB12", P::kWord, 12, kGB},
      {0x01100013, "BayerBG12", P::kWord, 12, kBG},
      {0x0110002E, "BayerGR16", P::kWord, 16, kGR},
      {0x0110002F, "BayerRG16", P::kWord, 16, kRG},
      {0x01100030, "BayerGB16", P::kWord, 16, kGB},
      {0x01100031, "BayerBG16", P::kWord, 16, kBG},
      {0x010A0046, "Mono10p", P::kLsbFirst, 10, kMonoPattern},
      {0x010C0047, "Mono12p", P::kLsbFirst, 12, kMonoPattern},
      {0x010A0052, "BayerBG10p", P::kLsbFirst, 10, kBG},
      {0x010A0054, "BayerGB10p", P::kLsbFirst, 10, kGB},
      {0x010A0056, "BayerGR10p", P::kLsbFirst, 10, kGR},
      {0x010A0058, "BayerRG10p", P::kLsbFirst, 10, kRG},
      {0x010C0053, "BayerBG12p", P::kLsbFirst, 12, kBG},
      {0x010C0055, "BayerGB12p", P::kLsbFirst, 12, kGB},
      {0x010C0057, "BayerGR12p", P::kLsbFirst, 12, kGR},
      {0x010C0059, "BayerRG12p", P::kLsbFirst, 12, kRG},
      {0x010C0004, "Mono10Packed", P::kGigE, 10, kMonoPattern},
      {0x010C0006, "Mono12Packed", P::kGigE, 12, kMonoPattern},
      {0x010C0026, "BayerGR10Packed", P::kGigE, 10, kGR},
      {0x010C0027, "BayerRG10Packed", P::kGigE, 10, kRG},
      {0x010C0028, "BayerGB10Packed", P::kGigE, 10, kGB},
      {0x010C0029, "BayerBG10Packed", P::kGigE, 10, kBG},
      {0x010C002A, "BayerGR12Packed", P::kGigE, 12, kGR},
      {0x010C002B, "BayerRG12Packed", P::kGigE, 12, kRG},
      {0x010C002C, "BayerGB12Packed", P::kGigE, 12, kGB},
      {0x010C002D, "BayerBG12Packed", P::kGigE, 12, kBG},
      {fourcc('Y', '1', '0', 'P'), "Y10P", P::kCsi2, 10, kMonoPattern},
      {fourcc('p', 'R', 'A', 'A'), "SRGGB10P", P::kCsi2, 10, kRG},
      {fourcc('p', 'g', 'A', 'A'), "SGRBG10P", P::kCsi2, 10, kGR},
      {fourcc('p', 'G', 'A', 'A'), "SGBRG10P", P::kCsi2, 10, kGB},
      {fourcc('p', 'B', 'A', 'A'), "SBGGR10P", P::kCsi2, 10, kBG},
      {fourcc('Y', '1', '2', 'P'), "Y12P", P::kCsi2, 12, kMonoPattern},
      {fourcc('p', 'R', 'C', 'C'), "SRGGB12P", P::kCsi2, 12, kRG},
      {fourcc('p', 'g', 'C', 'C'), "SGRBG12P", P::kCsi2, 12, kGR},
      {fourcc('p', 'G', 'C', 'C'), "SGBRG12P", P::kCsi2, 12, kGB},
      {fourcc('p', 'B', 'C', 'C'), "SBGGR12P", P::kCsi2, 12, kBG},
  };
  return formats;
}

std::size_t model_row_bytes(const ModelFormat& f, int32_t width) {
  return run_end_bytes(f, uint64_t(width));
}

// Width 0 passes. At depth 10 the width must be a multiple of 4, at depth 12 a multiple of 2.
bool model_width_ok(const ModelFormat& f, int32_t width) {
  return f.packing != P::kCsi2 || width % csi_group(f) == 0;
}

std::size_t model_frame_bytes(const ModelFormat& f, int32_t width, int32_t height, int64_t stride) {
  const uint64_t w = uint64_t(width), h = uint64_t(height);
  // Has to come before h - 1, which would wrap round for an unsigned zero height.
  if (!w || !h) return 0;
  // Rows are not rounded up when stride is 0: 3 x 2 samples of Mono10Packed take 9 bytes, though a
  // lone row of 3 takes 5. With a stride, the last row adds only its own bytes: Mono8 at 4 x 3
  // with stride 10 takes 2 x 10 + 4 = 24.
  return stride == 0 ? run_end_bytes(f, w * h)
                     : std::size_t(stride) * (h - 1) + model_row_bytes(f, width);
}

std::vector<uint16_t> model_unpack(const ModelFormat& f, const uint8_t* bytes, int32_t width,
                                   int32_t height, int64_t stride) {
  const uint64_t w = uint64_t(width), h = uint64_t(height);
  std::vector<uint16_t> s(w * h);
  // With stride 0 the sample index runs on over the whole frame; otherwise it restarts at 0 in
  // each row, and so does the bit position.
  for (uint64_t r = 0; r < h; ++r)
    for (uint64_t x = 0; x < w; ++x)
      s[r * w + x] = stride == 0 ? read_sample(f, bytes, r * w + x)
                                 : read_sample(f, bytes + r * uint64_t(stride), x);
  return s;
}

std::vector<uint8_t> model_pack(const ModelFormat& f, const std::vector<uint16_t>& samples,
                                int32_t width, int32_t height, int64_t stride, std::mt19937& rng) {
  const uint64_t w = uint64_t(width), h = uint64_t(height);
  std::vector<uint8_t> bytes(model_frame_bytes(f, width, height, stride));
  // Must run before packing, which overwrites just the sample bits. It draws once per byte of the
  // frame, so the generator's later output depends on the frame's size.
  for (uint8_t& b : bytes) b = uint8_t(rng());
  if (!w || !h) return bytes;
  if (stride == 0) {
    // One run; a GigE pair or a bit run goes on across the row's end.
    pack_run(f, samples.data(), w * h, bytes, 0);
    return bytes;
  }
  // A stride shorter than a row would make each row overwrite the end of the one before.
  for (uint64_t r = 0; r < h; ++r)
    pack_run(f, samples.data() + r * w, w, bytes, std::size_t(r) * std::size_t(stride));
  return bytes;
}

// Blue-first comes before green-blue here, the reverse of the pattern numbers and of
// model_balance_phase, so the two results can't be swapped. A mono pattern aborts; test bayer()
// first.
int model_colour_phase(int pattern) {
  // The colour call's phases: red at row 0 column 0; green, red; blue,
  // green; green, blue.
  switch (pattern) {
    case kRG: return 0;
    case kGR: return 1;
    case kBG: return 2;
    case kGB: return 3;
    default: break;
  }
  std::abort();
}

// Follows where red sits in the 2 x 2 cell: kGB has green, blue above red, green, so red is
// bottom-left and the phase is 2. Mono has no red corner and aborts.
int model_balance_phase(int pattern) {
  // The white balance's phases: red top-left, top-right, bottom-left,
  // bottom-right.
  switch (pattern) {
    case kRG: return 0;
    case kGR: return 1;
    case kGB: return 2;
    case kBG: return 3;
    default: break;
  }
  std::abort();
}

}  // namespace nolcnv_test
