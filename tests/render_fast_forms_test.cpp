// Every fast form of the grey and pseudo-colour workers and entry points
// against the plain form, byte for byte, on random frames and tables, with
// the output and the frame against guard pages.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "nolcnv.h"
#include "support/guarded_buffer.h"
#include "support/isa_forms.h"
#include "support/render_cases.h"
#include "support/large_calls.h"

namespace {

using namespace nolcnv_test;
using Edge = GuardedBuffer::Edge;
using Bytes = std::vector<uint8_t>;
using nolcnv::Isa;

constexpr uint8_t kSentinel = 0xEE;

struct Size {
  int32_t width, height;
};

// Widths 1 to 70 cover every remainder after the fast blocks, with and
// without whole blocks; heights 1 to 3 put odd and even row counts under
// the flip. A few wide rows run long bodies.
std::vector<Size> sizes() {
  std::vector<Size> out;
  for (int32_t w = 1; w <= 70; ++w)
    for (int32_t h = 1; h <= 3; ++h) out.push_back({w, h});
  for (int32_t w : {255, 256, 257, 2047, 2048, 4095}) out.push_back({w, 2});
  return out;
}

// Leading bytes before the output, so wide stores start at every alignment.
constexpr std::size_t kOffsets[] = {0, 1, 3};

// Runs one call in a guarded buffer that ends at (or starts near) a guard
// page; the bytes before the output must keep their sentinel.
template <typename Call>
Bytes run_guarded(Call call, std::size_t image, std::size_t offset, Edge edge,
                  const std::vector<uint16_t>& words, Edge frame_edge) {
  GuardedBuffer frame(words.size() * sizeof(uint16_t), frame_edge);
  if (!words.empty()) std::memcpy(frame.data(), words.data(), frame.size());
  GuardedBuffer out(image + offset, edge);
  std::memset(out.data(), kSentinel, out.size());
  call(frame.as<uint16_t>(), out.data() + offset);
  for (std::size_t i = 0; i < offset; ++i) EXPECT_EQ(out.data()[i], kSentinel) << "byte " << i;
  return Bytes(out.data() + offset, out.data() + offset + image);
}

template <typename Record, typename Case, typename Run>
void compare_forms(const std::vector<Case>& cases, const Record* rec, std::size_t entries,
                   std::mt19937& rng, Run run) {
  const std::vector<Isa> isas = supported_isas();
  std::size_t turn = 0;
  for (const Size& s : sizes()) {
    const std::vector<uint16_t> words = random_frame(rng, s.width, s.height, entries);
    for (const Case& c : cases) {
      const std::size_t image = c.depth.image(s.width, s.height);
      Bytes plain(image, kSentinel);
      {
        IsaCap cap(Isa::kScalar);
        run(c, s, words.data(), plain.data(), rec);
      }
      for (Isa isa : isas) {
        if (isa == Isa::kScalar) continue;
        // Edges and offsets rotate over the cases so every combination
        // meets every size class without multiplying the run time.
        ++turn;
        const Edge edge = turn % 2 ? Edge::After : Edge::Before;
        const Edge frame_edge = turn / 2 % 2 ? Edge::After : Edge::Before;
        const std::size_t offset = kOffsets[turn % 3];
        SCOPED_TRACE(::testing::Message()
                     << c.name << " mode " << c.mode_or_orientation() << " " << s.width << "x"
                     << s.height << " " << isa_name(isa) << " offset " << offset
                     << (edge == Edge::After ? " out-after" : " out-before")
                     << (frame_edge == Edge::After ? " frame-after" : " frame-before"));
        IsaCap cap(isa);
        const Bytes fast = run_guarded(
            [&](const uint16_t* f, uint8_t* o) { run(c, s, f, o, rec); }, image, offset, edge,
            words, frame_edge);
        ASSERT_EQ(fast, plain);
      }
    }
  }
}

// The cases with a uniform name for the trace.
template <typename Record>
struct Worker : WorkerCase<Record> {
  int32_t mode_or_orientation() const { return this->orientation; }
};
template <typename Record>
struct Entry : EntryCase<Record> {
  int32_t mode_or_orientation() const { return this->mode; }
};

template <typename Record>
std::vector<Worker<Record>> as_workers(const std::vector<WorkerCase<Record>>& in) {
  std::vector<Worker<Record>> out;
  for (const auto& c : in) out.push_back({c});
  return out;
}
template <typename Record>
std::vector<Entry<Record>> as_entries(const std::vector<EntryCase<Record>>& in) {
  std::vector<Entry<Record>> out;
  for (const auto& c : in) out.push_back({c});
  return out;
}

template <typename Record>
void run_worker(const Worker<Record>& c, const Size& s, const uint16_t* f, uint8_t* o,
                const Record* r) {
  c.run(s.width, s.height, f, o, r);
}
template <typename Record>
void run_entry(const Entry<Record>& c, const Size& s, const uint16_t* f, uint8_t* o,
               const Record* r) {
  ASSERT_EQ(c.run(c.mode, s.width, s.height, f, o, r), CNV_OK);
}

void randomise(std::mt19937& rng, GreyRecord& rec) { fill_random(rng, rec->table, rec.entries()); }
void randomise(std::mt19937& rng, PseudoRecord& rec) {
  fill_random(rng, rec->lut.table, rec.entries());
  fill_random(rng, rec->red, CNV_PALETTE_ENTRIES);
  fill_random(rng, rec->green, CNV_PALETTE_ENTRIES);
  fill_random(rng, rec->blue, CNV_PALETTE_ENTRIES);
}

// The record's geometry, whether every call streams its image (which the
// row forms do only where a row's first byte is aligned: the rotating
// offsets and buffer edges give aligned and unaligned rows alike), and
// whether every pseudo-colour call builds its colour table (where its tone
// table is small enough: 8 and 12 bits narrow, 256 and 4096 entries; never
// for wide tables).
struct Setting {
  int32_t bits;
  int32_t flags;
  bool streaming;
  bool colour_table;
};

void PrintTo(const Setting& s, std::ostream* os) {
  *os << s.bits << " bits, flags " << s.flags << (s.streaming ? ", streaming" : "")
      << (s.colour_table ? ", colour table" : "");
}

class FastForms : public ::testing::TestWithParam<Setting> {
 protected:
  void SetUp() override {
    if (GetParam().streaming) streaming_.emplace();
    if (GetParam().colour_table) colour_table_.emplace();
  }
  static int32_t bits() { return GetParam().bits; }
  static int32_t flags() { return GetParam().flags; }

 private:
  std::optional<StreamEverything> streaming_;
  std::optional<ColourTableEverywhere> colour_table_;
};
class GreyFastForms : public FastForms {};
class PseudoFastForms : public FastForms {};

TEST_P(GreyFastForms, GreyWorkersMatchThePlainForm) {
  std::mt19937 rng(11);
  GreyRecord rec(bits(), flags());
  randomise(rng, rec);
  compare_forms(as_workers(grey_workers()), rec.get(), rec.entries(), rng,
                run_worker<cnv_bwlut>);
}

TEST_P(PseudoFastForms, PseudoWorkersMatchThePlainForm) {
  std::mt19937 rng(12);
  PseudoRecord rec(bits(), flags());
  randomise(rng, rec);
  compare_forms(as_workers(pseudo_workers()), rec.get(), rec.entries(), rng,
                run_worker<cnv_pseudolut>);
}

TEST_P(GreyFastForms, GreyEntryPointsMatchThePlainForm) {
  std::mt19937 rng(13);
  GreyRecord rec(bits(), flags());
  randomise(rng, rec);
  compare_forms(as_entries(grey_entries()), rec.get(), rec.entries(), rng,
                run_entry<cnv_bwlut>);
}

TEST_P(PseudoFastForms, PseudoEntryPointsMatchThePlainForm) {
  std::mt19937 rng(14);
  PseudoRecord rec(bits(), flags());
  randomise(rng, rec);
  compare_forms(as_entries(pseudo_entries()), rec.get(), rec.entries(), rng,
                run_entry<cnv_pseudolut>);
}

// Grey calls have no colour table.
std::vector<Setting> settings(bool colour_tables) {
  std::vector<Setting> out;
  for (const auto& [bits, flags] : {std::pair{12, 0}, std::pair{12, CNV_FLAG_WIDE_INDEX},
                                    std::pair{8, 0}})
    for (bool streaming : {false, true}) {
      out.push_back({bits, flags, streaming, false});
      if (colour_tables) out.push_back({bits, flags, streaming, true});
    }
  return out;
}

std::string setting_name(const ::testing::TestParamInfo<Setting>& i) {
  const Setting& s = i.param;
  return (s.flags ? "wide" : "narrow") + std::to_string(s.bits) +
         (s.streaming ? "_streaming" : "") + (s.colour_table ? "_colour_table" : "");
}

INSTANTIATE_TEST_SUITE_P(Tables, GreyFastForms, ::testing::ValuesIn(settings(false)),
                         setting_name);
INSTANTIATE_TEST_SUITE_P(Tables, PseudoFastForms, ::testing::ValuesIn(settings(true)),
                         setting_name);

// A row with a sample beyond the colour table (here in the tone table's
// margin, which the plain form reads) is written again the plain way; the
// rows around it keep the table. Odd rows carry one such sample, at a
// different column each.
TEST(FastFormsColourTable, RowsWithASampleBeyondTheTableMatchThePlainForm) {
  PseudoRecord rec(8);
  std::mt19937 rng(16);
  randomise(rng, rec);
  const ColourTableEverywhere table;
  for (const Size& s : {Size{16, 4}, Size{37, 5}, Size{256, 3}, Size{2048, 4}}) {
    std::vector<uint16_t> words = random_frame(rng, s.width, s.height, rec.entries());
    for (int32_t r = 1; r < s.height; r += 2)
      words[static_cast<std::size_t>(r) * s.width + static_cast<std::size_t>(r * 7 % s.width)] =
          static_cast<uint16_t>(rec.entries() + static_cast<std::size_t>(r));
    for (const auto& c : pseudo_workers()) {
      SCOPED_TRACE(::testing::Message() << c.name << " " << s.width << "x" << s.height);
      const std::size_t image = c.depth.image(s.width, s.height);
      Bytes plain(image, kSentinel), fast(image, kSentinel);
      {
        IsaCap cap(Isa::kScalar);
        c.run(s.width, s.height, words.data(), plain.data(), rec.get());
      }
      c.run(s.width, s.height, words.data(), fast.data(), rec.get());
      ASSERT_EQ(fast, plain);
    }
  }
}

// A palette changed between two calls reaches the fast forms' packed copy.
TEST(FastFormsPalette, PackedPaletteFollowsTheRecord) {
  PseudoRecord rec;
  std::mt19937 rng(15);
  randomise(rng, rec);
  const std::vector<uint16_t> words = random_frame(rng, 32, 2, rec.entries());
  for (Isa isa : supported_isas()) {
    SCOPED_TRACE(isa_name(isa));
    IsaCap cap(isa);
    Bytes first(kDepth32.image(32, 2)), second(first.size());
    pseudo_bmp32(32, 2, words.data(), reinterpret_cast<uint32_t*>(first.data()), rec.get());
    for (int i = 0; i < CNV_PALETTE_ENTRIES; ++i) rec->green[i] ^= 0xFF;
    pseudo_bmp32(32, 2, words.data(), reinterpret_cast<uint32_t*>(second.data()), rec.get());
    for (int i = 0; i < CNV_PALETTE_ENTRIES; ++i) rec->green[i] ^= 0xFF;
    for (std::size_t i = 0; i < first.size(); ++i)
      EXPECT_EQ(second[i], i % 4 == 1 ? first[i] ^ 0xFF : first[i]) << "byte " << i;
  }
}

}  // namespace
