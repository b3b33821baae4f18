// nolcnv_threads_run: every index once, on the pool's threads and the
// caller's, from many callers at once, nested, and its failures.
#include <gtest/gtest.h>

#include <time.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <tuple>
#include <vector>

#include "affinity.h"
#include "nolcnv_threads.h"

namespace {

using nolcnv_threads_test::affinity_cpus;

struct PoolDeleter {
  void operator()(nolcnv_threads* p) const { nolcnv_threads_destroy(p); }
};
using Pool = std::unique_ptr<nolcnv_threads, PoolDeleter>;

Pool make_pool(uint32_t threads) {
  Pool pool(nolcnv_threads_create(threads));
  EXPECT_NE(pool, nullptr) << threads << " threads";
  return pool;
}

// Plain counters, not atomics: a task run twice at once, or a write the
// pool fails to publish to the caller, is a data race ThreadSanitizer sees.
struct Record {
  explicit Record(uint32_t count) : hits(count), who(count) {}
  std::vector<uint32_t> hits;
  std::vector<std::thread::id> who;
  std::vector<uint32_t> order;  // only for runs on one thread

  static void task(void* opaque, uint32_t index) {
    auto& r = *static_cast<Record*>(opaque);
    ++r.hits[index];
    r.who[index] = std::this_thread::get_id();
  }
  static void ordered_task(void* opaque, uint32_t index) {
    task(opaque, index);
    static_cast<Record*>(opaque)->order.push_back(index);
  }
  bool each_once() const {
    for (uint32_t h : hits) {
      if (h != 1) return false;
    }
    return true;
  }
};

// Pool sizes: one thread, two, one per CPU (0 asks for that) and four per CPU.
std::vector<uint32_t> pool_sizes() { return {1, 2, 0, 4 * affinity_cpus()}; }

class EachIndexOnce : public testing::TestWithParam<std::tuple<uint32_t, uint32_t>> {};

TEST_P(EachIndexOnce, OnTheCallerAndThePool) {
  auto [threads, count] = GetParam();
  Pool pool = make_pool(threads);
  // Several runs on one pool: nothing may carry over from the last.
  for (int round = 0; round < 3; ++round) {
    Record r(count);
    ASSERT_EQ(nolcnv_threads_run(pool.get(), count, Record::task, &r), 0);
    EXPECT_TRUE(r.each_once()) << "round " << round;
    std::set<std::thread::id> ran(r.who.begin(), r.who.end());
    if (count > 0) {
      EXPECT_TRUE(ran.count(std::this_thread::get_id())) << "caller took no task";
    }
    EXPECT_LE(ran.size(), nolcnv_threads_count(pool.get()));
  }
}

// Counts about the pool's size leave some threads' shares empty.
INSTANTIATE_TEST_SUITE_P(Pools, EachIndexOnce,
                         testing::Combine(testing::ValuesIn(pool_sizes()),
                                          testing::Values(0u, 1u, 2u, 3u, 7u, 16u, 65u, 10000u)));

// Each of count() tasks waits until all have started: they can only finish
// if every thread of the pool works on the run at once.
struct Rendezvous {
  std::mutex m;
  std::condition_variable cv;
  uint32_t arrived = 0;
  uint32_t expected = 0;
  bool timed_out = false;
  std::set<std::thread::id> threads;

  static void task(void* opaque, uint32_t) {
    auto& r = *static_cast<Rendezvous*>(opaque);
    std::unique_lock<std::mutex> lock(r.m);
    r.threads.insert(std::this_thread::get_id());
    if (++r.arrived == r.expected) r.cv.notify_all();
    if (!r.cv.wait_for(lock, std::chrono::seconds(60), [&r] { return r.arrived == r.expected; })) {
      r.timed_out = true;
    }
  }
};

TEST(ThreadsRun, EveryThreadOfThePoolWorksAtOnce) {
  for (uint32_t threads : pool_sizes()) {
    Pool pool = make_pool(threads);
    Rendezvous r;
    r.expected = nolcnv_threads_count(pool.get());
    ASSERT_EQ(nolcnv_threads_run(pool.get(), r.expected, Rendezvous::task, &r), 0);
    EXPECT_FALSE(r.timed_out) << r.arrived << " of " << r.expected << " tasks started";
    EXPECT_EQ(r.threads.size(), r.expected);
  }
}

TEST(ThreadsRun, OneThreadAndNoPoolRunOnTheCaller) {
  constexpr uint32_t kCount = 100;
  Pool one = make_pool(1);
  EXPECT_EQ(nolcnv_threads_count(one.get()), 1u);
  EXPECT_EQ(nolcnv_threads_count(nullptr), 1u);
  for (nolcnv_threads* pool : {one.get(), static_cast<nolcnv_threads*>(nullptr)}) {
    Record r(kCount);
    ASSERT_EQ(nolcnv_threads_run(pool, kCount, Record::ordered_task, &r), 0);
    EXPECT_TRUE(r.each_once());
    for (std::thread::id id : r.who) EXPECT_EQ(id, std::this_thread::get_id());
    if (!pool) {
      // Without a pool the order is index order.
      for (uint32_t i = 0; i < kCount; ++i) EXPECT_EQ(r.order[i], i);
    }
  }
}

// Many threads run jobs of different sizes on one pool at once; each call
// returns with all of its own tasks done.
TEST(ThreadsRun, ManyCallersOnOnePool) {
  constexpr int kCallers = 8;
  constexpr int kRounds = 50;
  for (uint32_t threads : {2u, 0u}) {
    Pool pool = make_pool(threads);
    std::vector<int> bad(kCallers, 0);
    std::vector<std::thread> callers;
    for (int c = 0; c < kCallers; ++c) {
      callers.emplace_back([&pool, &bad, c] {
        for (int round = 0; round < kRounds; ++round) {
          uint32_t count = 1 + static_cast<uint32_t>((round * 37 + c * 101) % 1000);
          Record r(count);
          if (nolcnv_threads_run(pool.get(), count, Record::task, &r) != 0 || !r.each_once()) {
            ++bad[c];
          }
        }
      });
    }
    for (std::thread& t : callers) t.join();
    for (int c = 0; c < kCallers; ++c)
      EXPECT_EQ(bad[c], 0) << "caller " << c << ", " << threads << " threads";
  }
}

// Runs back to back hand the pool's records from one run to the next while
// workers of the last one may still be leaving it: each run still sees its
// own tasks, once each.
TEST(ThreadsRun, BackToBackSmallRuns) {
  constexpr int kRuns = 20000;
  Pool pool = make_pool(0);
  int bad = 0;
  for (int run = 0; run < kRuns; ++run) {
    uint32_t count = 2 + static_cast<uint32_t>(run % 15);
    Record r(count);
    if (nolcnv_threads_run(pool.get(), count, Record::task, &r) != 0 || !r.each_once()) ++bad;
  }
  EXPECT_EQ(bad, 0);
}

double process_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Between runs the workers sleep: a pool left alone costs no CPU time.
TEST(ThreadsRun, IdleWorkersUseNoCpu) {
  Pool pool = make_pool(0);
  Record r(1000);
  ASSERT_EQ(nolcnv_threads_run(pool.get(), 1000, Record::task, &r), 0);
  const double before = process_cpu_seconds();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // A spinning worker would burn 0.3 s here; waking and falling asleep a
  // few times costs microseconds.
  EXPECT_LT(process_cpu_seconds() - before, 0.03);
}

// While the caller's own task runs long, the workers that found every other
// index taken sleep rather than look again and again.
struct SlowFirst {
  static void task(void*, uint32_t index) {
    if (index == 0) std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
};

TEST(ThreadsRun, WorkersSleepWhileTheLastTaskRuns) {
  Pool pool = make_pool(0);
  if (nolcnv_threads_count(pool.get()) < 2) GTEST_SKIP() << "one thread: no worker to watch";
  const double before = process_cpu_seconds();
  ASSERT_EQ(nolcnv_threads_run(pool.get(), 64, SlowFirst::task, nullptr), 0);
  // The caller sleeps inside its task and watches at most 100 us after it.
  EXPECT_LT(process_cpu_seconds() - before, 0.05);
}

// Every outer task runs an inner job on the same pool; with all threads
// inside outer tasks, the inner jobs still finish.
struct Nested {
  static constexpr uint32_t kOuter = 64;
  static constexpr uint32_t kInner = 64;
  nolcnv_threads* pool;
  std::vector<Record> inner = std::vector<Record>(kOuter, Record(kInner));
  std::vector<int> inner_rc = std::vector<int>(kOuter, -1);

  static void outer_task(void* opaque, uint32_t index) {
    auto& n = *static_cast<Nested*>(opaque);
    n.inner_rc[index] = nolcnv_threads_run(n.pool, kInner, Record::task, &n.inner[index]);
  }
};

TEST(ThreadsRun, TaskRunningAJobOnItsOwnPool) {
  for (uint32_t threads : pool_sizes()) {
    Pool pool = make_pool(threads);
    Nested n{pool.get()};
    ASSERT_EQ(nolcnv_threads_run(pool.get(), Nested::kOuter, Nested::outer_task, &n), 0);
    for (uint32_t i = 0; i < Nested::kOuter; ++i) {
      EXPECT_EQ(n.inner_rc[i], 0) << i;
      EXPECT_TRUE(n.inner[i].each_once()) << i;
    }
  }
}

TEST(ThreadsRun, NoTaskFailsUnlessThereIsNothingToRun) {
  Pool pool = make_pool(2);
  for (nolcnv_threads* p : {pool.get(), static_cast<nolcnv_threads*>(nullptr)}) {
    EXPECT_NE(nolcnv_threads_run(p, 1, nullptr, nullptr), 0);
    EXPECT_EQ(nolcnv_threads_run(p, 0, nullptr, nullptr), 0);
  }
}

// A C++ exception escaping a task stops at the pool: the other tasks still
// run, the run reports failure, and the pool keeps working.
struct Throwing {
  static constexpr uint32_t kCount = 200;
  static constexpr uint32_t kThrows = 7;
  Record r{kCount};
  static void task(void* opaque, uint32_t index) {
    auto& t = *static_cast<Throwing*>(opaque);
    Record::task(&t.r, index);
    if (index == kThrows) throw std::runtime_error("task failed");
  }
};

TEST(ThreadsRun, ThrowingTaskFailsTheRunOnly) {
  Pool one = make_pool(1);
  Pool cpus = make_pool(0);
  for (nolcnv_threads* pool : {static_cast<nolcnv_threads*>(nullptr), one.get(), cpus.get()}) {
    Throwing t;
    EXPECT_NE(nolcnv_threads_run(pool, Throwing::kCount, Throwing::task, &t), 0);
    EXPECT_TRUE(t.r.each_once());
    Record after(Throwing::kCount);
    EXPECT_EQ(nolcnv_threads_run(pool, Throwing::kCount, Record::task, &after), 0);
    EXPECT_TRUE(after.each_once());
  }
}

}  // namespace
