// What one core of the machine can do, to read the kernels' times against:
// its clock, from a chain of dependent adds (one per cycle), and how many
// memory operations it completes per cycle, from table loops in L1 whose
// every pixel is two loads (the sample and its table byte, the least a grey
// conversion can do), alone or with a store, or with the table bytes
// inserted into vector lanes. They come out as counters.
#include <benchmark/benchmark.h>
#include <immintrin.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kAddsPerStep = 4;
constexpr std::size_t kSamples = 4096;  // 8 KiB in, 16 KiB out, 4 KiB table: all in L1
constexpr int kTableBits = 12;
constexpr int kLoadsPerPixel = 2;

// Cycles per second: kAddsPerStep dependent adds per step, each waiting
// for the one before, so a step takes kAddsPerStep cycles.
double clock_hz() {
  constexpr uint64_t kSteps = 200'000'000;
  uint64_t x = 0;
  const auto start = Clock::now();
  for (uint64_t i = 0; i < kSteps; ++i)
    asm volatile("add $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\tadd $1, %0" : "+r"(x));
  const std::chrono::duration<double> took = Clock::now() - start;
  benchmark::DoNotOptimize(x);
  return double(kSteps) * kAddsPerStep / took.count();
}

// The clock as the loop benchmarks read it: measured once, not on every
// run the framework makes to size its iterations.
double machine_hz() {
  static const double hz = clock_hz();
  return hz;
}

// Two loads per pixel and nothing else: the sample and its table byte.
__attribute__((noinline)) uint64_t table_sum(const uint8_t* table, const uint16_t* in,
                                             std::size_t n) {
  uint64_t a = 0, b = 0;
#pragma GCC unroll 8
  for (std::size_t i = 0; i < n; i += 2) {
    a += table[in[i]];
    b += table[in[i + 1]];
  }
  return a + b;
}

// Two loads and a store per pixel.
__attribute__((noinline)) void table_row(const uint8_t* table, const uint16_t* in, uint32_t* out,
                                         std::size_t n) {
#pragma GCC unroll 8
  for (std::size_t i = 0; i < n; ++i) out[i] = table[in[i]];
}

// Each table byte inserted from memory into its lane of a 16-byte vector,
// the samples read four to a 64-bit load: a load and an insert per pixel,
// and a quarter of a load for the samples.
template <int k>
__attribute__((target("avx2"))) inline __m128i insert_four(__m128i v, const uint8_t* table,
                                                           uint64_t w) {
  v = _mm_insert_epi8(v, table[static_cast<uint16_t>(w)], 4 * k);
  v = _mm_insert_epi8(v, table[static_cast<uint32_t>(w) >> 16], 4 * k + 1);
  v = _mm_insert_epi8(v, table[static_cast<uint16_t>(w >> 32)], 4 * k + 2);
  return _mm_insert_epi8(v, table[static_cast<uint32_t>(w >> 48)], 4 * k + 3);
}

__attribute__((target("avx2"), noinline)) void table_inserts(const uint8_t* table,
                                                             const uint16_t* in, uint8_t* out,
                                                             std::size_t n) {
  for (std::size_t i = 0; i < n; i += 16) {
    // One load per word: a single 32-byte copy goes through the stack.
    uint64_t w0, w1, w2, w3;
    std::memcpy(&w0, in + i, sizeof w0);
    std::memcpy(&w1, in + i + 4, sizeof w1);
    std::memcpy(&w2, in + i + 8, sizeof w2);
    std::memcpy(&w3, in + i + 12, sizeof w3);
    __m128i v = _mm_setzero_si128();
    v = insert_four<0>(v, table, w0);
    v = insert_four<1>(v, table, w1);
    v = insert_four<2>(v, table, w2);
    v = insert_four<3>(v, table, w3);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), v);
  }
}

struct Fixture {
  std::vector<uint16_t> in = std::vector<uint16_t>(kSamples);
  std::vector<uint8_t> table = std::vector<uint8_t>(std::size_t{1} << kTableBits);
  std::vector<uint32_t> out = std::vector<uint32_t>(kSamples);
  Fixture() {
    std::mt19937 rng(1);
    for (uint16_t& v : in) v = uint16_t(rng() >> (32 - kTableBits));
    for (std::size_t i = 0; i < table.size(); ++i) table[i] = uint8_t(i * 7);
  }
};

// Times `pass` over the fixture and reports cycles per pixel and memory
// operations per cycle, with `ops` memory operations per pixel.
template <class Pass>
void time_pixels(benchmark::State& state, double ops, Pass pass) {
  const double hz = machine_hz();
  std::chrono::duration<double> took{0};
  for (auto _ : state) {
    const auto start = Clock::now();
    pass();
    took += Clock::now() - start;
    benchmark::ClobberMemory();
  }
  const double pixels = double(state.iterations()) * kSamples;
  const double cycles_per_pixel = hz * took.count() / pixels;
  state.counters["cycles_per_px"] = cycles_per_pixel;
  state.counters["memory_ops_per_cycle"] = ops / cycles_per_pixel;
  state.SetItemsProcessed(int64_t(pixels));
}

void BM_MachineClock(benchmark::State& state) {
  double hz = 0;
  for (auto _ : state) hz = clock_hz();
  state.counters["GHz"] = hz / 1e9;
}
BENCHMARK(BM_MachineClock)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_MachineLoads(benchmark::State& state) {
  Fixture f;
  time_pixels(state, kLoadsPerPixel,
              [&] { benchmark::DoNotOptimize(table_sum(f.table.data(), f.in.data(), kSamples)); });
}
BENCHMARK(BM_MachineLoads);

void BM_MachineMemoryOps(benchmark::State& state) {
  Fixture f;
  time_pixels(state, kLoadsPerPixel + 1,
              [&] { table_row(f.table.data(), f.in.data(), f.out.data(), kSamples); });
}
BENCHMARK(BM_MachineMemoryOps);

void BM_MachineInserts(benchmark::State& state) {
  if (!__builtin_cpu_supports("avx2")) {
    state.SkipWithError("no AVX2");
    return;
  }
  Fixture f;
  std::vector<uint8_t> bytes(kSamples);
  // Loads per pixel: the table byte and a quarter of a sample word.
  constexpr double kInsertLoadsPerPixel = 1.25;
  time_pixels(state, kInsertLoadsPerPixel,
              [&] { table_inserts(f.table.data(), f.in.data(), bytes.data(), kSamples); });
}
BENCHMARK(BM_MachineInserts);

}  // namespace
