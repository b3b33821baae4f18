// Every grey and pseudo-colour worker with its output and its frame against
// a PROT_NONE page on either side: a byte written past the image or before
// it, or a word read outside the frame, faults.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "nolcnv.h"
#include "kernel_harness/guarded_buffer.h"
#include "support/render_cases.h"

namespace {

using namespace nolcnv_test;
using Edge = GuardedBuffer::Edge;
using Bytes = std::vector<uint8_t>;

// Runs the grey and pseudo-colour workers on buffers that touch a protected page, so a stray
// access stops the test at once. run_guarded takes one worker through the sizes and the four edge
// combinations, and compares the guarded image with one made in ordinary memory. The last test
// gives workers and entry points empty and negative sizes with zero-byte buffers.
struct Size {
  int32_t width, height;
};
// Every padding amount for 8 and 24 bits, single rows and columns.
const Size kSizes[] = {{1, 1}, {2, 2}, {3, 1}, {1, 3}, {4, 3}, {5, 3}, {6, 2}, {7, 4}, {33, 5}};

// The generator is passed by reference, so successive workers get different frames while the fixed
// seed keeps a run repeatable.
template <typename Record>
void run_guarded(const WorkerCase<Record>& c, const Record* rec, std::size_t entries,
                 std::mt19937& rng) {
  for (const Size& s : kSizes)
    for (Edge out_edge : {Edge::After, Edge::Before})
      for (Edge frame_edge : {Edge::After, Edge::Before}) {
        SCOPED_TRACE(::testing::Message()
                     << c.name << " " << s.width << "x" << s.height
                     << (out_edge == Edge::After ? " out-after" : " out-before")
                     << (frame_edge == Edge::After ? " frame-after" : " frame-before"));
        const std::vector<uint16_t> words = random_frame(rng, s.width, s.height, entries);
        // The buffer has exactly the size of the frame, without slack, so the first byte past the
        // chosen edge lies on the guard page.
        GuardedBuffer frame(words.size() * sizeof(uint16_t), frame_edge);
        std::memcpy(frame.data(), words.data(), frame.size());
        const std::size_t n = c.depth.image(s.width, s.height);
        GuardedBuffer out(n, out_edge);
        // The two images start with different fills, 0xEE and 0x11. A byte that the worker leaves
        // unwritten therefore differs in the comparison.
        std::memset(out.data(), 0xEE, n);
        Bytes plain(n, 0x11);
        c.run(s.width, s.height, frame.as<uint16_t>(), out.data(), rec);
        c.run(s.width, s.height, words.data(), plain.data(), rec);
        EXPECT_EQ(Bytes(out.data(), out.data() + n), plain);
      }
}

TEST(RenderGuard, GreyWorkersStayInsideTheirBuffers) {
  std::mt19937 rng(1);
  GreyRecord rec;
  // Random entries make a sample looked up at the wrong index likely to change the image.
  fill_random(rng, rec->table, rec.entries());
  for (const WorkerCase<cnv_bwlut>& c : grey_workers())
    run_guarded(c, rec.get(), rec.entries(), rng);
}

TEST(RenderGuard, PseudoWorkersStayInsideTheirBuffers) {
  std::mt19937 rng(2);
  PseudoRecord rec;
  fill_random(rng, rec->lut.table, rec.entries());
  for (const WorkerCase<cnv_pseudolut>& c : pseudo_workers())
    run_guarded(c, rec.get(), rec.entries(), rng);
}

// Empty and negative sizes: with zero-byte buffers that sit on the guard
// page, any access at all faults.
const Size kEmpty[] = {{0, 0},   {0, 3},         {5, 0},         {5, -1},        {-1, 3},
                       {-5, -5}, {INT32_MIN, 2}, {2, INT32_MIN}, {-3, INT32_MAX}};

TEST(RenderGuard, EmptyAndNegativeSizesTouchNothing) {
  GreyRecord grey;
  PseudoRecord pseudo;
  for (Edge edge : {Edge::After, Edge::Before}) {
    // No size is valid for these buffers, so a worker has to return before its first load or
    // store.
    GuardedBuffer frame(0, edge), out(0, edge);
    // Width and height must be tested separately: -5 by -5 has the positive product 25, and 2 by
    // INT32_MIN overflows 32 bits.
    for (const Size& s : kEmpty) {
      SCOPED_TRACE(::testing::Message() << s.width << "x" << s.height);
      for (const EntryCase<cnv_bwlut>& e : grey_entries())
        EXPECT_EQ(e.run(e.mode, s.width, s.height, frame.as<uint16_t>(), out.data(), grey.get()),
                  CNV_OK)
            << e.name << " mode " << e.mode;
      for (const EntryCase<cnv_pseudolut>& e : pseudo_entries())
        EXPECT_EQ(e.run(e.mode, s.width, s.height, frame.as<uint16_t>(), out.data(), pseudo.get()),
                  CNV_OK)
            << e.name << " mode " << e.mode;
      for (const WorkerCase<cnv_bwlut>& c : grey_workers())
        c.run(s.width, s.height, frame.as<uint16_t>(), out.data(), grey.get());
      for (const WorkerCase<cnv_pseudolut>& c : pseudo_workers())
        c.run(s.width, s.height, frame.as<uint16_t>(), out.data(), pseudo.get());
    }
  }
}

}  // namespace
