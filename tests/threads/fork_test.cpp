// A pool a forked child inherits: the child runs its tasks on the calling
// thread and frees it without joining the parent's workers, whatever the
// pool was doing at the fork; the parent's pool is unaffected.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "nolcnv_threads.h"

namespace {

constexpr uint32_t kThreads = 4;
constexpr uint32_t kTasks = 1000;
// A child that hangs is killed by its alarm, and the parent sees a signal.
constexpr unsigned kChildSeconds = 60;

// Exit codes of a child.
enum ChildExit : int { kOk = 0, kRunFailed = 10, kNotEachOnce, kNotOnCaller, kCountNotOne };

struct Tally {
  std::vector<uint32_t> hits = std::vector<uint32_t>(kTasks);
  std::vector<std::thread::id> who = std::vector<std::thread::id>(kTasks);
  static void task(void* opaque, uint32_t i) {
    Tally& t = *static_cast<Tally*>(opaque);
    ++t.hits[i];
    t.who[i] = std::this_thread::get_id();
  }
  bool each_once() const {
    for (uint32_t h : hits)
      if (h != 1) return false;
    return true;
  }
};

// What a child does with its copy of the pool before it exits.
enum class Child { kDestroys, kRunsThenDestroys };

[[noreturn]] void child_main(nolcnv_threads* pool, Child what) {
  alarm(kChildSeconds);
  int code = kOk;
  if (what == Child::kRunsThenDestroys) {
    Tally t;
    if (nolcnv_threads_run(pool, kTasks, Tally::task, &t) != 0) {
      code = kRunFailed;
    } else if (!t.each_once()) {
      code = kNotEachOnce;
    } else {
      for (std::thread::id id : t.who)
        if (id != std::this_thread::get_id()) code = kNotOnCaller;
    }
    if (code == kOk && nolcnv_threads_count(pool) != 1) code = kCountNotOne;
  }
  nolcnv_threads_destroy(pool);
  _exit(code);
}

// Forks; the child runs child_main. Expects it to exit with kOk.
void fork_and_check(nolcnv_threads* pool, Child what) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) child_main(pool, what);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "child killed by signal "
                                 << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(WEXITSTATUS(status), kOk)
      << "10: run failed, 11: a task not run once, 12: a task off the caller, 13: count";
}

void expect_pool_works(nolcnv_threads* pool) {
  Tally t;
  EXPECT_EQ(nolcnv_threads_run(pool, kTasks, Tally::task, &t), 0);
  EXPECT_TRUE(t.each_once());
  EXPECT_EQ(nolcnv_threads_count(pool), kThreads);
}

// Tasks that hold every thread of the pool until the gate opens, so that a
// fork finds a run in flight: its slot taken, its workers inside tasks.
struct Gate {
  std::atomic<uint32_t> inside{0};
  std::atomic<bool> open{false};
  static void task(void* opaque, uint32_t) {
    Gate& g = *static_cast<Gate*>(opaque);
    g.inside.fetch_add(1);
    while (!g.open.load()) std::this_thread::yield();
  }
};

TEST(ThreadsFork, ChildFreesItsCopyOfAnIdlePool) {
  for (const Child what : {Child::kDestroys, Child::kRunsThenDestroys}) {
    for (const bool ran_before : {false, true}) {
      nolcnv_threads* pool = nolcnv_threads_create(kThreads);
      ASSERT_NE(pool, nullptr);
      // Workers never woken, or asleep after a run.
      if (ran_before) expect_pool_works(pool);
      fork_and_check(pool, what);
      expect_pool_works(pool);
      nolcnv_threads_destroy(pool);
    }
  }
}

TEST(ThreadsFork, ChildFreesItsCopyOfAPoolInARun) {
  for (const Child what : {Child::kDestroys, Child::kRunsThenDestroys}) {
    nolcnv_threads* pool = nolcnv_threads_create(kThreads);
    ASSERT_NE(pool, nullptr);
    Gate gate;
    std::thread caller(
        [&] { EXPECT_EQ(nolcnv_threads_run(pool, kThreads, Gate::task, &gate), 0); });
    while (gate.inside.load() < kThreads) std::this_thread::yield();
    fork_and_check(pool, what);
    gate.open.store(true);
    caller.join();
    expect_pool_works(pool);
    nolcnv_threads_destroy(pool);
  }
}

// Callers borrow and give back slots under the pool's lock all the time:
// some forks catch a caller holding it, which the child must not wait for.
TEST(ThreadsFork, ForksBesideBusyCallers) {
  nolcnv_threads* pool = nolcnv_threads_create(kThreads);
  ASSERT_NE(pool, nullptr);
  std::atomic<bool> stop{false};
  std::atomic<uint32_t> failures{0};
  std::vector<std::thread> callers;
  for (int i = 0; i < 3; ++i) {
    callers.emplace_back([&] {
      const auto nothing = [](void*, uint32_t) {};
      while (!stop.load())
        if (nolcnv_threads_run(pool, 8, nothing, nullptr) != 0) failures.fetch_add(1);
    });
  }
  for (int fork_round = 0; fork_round < 40; ++fork_round)
    fork_and_check(pool, fork_round % 2 ? Child::kDestroys : Child::kRunsThenDestroys);
  stop.store(true);
  for (std::thread& t : callers) t.join();
  EXPECT_EQ(failures.load(), 0u);
  expect_pool_works(pool);
  nolcnv_threads_destroy(pool);
}

}  // namespace
