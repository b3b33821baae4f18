// The camera-frame part of the peer comparison, on 2048x2048 and 4096x4096
// frames of 12-bit samples, on this thread (no runner) and on a pool of
// every CPU:
//  - Mono12p -> grey8 and BayerRG12p -> hq24 and -> colour24 through
//    nolcnv_convert_frame, against the 16-bit calls on the Mono12 and
//    BayerRG12 words of the same samples;
//  - 16-bit frames whose rows are 64 bytes apart beyond their samples,
//    against the same frames tight;
//  - against the best unpack-then-convert a caller can write: a tuned C
//    loop unpacks the whole frame into a 16-bit frame of its own (allocated
//    once, before timing), then the 16-bit call converts it, both on the
//    pool.
// Every comparison times its two sides one after the other in each round,
// rounds interleaved and in a new order each, and its ratio is the median of
// the rounds' ratios.
#include "peer_frames.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "kernel_harness/frames.h"
#include "kernel_harness/records.h"
#include "nolcnv.h"
#include "nolcnv_threads.h"
#include "peer_common.h"

namespace nolcnv_peer {
namespace {

constexpr int32_t kSides[] = {2048, 4096};
constexpr int kBits = 12;
constexpr int kWarmCalls = 2;
constexpr std::size_t kPadBytes = 64;
// The unpack-then-convert loop's tasks: a few per thread, as a caller's
// pool would take them.
constexpr uint32_t kUnpackTasksPerThread = 4;

// ---- Frames --------------------------------------------------------------

// 12-bit samples as GenICam's LSB-first stream: two in three bytes.
std::vector<uint8_t> pack_12p(const std::vector<uint16_t>& s) {
  std::vector<uint8_t> out(s.size() / 2 * 3 + (s.size() % 2 ? 2 : 0));
  for (std::size_t i = 0; i + 1 < s.size(); i += 2) {
    uint8_t* g = &out[i / 2 * 3];
    g[0] = uint8_t(s[i]);
    g[1] = uint8_t(s[i] >> 8 | (s[i + 1] & 0xF) << 4);
    g[2] = uint8_t(s[i + 1] >> 4);
  }
  return out;
}

// The same words with `pad` bytes after each row.
std::vector<uint16_t> padded_rows(const std::vector<uint16_t>& s, int32_t side, std::size_t pad) {
  const std::size_t w = std::size_t(side), stride = w + pad / 2;
  std::vector<uint16_t> out(stride * w, 0);
  for (std::size_t r = 0; r < w; ++r) std::memcpy(&out[r * stride], &s[r * w], w * 2);
  return out;
}

// What a careful C programmer writes to unpack a Mono12p run: four samples
// from each 6 bytes through one 64-bit load, the end byte by byte so as not
// to read past the frame.
void unpack_12p_loop(const uint8_t* src, std::size_t groups, uint16_t* out) {
  std::size_t g = 0;
  for (; g + 3 <= groups; g += 2, src += 6, out += 4) {
    uint64_t x;
    std::memcpy(&x, src, sizeof x);
    out[0] = uint16_t(x & 0xFFF);
    out[1] = uint16_t(x >> 12 & 0xFFF);
    out[2] = uint16_t(x >> 24 & 0xFFF);
    out[3] = uint16_t(x >> 36 & 0xFFF);
  }
  for (; g < groups; ++g, src += 3, out += 2) {
    out[0] = uint16_t(src[0] | (src[1] & 0xF) << 8);
    out[1] = uint16_t(src[1] >> 4 | src[2] << 4);
  }
}

struct UnpackJob {
  const uint8_t* packed;
  uint16_t* words;
  std::size_t groups;  // of the whole frame
  uint32_t parts;
  static void task(void* opaque, uint32_t i) {
    const auto* job = static_cast<const UnpackJob*>(opaque);
    const std::size_t a = job->groups * i / job->parts, b = job->groups * (i + 1) / job->parts;
    unpack_12p_loop(job->packed + 3 * a, b - a, job->words + 2 * a);
  }
};

struct EvictJob {
  uint32_t parts;
  static void task(void* opaque, uint32_t i) {
    const uint32_t parts = static_cast<const EvictJob*>(opaque)->parts;
    const std::size_t a = kEvictBytes / parts * i, b = kEvictBytes / parts * (i + 1);
    evict_part(a & ~(kCacheLine - 1), i + 1 == parts ? kEvictBytes : b & ~(kCacheLine - 1));
  }
};

struct Scene {
  int32_t side;
  std::size_t px;
  std::vector<uint16_t> words, padded;
  std::vector<uint8_t> packed;
  std::vector<uint16_t> scratch;  // the unpack-then-convert caller's frame
  std::vector<uint8_t> out;
  nolcnv_test::BwOwner grey, grey_wide;  // wide: for the 16-bit formats
  nolcnv_test::ColorOwner colour, colour_wide;

  explicit Scene(int32_t s)
      : side(s),
        px(std::size_t(s) * std::size_t(s)),
        words(nolcnv_test::random_frame(s, s, kBits, 11)),
        padded(padded_rows(words, s, kPadBytes)),
        packed(pack_12p(words)),
        scratch(px, 1),
        out(4 * px, 0),
        grey(create_bwlut(kBits, 0, 255, 0)),
        grey_wide(create_bwlut(16, 0, 255, CNV_FLAG_WIDE_INDEX)),
        colour(create_colorlut(kBits, 0, 255, 0)),
        colour_wide(create_colorlut(16, 0, 255, CNV_FLAG_WIDE_INDEX)) {
    if (!grey.p || !grey_wide.p || !colour.p || !colour_wide.p) std::abort();
    std::mt19937 rng(3);
    nolcnv_test::randomise(rng, *grey.p);
    nolcnv_test::randomise(rng, *grey_wide.p);
    nolcnv_test::hash_tables(*colour.p);
    nolcnv_test::hash_tables(*colour_wide.p);
  }

  cnv_frame frame(uint32_t format) const {
    if (format == CNV_PF_MONO12P || format == CNV_PF_BAYERRG12P)
      return {packed.data(), side, side, 0, format, 0};
    return {words.data(), side, side, 0, format, 0};
  }
  cnv_frame padded_frame(uint32_t format) const {
    return {padded.data(), side, side, int64_t(side) * 2 + int64_t(kPadBytes), format, 0};
  }
};

// ---- Timing ----------------------------------------------------------------

using Call = std::function<void()>;

// One target: ours against a reference, on one side and thread count.
struct Pair {
  std::string ours, against;
  int32_t side;
  bool all;  // on every CPU, else this thread
  double target;
  Call ours_call, against_call;
  std::vector<double> ours_ns = {}, against_ns = {};
};

double time_call(const Call& c, bool cold, nolcnv_threads* pool) {
  if (cold) {
    EvictJob job{kUnpackTasksPerThread * nolcnv_threads_count(pool)};
    nolcnv_threads_run(pool, job.parts, EvictJob::task, &job);
  } else {
    for (int i = 0; i < kWarmCalls; ++i) c();
  }
  const auto t0 = std::chrono::steady_clock::now();
  c();
  const auto t1 = std::chrono::steady_clock::now();
  return std::chrono::duration<double, std::nano>(t1 - t0).count();
}

void frame_call(uint32_t conversion, const cnv_frame& frame, const void* lut, uint8_t* out,
                nolcnv_threads* pool) {
  const cnv_image image{out, 0};
  check(nolcnv_convert_frame(conversion, &frame, lut, &image, pool ? nolcnv_threads_run : nullptr,
                             pool),
        "nolcnv_convert_frame");
}

std::vector<Pair> pairs_of(Scene& s, nolcnv_threads* all) {
  std::vector<Pair> pairs;
  const cnv_bwlut* grey = s.grey.p;
  const cnv_colorlut* colour = s.colour.p;
  const cnv_bwlut* grey16 = s.grey_wide.p;
  const cnv_colorlut* colour16 = s.colour_wide.p;
  uint8_t* out = s.out.data();
  const uint16_t* words = s.words.data();
  const int32_t n = s.side;
  const uint32_t hq = CNV_COLOR_MODE(CNV_COLOR_24, CNV_BAYER_RGGB);
  const uint32_t bilinear = CNV_COLOR_MODE(CNV_COLOR_24, 0);
  const cnv_frame mono12p = s.frame(CNV_PF_MONO12P), bayer12p = s.frame(CNV_PF_BAYERRG12P);
  const cnv_frame mono16 = s.frame(CNV_PF_MONO16), bayer16 = s.frame(CNV_PF_BAYERRG16);
  const cnv_frame mono16_padded = s.padded_frame(CNV_PF_MONO16);
  const cnv_frame bayer16_padded = s.padded_frame(CNV_PF_BAYERRG16);
  for (const bool every : {false, true}) {
    nolcnv_threads* p = every ? all : nullptr;
    // Packed frames against the 16-bit call on their words.
    pairs.push_back(
        {"Mono12p->grey8", "Mono12 grey8", n, every, every ? 1.0 : 1.25,
         [=] { frame_call(CNV_TO_GREY8, mono12p, grey, out, p); },
         [=] {
           check(p ? nolcnv_conv_buf_12to8_par(0, n, n, words, out, grey, nolcnv_threads_run, p)
                   : nolcnv_conv_buf_12to8(0, n, n, words, out, grey),
                 "grey8");
         }});
    pairs.push_back({"BayerRG12p->hq24", "BayerRG12 hq24", n, every, every ? 1.0 : 1.1,
                     [=] { frame_call(CNV_TO_HQ24, bayer12p, colour, out, p); },
                     [=] {
                       check(p ? nolcnv_conv_buf_12tocol_hq_par(hq, n, n, words, out, colour,
                                                                nolcnv_threads_run, p)
                               : nolcnv_conv_buf_12tocol_hq(hq, n, n, words, out, colour),
                             "hq24");
                     }});
    pairs.push_back({"BayerRG12p->colour24", "BayerRG12 colour24", n, every, every ? 1.0 : 1.1,
                     [=] { frame_call(CNV_TO_COLOUR24, bayer12p, colour, out, p); },
                     [=] {
                       check(p ? nolcnv_conv_buf_12tocol_par(bilinear, n, n, words, out, colour,
                                                             nolcnv_threads_run, p)
                               : nolcnv_conv_buf_12tocol(bilinear, n, n, words, out, colour),
                             "colour24");
                     }});
    // Rows 64 bytes apart beyond their samples against tight rows.
    pairs.push_back({"Mono16+64->grey8", "Mono16->grey8", n, every, 1.05,
                     [=] { frame_call(CNV_TO_GREY8, mono16_padded, grey16, out, p); },
                     [=] { frame_call(CNV_TO_GREY8, mono16, grey16, out, p); }});
    pairs.push_back({"BayerRG16+64->colour24", "BayerRG16->colour24", n, every, 1.05,
                     [=] { frame_call(CNV_TO_COLOUR24, bayer16_padded, colour16, out, p); },
                     [=] { frame_call(CNV_TO_COLOUR24, bayer16, colour16, out, p); }});
    pairs.push_back({"BayerRG16+64->hq24", "BayerRG16->hq24", n, every, 1.05,
                     [=] { frame_call(CNV_TO_HQ24, bayer16_padded, colour16, out, p); },
                     [=] { frame_call(CNV_TO_HQ24, bayer16, colour16, out, p); }});
  }
  // Against unpacking the whole frame first, then converting, both on the
  // pool: at least twice as fast.
  const uint32_t parts = kUnpackTasksPerThread * nolcnv_threads_count(all);
  const UnpackJob job{s.packed.data(), s.scratch.data(), s.px / 2, parts};
  uint16_t* scratch = s.scratch.data();
  pairs.push_back(
      {"Mono12p->grey8", "unpack, then grey8", n, true, 0.5,
       [=] { frame_call(CNV_TO_GREY8, mono12p, grey, out, all); },
       [=] {
         nolcnv_threads_run(all, job.parts, UnpackJob::task, (void*)&job);
         check(nolcnv_conv_buf_12to8_par(0, n, n, scratch, out, grey, nolcnv_threads_run, all),
               "grey8");
       }});
  pairs.push_back({"BayerRG12p->hq24", "unpack, then hq24", n, true, 0.5,
                   [=] { frame_call(CNV_TO_HQ24, bayer12p, colour, out, all); },
                   [=] {
                     nolcnv_threads_run(all, job.parts, UnpackJob::task, (void*)&job);
                     check(nolcnv_conv_buf_12tocol_hq_par(hq, n, n, scratch, out, colour,
                                                          nolcnv_threads_run, all),
                           "hq24");
                   }});
  return pairs;
}

void time_pairs(std::vector<Pair>& pairs, bool cold, int rounds, nolcnv_threads* all) {
  std::vector<Pair*> order;
  for (Pair& p : pairs) order.push_back(&p);
  std::mt19937 rng(7);
  for (int round = 0; round < rounds; ++round) {
    std::shuffle(order.begin(), order.end(), rng);
    for (Pair* p : order) {
      const bool ours_first = rng() % 2 == 0;
      if (ours_first) p->ours_ns.push_back(time_call(p->ours_call, cold, all));
      p->against_ns.push_back(time_call(p->against_call, cold, all));
      if (!ours_first) p->ours_ns.push_back(time_call(p->ours_call, cold, all));
    }
  }
}

struct Measured {
  std::string ours, against;
  int32_t side;
  bool all;
  double target;
  double ours_ns[2], against_ns[2], ratio[2];  // per cache mode, ns per pixel
  bool has[2];
};

}  // namespace

void run_frames(const FramesOptions& options) {
  nolcnv_threads* all = nolcnv_threads_create(0);
  if (!all) std::abort();
  const int threads = static_cast<int>(nolcnv_threads_count(all));
  const int rounds = 2 * options.reps + 1;
  std::printf(
      "\nCamera frames: nolcnv_convert_frame on this thread and on a pool of every CPU "
      "(%d threads), median of %d interleaved rounds; the two sides of a row are timed "
      "together in each round, its ratio the median of the rounds' ratios\n",
      threads, rounds);
  std::fflush(stdout);
  std::vector<Measured> results;
  for (const int32_t side : kSides) {
    Scene scene(side);
    const double px = double(scene.px);
    std::vector<Measured> of_side;
    for (int m = 0; m < 2; ++m) {
      const bool cold = m == 1;
      if (cold ? !options.cold : !options.warm) continue;
      std::vector<Pair> pairs = pairs_of(scene, all);
      time_pairs(pairs, cold, rounds, all);
      if (of_side.empty())
        for (const Pair& p : pairs)
          of_side.push_back({p.ours, p.against, p.side, p.all, p.target, {}, {}, {}, {}});
      for (std::size_t i = 0; i < pairs.size(); ++i) {
        const Pair& p = pairs[i];
        std::vector<double> r;
        for (std::size_t k = 0; k < p.ours_ns.size(); ++k)
          r.push_back(p.ours_ns[k] / p.against_ns[k]);
        Measured& out = of_side[i];
        out.ours_ns[m] = median(p.ours_ns) / px;
        out.against_ns[m] = median(p.against_ns) / px;
        out.ratio[m] = median(r);
        out.has[m] = true;
      }
    }
    results.insert(results.end(), of_side.begin(), of_side.end());
  }
  nolcnv_threads_destroy(all);

  std::printf("\n");
  Table t;
  t.header = {"frame",   "side",        "threads",    "ns warm",     "ns cold",
              "against", "its ns warm", "ratio warm", "its ns cold", "ratio cold",
              "target",  "warm",        "cold"};
  for (const Measured& m : results) {
    std::vector<std::string> row = {m.ours, std::to_string(m.side),
                                    m.all ? std::to_string(threads) : "1"};
    for (int k = 0; k < 2; ++k) row.push_back(m.has[k] ? fixed(m.ours_ns[k], 3) : "-");
    row.push_back(m.against);
    std::vector<Comparison> modes;
    for (int k = 0; k < 2; ++k)
      modes.push_back(m.has[k] ? Comparison{true, m.against_ns[k], m.ratio[k]} : Comparison{});
    append_verdicts(row, modes, m.target);
    t.rows.push_back(row);
  }
  t.print();
}

}  // namespace nolcnv_peer
