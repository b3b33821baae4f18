// The multi-core part of the peer comparison. Each conversion is timed as
// its whole-frame call on this thread and as its parallel form on pools of
// 1, 2, 4, 8 threads and every CPU (nolcnv_threads pools, created before any
// timing), on 2048x2048 and 4096x4096 frames; beside them the floors, a
// memcpy of the same bytes and a read of the frame, split across the same
// pools, and the peers on their own threads: OpenCV's Bayer demosaic and its
// pipeline to 8 bits, libvips' maplut. Ratios compare medians of one run.
#include "peer_scaling.h"

#include <immintrin.h>
#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <tuple>
#include <type_traits>
#include <utility>

#include "kernel_harness/families.h"
#include "nolcnv.h"
#include "nolcnv_threads.h"
#include "peer_common.h"

#ifdef NOLCNV_PEER_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>
#endif

#ifdef NOLCNV_PEER_VIPS
#include <vips/vips.h>
#endif

namespace nolcnv_peer {
namespace {

using nolcnv_test::Family;
using nolcnv_test::Input;
using nolcnv_test::Kind;

constexpr int32_t kScalingSides[] = {2048, 4096};
// Small enough to run as one band: the pool must cost it nothing.
constexpr int32_t kSmallSide = 256;
// The small frame's calls take microseconds: more rounds steady the medians.
constexpr int kSmallWarmRounds = 20;
// The one-thread checks judge 5 %, and a single cold call on this machine
// swings by more than that from round to round: the frames take twice the
// rounds the one-thread table does (and one more, for an odd count).
constexpr int scaling_rounds(int reps) { return 2 * reps + 1; }
constexpr uint32_t kThreadSteps[] = {1, 2, 4, 8};
// Item thread counts that are no pool: the whole-frame call on this thread,
// and a peer on its own threads.
constexpr int kCall = 0;
constexpr int kOwnThreads = -1;
constexpr int kWarmCalls = 2;
// Cold runs empty the caches through the all-CPU pool, in more parts than
// threads so that every core reads through its own L2.
constexpr uint32_t kEvictPartsPerThread = 4;

// ---- The conversions ------------------------------------------------------

using ParCall = int (*)(const Input&, int32_t mode, uint8_t* out, int16_t factors[3],
                        cnv_runner runner, void* runner_opaque);

template <typename Out, typename Record,
          int (*kPar)(int32_t, int32_t, int32_t, const uint16_t*, Out*, const Record*, cnv_runner,
                      void*)>
int table_par(const Input& in, int32_t mode, uint8_t* out, int16_t*, cnv_runner runner,
              void* opaque) {
  const Record* record;
  if constexpr (std::is_same_v<Record, cnv_bwlut>)
    record = in.grey.p;
  else
    record = in.pseudo.p;
  return kPar(mode, in.width, in.height, in.frame.data(), reinterpret_cast<Out*>(out), record,
              runner, opaque);
}

int colour_par(const Input& in, int32_t mode, uint8_t* out, int16_t*, cnv_runner runner,
               void* opaque) {
  return nolcnv_conv_buf_12tocol_par(static_cast<uint32_t>(mode), in.width, in.height,
                                     in.frame.data(), out, in.colour.p, runner, opaque);
}

int hq_par(const Input& in, int32_t mode, uint8_t* out, int16_t*, cnv_runner runner, void* opaque) {
  return nolcnv_conv_buf_12tocol_hq_par(static_cast<uint32_t>(mode), in.width, in.height,
                                        in.frame.data(), out, in.colour.p, runner, opaque);
}

int white_balance_par(const Input& in, int32_t mode, uint8_t*, int16_t factors[3],
                      cnv_runner runner, void* opaque) {
  return nolcnv_whitebalance_par(static_cast<uint32_t>(mode), in.width, in.height, in.frame.data(),
                                 &in.balance, in.low, in.high, in.offset, &factors[0], &factors[1],
                                 &factors[2], runner, opaque);
}

struct Subject {
  const char* family;  // its whole-frame call: the family's public entry point
  ParCall par;
};

const Subject kSubjects[] = {
    {"grey8/normal", table_par<uint8_t, cnv_bwlut, nolcnv_conv_buf_12to8_par>},
    {"grey24/normal", table_par<uint8_t, cnv_bwlut, nolcnv_conv_buf_12to24_par>},
    {"grey32/normal", table_par<uint32_t, cnv_bwlut, nolcnv_conv_buf_12to32_par>},
    {"pseudo24/normal", table_par<void, cnv_pseudolut, nolcnv_conv_buf_12topseudo_par>},
    {"pseudo32/normal", table_par<void, cnv_pseudolut, nolcnv_conv_buf_12topseudo_par>},
    {"colour24/phase0", colour_par},
    {"colour24/phase1", colour_par},
    {"colour32/phase0", colour_par},
    {"hq24/rggb", hq_par},
    {"hq24/grbg", hq_par},
    {"whitebalance", white_balance_par},
};

// ---- Floors ---------------------------------------------------------------

// Floors cut their bytes into `parts` line-aligned pieces, one per pool
// thread.
struct Piece {
  std::size_t begin, end;
};

Piece piece(std::size_t bytes, uint32_t parts, uint32_t i) {
  const auto at = [&](uint32_t k) {
    return k >= parts ? bytes : (bytes / parts * k) & ~(kCacheLine - 1);
  };
  return {at(i), at(i + 1)};
}

struct CopyJob {
  const uint8_t* src;
  uint8_t* dst;
  std::size_t bytes;
  uint32_t parts;
  static void task(void* opaque, uint32_t i) {
    const auto* job = static_cast<const CopyJob*>(opaque);
    const Piece p = piece(job->bytes, job->parts, i);
    std::memcpy(job->dst + p.begin, job->src + p.begin, p.end - p.begin);
  }
};

// The read floor sums the frame as 64-bit words: a loop that does next to
// nothing per byte read, four accumulators deep.
__attribute__((target("avx2"))) uint64_t sum_avx2(const uint8_t* p, std::size_t bytes) {
  __m256i acc[4] = {_mm256_setzero_si256(), _mm256_setzero_si256(), _mm256_setzero_si256(),
                    _mm256_setzero_si256()};
  constexpr std::size_t kStep = 4 * sizeof(__m256i);
  std::size_t i = 0;
  for (; i + kStep <= bytes; i += kStep)
    for (int k = 0; k < 4; ++k)
      acc[k] =
          _mm256_add_epi64(acc[k], _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i) + k));
  const __m256i all =
      _mm256_add_epi64(_mm256_add_epi64(acc[0], acc[1]), _mm256_add_epi64(acc[2], acc[3]));
  uint64_t lanes[4];
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(lanes), all);
  uint64_t sum = lanes[0] + lanes[1] + lanes[2] + lanes[3];
  for (; i < bytes; ++i) sum += p[i];
  return sum;
}

uint64_t sum_plain(const uint8_t* p, std::size_t bytes) {
  uint64_t sum = 0;
  std::size_t i = 0;
  for (; i + sizeof(uint64_t) <= bytes; i += sizeof(uint64_t)) {
    uint64_t word;
    std::memcpy(&word, p + i, sizeof word);
    sum += word;
  }
  for (; i < bytes; ++i) sum += p[i];
  return sum;
}

struct ReadJob {
  const uint8_t* src;
  std::size_t bytes;
  uint32_t parts;
  bool avx2;
  static void task(void* opaque, uint32_t i) {
    const auto* job = static_cast<const ReadJob*>(opaque);
    const Piece p = piece(job->bytes, job->parts, i);
    const uint8_t* at = job->src + p.begin;
    const std::size_t n = p.end - p.begin;
    keep(static_cast<double>(job->avx2 ? sum_avx2(at, n) : sum_plain(at, n)));
  }
};

struct EvictJob {
  uint32_t parts;
  static void task(void* opaque, uint32_t i) {
    const Piece p = piece(kEvictBytes, static_cast<const EvictJob*>(opaque)->parts, i);
    evict_part(p.begin, p.end);
  }
};

// The floors of the targets: (in + out) / 2 bytes per pixel copied, as in
// the one-thread table, and the frame read.
struct Floor {
  const char* name;
  int in_bytes, out_bytes;  // out 0: the read
};
constexpr Floor kFloors[] = {
    {"memcpy/2+1", 2, 1}, {"memcpy/2+3", 2, 3}, {"memcpy/2+4", 2, 4}, {"read/frame", 2, 0}};

// ---- A frame and its buffers ----------------------------------------------

struct Scene {
  int32_t side;
  std::size_t px;
  std::map<Kind, Input> inputs;
  std::vector<uint32_t> out;  // room for 4 bytes per pixel
  std::vector<uint8_t> copy_src, copy_dst;
#ifdef NOLCNV_PEER_OPENCV
  cv::Mat cv_raw16, cv_bgr16, cv_bgr8;
#endif
#ifdef NOLCNV_PEER_VIPS
  // 4096-entry tables: the grey curve, and the pseudo-colour curve through
  // its palette (red, green, blue per entry).
  std::vector<uint8_t> table1, table3;
  VipsImage *v_frame = nullptr, *v_lut1 = nullptr, *v_lut3 = nullptr;
#endif

  explicit Scene(int32_t s) : side(s), px(std::size_t(s) * std::size_t(s)), out(px) {
    constexpr Kind kinds[] = {Kind::kGrey, Kind::kPseudo, Kind::kColour, Kind::kWhiteBalance};
    for (Kind kind : kinds) {
      Input in = nolcnv_test::make_input(kind, {s, s, 12, false, 1});
      if (!in.ok()) std::abort();
      inputs.emplace(kind, std::move(in));
    }
    // The largest floor moves 2 + 4 bytes per pixel: 3 read, 3 written.
    copy_src.assign(3 * px, 0x5A);
    copy_dst.assign(3 * px, 0);
#ifdef NOLCNV_PEER_OPENCV
    // The colour conversions' frame: the same samples for OpenCV.
    cv_raw16 = cv::Mat(s, s, CV_16UC1, inputs.at(Kind::kColour).frame.data());
    cv_bgr16.create(s, s, CV_16UC3);
    cv_bgr8.create(s, s, CV_8UC3);
#endif
#ifdef NOLCNV_PEER_VIPS
    const cnv_bwlut* grey = inputs.at(Kind::kGrey).grey.p;
    const cnv_pseudolut* pseudo = inputs.at(Kind::kPseudo).pseudo.p;
    const int levels = grey->levels;
    table1.assign(grey->table, grey->table + levels);
    table3.resize(3 * std::size_t(levels));
    for (int i = 0; i < levels; ++i) {
      const uint8_t index = pseudo->lut.table[i];
      table3[3 * i + 0] = pseudo->red[index];
      table3[3 * i + 1] = pseudo->green[index];
      table3[3 * i + 2] = pseudo->blue[index];
    }
    Input& frame = inputs.at(Kind::kGrey);
    v_frame = vips_image_new_from_memory(frame.frame.data(), px * sizeof(uint16_t), s, s, 1,
                                         VIPS_FORMAT_USHORT);
    v_lut1 =
        vips_image_new_from_memory(table1.data(), table1.size(), levels, 1, 1, VIPS_FORMAT_UCHAR);
    v_lut3 =
        vips_image_new_from_memory(table3.data(), table3.size(), levels, 1, 3, VIPS_FORMAT_UCHAR);
    if (!v_frame || !v_lut1 || !v_lut3) std::abort();
#endif
  }
  ~Scene() {
#ifdef NOLCNV_PEER_VIPS
    for (VipsImage* image : {v_frame, v_lut1, v_lut3}) g_object_unref(image);
#endif
  }
  Scene(const Scene&) = delete;
  Scene& operator=(const Scene&) = delete;

  uint8_t* out_bytes() { return reinterpret_cast<uint8_t*>(out.data()); }
};

#ifdef NOLCNV_PEER_VIPS
// maplut straight into our output buffer, as a caller with its own image
// memory would use it; libvips' threads compute the tiles.
void vips_map(Scene& s, VipsImage* lut, int bands) {
  VipsImage* mapped = nullptr;
  if (vips_maplut(s.v_frame, &mapped, lut, nullptr)) std::abort();
  VipsImage* target = vips_image_new_from_memory(s.out_bytes(), s.px * std::size_t(bands), s.side,
                                                 s.side, bands, VIPS_FORMAT_UCHAR);
  if (!target || vips_image_write(mapped, target)) {
    std::fprintf(stderr, "vips_maplut: %s\n", vips_error_buffer());
    std::exit(1);
  }
  g_object_unref(target);
  g_object_unref(mapped);
}

// The libvips rows compute what our grey 8 and pseudo-colour 24 compute.
bool vips_matches(Scene& s) {
  vips_map(s, s.v_lut1, 1);
  const std::vector<uint16_t>& frame = s.inputs.at(Kind::kGrey).frame;
  const uint8_t* out = s.out_bytes();
  for (std::size_t i = 0; i < s.px; ++i)
    if (out[i] != s.table1[frame[i]]) return false;
  vips_map(s, s.v_lut3, 3);
  for (std::size_t i = 0; i < s.px; ++i)
    if (std::memcmp(out + 3 * i, &s.table3[3 * std::size_t(frame[i])], 3) != 0) return false;
  return true;
}
#endif

// ---- Timing ---------------------------------------------------------------

using Pools = std::map<int, nolcnv_threads*>;  // by thread count

struct Item {
  std::string name;
  int threads;  // kCall, kOwnThreads, or a pool's thread count
  std::function<void()> call;
  std::vector<double> ns = {};
};

std::vector<Item> items_of(Scene& s, const Pools& pools, bool peers) {
  std::vector<Item> items;
  uint8_t* out = s.out_bytes();
  for (const Subject& subject : kSubjects) {
    const Family* fam = nolcnv_test::find_family(subject.family);
    if (!fam) std::abort();
    const Input* in = &s.inputs.at(fam->kind);
    items.push_back({fam->name, kCall, [fam, in, out] {
                       int16_t factors[3] = {};
                       check(fam->routes[0].call(*in, fam->mode, in->frame.data(), out, factors),
                             fam->routes[0].name);
                       keep(factors[0] + factors[1] + factors[2]);
                     }});
    for (const auto& [n, pool] : pools)
      items.push_back({fam->name, n, [fam, in, out, par = subject.par, p = pool] {
                         int16_t factors[3] = {};
                         check(par(*in, fam->mode, out, factors, nolcnv_threads_run, p),
                               fam->name.c_str());
                         keep(factors[0] + factors[1] + factors[2]);
                       }});
  }
  if (!peers) return items;
  const bool avx2 = __builtin_cpu_supports("avx2");
  for (const Floor& floor : kFloors) {
    for (const auto& [n, pool] : pools) {
      const uint32_t parts = static_cast<uint32_t>(n);
      nolcnv_threads* p = pool;
      std::function<void()> call;
      if (floor.out_bytes == 0) {
        const ReadJob job{reinterpret_cast<const uint8_t*>(s.inputs.at(Kind::kGrey).frame.data()),
                          s.px * sizeof(uint16_t), parts, avx2};
        call = [job, p] { nolcnv_threads_run(p, job.parts, ReadJob::task, (void*)&job); };
      } else {
        const CopyJob job{s.copy_src.data(), s.copy_dst.data(),
                          s.px * std::size_t(floor.in_bytes + floor.out_bytes) / 2, parts};
        call = [job, p] {
          nolcnv_threads_run(p, job.parts, CopyJob::task, (void*)&job);
          asm volatile("" : : : "memory");
        };
      }
      items.push_back({floor.name, n, call});
    }
  }
#ifdef NOLCNV_PEER_OPENCV
  Scene* sp = &s;
  items.push_back({"opencv/bayer16", kOwnThreads,
                   [sp] { cv::cvtColor(sp->cv_raw16, sp->cv_bgr16, cv::COLOR_BayerBG2BGR); }});
  items.push_back({"opencv/bayer16_to8", kOwnThreads, [sp] {
                     cv::cvtColor(sp->cv_raw16, sp->cv_bgr16, cv::COLOR_BayerBG2BGR);
                     sp->cv_bgr16.convertTo(sp->cv_bgr8, CV_8U, 1.0 / 16.0);
                   }});
#endif
#ifdef NOLCNV_PEER_VIPS
  Scene* vp = &s;
  items.push_back({"vips/maplut1", kOwnThreads, [vp] { vips_map(*vp, vp->v_lut1, 1); }});
  items.push_back({"vips/maplut3", kOwnThreads, [vp] { vips_map(*vp, vp->v_lut3, 3); }});
#endif
  return items;
}

double time_once(Item& item, bool cold, nolcnv_threads* all) {
  if (cold) {
    EvictJob job{kEvictPartsPerThread * nolcnv_threads_count(all)};
    nolcnv_threads_run(all, job.parts, EvictJob::task, &job);
  }
  const auto t0 = std::chrono::steady_clock::now();
  item.call();
  const auto t1 = std::chrono::steady_clock::now();
  return std::chrono::duration<double, std::nano>(t1 - t0).count();
}

// Interleaved rounds, every item once per round, as in the one-thread
// table; warm calls follow two untimed ones. Each round takes the items in
// a new order: a call after a run on every core finds its data in other
// cores' caches, and in a fixed order the same items would always pay it.
// The items of one name (a conversion's call and its pools) stay together,
// in an order of their own, so that the checks of a parallel form against
// its own call compare times taken moments apart: this machine's speed
// drifts by more than the 5 % those checks judge, over seconds.
void time_items(std::vector<Item>& items, bool cold, int rounds, nolcnv_threads* all) {
  std::vector<std::vector<Item*>> groups;
  for (Item& item : items) {
    if (groups.empty() || groups.back().front()->name != item.name) groups.emplace_back();
    groups.back().push_back(&item);
  }
  std::mt19937 rng(1);
  for (int round = 0; round < rounds; ++round) {
    std::shuffle(groups.begin(), groups.end(), rng);
    for (std::vector<Item*>& group : groups) {
      std::shuffle(group.begin(), group.end(), rng);
      for (Item* item : group) {
        for (int i = 0; i < (cold ? 0 : kWarmCalls); ++i) item->call();
        item->ns.push_back(time_once(*item, cold, all));
      }
    }
  }
}

// ---- Results --------------------------------------------------------------

struct Key {
  std::string name;
  int32_t side;
  int threads;
  bool operator<(const Key& o) const {
    return std::tie(name, side, threads) < std::tie(o.name, o.side, o.threads);
  }
};

struct Mode {
  const char* caches;
  std::map<Key, double> ns_per_px;
  std::map<Key, std::vector<double>> rounds;  // ns of each round
  bool has(const Key& k) const { return ns_per_px.count(k) != 0; }
  // Ours over against: the median of the rounds' ratios when both were
  // timed together in every round, else the ratio of the medians.
  double ratio(const Key& ours, const Key& against) const {
    if (ours.name != against.name) return ns_per_px.at(ours) / ns_per_px.at(against);
    const std::vector<double>& a = rounds.at(ours);
    const std::vector<double>& b = rounds.at(against);
    std::vector<double> r;
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) r.push_back(a[i] / b[i]);
    return median(r);
  }
};

void collect(Mode& mode, const std::vector<Item>& items, const Scene& s) {
  for (const Item& item : items) {
    const Key key{item.name, s.side, item.threads};
    mode.ns_per_px[key] = median(item.ns) / double(s.px);
    mode.rounds[key] = item.ns;
  }
}

std::vector<std::string> scaled_names() {
  std::vector<std::string> names;
  for (const Subject& s : kSubjects) names.push_back(s.family);
  for (const Floor& f : kFloors) names.push_back(f.name);
  return names;
}

std::string threads_label(int threads) {
  if (threads == kCall) return "call";
  return threads == kOwnThreads ? "own threads" : "@" + std::to_string(threads);
}

void print_scaling(const Mode& mode, const std::vector<int>& counts) {
  std::printf(
      "\nScaling, %s caches: ns per pixel of the whole-frame call on this thread and of "
      "the parallel form on a pool of N threads; xN = call / pool of N (floors, which "
      "have no call: pool of 1 / pool of N)\n\n",
      mode.caches);
  Table t;
  t.header = {"conversion", "side", "call"};
  for (int n : counts) t.header.push_back(std::to_string(n));
  for (int n : counts) t.header.push_back("x" + std::to_string(n));
  for (const std::string& name : scaled_names())
    for (int32_t side : kScalingSides) {
      std::vector<std::string> row = {name, std::to_string(side)};
      const bool floor = !mode.has({name, side, kCall});
      const double base = mode.ns_per_px.at({name, side, floor ? 1 : kCall});
      row.push_back(floor ? "-" : fixed(base, 3));
      for (int n : counts) row.push_back(fixed(mode.ns_per_px.at({name, side, n}), 3));
      for (int n : counts) row.push_back(fixed(base / mode.ns_per_px.at({name, side, n}), 2));
      t.rows.push_back(row);
    }
  t.print();
}

void add_check(Table& t, const std::vector<Mode>& modes, const Key& ours, const Key& against,
               double target) {
  std::vector<std::string> row = {ours.name + " " + threads_label(ours.threads),
                                  std::to_string(ours.side)};
  for (const Mode& m : modes) row.push_back(fixed(m.ns_per_px.at(ours), 3));
  row.push_back(against.name + " " + threads_label(against.threads));
  std::vector<Comparison> comparisons;
  for (const Mode& m : modes)
    if (m.has(against))
      comparisons.push_back({true, m.ns_per_px.at(against), m.ratio(ours, against)});
    else
      comparisons.emplace_back();
  append_verdicts(row, comparisons, target);
  t.rows.push_back(row);
}

void print_checks(const std::vector<Mode>& modes, int all) {
  std::printf(
      "\nTargets on every CPU (%d threads): ratio = our time / the time it is judged "
      "against, same run; ns per pixel; @N: a pool of N threads\n\n",
      all);
  Table t;
  t.header = {"conversion", "side"};
  for (const Mode& m : modes) t.header.push_back(std::string("ns ") + m.caches);
  t.header.push_back("against");
  for (const Mode& m : modes)
    t.header.insert(t.header.end(),
                    {std::string("its ns ") + m.caches, std::string("ratio ") + m.caches});
  t.header.push_back("target");
  for (const Mode& m : modes) t.header.push_back(m.caches);
  const struct {
    const char* ours;
    const char* against;
    int against_threads;  // kOwnThreads, else every CPU
    double target;
  } rows[] = {
      {"grey8/normal", "memcpy/2+1", 1, 1.5},
      {"grey24/normal", "memcpy/2+3", 1, 1.5},
      {"grey32/normal", "memcpy/2+4", 1, 1.5},
      {"pseudo24/normal", "memcpy/2+3", 1, 1.5},
      {"pseudo32/normal", "memcpy/2+4", 1, 1.5},
      {"grey8/normal", "vips/maplut1", kOwnThreads, 0.5},
      {"grey24/normal", "vips/maplut3", kOwnThreads, 0.5},
      {"pseudo24/normal", "vips/maplut3", kOwnThreads, 0.5},
      {"whitebalance", "read/frame", 1, 2.0},
      {"colour24/phase0", "opencv/bayer16", kOwnThreads, 0.75},
      {"colour24/phase1", "opencv/bayer16", kOwnThreads, 0.75},
      {"colour24/phase0", "opencv/bayer16_to8", kOwnThreads, 0.5},
      {"colour24/phase1", "opencv/bayer16_to8", kOwnThreads, 0.5},
      {"hq24/rggb", "opencv/bayer16", kOwnThreads, 0.75},
      {"hq24/grbg", "opencv/bayer16", kOwnThreads, 0.75},
  };
  for (int32_t side : kScalingSides)
    for (const auto& r : rows)
      add_check(t, modes, {r.ours, side, all},
                {r.against, side, r.against_threads == kOwnThreads ? kOwnThreads : all}, r.target);
  // A pool of one thread costs the parallel form nothing...
  for (int32_t side : kScalingSides)
    for (const Subject& s : kSubjects)
      add_check(t, modes, {s.family, side, 1}, {s.family, side, kCall}, 1.05);
  // ...and nor does every CPU on a frame too small to share.
  for (const Subject& s : kSubjects)
    add_check(t, modes, {s.family, kSmallSide, all}, {s.family, kSmallSide, kCall}, 1.1);
  t.print();
#if !defined(NOLCNV_PEER_OPENCV)
  std::printf("\nOpenCV rows skipped: built without OpenCV\n");
#endif
#if !defined(NOLCNV_PEER_VIPS)
  std::printf("\nlibvips rows skipped: built without libvips\n");
#endif
}

void write_csv(const std::string& path, const std::vector<Mode>& modes, int all) {
  std::FILE* f = std::fopen(path.c_str(), "w");
  if (!f) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    std::exit(1);
  }
  std::fprintf(f, "# cpu: %s\n# cpus: %d\n", cpu_model().c_str(), all);
  std::fprintf(f, "caches,side,name,form,threads,ns_per_pixel\n");
  for (const Mode& m : modes)
    for (const auto& [key, ns] : m.ns_per_px) {
      const char* form = key.threads == kCall         ? "call"
                         : key.threads == kOwnThreads ? "own"
                                                      : "pool";
      const int threads = key.threads == kCall ? 1 : key.threads == kOwnThreads ? all : key.threads;
      std::fprintf(f, "%s,%d,%s,%s,%d,%.6f\n", m.caches, key.side, key.name.c_str(), form, threads,
                   ns);
    }
  std::fclose(f);
}

// Other work on the machine takes cores from the pools: say how busy it was.
std::string load_average() {
  std::FILE* f = std::fopen("/proc/loadavg", "r");
  if (!f) return "unknown";
  double one = 0.0;
  const bool ok = std::fscanf(f, "%lf", &one) == 1;
  std::fclose(f);
  return ok ? fixed(one, 2) : "unknown";
}

int usable_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  return sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
}

}  // namespace

void run_scaling(const ScalingOptions& options) {
  Pools pools;
  nolcnv_threads* all_pool = nolcnv_threads_create(0);
  if (!all_pool) std::abort();
  const int all = static_cast<int>(nolcnv_threads_count(all_pool));
  for (uint32_t n : kThreadSteps)
    if (int(n) < all) {
      pools[int(n)] = nolcnv_threads_create(n);
      if (!pools[int(n)]) std::abort();
    }
  pools[all] = all_pool;
  std::vector<int> counts;
  for (const auto& entry : pools) counts.push_back(entry.first);

  std::printf("\nEvery core: pools (nolcnv_threads) of");
  for (int n : counts) std::printf(" %d", n);
  std::printf(
      " threads, created before timing; CPU: %s, %ld online, %d this process may use; "
      "load average %s\n",
      cpu_model().c_str(), sysconf(_SC_NPROCESSORS_ONLN), usable_cpus(), load_average().c_str());
#ifdef NOLCNV_PEER_OPENCV
  cv::setNumThreads(-1);  // OpenCV's default
  std::printf("OpenCV: %d threads (its default)\n", cv::getNumThreads());
#endif
#ifdef NOLCNV_PEER_VIPS
  if (VIPS_INIT("nolcnv_peer")) std::abort();
  vips_cache_set_max(0);
  std::printf("libvips %s: %d threads (its default)\n", vips_version_string(),
              vips_concurrency_get());
#endif
  const int rounds = scaling_rounds(options.reps);
  std::printf(
      "median of %d interleaved rounds (%d on the %dx%d frame warm); cold: after "
      "reading %zu MiB on every thread\n",
      rounds, options.reps * kSmallWarmRounds, kSmallSide, kSmallSide, kEvictBytes >> 20);
  std::fflush(stdout);

  std::vector<Mode> modes;
  if (options.warm) modes.push_back({"warm", {}, {}});
  if (options.cold) modes.push_back({"cold", {}, {}});
  for (int32_t side : kScalingSides) {
    Scene scene(side);
#ifdef NOLCNV_PEER_VIPS
    if (!vips_matches(scene)) {
      std::fprintf(stderr, "libvips maplut does not give the table's bytes\n");
      std::exit(1);
    }
#endif
    for (Mode& m : modes) {
      std::vector<Item> items = items_of(scene, pools, true);
      const bool cold = m.caches[0] == 'c';
      time_items(items, cold, rounds, all_pool);
      collect(m, items, scene);
    }
  }
  {
    Scene small(kSmallSide);
    const Pools just_all = {{all, all_pool}};
    for (Mode& m : modes) {
      std::vector<Item> items = items_of(small, just_all, false);
      const bool cold = m.caches[0] == 'c';
      time_items(items, cold, cold ? rounds : options.reps * kSmallWarmRounds, all_pool);
      collect(m, items, small);
    }
  }
  for (const auto& entry : pools) nolcnv_threads_destroy(entry.second);

  for (const Mode& m : modes) print_scaling(m, counts);
  print_checks(modes, all);
  if (!options.csv_path.empty()) write_csv(options.csv_path, modes, all);
}

}  // namespace nolcnv_peer
