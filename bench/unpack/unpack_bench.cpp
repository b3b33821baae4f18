// The unpack steps of every packing and set against memcpy of the same
// packed bytes: whether a form runs near the speed of moving its bytes. Each
// benchmark unpacks rows of 4096 samples, one after another through a frame
// (8192 rows: beyond the caches, as a camera frame arrives) or the
// same 8 rows over and over (in the caches, as a demosaic window's prefetched
// rows are), into a window of 8 rows of words. Bytes are the packed bytes
// read.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "core/isa.h"
#include "frame/pixel_formats.h"
#include "frame/unpack.h"

namespace {

using nolcnv::Isa;
using nolcnv::frame::Packing;

constexpr std::size_t kSamples = 4096;
constexpr std::size_t kFrameRows = 8192;
constexpr std::size_t kWindowRows = 8;

struct Named {
  Packing packing;
  const char* name;
};
constexpr Named kPackings[] = {
    {Packing::kU8, "u8"},       {Packing::kU16, "u16"},     {Packing::kLsb10, "lsb10"},
    {Packing::kLsb12, "lsb12"}, {Packing::kGev10, "gev10"}, {Packing::kGev12, "gev12"},
    {Packing::kCsi10, "csi10"}, {Packing::kCsi12, "csi12"},
};

std::size_t row_bytes(Packing p) {
  return static_cast<std::size_t>(nolcnv::frame::run_bytes(p, kSamples));
}

std::vector<uint8_t> frame_bytes(std::size_t bytes) {
  std::vector<uint8_t> b(bytes);
  uint32_t x = 12345;
  for (uint8_t& v : b) {
    x = x * 1664525u + 1013904223u;
    v = static_cast<uint8_t>(x >> 24);
  }
  return b;
}

// rows: the frame's rows the benchmark walks through before starting over.
void unpack_rows(benchmark::State& state, Packing p, Isa isa, std::size_t rows) {
  const nolcnv::frame::UnpackRun run = nolcnv::frame::unpack_table().forms(isa).of(p);
  const std::size_t in = row_bytes(p);
  const std::vector<uint8_t> frame = frame_bytes(in * rows);
  std::vector<uint16_t> window(kSamples * kWindowRows);
  std::size_t r = 0;
  for (auto _ : state) {
    run(frame.data() + r * in, 0, kSamples, 0x0FFF, window.data() + (r % kWindowRows) * kSamples);
    benchmark::ClobberMemory();
    r = r + 1 == rows ? 0 : r + 1;
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kSamples));
}

void copy_rows(benchmark::State& state, Packing p, std::size_t rows) {
  const std::size_t in = row_bytes(p);
  const std::vector<uint8_t> frame = frame_bytes(in * rows);
  std::vector<uint8_t> window(in * kWindowRows);
  std::size_t r = 0;
  for (auto _ : state) {
    std::memcpy(window.data() + (r % kWindowRows) * in, frame.data() + r * in, in);
    benchmark::ClobberMemory();
    r = r + 1 == rows ? 0 : r + 1;
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kSamples));
}

const bool kRegistered = [] {
  constexpr Isa kSets[] = {Isa::kScalar, Isa::kSse2, Isa::kAvx2, Isa::kAvx512};
  for (const auto& [rows, where] :
       {std::pair{kFrameRows, "frame"}, std::pair{kWindowRows, "cached"}}) {
    for (const Named& n : kPackings) {
      const std::string tail = std::string(n.name) + "/" + where;
      benchmark::RegisterBenchmark(("memcpy/" + tail).c_str(), copy_rows, n.packing, rows);
      for (const Isa isa : kSets) {
        if (static_cast<int>(isa) > static_cast<int>(nolcnv::cpu_isa())) continue;
        benchmark::RegisterBenchmark(("unpack/" + tail + "/" + nolcnv::isa_name(isa)).c_str(),
                                     unpack_rows, n.packing, isa, rows);
      }
    }
  }
  return true;
}();

}  // namespace
