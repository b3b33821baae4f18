// The vector vocabulary (src/simd) against a plain model of each operation,
// in every set and width this CPU runs: each name must do what it says to
// the lanes it names (add_u16 wraps at 16 bits, add_u32 at 32, ...), and
// block-wise operations must stay within 16-byte blocks.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "core/isa.h"
#include "simd/avx2.h"
#include "simd/avx512.h"
#include "simd/avx512_vbmi.h"
#include "simd/byte_insert.h"
#include "simd/sse2.h"
#include "simd/target.h"

namespace {

// The widest vector in bytes. All operand and result buffers have this size, whatever width is
// under test.
constexpr int kMaxBytes = 64;
// Fills the result and the model's result before each operation. Since all 64 bytes are compared,
// an operation that writes beyond its own width or result shows up as a difference.
constexpr uint8_t kUntouched = 0x77;

// gather_u32's table: entry i is i * 0x01010101 ^ 0xDEAD.
struct GatherTable {
  // The multiplication binds before the xor, so entry 1 is 0x01010101 ^ 0xDEAD = 0x0101DFAC. Read
  // as bytes, the table is 1024 long, so a four-byte read from byte index 255 ends at byte 258 and
  // stays inside it.
  uint32_t t[256];
  constexpr GatherTable() : t{} {
    for (uint32_t i = 0; i < 256; ++i) t[i] = i * 0x01010101u ^ 0xDEADu;
  }
};
constexpr GatherTable kGather;
const uint32_t* const kGatherTable = kGather.t;
// gather_bytes_u32's: 256 bytes and the three after the last it reads.
const auto* const kGatherBytes = reinterpret_cast<const uint8_t*>(kGather.t);

}  // namespace

// The same simd_ops.inc is compiled once for each instruction set, between its own target markers.
// The separate namespaces keep the repeated definitions from colliding, and widths() picks the
// matching copy by namespace.
NOLCNV_TARGET_BEGIN(sse2)
namespace cases_sse2 {
#include "simd_ops.inc"
}
NOLCNV_TARGET_END()
NOLCNV_TARGET_BEGIN(avx2)
namespace cases_avx2 {
#include "simd_ops.inc"
}
NOLCNV_TARGET_END()
NOLCNV_TARGET_BEGIN(avx512)
namespace cases_avx512 {
#include "simd_ops.inc"
}
NOLCNV_TARGET_END()
NOLCNV_TARGET_BEGIN(avx512vbmi)
namespace cases_vbmi {
#include "simd_ops.inc"
}
NOLCNV_TARGET_END()
NOLCNV_TARGET_BEGIN(avx2)
namespace cases_avx2 {
// A wrapper inside the AVX2 section, so that a test outside it can reach this set's lane16.
// Callers must first make sure that the CPU has AVX2.
template <int k>
uint64_t lane(uint64_t w) {
  return nolcnv::simd::avx2::lane16<k>(w);
}
}  // namespace cases_avx2
NOLCNV_TARGET_END()

namespace {

using Apply = bool (*)(std::string_view, const uint8_t*, const uint8_t*, uint8_t*);

// One vector type with the function that runs a named operation on it. apply returns false when it
// does not run the name, which the main test takes as a reason to skip and not as a failure.
struct Width {
  const char* name;
  int bytes;
  Apply apply;
  bool runs;  // whether this CPU has the set
};

// Sets that the CPU lacks are listed too. Naming their functions is harmless, but calling them
// could execute an illegal instruction, so users of the list must look at runs first.
std::vector<Width> widths() {
  namespace s = nolcnv::simd;
  const nolcnv::Isa isa = nolcnv::cpu_isa();
  // The comparisons rely on the order of the Isa values: a CPU at kAvx512 also passes the test for
  // kAvx2. VBMI is asked for separately.
  const bool avx2 = isa >= nolcnv::Isa::kAvx2, avx512 = isa >= nolcnv::Isa::kAvx512;
  const bool vbmi = nolcnv::cpu_has_vbmi();
  return {
      {"sse2::V128", 16, cases_sse2::apply<s::sse2::V128>, true},
      {"avx2::V128", 16, cases_avx2::apply<s::avx2::V128>, avx2},
      {"avx2::V256", 32, cases_avx2::apply<s::avx2::V256>, avx2},
      {"avx512::V128", 16, cases_avx512::apply<s::avx512::V128>, avx512},
      {"avx512::V256", 32, cases_avx512::apply<s::avx512::V256>, avx512},
      {"avx512::V512", 64, cases_avx512::apply<s::avx512::V512>, avx512},
      {"avx512vbmi::V128", 16, cases_vbmi::apply<s::avx512vbmi::V128>, vbmi},
      {"avx512vbmi::V256", 32, cases_vbmi::apply<s::avx512vbmi::V256>, vbmi},
      {"avx512vbmi::V512", 64, cases_vbmi::apply<s::avx512vbmi::V512>, vbmi},
  };
}

// Reads lane i, zero-extended to 64 bits. The bytes land in the low end of v, which relies on the
// little-endian order of x86, and memcpy makes any alignment acceptable. size must not exceed 8.
uint64_t get(const uint8_t* p, int size, int i) {
  uint64_t v = 0;
  std::memcpy(&v, p + size * i, static_cast<std::size_t>(size));
  return v;
}
// Stores the low size bytes of v and drops the rest, so a value too large for the lane wraps.
void set(uint8_t* p, int size, int i, uint64_t v) {
  std::memcpy(p + size * i, &v, static_cast<std::size_t>(size));
}
// Moves the lane's top bit to bit 63 and shifts back arithmetically, which copies the sign down.
// For size 2 the shift is 48, and 0x8000 becomes -32768.
int64_t sext(uint64_t v, int size) {
  const int shift = 64 - 8 * size;
  return static_cast<int64_t>(v << shift) >> shift;
}

// Lane-wise model: f(a lane, b lane) on lanes of `size` bytes.
template <class F>
void lanes(int size, int bytes, const uint8_t* a, const uint8_t* b, uint8_t* out, F f) {
  for (int i = 0; i < bytes / size; ++i) set(out, size, i, f(get(a, size, i), get(b, size, i)));
}

// What each operation should give on `bytes`-byte vectors; false for a name
// it does not know.
bool model(std::string_view op, const uint8_t* a, const uint8_t* b, uint8_t* out, int bytes) {
  // Size 8 is a case of its own because shifting a 64-bit value by 64 is undefined. For size 2 the
  // result is 0xFFFF.
  const auto mask = [](int size) {
    return size == 8 ? ~uint64_t{0} : (uint64_t{1} << 8 * size) - 1;
  };
  // The operation runs on 64-bit values and is then cut to its lane, which gives the wrap the
  // vector instruction has: 0xFFFF + 1 = 0x10000 becomes 0 in a 16-bit lane.
  const auto lanewise = [&](int size, auto f) {
    lanes(size, bytes, a, b, out, [&](uint64_t x, uint64_t y) { return f(x, y) & mask(size); });
  };
  // A comparison result as vectors give it: all bits of the lane set for true, none for false.
  const auto ones = [&](int size, bool t) { return t ? mask(size) : 0; };
  // Because the mask comes last, intermediate carries are kept: avg_u16 of 0xFFFF and 1 is 0x10001
  // >> 1 = 0x8000, where a 16-bit sum would have lost the top bit.
  if (op == "add_u16")
    lanewise(2, [](uint64_t x, uint64_t y) { return x + y; });
  else if (op == "add_u32")
    lanewise(4, [](uint64_t x, uint64_t y) { return x + y; });
  else if (op == "add_u64")
    lanewise(8, [](uint64_t x, uint64_t y) { return x + y; });
  else if (op == "sub_u16")
    lanewise(2, [](uint64_t x, uint64_t y) { return x - y; });
  else if (op == "sub_u32")
    lanewise(4, [](uint64_t x, uint64_t y) { return x - y; });
  else if (op == "sub_sat_u16")
    lanewise(2, [](uint64_t x, uint64_t y) { return x > y ? x - y : 0; });
  else if (op == "avg_u16")
    lanewise(2, [](uint64_t x, uint64_t y) { return (x + y + 1) >> 1; });
  else if (op == "min_u16")
    lanewise(2, [](uint64_t x, uint64_t y) { return x < y ? x : y; });
  else if (op == "max_i16")
    lanewise(2, [](uint64_t x, uint64_t y) { return sext(x, 2) > sext(y, 2) ? x : y; });
  else if (op == "min_i32")
    lanewise(4, [](uint64_t x, uint64_t y) { return sext(x, 4) < sext(y, 4) ? x : y; });
  else if (op == "mullo_u32")
    lanewise(4, [](uint64_t x, uint64_t y) { return x * y; });
  else if (op == "andnot")
    lanewise(8, [](uint64_t x, uint64_t y) { return ~x & y; });
  else if (op == "xor_")
    lanewise(8, [](uint64_t x, uint64_t y) { return x ^ y; });
  else if (op == "shl_u16<3>")
    lanewise(2, [](uint64_t x, uint64_t) { return x << 3; });
  else if (op == "shr_u16<4>")
    lanewise(2, [](uint64_t x, uint64_t) { return x >> 4; });
  else if (op == "sar_i16<2>")
    lanewise(2, [](uint64_t x, uint64_t) { return static_cast<uint64_t>(sext(x, 2) >> 2); });
  else if (op == "shl_u32<16>")
    lanewise(4, [](uint64_t x, uint64_t) { return x << 16; });
  else if (op == "shr_u32<16>")
    lanewise(4, [](uint64_t x, uint64_t) { return x >> 16; });
  else if (op == "sar_i32<5>")
    lanewise(4, [](uint64_t x, uint64_t) { return static_cast<uint64_t>(sext(x, 4) >> 5); });
  else if (op == "shr_u64<8>")
    lanewise(8, [](uint64_t x, uint64_t) { return x >> 8; });
  else if (op == "shr_u16_by(3)")
    lanewise(2, [](uint64_t x, uint64_t) { return x >> 3; });
  else if (op == "eq_u16" || op == "eq_u32") {
    // The second operand is a with bit 16 (eq_u16) or bit 0 of every other
    // lane (eq_u32) or'ed in from b.
    const int size = op == "eq_u16" ? 2 : 4;
    for (int i = 0; i < bytes / size; ++i) {
      // The lanes compare equal when the extra bit is 0 or already set in x. For a 16-bit lane
      // with the bit 1, x = 3 gives 0xFFFF and x = 2 gives 0, so both outcomes can be reached,
      // which unrelated random operands would seldom do.
      const uint64_t x = get(a, size, i);
      const uint64_t bit =
          size == 2 ? (i % 2 == 1 ? get(b, 2, i) & 1 : 0) : (i % 2 == 0 ? get(b, 4, i) & 1 : 0);
      set(out, size, i, ones(size, (x | bit) == x));
    }
  } else if (op == "gt_i32")
    lanewise(4, [&](uint64_t x, uint64_t y) { return ones(4, sext(x, 4) > sext(y, 4)); });
  else if (op == "packs_i32" || op == "packus_i32") {
    // Both forms read their input as signed 32-bit. 70000 becomes 32767 in packs_i32 and 65535 in
    // packus_i32, and -1 stays 0xFFFF in the first but becomes 0 in the second.
    const bool u = op == "packus_i32";
    const auto sat = [u](uint64_t x) -> uint64_t {
      const int64_t v = sext(x, 4);
      const int64_t lo = u ? 0 : -32768, hi = u ? 65535 : 32767;
      return static_cast<uint64_t>(v < lo ? lo : v > hi ? hi : v) & 0xFFFF;
    };
    // Each 16-byte block gets four lanes of a and then four of b from the same block. On wider
    // vectors the result is therefore not all of a followed by all of b.
    for (int blk = 0; blk < bytes / 16; ++blk)
      for (int i = 0; i < 4; ++i) {
        set(out + 16 * blk, 2, i, sat(get(a + 16 * blk, 4, i)));
        set(out + 16 * blk, 2, i + 4, sat(get(b + 16 * blk, 4, i)));
      }
  } else if (op == "blend_u16<0xAA>" || op == "mask_blend_u16")
    for (int i = 0; i < bytes / 2; ++i) set(out, 2, i, get(i % 2 ? b : a, 2, i));
  else if (op == "mask_set1_u8")
    for (int i = 0; i < bytes; ++i) out[i] = (0x5A >> (i % 8)) & 1 ? b[0] : a[i];
  else if (op == "ternlog<kOr3>")
    lanewise(1, [](uint64_t x, uint64_t y) { return x | y | 4; });
  else if (op == "permute_u16" || op == "permute_u32" || op == "permute_u8") {
    // Indices count across the whole vector and not within a block, so n depends on the width:
    // permute_u16 has 16 lanes to choose from on 32 bytes. The modulo keeps the low index bits, as
    // n is a power of two.
    const int size = op == "permute_u16" ? 2 : op == "permute_u32" ? 4 : 1;
    const int n = bytes / size;
    for (int i = 0; i < n; ++i)
      set(out, size, i, get(a, size, static_cast<int>(get(b, size, i) % n)));
  } else if (op == "permute2_u8")
    for (int i = 0; i < bytes; ++i)
      out[i] = static_cast<uint8_t>(a[b[i] & 63] ^ (b[i] & 64 ? 0x55 : 0));
  else if (op == "gather_u32")
    for (int i = 0; i < bytes / 4; ++i) set(out, 4, i, kGatherTable[get(b, 4, i) & 0xFF]);
  else if (op == "gather_bytes_u32")
    for (int i = 0; i < bytes / 4; ++i)
      set(out, 4, i, get(kGatherBytes + (get(b, 4, i) & 0xFF), 4, 0));
  else if (op == "widen_u16_to_u32")
    for (int i = 0; i < bytes / 4; ++i) set(out, 4, i, get(a, 2, i));
  else if (op == "narrow_u32_to_u8" || op == "block<2>") {
    // 64-byte vectors only: a's 16 bytes, b's 16 (or a's block 2 twice),
    // then b's lower half.
    for (int i = 0; i < 16; ++i) {
      // Narrowing keeps the low byte of each 32-bit lane, hence the step of 4. The fixed offsets
      // up to byte 63 are why this branch needs 64-byte vectors.
      out[i] = op == "block<2>" ? a[32 + i] : a[4 * i];
      out[16 + i] = op == "block<2>" ? a[32 + i] : b[4 * i];
    }
    std::memcpy(out + 32, b, 32);
    if (op == "block<2>") std::memcpy(out + 32, a, 32);
  } else if (op == "insert_u8<5>" || op == "insert_u16<3>" || op == "insert_u32<2>") {
    // Starting from a copy of a checks that the insertion leaves the other lanes alone.
    std::memcpy(out, a, static_cast<std::size_t>(bytes));
    if (op == "insert_u8<5>")
      set(out, 1, 5, 0xAB);
    else if (op == "insert_u16<3>")
      set(out, 2, 3, 0xABCD);
    else
      set(out, 4, 2, 0x12345678);
  } else if (op == "from_u32") {
    // The lanes above the first have to become zero, not keep the kUntouched fill.
    std::memset(out, 0, static_cast<std::size_t>(bytes));
    set(out, 4, 0, 0x89ABCDEF);
  } else if (op == "upper_lower" || op == "combine" || op == "broadcast_half") {
    const std::size_t half = static_cast<std::size_t>(bytes) / 2;
    // a's upper half, then b's lower one (a's upper again for broadcast).
    std::memcpy(out, a + half, half);
    std::memcpy(out + half, op == "broadcast_half" ? a + half : b, half);
  } else if (op == "load_u8x16_each")
    for (int i = 0; i < bytes; ++i) out[i] = b[i % 16];
  else if (op == "store_stream")
    std::memcpy(out, a, static_cast<std::size_t>(bytes));
  else if (op == "store_masked_u8")
    for (int i = 0; i < bytes; i += 2) out[i] = a[i];
  else if (op == "test_zero") {
    bool zero = true;
    for (int i = 0; i < bytes; ++i) zero = zero && (a[i] & b[i]) == 0;
    // The result is two bytes, a fixed 1 and then whether a & b is zero throughout. The rest keeps
    // the fill on both sides of the comparison.
    out[0] = 1;
    out[1] = zero ? 1 : 0;
  } else if (op == "movemask_u8") {
    // Bit i is the top bit of byte i. The 32-bit result has room for vectors of up to 32 bytes.
    uint32_t m = 0;
    for (int i = 0; i < bytes; ++i) m |= static_cast<uint32_t>(a[i] >> 7) << i;
    set(out, 4, 0, m);
  } else if (op == "zext_half") {
    // a's upper half, then zeros.
    std::memset(out, 0, static_cast<std::size_t>(bytes));
    std::memcpy(out, a + bytes / 2, static_cast<std::size_t>(bytes) / 2);
  } else if (op == "align_u32<3>") {
    // Across the whole vector: a's lanes, then b's.
    const int n = bytes / 4;
    // On 16 bytes n is 4 and the result is a3, b0, b1, b2. Unlike align_bytes below, lanes cross
    // the 16-byte block borders.
    for (int i = 0; i < n; ++i) set(out, 4, i, i + 3 < n ? get(a, 4, i + 3) : get(b, 4, i + 3 - n));
  } else {
    // Operations within each 16-byte block.
    for (int blk = 0; blk < bytes / 16; ++blk) {
      const uint8_t* x = a + 16 * blk;
      const uint8_t* y = b + 16 * blk;
      uint8_t* o = out + 16 * blk;
      for (int i = 0; i < 16; ++i) {
        // align_bytes<6> gives bytes 6 to 15 of x and then 0 to 5 of y. shuffle_u8 gives 0 where
        // the index has its top bit set and otherwise uses the low four bits. The two unpack names
        // pass through to the code after the loop; an unknown name returns false at the first
        // byte.
        if (op == "shr_bytes<2>")
          o[i] = i + 2 < 16 ? x[i + 2] : 0;
        else if (op == "shl_bytes<4>")
          o[i] = i >= 4 ? x[i - 4] : 0;
        else if (op == "align_bytes<6>")
          o[i] = i + 6 < 16 ? x[i + 6] : y[i + 6 - 16];
        else if (op == "shuffle_u8")
          o[i] = (y[i] & 0x80) ? 0 : x[y[i] & 0x0F];
        else if (op != "unpacklo_u16" && op != "unpackhi_u32")
          return false;
      }
      // Lanes of the low (or high) half of each, a's first.
      if (op == "unpacklo_u16" || op == "unpackhi_u32") {
        // unpacklo_u16 has half = 4 and first = 0, giving a0 b0 a1 b1 up to b3. unpackhi_u32 has
        // half = 2 and first = 2, giving a2 b2 a3 b3.
        const int size = op == "unpacklo_u16" ? 2 : 4;
        const int half = 16 / size / 2, first = op == "unpacklo_u16" ? 0 : half;
        for (int k = 0; k < half; ++k) {
          set(o, size, 2 * k, get(x, size, first + k));
          set(o, size, 2 * k + 1, get(y, size, first + k));
        }
      }
    }
  }
  return true;
}

// These strings are what both apply and model dispatch on. A name that apply refuses is skipped
// quietly, while one that apply runs and model does not know fails the test, so a new operation
// needs an entry in both as well as here.
constexpr const char* kOps[] = {
    "add_u16", "add_u32", "add_u64", "sub_u16", "sub_u32", "sub_sat_u16", "avg_u16", "min_u16",
    "max_i16", "min_i32", "mullo_u32", "andnot", "xor_", "shl_u16<3>", "shr_u16<4>", "sar_i16<2>",
    "shl_u32<16>", "shr_u32<16>", "sar_i32<5>", "shr_u64<8>", "shr_u16_by(3)", "shr_bytes<2>",
    "shl_bytes<4>", "align_bytes<6>", "eq_u16", "eq_u32", "gt_i32", "unpacklo_u16", "unpackhi_u32",
    "packs_i32", "packus_i32", "shuffle_u8", "blend_u16<0xAA>", "mask_blend_u16", "mask_set1_u8",
    "ternlog<kOr3>", "permute_u16", "permute_u32", "permute_u8", "permute2_u8", "gather_u32",
    "gather_bytes_u32", "widen_u16_to_u32", "narrow_u32_to_u8", "block<2>", "insert_u8<5>",
    "insert_u16<3>", "insert_u32<2>", "from_u32", "upper_lower", "combine", "broadcast_half",
    "load_u8x16_each", "store_stream", "store_masked_u8", "test_zero", "movemask_u8",
    // Added for the Bayer kernels.
    "align_u32<3>", "zext_half"};

// Inputs with carries at every lane width: a's first lanes all ones, b's 1.
struct Inputs {
  alignas(kMaxBytes) uint8_t a[kMaxBytes], b[kMaxBytes];
  Inputs() {
    // A fixed seed gives the same bytes on each run. The bytes are taken from bit 16 upwards
    // because the low bits of such a generator repeat after short periods.
    uint32_t x = 12345;
    for (int i = 0; i < kMaxBytes; ++i) {
      x = x * 1103515245u + 12345u;
      a[i] = static_cast<uint8_t>(x >> 16);
      x = x * 1103515245u + 12345u;
      b[i] = static_cast<uint8_t>(x >> 16);
    }
    std::memset(a, 0xFF, 8);
    // The bytes 1, 0, 1, 0 read as 16-bit lanes of 1 and as 32-bit lanes of 0x00010001. Added to
    // the all-ones bytes of a, they carry out of each of these lanes.
    for (int i = 0; i < 8; ++i) b[i] = i % 2 == 0 ? 1 : 0;
  }
};

TEST(Simd, EveryOperationOfEverySetMatchesItsModel) {
  const Inputs in;
  for (const Width& w : widths()) {
    if (!w.runs) {
      std::printf("[ SKIPPED  ] %s: this CPU lacks the set\n", w.name);
      continue;
    }
    int ran = 0;
    for (const char* op : kOps) {
      alignas(kMaxBytes) uint8_t got[kMaxBytes], want[kMaxBytes];
      std::memset(got, kUntouched, sizeof got);
      std::memset(want, kUntouched, sizeof want);
      if (!w.apply(op, in.a, in.b, got)) continue;
      ++ran;
      ASSERT_TRUE(model(op, in.a, in.b, want, w.bytes)) << op;
      EXPECT_EQ(0, std::memcmp(got, want, sizeof got)) << w.name << " " << op;
    }
    // Guards against a width that passes because apply refused all the names.
    EXPECT_GT(ran, 0) << w.name;
  }
}

// A name means one operation in every set: the typed adds differ exactly
// where a 16-bit lane carries.
TEST(Simd, TypedAddsDifferWhereALaneCarries) {
  const Inputs in;
  for (const Width& w : widths()) {
    if (!w.runs) continue;
    alignas(kMaxBytes) uint8_t u16[kMaxBytes] = {}, u32[kMaxBytes] = {};
    ASSERT_TRUE(w.apply("add_u16", in.a, in.b, u16));
    ASSERT_TRUE(w.apply("add_u32", in.a, in.b, u32));
    // 0xFFFFFFFF + 0x00010001 by lanes of 16 and of 32 bits.
    EXPECT_EQ(get(u16, 4, 0), 0u) << w.name;
    // The full sum is 0x100010000, and the 32-bit lane keeps 0x00010000: the carry out of the
    // lower word reaches the upper one. In 16-bit lanes both words are 0xFFFF + 1 and wrap to 0.
    EXPECT_EQ(get(u32, 4, 0), 0x10000u) << w.name;
  }
}

TEST(Simd, Lane16TakesEachWordOfALoad) {
  // Lane 0 is the lowest word, so the digits give lane number plus one.
  const uint64_t w = 0x4444333322221111u;
  EXPECT_EQ(nolcnv::simd::lane16<0>(w), 0x1111u);
  EXPECT_EQ(nolcnv::simd::lane16<1>(w), 0x2222u);
  EXPECT_EQ(nolcnv::simd::lane16<2>(w), 0x3333u);
  EXPECT_EQ(nolcnv::simd::lane16<3>(w), 0x4444u);
  // The skip comes after the checks that need no AVX2, so those have run on any CPU.
  if (nolcnv::cpu_isa() < nolcnv::Isa::kAvx2) GTEST_SKIP() << "this CPU lacks AVX2";
  EXPECT_EQ(cases_avx2::lane<1>(w), 0x2222u);
  EXPECT_EQ(cases_avx2::lane<2>(w), 0x3333u);
  EXPECT_EQ(cases_avx2::lane<3>(w), 0x4444u);
}

TEST(Simd, ByteInsertGathersEightTableBytesLowestFirst) {
  uint8_t table[4096];
  // i * 7 alone repeats every 256 entries once cut to a byte, so a lookup that lost the high index
  // bits would go unnoticed. With i >> 8 added, entry 256 is 1 while entry 0 is 0.
  for (int i = 0; i < 4096; ++i) table[i] = static_cast<uint8_t>(i * 7 + (i >> 8));
  // Includes both ends of the table, 0 and 4095, and indices in no order.
  const uint16_t s[8] = {0, 4095, 17, 256, 1000, 3, 2048, 77};
  uint64_t want = 0;
  // Going from 7 down to 0 shifts the earlier bytes up, so the byte for s[0] ends lowest and the
  // one for s[7] highest.
  for (int i = 7; i >= 0; --i) want = want << 8 | table[s[i]];
  EXPECT_EQ(nolcnv::simd::sse2::gather8(table, s), want);
}

}  // namespace
