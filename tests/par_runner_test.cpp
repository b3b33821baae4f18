// Runners that break their contract, through every parallel form: indexes
// out of range or handed out twice run nothing, a band that never ran or a
// runner's failure gives CNV_ERR_RUNNER, and nothing outside the image is
// written whatever the runner does.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "kernel_harness/frames.h"
#include "kernel_harness/records.h"
#include "nolcnv.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Task = void (*)(void*, uint32_t);

// Several bands in every form (grey: 4, dear colour: 32, white balance: 3).
constexpr int32_t kWidth = 512, kHeight = 512;
constexpr std::size_t kImageBytes = std::size_t{4} * kWidth * kHeight;
constexpr std::size_t kMargin = 4096;
constexpr uint8_t kFill = 0xA5;

enum class Kind {
  kFaithful,      // every index once, then 0
  kSkipFirst,     // all but index 0, then 0
  kSkipLast,      // all but the last, then 0
  kRepeatForOne,  // index 0 again where index 1 belongs: the count is right
  kRepeatAfter,   // every index once, then the last again
  kRepeatAtOnce,  // every index on a thread of its own, index 0 on two at once
  kExtraIndex,    // every index once, and `index` besides
  kIndexForLast,  // `index` where the last belongs
  kFailAfterAll,  // every index once, then 1
  kFailAtOnce,    // nothing, then -1
};

struct Hostile {
  const char* name;
  Kind kind;
  uint32_t index = 0;
  uint32_t count = 0;  // what the form handed in
};

int hostile_runner(void* opaque, uint32_t count, Task task, void* task_opaque) {
  Hostile& h = *static_cast<Hostile*>(opaque);
  h.count = count;
  const auto all_but = [&](uint32_t skipped) {
    for (uint32_t i = 0; i < count; ++i)
      if (i != skipped) task(task_opaque, i);
  };
  switch (h.kind) {
    case Kind::kFaithful: all_but(count); return 0;
    case Kind::kSkipFirst: all_but(0); return 0;
    case Kind::kSkipLast: all_but(count - 1); return 0;
    case Kind::kRepeatForOne:
      all_but(1);
      task(task_opaque, 0);
      return 0;
    case Kind::kRepeatAfter:
      all_but(count);
      task(task_opaque, count - 1);
      return 0;
    case Kind::kRepeatAtOnce: {
      std::vector<std::thread> threads;
      for (uint32_t i = 0; i < count; ++i) threads.emplace_back(task, task_opaque, i);
      threads.emplace_back(task, task_opaque, 0u);
      for (std::thread& t : threads) t.join();
      return 0;
    }
    case Kind::kExtraIndex:
      all_but(count);
      task(task_opaque, h.index);
      return 0;
    case Kind::kIndexForLast:
      all_but(count - 1);
      task(task_opaque, h.index);
      return 0;
    case Kind::kFailAfterAll: all_but(count); return 1;
    case Kind::kFailAtOnce: return -1;
  }
  return 0;
}

// Whether the runner ran each band once, with nothing else: only then may
// a call succeed.
bool faithful(Kind k) { return k == Kind::kFaithful; }
// Whether every band ran at least once: the image is then whole, whatever
// else the runner handed out.
bool every_band_ran(Kind k) {
  return k != Kind::kSkipFirst && k != Kind::kSkipLast && k != Kind::kRepeatForOne &&
         k != Kind::kIndexForLast && k != Kind::kFailAtOnce;
}
// White balance: any one task does all that is left, so a skipped task is
// no loss; a stray or repeated index still marks the runner broken.
bool walk_sound(Kind k) { return faithful(k) || k == Kind::kSkipFirst || k == Kind::kSkipLast; }

std::vector<Hostile> hostile_runners() {
  std::vector<Hostile> all = {
      {"faithful", Kind::kFaithful},
      {"skips the first", Kind::kSkipFirst},
      {"skips the last", Kind::kSkipLast},
      {"repeats 0 in place of 1", Kind::kRepeatForOne},
      {"repeats the last", Kind::kRepeatAfter},
      {"runs 0 twice at once", Kind::kRepeatAtOnce},
      {"fails having run all", Kind::kFailAfterAll},
      {"fails at once", Kind::kFailAtOnce},
  };
  // 2^31 and above were negative rows; count itself is one past the end.
  for (const uint32_t index : {0u /* replaced by count */, 0x7FFFFFFFu, 0x80000000u, 0x80000001u,
                               static_cast<uint32_t>(-2), UINT32_MAX}) {
    all.push_back({"hands out an extra index", Kind::kExtraIndex, index});
    all.push_back({"hands out an index in place of the last", Kind::kIndexForLast, index});
  }
  return all;
}

// One parallel form on the shared frame; out is the image with a margin
// each side (white balance: its three factors).
struct Form {
  const char* name;
  bool walk;  // the white-balance estimate
  int (*run)(uint8_t* image, cnv_runner runner, void* opaque);
};

struct Shared {
  std::vector<uint16_t> frame = nolcnv_test::balanced_scene(kWidth, kHeight);
  nolcnv_test::GreyRecord grey;
  nolcnv_test::PseudoRecord pseudo;
  nolcnv_test::HashedColorlut colour{12};
};

Shared& shared() {
  static Shared s;
  return s;
}

int wb(uint8_t* out, cnv_runner runner, void* opaque) {
  int16_t gains[3];
  std::memcpy(gains, out, sizeof gains);
  const int status =
      nolcnv_whitebalance_par(0, kWidth, kHeight, shared().frame.data(), shared().colour.p, 5, 95,
                              0, &gains[0], &gains[1], &gains[2], runner, opaque);
  std::memcpy(out, gains, sizeof gains);
  return status;
}

const Form kForms[] = {
    {"grey 8", false,
     [](uint8_t* out, cnv_runner runner, void* opaque) {
       return nolcnv_conv_buf_12to8_par(CNV_NORMAL, kWidth, kHeight, shared().frame.data(), out,
                                        shared().grey.p, runner, opaque);
     }},
    {"grey 24 flipped", false,
     [](uint8_t* out, cnv_runner runner, void* opaque) {
       return nolcnv_conv_buf_12to24_par(CNV_FLIP, kWidth, kHeight, shared().frame.data(), out,
                                         shared().grey.p, runner, opaque);
     }},
    {"grey 32 mirrored", false,
     [](uint8_t* out, cnv_runner runner, void* opaque) {
       return nolcnv_conv_buf_12to32_par(CNV_MIRROR, kWidth, kHeight, shared().frame.data(),
                                         reinterpret_cast<uint32_t*>(out), shared().grey.p, runner,
                                         opaque);
     }},
    {"pseudo 24", false,
     [](uint8_t* out, cnv_runner runner, void* opaque) {
       return nolcnv_conv_buf_12topseudo_par(CNV_PSEUDO_24, kWidth, kHeight, shared().frame.data(),
                                             out, shared().pseudo.p, runner, opaque);
     }},
    {"colour 24", false,
     [](uint8_t* out, cnv_runner runner, void* opaque) {
       return nolcnv_conv_buf_12tocol_par(CNV_COLOR_MODE(CNV_COLOR_24, 1), kWidth, kHeight,
                                          shared().frame.data(), out, shared().colour.p, runner,
                                          opaque);
     }},
    {"colour 32", false,
     [](uint8_t* out, cnv_runner runner, void* opaque) {
       return nolcnv_conv_buf_12tocol_par(CNV_COLOR_MODE(CNV_COLOR_32, 0), kWidth, kHeight,
                                          shared().frame.data(), out, shared().colour.p, runner,
                                          opaque);
     }},
    {"gradient-corrected", false,
     [](uint8_t* out, cnv_runner runner, void* opaque) {
       return nolcnv_conv_buf_12tocol_hq_par(CNV_COLOR_MODE(CNV_COLOR_32, CNV_BAYER_GBRG), kWidth,
                                             kHeight, shared().frame.data(), out, shared().colour.p,
                                             runner, opaque);
     }},
    {"white balance", true, wb},
};

// The image with kMargin bytes of kFill each side; the form writes at
// kMargin.
struct Canvas {
  Bytes bytes = Bytes(kImageBytes + 2 * kMargin, kFill);
  uint8_t* image() { return bytes.data() + kMargin; }
  bool margins_intact() const {
    for (std::size_t i = 0; i < kMargin; ++i)
      if (bytes[i] != kFill || bytes[kMargin + kImageBytes + i] != kFill) return false;
    return true;
  }
};

TEST(HostileRunner, EveryParallelFormRunsOnlyItsBandsAndReportsTheRest) {
  for (const Form& form : kForms) {
    Canvas expected;
    const int whole = form.run(expected.image(), nullptr, nullptr);
    ASSERT_EQ(whole, CNV_OK) << form.name;
    for (Hostile runner : hostile_runners()) {
      const bool strays = runner.kind == Kind::kExtraIndex || runner.kind == Kind::kIndexForLast;
      if (strays && runner.index == 0) {
        // The first index past the end: learn the count from a faithful run.
        Hostile probe{"", Kind::kFaithful};
        Canvas scratch;
        ASSERT_EQ(form.run(scratch.image(), hostile_runner, &probe), CNV_OK);
        runner.index = probe.count;
      }
      std::string trace = std::string(form.name) + ", runner " + runner.name;
      if (strays) trace += ' ' + std::to_string(runner.index);
      SCOPED_TRACE(trace);
      Canvas got;
      const int status = form.run(got.image(), hostile_runner, &runner);
      ASSERT_GE(runner.count, 3u) << "the frame must be several bands";
      EXPECT_TRUE(got.margins_intact());
      if (form.walk) {
        // The factors are written only on success, and then are the whole
        // frame's.
        if (walk_sound(runner.kind)) {
          EXPECT_EQ(status, CNV_OK);
          EXPECT_EQ(got.bytes, expected.bytes);
        } else {
          EXPECT_EQ(status, CNV_ERR_RUNNER);
          EXPECT_EQ(got.bytes, Canvas().bytes);
        }
        continue;
      }
      EXPECT_EQ(status, faithful(runner.kind) ? CNV_OK : CNV_ERR_RUNNER);
      if (every_band_ran(runner.kind)) {
        EXPECT_EQ(got.bytes, expected.bytes);
      }
    }
  }
}

// A runner that says it ran the tasks but ran none: the output is left as
// it was and the call fails.
TEST(HostileRunner, RunningNothingIsNotSuccess) {
  const auto none = [](void*, uint32_t, Task, void*) { return 0; };
  for (const Form& form : kForms) {
    Canvas got;
    EXPECT_EQ(form.run(got.image(), none, nullptr), CNV_ERR_RUNNER) << form.name;
    EXPECT_EQ(got.bytes, Canvas().bytes) << form.name;
  }
}

}  // namespace
