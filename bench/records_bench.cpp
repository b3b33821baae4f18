// Calls that are not made per frame: starting and stopping the library,
// creating and deleting records (each creation computes its first tables,
// 12 bits here) and loading palette files. Items are calls.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "nolcnv.h"

namespace {

// Times library start and stop, record creation with deletion, and palette loading. The
// create/delete pairs all run through one template and are registered during static
// initialisation, while the palette loads read files written on first use. Whether the library is
// started is state shared by the whole process, so the benchmarks that depend on it set it
// themselves and leave it stopped.
constexpr int32_t kBits = 12;

void BM_InitExit(benchmark::State& state) {
  // Stops the library in case something earlier left it started, so that the first timed start
  // begins from the same state as the later ones.
  nolcnv_exitlib();
  for (auto _ : state) {
    benchmark::DoNotOptimize(nolcnv_initlib());
    nolcnv_exitlib();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_InitExit);

// One creation and its deletion per iteration, through the registry (the
// library started) or through the bare constructors.
template <class Record>
void run_create_delete(benchmark::State& state, Record* (*create)(), int (*destroy)(Record*)) {
  // Started once outside the loop, so that only the creation and deletion are timed.
  nolcnv_initlib();
  for (auto _ : state) {
    Record* r = create();
    if (!r) {
      state.SkipWithError("creation failed");
      // SkipWithError only marks the run as failed; the break is what leaves the loop before
      // destroy would see the null record.
      break;
    }
    destroy(r);
  }
  state.SetItemsProcessed(state.iterations());
  nolcnv_exitlib();
}

// The lambda runs for its side effect while statics are initialised, which puts the benchmarks in
// the list before main runs them. The bool only gives it a place to run.
const bool registered = [] {
  auto add = [](const char* name, auto create, auto destroy) {
    // Captures by value, because the stored callable outlives this call of add.
    benchmark::RegisterBenchmark(name, [=](benchmark::State& s) {
      // The unary plus turns the captureless lambda into a plain function pointer; without it the
      // template could not deduce Record from create. Both arguments must agree on the record
      // type.
      run_create_delete(s, +create, destroy);
    })->Unit(benchmark::kMicrosecond);
  };
  add(
      "nolcnv_create_bwlut+nolcnv_delete_bwlut", [] { return nolcnv_create_bwlut(kBits, 0, 255); },
      nolcnv_delete_bwlut);
  // The flag asks for a different kind of record, so the gap to the plain call above is not just
  // the cost of another entry point.
  add(
      "nolcnv_create_bwlut_ex+nolcnv_delete_bwlut_ex",
      [] { return nolcnv_create_bwlut_ex(kBits, 0, 255, CNV_FLAG_WIDE_INDEX); },
      nolcnv_delete_bwlut_ex);
  add(
      "nolcnv_create_colorlut+nolcnv_delete_colorlut",
      [] { return nolcnv_create_colorlut(kBits, 0, 255); }, nolcnv_delete_colorlut);
  add(
      "nolcnv_create_colorlut_ex+nolcnv_delete_colorlut_ex",
      [] { return nolcnv_create_colorlut_ex(kBits, 0, 255, CNV_FLAG_16BIT_ENTRIES); },
      nolcnv_delete_colorlut_ex);
  add(
      "nolcnv_create_pseudolut+nolcnv_delete_pseudolut_",
      [] { return nolcnv_create_pseudolut(kBits, 0, 255); }, nolcnv_delete_pseudolut_);
  add(
      "nolcnv_create_pseudolut_ex+nolcnv_delete_pseudolut_ex",
      [] { return nolcnv_create_pseudolut_ex(kBits, 0, 255, 0); }, nolcnv_delete_pseudolut_ex);
  add(
      "create_bwlut+del_bwlut", [] { return create_bwlut(kBits, 0, 255, 0); }, del_bwlut);
  add(
      "create_colorlut+del_colorlut", [] { return create_colorlut(kBits, 0, 255, 0); },
      del_colorlut);
  add(
      "create_pseudolut+del_pseudolut", [] { return create_pseudolut(kBits, 0, 255, 0); },
      del_pseudolut);
  return true;
}();

// A palette file of each format in the temporary directory, removed when
// the program ends.
class PaletteFiles {
 public:
  PaletteFiles() {
    const char* dir = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset; otherwise the files would land in the root directory.
    const std::string base = std::string(dir && *dir ? dir : "/tmp") + "/nolcnv_bench_palette_";
    std::string binary, text;
    for (int i = 0; i < CNV_PALETTE_VALUES; ++i) {
      // The cast keeps the low byte, matching the % 256 of the text form: i = 37 gives 259, stored
      // as 3 in both.
      binary.push_back(static_cast<char>(i * 7));
      // Three values to a line, as in "0, 7, 14" and then "21, 28, 35", each line ending in CR LF.
      text += std::to_string(i * 7 % 256) + (i % 3 == 2 ? "\r\n" : ", ");
    }
    // Relies on the format codes being consecutive, with the binary ones first. RGB and plane
    // layouts get identical bytes; only the format code passed to the loader differs.
    for (int format = CNV_PALETTE_BINARY_RGB; format <= CNV_PALETTE_TEXT_PLANES; ++format) {
      std::string path = base + std::to_string(format) + "_" + std::to_string(getpid());
      std::FILE* f = std::fopen(path.c_str(), "wb");
      const std::string& body = format <= CNV_PALETTE_BINARY_PLANES ? binary : text;
      if (!f || std::fwrite(body.data(), 1, body.size(), f) != body.size()) std::abort();
      std::fclose(f);
      paths_[format] = std::move(path);
    }
  }
  ~PaletteFiles() {
    for (const std::string& p : paths_) std::remove(p.c_str());
  }
  const char* path(int format) const { return paths_[format].c_str(); }

 private:
  // Indexed directly by format code, hence the size of the last code plus one.
  std::string paths_[CNV_PALETTE_TEXT_PLANES + 1];
};

const PaletteFiles& palette_files() {
  static const PaletteFiles files;
  return files;
}

// Both loaders share one signature, so either can be passed in.
void run_load(benchmark::State& state, decltype(&nolcnv_load_pseudo_lut_ex) load) {
  const auto format = static_cast<int32_t>(state.range(0));
  // Made by the bare constructor, so it does not need the library started, which the other
  // benchmarks here leave stopped.
  cnv_pseudolut* record = create_pseudolut(kBits, 0, 255, 0);
  if (!record) std::abort();
  // Fetched before the loop, so that writing the files on first use is not timed.
  const char* path = palette_files().path(format);
  for (auto _ : state) {
    if (load(record, format, path) != CNV_OK) {
      state.SkipWithError("load failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
  del_pseudolut(record);
}

void BM_LoadPalette(benchmark::State& state) { run_load(state, nolcnv_load_pseudo_lut_); }
BENCHMARK(BM_LoadPalette)
    ->ArgName("format")
    ->DenseRange(CNV_PALETTE_BINARY_RGB, CNV_PALETTE_TEXT_PLANES)
    ->Unit(benchmark::kMicrosecond);

void BM_LoadPaletteEx(benchmark::State& state) { run_load(state, nolcnv_load_pseudo_lut_ex); }
// One format is enough to set this entry point against the same format in BM_LoadPalette.
BENCHMARK(BM_LoadPaletteEx)
    ->ArgName("format")
    ->Arg(CNV_PALETTE_TEXT_RGB)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
