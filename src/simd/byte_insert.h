// Table bytes joined in a general register by asm, for the SSE2 forms,
// which have no byte inserts. Each table byte is loaded straight into the
// low or the second byte of the result register and pushed up by shifts, so
// a byte costs its index load and its table load and little else, where
// compiled code joins each byte with a shift and an or.
//
// The constraints, shared by every helper here:
// - Q for the result: only rax-rdx have a second-byte name (%h).
// - R for the tables and for the index register: an instruction naming a
//   second byte cannot address through r8-r15.
// - A byte load merges into the register's old value, so the first one
//   must not: the asm zeroes the register first or takes its first byte with
//   movzbl. Otherwise each call would wait for the last merge of the call
//   before it, one chain through a row.
// - The asm reads the tables and the indices undeclared: their addresses
//   are operands, so they escape to it, and the "memory" clobber keeps the
//   compiler from moving stores across it. Where the
//   indices lie at constant offsets from one base, the asm reads them
//   through the base and a column, two registers: as memory operands of
//   their own they would need an address register each at -O0, more than
//   the legacy registers left.
#pragma once

#include <cstddef>
#include <cstdint>

namespace nolcnv::simd::sse2 {

// The table bytes of eight indices, the first in the lowest byte.
inline uint64_t gather8(const uint8_t* t, const uint16_t* s) {
  uint64_t r;
  uint64_t i;
  asm("xorl %k[r], %k[r]\n\t"
      "movzwl 14(%[s]), %k[i]\n\t"
      "movb (%[t],%[i]), %h[r]\n\t"
      "movzwl 12(%[s]), %k[i]\n\t"
      "movb (%[t],%[i]), %b[r]\n\t"
      "shlq $16, %[r]\n\t"
      "movzwl 10(%[s]), %k[i]\n\t"
      "movb (%[t],%[i]), %h[r]\n\t"
      "movzwl 8(%[s]), %k[i]\n\t"
      "movb (%[t],%[i]), %b[r]\n\t"
      "shlq $16, %[r]\n\t"
      "movzwl 6(%[s]), %k[i]\n\t"
      "movb (%[t],%[i]), %h[r]\n\t"
      "movzwl 4(%[s]), %k[i]\n\t"
      "movb (%[t],%[i]), %b[r]\n\t"
      "shlq $16, %[r]\n\t"
      "movzwl 2(%[s]), %k[i]\n\t"
      "movb (%[t],%[i]), %h[r]\n\t"
      "movzwl (%[s]), %k[i]\n\t"
      "movb (%[t],%[i]), %b[r]"
      : [r] "=&Q"(r), [i] "=&R"(i)
      : [s] "r"(s), [t] "R"(t)
      : "memory");
  return r;
}

// The tables of a 0x00RRGGBB word, and its three indices: 16-bit, at
// base + k + 2 * at for each channel's offset k.
struct WordTables {
  const uint8_t* blue;
  const uint8_t* green;
  const uint8_t* red;
};

// One 0x00RRGGBB word.
template <std::size_t kBlue, std::size_t kGreen, std::size_t kRed>
inline uint32_t word3(const WordTables& t, const void* base, std::size_t at) {
  uint64_t r, i;
  asm("movzwl %c[ir](%[base],%[at],2), %k[i]\n\t"
      "movzbl (%[red],%[i]), %k[r]\n\t"
      "shll $16, %k[r]\n\t"
      "movzwl %c[ig](%[base],%[at],2), %k[i]\n\t"
      "movb (%[g],%[i]), %h[r]\n\t"
      "movzwl %c[ib](%[base],%[at],2), %k[i]\n\t"
      "movb (%[b],%[i]), %b[r]"
      : [r] "=&Q"(r), [i] "=&R"(i)
      : [base] "r"(base), [at] "r"(at), [ib] "i"(kBlue), [ig] "i"(kGreen), [ir] "i"(kRed),
        [b] "R"(t.blue), [g] "R"(t.green), [red] "R"(t.red)
      : "memory");
  return static_cast<uint32_t>(r);
}

// Two such words as the 8 bytes b g r 0 b g r 0, the first word (offsets
// k0) low; the movzbl of the second red clears the bytes above it and the
// shifts clear the zero bytes. (Building 24-bit pixels eight
// bytes at a time this way, eight byte merges a word, ran slower than a
// word per pixel.)
template <std::size_t kBlue0, std::size_t kGreen0, std::size_t kRed0, std::size_t kBlue1,
          std::size_t kGreen1, std::size_t kRed1>
inline uint64_t word3_pair(const WordTables& t, const void* base, std::size_t at) {
  uint64_t r, i;
  asm("movzwl %c[r1](%[base],%[at],2), %k[i]\n\t"
      "movzbl (%[red],%[i]), %k[r]\n\t"
      "shlq $16, %[r]\n\t"
      "movzwl %c[g1](%[base],%[at],2), %k[i]\n\t"
      "movb (%[g],%[i]), %h[r]\n\t"
      "movzwl %c[b1](%[base],%[at],2), %k[i]\n\t"
      "movb (%[b],%[i]), %b[r]\n\t"
      "shlq $16, %[r]\n\t"
      "movzwl %c[r0](%[base],%[at],2), %k[i]\n\t"
      "movb (%[red],%[i]), %b[r]\n\t"
      "shlq $16, %[r]\n\t"
      "movzwl %c[g0](%[base],%[at],2), %k[i]\n\t"
      "movb (%[g],%[i]), %h[r]\n\t"
      "movzwl %c[b0](%[base],%[at],2), %k[i]\n\t"
      "movb (%[b],%[i]), %b[r]"
      : [r] "=&Q"(r), [i] "=&R"(i)
      : [base] "r"(base), [at] "r"(at), [b0] "i"(kBlue0), [g0] "i"(kGreen0), [r0] "i"(kRed0),
        [b1] "i"(kBlue1), [g1] "i"(kGreen1), [r1] "i"(kRed1), [b] "R"(t.blue), [g] "R"(t.green),
        [red] "R"(t.red)
      : "memory");
  return r;
}

}  // namespace nolcnv::simd::sse2
