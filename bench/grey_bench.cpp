// A 2048 x 2048 12-bit frame through every grey and pseudo-colour entry
// point, depth and orientation, and through each worker behind them; items
// are pixels.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "kernel_harness/orientations.h"
#include "nolcnv.h"
#include "render_records.h"

namespace {

constexpr int32_t kSide = 2048;

// Input, output and both tables in one place, so that the benchmarks here convert the same samples
// into the same buffer and differ only in the code and mode they run.
struct Fixture {
  std::vector<uint16_t> frame;
  std::vector<uint32_t> output;  // room for the 32-bit depth
  cnv_bwlut* grey;
  cnv_pseudolut* pseudo;

  Fixture() : frame(std::size_t{kSide} * kSide), output(std::size_t{kSide} * kSide) {
    const nolcnv_bench::RenderRecords r = nolcnv_bench::make_render_records();
    grey = r.grey;
    pseudo = r.pseudo;
    nolcnv_bench::fill_random_levels(frame);
  }
};

// Built by the first benchmark that runs, since registration does not call it. The reference is
// not const because the runs write into output.
Fixture& fixture() {
  static Fixture f;
  return f;
}

using GreyEntry = int (*)(int32_t, int32_t, int32_t, const uint16_t*, uint8_t*, const cnv_bwlut*);

// Gives the 32-bit entry the byte-pointer signature of GreyEntry, so it can sit in the same table
// as the others. The cast restores the type the buffer was allocated with.
int to32(int32_t mode, int32_t w, int32_t h, const uint16_t* frame, uint8_t* out,
         const cnv_bwlut* curve) {
  return nolcnv_conv_buf_12to32(mode, w, h, frame, reinterpret_cast<uint32_t*>(out), curve);
}

void run_grey(benchmark::State& state, GreyEntry entry, int32_t mode) {
  Fixture& f = fixture();
  auto* out = reinterpret_cast<uint8_t*>(f.output.data());
  for (auto _ : state) {
    // A status other than CNV_OK turns the run into a reported error, so a rejected mode cannot
    // pass for a very fast conversion.
    if (entry(mode, kSide, kSide, f.frame.data(), out, f.grey) != CNV_OK)
      state.SkipWithError("conversion refused");
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kSide * kSide);
}

void run_pseudo(benchmark::State& state, decltype(&nolcnv_conv_buf_12topseudo) entry,
                int32_t mode) {
  Fixture& f = fixture();
  for (auto _ : state) {
    if (entry(mode, kSide, kSide, f.frame.data(), f.output.data(), f.pseudo) != CNV_OK)
      state.SkipWithError("conversion refused");
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kSide * kSide);
}

// Overloads chosen by the type of the second argument, whose value is ignored. This lets
// run_worker, a template, find the record that matches its worker: cnv_bwlut gives grey,
// cnv_pseudolut gives pseudo.
const cnv_bwlut* record_of(const Fixture& f, const cnv_bwlut*) { return f.grey; }
const cnv_pseudolut* record_of(const Fixture& f, const cnv_pseudolut*) { return f.pseudo; }

// A worker is called as applications call it, with the output type it
// declares.
template <class Out, class Record>
void run_worker(benchmark::State& state,
                void (*worker)(int32_t, int32_t, const uint16_t*, Out*, const Record*)) {
  Fixture& f = fixture();
  auto* out = reinterpret_cast<Out*>(f.output.data());
  const Record* record = record_of(f, static_cast<const Record*>(nullptr));
  for (auto _ : state) {
    // Workers return void and take no mode, so there is no status to check and the orientation is
    // fixed by the function called.
    worker(kSide, kSide, f.frame.data(), out, record);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kSide * kSide);
}

// Callers must name Out and Record, because the compiler cannot deduce them from nested braces.
// Each list therefore holds workers of one signature.
template <class Out, class Record>
void register_workers(
    std::initializer_list<
        std::pair<const char*, void (*)(int32_t, int32_t, const uint16_t*, Out*, const Record*)>>
        workers) {
  for (const auto& [name, worker] : workers)
    benchmark::RegisterBenchmark(name, run_worker<Out, Record>, worker)
        ->Unit(benchmark::kMillisecond);
}

using nolcnv_test::kOrientations;
using nolcnv_test::Orientation;

// Initialising this constant runs the lambda during static initialisation, which adds the
// benchmarks before the framework is asked to run them. The value itself carries no information.
const bool registered = [] {
  const struct {
    const char* name;
    GreyEntry entry;
  } grey[] = {
      {"nolcnv_conv_buf_12to8", nolcnv_conv_buf_12to8},
      {"nolcnv_conv_buf_12to8_ex", nolcnv_conv_buf_12to8_ex},
      {"nolcnv_conv_buf_12to24", nolcnv_conv_buf_12to24},
      {"nolcnv_conv_buf_12to32", to32},
  };
  for (const auto& g : grey)
    for (const Orientation& o : kOrientations)
      benchmark::RegisterBenchmark((std::string(g.name) + "/" + o.name).c_str(), run_grey, g.entry,
                                   o.bits)
          ->Unit(benchmark::kMillisecond);

  const struct {
    const char* name;
    decltype(&nolcnv_conv_buf_12topseudo) entry;
  } pseudo[] = {
      {"nolcnv_conv_buf_12topseudo", nolcnv_conv_buf_12topseudo},
      {"nolcnv_conv_buf_12topseudo_ex", nolcnv_conv_buf_12topseudo_ex},
  };
  // Each entry runs at both depths in each orientation. The depth is combined with the orientation
  // bits into one mode argument and also appears in the name, as in nolcnv_conv_buf_12topseudo/24/
  // followed by the orientation.
  for (const auto& p : pseudo)
    for (int32_t depth : {CNV_PSEUDO_24, CNV_PSEUDO_32})
      for (const Orientation& o : kOrientations)
        benchmark::RegisterBenchmark(
            (std::string(p.name) + (depth == CNV_PSEUDO_24 ? "/24/" : "/32/") + o.name).c_str(),
            run_pseudo, p.entry, depth | o.bits)
            ->Unit(benchmark::kMillisecond);

  register_workers<uint8_t, cnv_bwlut>({{"convert", convert},
                                        {"flip_convert", flip_convert},
                                        {"mirror_convert", mirror_convert},
                                        {"flip_mirror_convert", flip_mirror_convert},
                                        {"convert_to24", convert_to24},
                                        {"flip_convert_to24", flip_convert_to24},
                                        {"mirror_convert_to24", mirror_convert_to24},
                                        {"flip_mirror_convert_to24", flip_mirror_convert_to24}});
  // The 32-bit workers need their own call because they write uint32_t; the 24-bit ones above
  // share uint8_t with the 8-bit ones.
  register_workers<uint32_t, cnv_bwlut>({{"convert_to32", convert_to32},
                                         {"flip_convert_to32", flip_convert_to32},
                                         {"mirror_convert_to32", mirror_convert_to32},
                                         {"flip_mirror_convert_to32", flip_mirror_convert_to32}});
  register_workers<uint8_t, cnv_pseudolut>(
      {{"pseudo_bmp24", pseudo_bmp24},
       {"flip_pseudo_bmp24", flip_pseudo_bmp24},
       {"mirror_pseudo_bmp24", mirror_pseudo_bmp24},
       {"flip_mirror_pseudo_bmp24", flip_mirror_pseudo_bmp24}});
  register_workers<uint32_t, cnv_pseudolut>(
      {{"pseudo_bmp32", pseudo_bmp32},
       {"flip_pseudo_bmp32", flip_pseudo_bmp32},
       {"mirror_pseudo_bmp32", mirror_pseudo_bmp32},
       {"flip_mirror_pseudo_bmp32", flip_mirror_pseudo_bmp32}});
  return true;
}();

}  // namespace
