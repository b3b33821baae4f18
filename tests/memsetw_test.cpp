// The 16-bit block fill behind 16-bit tables.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "nolcnv.h"
#include "kernel_harness/guarded_buffer.h"

namespace {

using nolcnv_test::GuardedBuffer;

TEST(Memsetw, CountZeroWritesNothing) {
  // An empty guarded buffer starts on the protected page: any write faults.
  GuardedBuffer nothing(0);
  memsetw(nothing.data(), 0x1234, 0);

  std::vector<uint8_t> bytes(8, 0xAA);
  memsetw(bytes.data() + 2, 0x1234, 0);
  EXPECT_EQ(bytes, std::vector<uint8_t>(8, 0xAA));
}

TEST(Memsetw, WritesLowSixteenBitsLittleEndian) {
  struct Case {
    int value;
    uint8_t low, high;
  };
  // Only bits 0 to 15 of the value count: 0x12345678 leaves 0x5678, stored as 78 56; 0x10000
  // leaves zero; -32768 is 0x8000, stored as 00 80.
  const Case cases[] = {{0x12345678, 0x78, 0x56}, {-1, 0xFF, 0xFF},     {0x10000, 0, 0},
                        {0xFFFF, 0xFF, 0xFF},     {-32768, 0x00, 0x80}, {7, 7, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    std::vector<uint8_t> bytes(12, 0xAA);
    memsetw(bytes.data() + 2, c.value, 4);
    const std::vector<uint8_t> expected = {0xAA,  0xAA,   c.low, c.high, c.low, c.high,
                                           c.low, c.high, c.low, c.high, 0xAA,  0xAA};
    EXPECT_EQ(bytes, expected);
  }
}

TEST(Memsetw, UnalignedDestination) {
  constexpr uint32_t kWords = 1001;
  std::vector<uint8_t> bytes(2 * kWords + 4, 0xAA);
  uint8_t* dest = bytes.data() + 1;
  // Makes dest odd whatever the vector's own alignment: it ends up 1 or 2 bytes in, so of the 4
  // spare bytes at least 2 remain after the last word.
  if (reinterpret_cast<uintptr_t>(dest) % 2 == 0) ++dest;
  memsetw(dest, 0xBEEF, kWords);
  for (uint8_t* p = bytes.data(); p < dest; ++p) EXPECT_EQ(*p, 0xAA);
  for (uint32_t i = 0; i < kWords; ++i) {
    uint16_t w;
    // A direct uint16_t read at an odd address would be misaligned, hence the copy.
    std::memcpy(&w, dest + 2 * i, 2);
    ASSERT_EQ(w, 0xBEEF) << i;
  }
  for (uint8_t* p = dest + 2 * kWords; p < bytes.data() + bytes.size(); ++p) EXPECT_EQ(*p, 0xAA);
}

TEST(Memsetw, StopsAtTheLastWord) {
  constexpr uint32_t kWords = 4096;
  GuardedBuffer buffer(2 * kWords);
  memsetw(buffer.data(), 0x0A0B, kWords);
  // The high byte of the last word sits at offset 8191, so finding 0x0A there shows that the final
  // word was written in full.
  EXPECT_EQ(buffer.data()[2 * kWords - 1], 0x0A);
}

TEST(Memsetw, GuardBeforeIsNotTouched) {
  GuardedBuffer buffer(64, GuardedBuffer::Edge::Before);
  memsetw(buffer.data(), 0x0102, 32);
  // 0x0102 puts its low byte 0x02 at even offsets and 0x01 at odd ones.
  for (int i = 0; i < 64; ++i) ASSERT_EQ(buffer.data()[i], i % 2 ? 0x01 : 0x02) << i;
}

}  // namespace
