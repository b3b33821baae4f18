// BMP against PNG output for a 12 MP colour image, as nolcnv-convert writes
// them (files in $TMPDIR, through the tools' writers). The image is a Bayer
// scene with sensor noise through the library's colour conversion, or the
// P6 PPM named by NOLCNV_BENCH_PPM (a photograph, say).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "common/image.h"
#include "common/render.h"
#include "nolcnv.h"
#include "nolcnv_threads.h"

namespace {

using namespace nolcnv_tools;

// Width times height gives the 12 million pixels, and kBits bounds the samples to 0..4095.
constexpr int kWidth = 4000, kHeight = 3000, kBits = 12;

Image from_ppm(const char* file) {
  Image im;
  FILE* f = std::fopen(file, "rb");
  int maxval = 0;
  // The fgetc takes the single whitespace byte that ends a P6 header; left in place, it would
  // shift every pixel by one byte.
  if (!f || std::fscanf(f, "P6 %d %d %d", &im.width, &im.height, &maxval) != 3 ||
      std::fgetc(f) == EOF)
    std::abort();
  im.depth = 24;
  im.stride = padded_row(3 * static_cast<size_t>(im.width));
  // Rows in the file are packed but here start every stride bytes, so each is read separately and
  // the padding stays zero.
  im.data.assign(im.stride * static_cast<size_t>(im.height), 0);
  for (int y = 0; y < im.height; ++y) {
    uint8_t* row = im.data.data() + static_cast<size_t>(y) * im.stride;
    if (std::fread(row, 3, static_cast<size_t>(im.width), f) != static_cast<size_t>(im.width))
      std::abort();
    // PPM stores red first; the swap puts blue first in each pixel.
    for (int x = 0; x < im.width; ++x) std::swap(row[3 * x], row[3 * x + 2]);
  }
  std::fclose(f);
  return im;
}

// Soft gradients and patches, mosaiced, with shot noise.
Image scene() {
  Frame f;
  f.width = kWidth;
  f.height = kHeight;
  f.samples.resize(static_cast<size_t>(kWidth) * kHeight);
  // The fixed seed makes each run of the same build draw the same noise.
  std::mt19937 rng(7);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      const int channel = (y % 2) + (x % 2);  // 0 red, 1 green, 2 blue
      double v = 0.35 + 0.25 * std::sin(x / 400.0 + channel) * std::cos(y / 300.0);
      // At x = 0, y = 0, v is 0.35, halved here to 0.175, then scaled by 4095 to about 717; the
      // noise there has a deviation of about 16.
      if ((x / 500 + y / 500) % 3 == 0) v *= 0.5 + 0.2 * channel;
      v *= (1 << kBits) - 1;
      std::normal_distribution<double> noise(0, std::sqrt(v) * 0.6);
      // The clamp comes before the cast because noise can push a value below 0 or above 4095, and
      // converting a negative double to uint16_t is undefined.
      f.samples[static_cast<size_t>(y) * kWidth + x] =
          static_cast<uint16_t>(std::clamp(v + noise(rng), 0.0, double((1 << kBits) - 1)));
    }
  RenderOptions o;
  o.mode = Mode::colour24;
  o.tone.bits = kBits;
  o.tone.white = (1 << kBits) - 1;
  o.tone.srgb = true;
  nolcnv_initlib();
  return render(f, o, "scene");
}

const Image& image() {
  // Built once, on the first call, and shared by both benchmarks, which call it ahead of their
  // timed loops so that loading or rendering is not measured.
  static const Image im =
      std::getenv("NOLCNV_BENCH_PPM") ? from_ppm(std::getenv("NOLCNV_BENCH_PPM")) : scene();
  return im;
}

std::string out_file(const char* ext) {
  const char* dir = std::getenv("TMPDIR");
  // The process id keeps concurrent runs from writing over each other's files.
  return std::string(dir ? dir : "/tmp") + "/nolcnv-png-bench-" + std::to_string(getpid()) + ext;
}

void BM_WriteBmp(benchmark::State& state) {
  const Image& im = image();
  const std::string file = out_file(".bmp");
  for (auto _ : state) write_bmp(file, im);
  std::remove(file.c_str());
  // Counts the image's bytes in memory, padding included, not the file's, so BMP and PNG rates
  // compare directly.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * im.data.size()));
}
BENCHMARK(BM_WriteBmp)->Unit(benchmark::kMillisecond)->UseRealTime();

// Arguments: zlib level, threads (0: every CPU, as the tool's default).
void BM_WritePng(benchmark::State& state) {
  const Image& im = image();
  const std::string file = out_file(".png");
  // One thread means no pool at all; any pool is created before the timed loop, so its start-up is
  // not measured.
  nolcnv_threads* pool =
      state.range(1) == 1 ? nullptr : nolcnv_threads_create(static_cast<uint32_t>(state.range(1)));
  WriteSettings settings{static_cast<int>(state.range(0)), pool};
  for (auto _ : state) write_png(file, im, settings);
  FILE* f = std::fopen(file.c_str(), "rb");
  std::fseek(f, 0, SEEK_END);
  // Size of the file left by the last iteration, in units of 10^6 bytes, read before the file is
  // removed.
  state.counters["file_MB"] = static_cast<double>(std::ftell(f)) / 1e6;
  std::fclose(f);
  std::remove(file.c_str());
  nolcnv_threads_destroy(pool);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * im.data.size()));
}
// Real time matters here: the default CPU time covers only the benchmark's own thread and would
// miss the pool's work. The default level runs with and without a pool; levels 0, 6 and 9 run on
// every CPU only.
BENCHMARK(BM_WritePng)
    ->ArgNames({"level", "threads"})
    ->Args({kDefaultPngLevel, 0})
    ->Args({kDefaultPngLevel, 1})
    ->Args({0, 0})
    ->Args({6, 0})
    ->Args({9, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
