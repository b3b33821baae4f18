// Grey and pseudo-colour conversions against the memory floor of the bytes
// they move, and the cost per pixel over frame sizes.
//
// Two floors per output depth k (bytes per pixel), on frames of N pixels:
//  - floor_in_out/k: memcpy of the 2N input bytes into a scratch buffer,
//    then memcpy of k*N bytes into the output (the reads and the writes of
//    the conversion, each done by memcpy);
//  - floor_single/k: one memcpy of (2 + k) * N / 2 bytes, whose reads and
//    writes together are the (2 + k) * N bytes the conversion moves.
// Items are pixels throughout, so the items/s of a conversion and of its
// floor divide directly.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "nolcnv.h"
#include "render_records.h"

namespace {

constexpr std::size_t kMaxPixelBytes = 4;

struct Frame {
  int32_t side;
  std::vector<uint16_t> words;
  std::vector<uint8_t> scratch;  // floor input copy
  std::vector<uint8_t> source;   // floor output source
  std::vector<uint8_t> output;
  cnv_bwlut* grey;
  cnv_pseudolut* pseudo;

  explicit Frame(int32_t s)
      : side(s),
        words(pixels()),
        scratch(pixels() * sizeof(uint16_t)),
        source(pixels() * kMaxPixelBytes, 0x5A),
        output(pixels() * kMaxPixelBytes, 0) {
    const nolcnv_bench::RenderRecords r = nolcnv_bench::make_render_records();
    grey = r.grey;
    pseudo = r.pseudo;
    nolcnv_bench::fill_random_levels(words);
  }
  std::size_t pixels() const { return std::size_t(side) * std::size_t(side); }
};

Frame& frame(int32_t side) {
  static std::map<int32_t, std::unique_ptr<Frame>> frames;
  std::unique_ptr<Frame>& f = frames[side];
  if (!f) f = std::make_unique<Frame>(side);
  return *f;
}

void floor_in_out(benchmark::State& state, std::size_t k) {
  Frame& f = frame(static_cast<int32_t>(state.range(0)));
  const std::size_t n = f.pixels();
  for (auto _ : state) {
    std::memcpy(f.scratch.data(), f.words.data(), n * sizeof(uint16_t));
    std::memcpy(f.output.data(), f.source.data(), n * k);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(n));
}

void floor_single(benchmark::State& state, std::size_t k) {
  Frame& f = frame(static_cast<int32_t>(state.range(0)));
  const std::size_t n = f.pixels();
  for (auto _ : state) {
    std::memcpy(f.output.data(), f.source.data(), (sizeof(uint16_t) + k) * n / 2);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(n));
}

void grey(benchmark::State& state, int32_t depth_bits) {
  Frame& f = frame(static_cast<int32_t>(state.range(0)));
  const int32_t mode = static_cast<int32_t>(state.range(1));
  for (auto _ : state) {
    int status;
    if (depth_bits == 8)
      status = nolcnv_conv_buf_12to8(mode, f.side, f.side, f.words.data(), f.output.data(), f.grey);
    else if (depth_bits == 24)
      status =
          nolcnv_conv_buf_12to24(mode, f.side, f.side, f.words.data(), f.output.data(), f.grey);
    else
      status = nolcnv_conv_buf_12to32(mode, f.side, f.side, f.words.data(),
                                      reinterpret_cast<uint32_t*>(f.output.data()), f.grey);
    if (status != CNV_OK) state.SkipWithError("conversion refused");
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(f.pixels()));
}

void pseudo(benchmark::State& state, int32_t depth_mode) {
  Frame& f = frame(static_cast<int32_t>(state.range(0)));
  const int32_t mode = depth_mode | static_cast<int32_t>(state.range(1));
  for (auto _ : state) {
    if (nolcnv_conv_buf_12topseudo(mode, f.side, f.side, f.words.data(), f.output.data(),
                                   f.pseudo) != CNV_OK)
      state.SkipWithError("conversion refused");
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(f.pixels()));
}

constexpr int64_t kSweep[] = {256, 512, 1024, 2048, 4096};
constexpr int64_t kOrientations[] = {CNV_NORMAL, CNV_FLIP, CNV_MIRROR, CNV_FLIP | CNV_MIRROR};

const bool registered = [] {
  for (std::size_t k : {std::size_t{1}, std::size_t{3}, std::size_t{4}}) {
    const std::string depth = std::to_string(k);
    auto* a =
        benchmark::RegisterBenchmark(("render_floor_in_out/" + depth).c_str(), floor_in_out, k);
    auto* b =
        benchmark::RegisterBenchmark(("render_floor_single/" + depth).c_str(), floor_single, k);
    for (int64_t side : kSweep) {
      a->Arg(side);
      b->Arg(side);
    }
  }
  // Sides x orientation codes; the sweep in the normal orientation, every
  // orientation at 2048.
  const auto args = [](benchmark::internal::Benchmark* bm) {
    for (int64_t side : kSweep) bm->Args({side, CNV_NORMAL});
    for (int64_t o : kOrientations)
      if (o != CNV_NORMAL) bm->Args({2048, o});
  };
  for (int32_t bits : {8, 24, 32})
    args(benchmark::RegisterBenchmark(("render_grey/" + std::to_string(bits)).c_str(), grey, bits));
  args(benchmark::RegisterBenchmark("render_pseudo/24", pseudo, CNV_PSEUDO_24));
  args(benchmark::RegisterBenchmark("render_pseudo/32", pseudo, CNV_PSEUDO_32));
  return true;
}();

}  // namespace
