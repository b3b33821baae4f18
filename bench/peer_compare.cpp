// Peer comparison: every conversion timed in one run beside the floors and
// peers it is judged against (a memcpy moving the same bytes, the plain
// scalar form, pow alone for the tone computation, OpenCV where built in),
// then the ratios of the speed targets with a pass/fail mark, and a size
// sweep of the per-pixel cost.
//
// Links the static test build of the library, whose kernel-form cap runs the
// scalar and SSE2 forms of the same code.
//
//   nolcnv_peer [--reps N] [--size N] [--no-sweep | --sweep-only]
//               [--no-scaling | --scaling-only] [--scaling-csv FILE]
//               [--caches warm|cold|both] [--markdown] [--instructions FILE]
//               [--no-frames | --frames-only]
//   nolcnv_peer --list
//   nolcnv_peer --once NAME [--isa scalar|sse2|avx2|avx512] [--size N]
//
// --once makes one call of one conversion with callgrind collecting around
// just that call and prints the units it covered; bench/instructions.sh runs
// it for every conversion and can leave the counts in the FILE that
// --instructions adds to the target table.
//
// After the one-thread tables, the run leaves its CPU for every CPU and
// times the parallel forms on thread pools (peer_scaling.cpp); --scaling-csv
// writes those numbers for bench/plot_scaling.py. Then camera frames, packed
// and padded, through the frame entry (peer_frames.cpp).
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/isa.h"
#include "kernel_harness/families.h"
#include "kernel_harness/frames.h"
#include "kernel_harness/isa_list.h"
#include "kernel_harness/orientations.h"
#include "nolcnv.h"
#include "peer_common.h"
#include "peer_frames.h"
#include "peer_scaling.h"

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_TOGGLE_COLLECT
#endif

#ifdef NOLCNV_PEER_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

using nolcnv::Isa;
using nolcnv_peer::evict_caches;
using nolcnv_peer::fixed;
using nolcnv_peer::g_failures;
using nolcnv_peer::g_markdown;
using nolcnv_peer::kEvictBytes;
using nolcnv_peer::check;
using nolcnv_peer::cpu_model;
using nolcnv_peer::keep;
using nolcnv_peer::Table;
using nolcnv_test::Family;
using nolcnv_test::Input;
using nolcnv_test::isa_name;
using nolcnv_test::Kind;

constexpr int kBits = 12;
constexpr int32_t kMainSide = 2048;
constexpr int kDefaultReps = 15;
constexpr int32_t kSweepSides[] = {256, 512, 1024, 2048, 4096};
constexpr double kGamma = 2.2;

// ---- Inputs ---------------------------------------------------------------

// Tone records of convert_set: {12, 16} bits x {narrow, wide} x {8, 16-bit
// entries}, with a gamma so that every level is a pow evaluation.
struct ToneRecord {
  std::string name;
  int32_t bits;
  cnv_bwlut* curve;
};

std::vector<ToneRecord> make_tone_records() {
  std::vector<ToneRecord> out;
  for (int32_t bits : {12, 16})
    for (bool wide : {false, true})
      for (bool entries16 : {false, true}) {
        const int32_t flags = (wide ? CNV_FLAG_WIDE_INDEX : 0);
        cnv_bwlut* curve = nullptr;
        if (entries16) {
          cnv_colorlut* c = create_colorlut(bits, 0, 255, flags | CNV_FLAG_16BIT_ENTRIES);
          if (c) curve = &c->red;  // leaked on purpose: lives for the run
        } else {
          curve = create_bwlut(bits, 0, 255, flags);
        }
        if (!curve) std::abort();
        nolcnv_convert_set_ex(curve, 0, (1 << bits) - 1, 0, kGamma);
        out.push_back({"convert_set/" + std::to_string(bits) + (wide ? "/wide" : "/narrow") +
                           (entries16 ? "/16bit" : "/8bit"),
                       bits, curve});
      }
  return out;
}

// The kernel families' inputs (tests/kernel_harness): random 12-bit frames and
// narrow tables, the white-balance scene.
constexpr Kind kKinds[] = {Kind::kGrey, Kind::kPseudo, Kind::kColour, Kind::kWhiteBalance};

struct Frame {
  int32_t w, h;
  std::size_t px;
  std::vector<uint16_t> raw;  // uniform random 12-bit samples, for the floors and peers
  std::map<Kind, Input> inputs;
  std::vector<uint32_t> out;  // room for 4 bytes per pixel
  std::vector<uint8_t> copy_src, copy_dst;
#ifdef NOLCNV_PEER_OPENCV
  cv::Mat cv_raw16, cv_bgr16, cv_bgr8, cv_raw8, cv_out8, cv_lut, cv_palette, cv_colour;
#endif

  Frame(int32_t width, int32_t height, bool peers)
      : w(width), h(height), px(std::size_t(width) * std::size_t(height)), raw(px), out(px) {
    std::mt19937 rng(1);
    std::uniform_int_distribution<int> level(0, (1 << kBits) - 1);
    for (uint16_t& v : raw) v = static_cast<uint16_t>(level(rng));
    for (Kind kind : kKinds) {
      Input in = nolcnv_test::make_input(kind, {width, height, kBits, false, 1});
      if (!in.ok()) std::abort();
      inputs.emplace(kind, std::move(in));
    }
    if (!peers) return;
    // The largest floor moves 2 + 4 bytes per pixel: 3 read, 3 written.
    copy_src.assign(3 * px, 0x5A);
    copy_dst.assign(3 * px, 0);
#ifdef NOLCNV_PEER_OPENCV
    cv_raw16 = cv::Mat(h, w, CV_16UC1, raw.data());
    cv_bgr16.create(h, w, CV_16UC3);
    cv_bgr8.create(h, w, CV_8UC3);
    cv_raw8.create(h, w, CV_8UC1);
    for (std::size_t i = 0; i < px; ++i) cv_raw8.data[i] = uint8_t(raw[i] >> 4);
    cv_out8.create(h, w, CV_8UC1);
    cv_colour.create(h, w, CV_8UC3);
#endif
  }
};

struct Records {
  std::vector<ToneRecord> tones;
};

Records make_records() { return {make_tone_records()}; }

// ---- The conversions ------------------------------------------------------

enum class Timed {
  kLibrary,    // has kernel forms: timed once per form
  kReference,  // memcpy, pow, OpenCV: timed once
};

struct Conversion {
  std::string name;
  Timed kind;
  bool per_level;  // units are tone levels (convert_set, pow), else pixels
  int32_t bits;    // levels = 2^bits when per_level
  std::function<void(Frame&, const Records&)> call;
  double units(const Frame& f) const { return per_level ? double(1 << bits) : double(f.px); }
};

using nolcnv_test::kOrientations;
using nolcnv_test::Orientation;

// The memcpy floor of a conversion reading `in` and writing `out` bytes per
// pixel copies (in + out) / 2 bytes per pixel: the same bytes pass through
// memory, half read and half written.
Conversion memcpy_floor(const std::string& name, int in_bytes, int out_bytes) {
  const int total = in_bytes + out_bytes;
  return {name, Timed::kReference, false, 0, [total](Frame& f, const Records&) {
            std::memcpy(f.copy_dst.data(), f.copy_src.data(), f.px * std::size_t(total) / 2);
            asm volatile("" : : : "memory");
          }};
}

Conversion pow_alone(int32_t bits) {
  // The values convert_set evaluates: x = k / (levels - 1), exponent 1/gamma.
  return {"pow/" + std::to_string(bits), Timed::kReference, true, bits,
          [bits](Frame&, const Records&) {
            const int32_t levels = 1 << bits;
            const double step = 1.0 / double(levels - 1), exponent = 1.0 / kGamma;
            double x = 0.0, sum = 0.0;
            for (int32_t i = 0; i < levels; ++i) {
              sum += std::pow(x, exponent);
              x += step;
            }
            keep(sum);
          }};
}

// Every kernel family through its public entry point (its exported kernel
// for the Bayer families), in the order of the family table.
std::vector<Conversion> library_conversions() {
  std::vector<Conversion> out;
  for (const Family& family : nolcnv_test::families()) {
    const Family* fam = &family;
    out.push_back({family.name, Timed::kLibrary, false, 0, [fam](Frame& f, const Records&) {
                     const Input& in = f.inputs.at(fam->kind);
                     int16_t factors[3] = {};
                     check(fam->routes[0].call(in, fam->mode, in.frame.data(),
                                               reinterpret_cast<uint8_t*>(f.out.data()), factors),
                           fam->routes[0].name);
                     if (fam->kind == Kind::kWhiteBalance)
                       keep(factors[0] + factors[1] + factors[2]);
                   }});
  }
  return out;
}

std::vector<Conversion> tone_conversions(const Records& records) {
  std::vector<Conversion> out;
  for (const ToneRecord& t : records.tones) {
    cnv_bwlut* curve = t.curve;
    out.push_back({t.name, Timed::kLibrary, true, t.bits,
                   [curve](Frame&, const Records&) { convert_set(curve); }});
  }
  out.push_back(pow_alone(12));
  out.push_back(pow_alone(16));
  return out;
}

std::vector<Conversion> floor_conversions() {
  // Beside the floors, the plain loop out[i] = table[in[i]].
  Conversion loop{"loop/table8", Timed::kReference, false, 0, [](Frame& f, const Records&) {
                    const uint8_t* table = f.inputs.at(Kind::kGrey).grey->table;
                    auto* out = reinterpret_cast<uint8_t*>(f.out.data());
                    for (std::size_t i = 0; i < f.px; ++i) out[i] = table[f.raw[i]];
                    asm volatile("" : : : "memory");
                  }};
  return {memcpy_floor("memcpy/2+1", 2, 1), memcpy_floor("memcpy/2+3", 2, 3),
          memcpy_floor("memcpy/2+4", 2, 4), memcpy_floor("memcpy/frame", 2, 2), loop};
}

#ifdef NOLCNV_PEER_OPENCV
std::vector<Conversion> opencv_conversions() {
  std::vector<Conversion> out;
  // BayerBG: OpenCV names the pattern by row 1, columns 1 and 2 (blue,
  // green), which puts red at row 0, column 0.
  out.push_back({"opencv/bayer16", Timed::kReference, false, 0, [](Frame& f, const Records&) {
                   cv::cvtColor(f.cv_raw16, f.cv_bgr16, cv::COLOR_BayerBG2BGR);
                 }});
  out.push_back({"opencv/bayer16_to8", Timed::kReference, false, 0, [](Frame& f, const Records&) {
                   cv::cvtColor(f.cv_raw16, f.cv_bgr16, cv::COLOR_BayerBG2BGR);
                   f.cv_bgr16.convertTo(f.cv_bgr8, CV_8U, 1.0 / 16.0);
                 }});
  // cv::LUT and applyColorMap take 8-bit images only: they run on the frame
  // reduced to 8 bits, so they read 1 byte per pixel where we read 2.
  out.push_back({"opencv/lut8", Timed::kReference, false, 0,
                 [](Frame& f, const Records&) { cv::LUT(f.cv_raw8, f.cv_lut, f.cv_out8); }});
  out.push_back({"opencv/colormap8", Timed::kReference, false, 0, [](Frame& f, const Records&) {
                   cv::applyColorMap(f.cv_raw8, f.cv_colour, f.cv_palette);
                 }});
  return out;
}

void prepare_opencv(Frame& f) {
  const cnv_bwlut* grey = f.inputs.at(Kind::kGrey).grey.get();
  const cnv_pseudolut* pseudo = f.inputs.at(Kind::kPseudo).pseudo.get();
  f.cv_lut.create(1, CNV_PALETTE_ENTRIES, CV_8UC1);
  f.cv_palette.create(CNV_PALETTE_ENTRIES, 1, CV_8UC3);
  for (int i = 0; i < CNV_PALETTE_ENTRIES; ++i) {
    f.cv_lut.data[i] = grey->table[i << 4];
    f.cv_palette.data[3 * i + 0] = pseudo->blue[i];
    f.cv_palette.data[3 * i + 1] = pseudo->green[i];
    f.cv_palette.data[3 * i + 2] = pseudo->red[i];
  }
}

// Red on the red sites only: an interior red site must come out red.
bool opencv_pattern_is_red_first() {
  constexpr int kSide = 8;
  cv::Mat raw(kSide, kSide, CV_16UC1, cv::Scalar(0)), bgr;
  for (int y = 0; y < kSide; y += 2)
    for (int x = 0; x < kSide; x += 2) raw.at<uint16_t>(y, x) = 1000;
  cv::cvtColor(raw, bgr, cv::COLOR_BayerBG2BGR);
  const cv::Vec3w p = bgr.at<cv::Vec3w>(4, 4);
  return p[2] == 1000 && p[0] == 0 && p[1] == 0;
}
#endif

// ---- Timing ---------------------------------------------------------------

struct Run {
  const Conversion* conversion;
  Isa isa;
  std::vector<double> ns;
  double median() const { return nolcnv_peer::median(ns); }
};

double time_once(const Conversion& c, Isa isa, bool cold, Frame& f, const Records& r) {
  if (cold) evict_caches();
  nolcnv::cap_isa_for_testing(isa);
  const auto t0 = std::chrono::steady_clock::now();
  c.call(f, r);
  const auto t1 = std::chrono::steady_clock::now();
  nolcnv::cap_isa_for_testing(nolcnv::kTopIsa);
  return std::chrono::duration<double, std::nano>(t1 - t0).count();
}

// Rounds are interleaved (every run once per round) so that a slow spell of
// the shared machine falls on all of them alike rather than on a few. Each
// timed call follows untimed ones of the same run, so every run is timed
// as a frame after frames (short calls such as convert_set would otherwise
// pay for the caches their predecessor filled), or in a cold run after the
// caches were emptied. Two, not one: the L3 cache here takes only lines
// evicted from L2, and after a single call the first run of a round (and
// the memcpy floors) still ran up to 1.4x slower than in a benchmark loop.
constexpr int kWarmCalls = 2;
std::vector<Run> time_all(const std::vector<Conversion>& conversions, bool all_forms, bool cold,
                          int rounds, Frame& f, const Records& r) {
  std::vector<Run> runs;
  for (const Conversion& c : conversions) {
    if (c.kind == Timed::kReference || !all_forms) {
      runs.push_back({&c, nolcnv::cpu_isa(), {}});
      continue;
    }
    for (int i = static_cast<int>(nolcnv::cpu_isa()); i >= 0; --i)
      runs.push_back({&c, static_cast<Isa>(i), {}});
  }
  for (int round = 0; round < rounds; ++round)
    for (Run& run : runs) {
      for (int i = 0; i < (cold ? 0 : kWarmCalls); ++i)
        time_once(*run.conversion, run.isa, false, f, r);
      run.ns.push_back(time_once(*run.conversion, run.isa, cold, f, r));
    }
  return runs;
}

// ---- Report ---------------------------------------------------------------

struct Results {
  const char* caches;                // "warm" or "cold"
  std::map<std::string, double> ns;  // "name" (fastest form) or "name@scalar"
  std::map<std::string, double> units;
  bool has(const std::string& key) const { return ns.count(key) != 0; }
  double per_unit(const std::string& key) const {
    const std::string name = key.substr(0, key.find('@'));
    return ns.at(key) / units.at(name);
  }
};

Results collect(const char* caches, const std::vector<Run>& runs, const Frame& f) {
  Results res;
  res.caches = caches;
  for (const Run& run : runs) {
    const std::string& name = run.conversion->name;
    const std::string key = run.isa == nolcnv::cpu_isa() ? name : name + "@" + isa_name(run.isa);
    res.ns[key] = run.median();
    res.units[name] = run.conversion->units(f);
  }
  return res;
}

// Output options: markdown tables, and instruction counts per unit read from
// the file bench/instructions.sh writes ("name isa count" lines).
std::map<std::string, double> g_instructions;  // "name@isa"

bool load_instructions(const char* path) {
  std::FILE* f = std::fopen(path, "r");
  if (!f) return false;
  char name[128], isa[16];
  double count = 0.0;
  while (std::fscanf(f, "%127s %15s %lf", name, isa, &count) == 3)
    g_instructions[std::string(name) + "@" + isa] = count;
  std::fclose(f);
  return true;
}

std::string instructions_of(const std::string& name, Isa isa) {
  const auto it = g_instructions.find(name + "@" + isa_name(isa));
  return it == g_instructions.end() ? "-" : fixed(it->second, 1);
}

// The forms below the CPU's best that the target table shows beside it:
// every set under it down to SSE2, and the plain form.
std::vector<Isa> lower_forms() {
  std::vector<Isa> out;
  for (int i = static_cast<int>(nolcnv::cpu_isa()) - 1; i >= static_cast<int>(Isa::kSse2); --i)
    out.push_back(static_cast<Isa>(i));
  out.push_back(Isa::kScalar);
  return out;
}

// One row of the target table: ratio = time of `name` / time of `against`
// in the same run (the same frame, or for convert_set the same levels), for
// each cache mode; the other kernel forms in the first mode.
void add_target(Table& t, const std::vector<Results>& modes, const std::string& name,
                const std::string& against, double target) {
  const Results& first = modes.front();
  if (!first.has(name)) return;
  std::vector<std::string> row = {name};
  for (const Results& res : modes) row.push_back(fixed(res.per_unit(name), 3));
  for (Isa isa : lower_forms()) {
    const std::string key = name + "@" + isa_name(isa);
    row.push_back(first.has(key) ? fixed(first.per_unit(key), 3) : "-");
  }
  if (!g_instructions.empty()) {
    row.push_back(instructions_of(name, nolcnv::cpu_isa()));
    row.push_back(instructions_of(name, Isa::kScalar));
  }
  row.push_back(against);
  std::vector<nolcnv_peer::Comparison> comparisons;
  for (const Results& res : modes)
    if (res.has(against))
      comparisons.push_back({true, res.per_unit(against), res.ns.at(name) / res.ns.at(against)});
    else
      comparisons.emplace_back();
  nolcnv_peer::append_verdicts(row, comparisons, target);
  t.rows.push_back(row);
}

void print_targets(const std::vector<Results>& modes) {
  std::printf(
      "\nTargets: ratio = our time / the time it is judged against, same run; times\n"
      "per pixel, per level for convert_set and pow (ns); instructions per unit\n"
      "from bench/instructions.sh when given\n\n");
  const std::string fast = isa_name(nolcnv::cpu_isa());
  const std::string first = modes.front().caches;
  Table t;
  t.header = {"conversion"};
  for (const Results& res : modes) t.header.push_back("ns " + fast + " " + res.caches);
  for (Isa isa : lower_forms())
    t.header.push_back(std::string("ns ") + isa_name(isa) + " " + first);
  if (!g_instructions.empty()) t.header.insert(t.header.end(), {"instr " + fast, "instr scalar"});
  t.header.push_back("against");
  for (const Results& res : modes)
    t.header.insert(t.header.end(),
                    {std::string("its ns ") + res.caches, std::string("ratio ") + res.caches});
  t.header.push_back("target");
  for (const Results& res : modes) t.header.push_back(res.caches);
  const struct {
    const char* prefix;
    const char* floor;
    double target;
  } rows[] = {
      {"grey8/", "memcpy/2+1", 2.0},    {"grey24/", "memcpy/2+3", 1.8},
      {"grey32/", "memcpy/2+4", 1.5},   {"pseudo24/", "memcpy/2+3", 2.0},
      {"pseudo32/", "memcpy/2+4", 1.6},
  };
  for (const auto& row : rows)
    for (const Orientation& o : kOrientations)
      add_target(t, modes, std::string(row.prefix) + o.name, row.floor, row.target);
  add_target(t, modes, "block32", "memcpy/2+4", 1.3);
  add_target(t, modes, "bayer24", "opencv/bayer16", 0.5);
  add_target(t, modes, "bayer32", "opencv/bayer16", 0.5);
  for (const char* format : {"colour24", "colour32"})
    for (int phase = 1; phase < 4; ++phase)
      add_target(t, modes, std::string(format) + "/phase" + std::to_string(phase),
                 std::string(format) + "/phase0", 1.15);
  add_target(t, modes, "whitebalance", "memcpy/frame", 4.0);
  for (int bits : {12, 16})
    for (const char* index : {"narrow", "wide"})
      for (const char* entries : {"8bit", "16bit"})
        add_target(t, modes, "convert_set/" + std::to_string(bits) + "/" + index + "/" + entries,
                   "pow/" + std::to_string(bits), 1.5);
  t.print();

  std::printf("\nFloors and peers\n\n");
  Table p;
  p.header = {"reference"};
  for (const Results& res : modes) p.header.push_back(std::string("ns ") + res.caches);
  if (!g_instructions.empty()) p.header.push_back("instr");
  std::vector<std::string> names = {"memcpy/2+1",   "memcpy/2+3",      "memcpy/2+4",
                                    "memcpy/frame", "loop/table8",     "pow/12",
                                    "pow/16",       "colour24/phase0", "colour32/phase0"};
#ifdef NOLCNV_PEER_OPENCV
  names.insert(names.end(),
               {"opencv/bayer16", "opencv/bayer16_to8", "opencv/lut8", "opencv/colormap8"});
#endif
  for (const std::string& name : names) {
    if (!modes.front().has(name)) continue;
    p.rows.push_back({name});
    for (const Results& res : modes) p.rows.back().push_back(fixed(res.per_unit(name), 3));
    if (!g_instructions.empty()) p.rows.back().push_back(instructions_of(name, nolcnv::cpu_isa()));
  }
  p.print();
#ifdef NOLCNV_PEER_OPENCV
  // No targets: OpenCV's table functions read 8-bit frames only.
  for (const Results& res : modes) {
    std::printf("\n%s: grey8/normal / opencv/lut8 (8-bit input) %.2f, ", res.caches,
                res.ns.at("grey8/normal") / res.ns.at("opencv/lut8"));
    std::printf("pseudo24/normal / opencv/colormap8 (8-bit input) %.2f\n",
                res.ns.at("pseudo24/normal") / res.ns.at("opencv/colormap8"));
  }
#else
  std::printf("\nOpenCV rows skipped: built without OpenCV\n");
#endif
}

// ---- Size sweep -----------------------------------------------------------

void run_sweep(const Records& records, int reps) {
  const std::vector<Conversion> all = library_conversions();
  std::vector<Conversion> chosen;
  for (const Conversion& c : all) {
    const std::string& n = c.name;
    if (n.find("/normal") != std::string::npos || n.find("/flip_mirror") != std::string::npos ||
        n == "bayer24" || n == "bayer32" || n == "block32" || n == "colour24/phase2" ||
        n == "colour32/phase2" || n == "whitebalance")
      chosen.push_back(c);
  }
  // Rounds visit every size in turn, so that a slow spell of the shared
  // machine falls on all sizes alike (run one size after another, a spell
  // once made one size look 1.3x dearer than its neighbours). Small frames
  // get more calls per visit, so every size covers about as many pixels.
  std::vector<std::unique_ptr<Frame>> frames;
  for (int32_t side : kSweepSides) frames.push_back(std::make_unique<Frame>(side, side, false));
  std::map<std::string, std::map<int32_t, Run>> timed;
  for (int round = 0; round < reps; ++round)
    for (const auto& f : frames) {
      const double scale = double(kMainSide) * kMainSide / double(f->px);
      const int calls = std::clamp(int(scale), 1, 50);
      for (const Run& run : time_all(chosen, false, false, calls, *f, records)) {
        std::vector<double>& ns = timed[run.conversion->name][f->w].ns;
        ns.insert(ns.end(), run.ns.begin(), run.ns.end());
      }
    }
  std::map<std::string, std::map<int32_t, double>> per_px;
  for (const auto& f : frames)
    for (const auto& [name, by_side] : timed)
      per_px[name][f->w] = by_side.at(f->w).median() / double(f->px);
  std::printf(
      "\nSize sweep: ns per pixel (fastest form) by frame side; ratio = worst size / "
      "%dx%d\n\n",
      kMainSide, kMainSide);
  Table t;
  t.header = {"conversion"};
  for (int32_t side : kSweepSides) t.header.push_back(std::to_string(side));
  t.header.insert(t.header.end(), {"ratio", "target", ""});
  for (const Conversion& c : chosen) {
    const auto& row = per_px[c.name];
    std::vector<std::string> cells = {c.name};
    double worst = 0.0;
    for (int32_t side : kSweepSides) {
      cells.push_back(fixed(row.at(side), 3));
      worst = std::max(worst, row.at(side) / row.at(kMainSide));
    }
    const bool pass = worst <= 1.25;
    if (!pass) ++g_failures;
    cells.insert(cells.end(), {fixed(worst, 2), "<= 1.25", pass ? "pass" : "FAIL"});
    t.rows.push_back(cells);
  }
  t.print();
}

// ---- Main -----------------------------------------------------------------

std::vector<Conversion> every_conversion(const Records& records) {
  std::vector<Conversion> all = library_conversions();
  for (auto& list : {tone_conversions(records), floor_conversions()})
    all.insert(all.end(), list.begin(), list.end());
#ifdef NOLCNV_PEER_OPENCV
  const std::vector<Conversion> cv_list = opencv_conversions();
  all.insert(all.end(), cv_list.begin(), cv_list.end());
#endif
  return all;
}

int usage() {
  std::fprintf(stderr,
               "usage: nolcnv_peer [--reps N] [--size N] [--no-sweep | --sweep-only]\n"
               "                   [--no-scaling | --scaling-only] [--scaling-csv FILE]\n"
               "                   [--caches warm|cold|both] [--markdown] [--instructions FILE]\n"
               "                   [--no-frames | --frames-only]\n"
               "       nolcnv_peer --list\n"
               "       nolcnv_peer --once NAME [--isa scalar|sse2|avx2|avx512] [--size N]\n");
  return 2;
}

bool parse_isa(const std::string& s, Isa& isa) {
  if (s == "fast") {
    isa = nolcnv::kTopIsa;
    return true;
  }
  return nolcnv_test::isa_from_name(s, isa);
}

// Keeps the run on the CPU it started on. On a shared machine the cores
// run at different speeds (here the same call took 0.29 ns/px on one and
// 0.44 on another), and a move in the middle of a run would time rounds of
// a conversion and of its floor on different cores. Returns the CPU, or -1
// when the run could not be pinned.
int pin_to_current_cpu() {
  const int cpu = sched_getcpu();
  if (cpu < 0) return -1;
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  return sched_setaffinity(0, sizeof set, &set) == 0 ? cpu : -1;
}

}  // namespace

int main(int argc, char** argv) {
  int reps = kDefaultReps;
  int32_t side = kMainSide;
  bool sweep = true, targets = true, scaling = true, frames = true, list = false;
  std::string scaling_csv;
  std::string caches = "both";
  std::string once;
  Isa isa = nolcnv::kTopIsa;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool has_value = i + 1 < argc;
    if (a == "--reps" && has_value)
      reps = std::max(1, std::atoi(argv[++i]));
    else if (a == "--size" && has_value)
      side = std::max(4, std::atoi(argv[++i]) & ~1);
    else if (a == "--no-sweep")
      sweep = false;
    else if (a == "--caches" && has_value)
      caches = argv[++i];
    else if (a == "--sweep-only")
      targets = scaling = false;
    else if (a == "--no-scaling")
      scaling = false;
    else if (a == "--scaling-only")
      targets = sweep = frames = false;
    else if (a == "--no-frames")
      frames = false;
    else if (a == "--frames-only")
      targets = sweep = scaling = false;
    else if (a == "--scaling-csv" && has_value)
      scaling_csv = argv[++i];
    else if (a == "--markdown")
      g_markdown = true;
    else if (a == "--instructions" && has_value) {
      if (!load_instructions(argv[++i])) {
        std::fprintf(stderr, "cannot read %s\n", argv[i]);
        return 2;
      }
    } else if (a == "--list")
      list = true;
    else if (a == "--once" && has_value)
      once = argv[++i];
    else if (a == "--isa" && has_value) {
      if (!parse_isa(argv[++i], isa)) return usage();
    } else {
      return usage();
    }
  }

  const Records records = make_records();
  const std::vector<Conversion> all = every_conversion(records);
  if (list) {
    for (const Conversion& c : all)
      std::printf("%s %s\n", c.name.c_str(), c.kind == Timed::kLibrary ? "library" : "reference");
    return 0;
  }

  Frame f(side, side, true);
#ifdef NOLCNV_PEER_OPENCV
  prepare_opencv(f);
#endif

  if (!once.empty()) {
    const auto it =
        std::find_if(all.begin(), all.end(), [&](const Conversion& c) { return c.name == once; });
    if (it == all.end()) {
      std::fprintf(stderr, "unknown conversion %s (see --list)\n", once.c_str());
      return 2;
    }
    nolcnv::cap_isa_for_testing(isa);
    it->call(f, records);  // first call: probes, page faults, lazy set-up
    CALLGRIND_TOGGLE_COLLECT;
    it->call(f, records);
    CALLGRIND_TOGGLE_COLLECT;
    std::printf("units %.0f isa %s\n", it->units(f), isa_name(std::min(isa, nolcnv::cpu_isa())));
    return 0;
  }

#ifdef NOLCNV_PEER_OPENCV
  cv::setNumThreads(0);  // sequential: we compare one thread with one thread
  if (!opencv_pattern_is_red_first()) {
    std::fprintf(stderr, "OpenCV COLOR_BayerBG2BGR does not put red at row 0, column 0\n");
    return 1;
  }
#endif

  if (caches != "warm" && caches != "cold" && caches != "both") return usage();
  cpu_set_t every_cpu;
  CPU_ZERO(&every_cpu);
  const bool have_mask = sched_getaffinity(0, sizeof every_cpu, &every_cpu) == 0;
  const int cpu = pin_to_current_cpu();
  std::printf(
      "nolcnv peer comparison: %dx%d frame, %d-bit samples, median of %d interleaved "
      "rounds, one thread, kernel forms up to %s\n"
      "warm: each timed call right after two untimed ones of the same; cold: after "
      "reading %zu MiB elsewhere\n",
      side, side, kBits, reps, isa_name(nolcnv::cpu_isa()), kEvictBytes >> 20);
  std::printf("CPU: %s%s\n", cpu_model().c_str(),
              cpu < 0 ? "" : (", pinned to CPU " + std::to_string(cpu)).c_str());
  if (targets) {
    std::vector<Results> modes;
    for (const char* mode : {"warm", "cold"})
      if (caches == "both" || caches == mode)
        modes.push_back(collect(mode, time_all(all, true, mode[0] == 'c', reps, f, records), f));
    print_targets(modes);
  }
  if (sweep) run_sweep(records, reps);
  if (scaling || frames) {
    if (!have_mask || sched_setaffinity(0, sizeof every_cpu, &every_cpu) != 0) {
      std::fprintf(stderr, "cannot leave the pinned CPU for the scaling run\n");
      return 1;
    }
  }
  if (scaling) nolcnv_peer::run_scaling({reps, caches != "cold", caches != "warm", scaling_csv});
  if (frames) nolcnv_peer::run_frames({reps, caches != "cold", caches != "warm"});
  std::printf("\n%d target check(s) missed\n", g_failures);
  return 0;
}
