// The pool's threads: how many it starts, that destroy leaves none behind,
// that failed creation leaves none behind, and what 0 threads means.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "affinity.h"
#include "nolcnv_threads.h"

namespace {

using nolcnv_threads_test::affinity_cpus;
using nolcnv_threads_test::affinity_mask;

size_t live_threads() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
    ++n;
  return n;
}

// A joined thread's /proc entry may outlive the join by a moment.
size_t live_threads_settled(size_t expected) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  size_t n = live_threads();
  while (n != expected && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    n = live_threads();
  }
  return n;
}

// The threads alive before a pool is made. ThreadSanitizer starts a thread
// of its own along with the process's second one: one thread started and
// joined first puts that in the baseline, read once it holds still.
size_t baseline_threads() {
  std::thread([] {}).join();
  size_t n = live_threads();
  for (int steady = 0; steady < 10; ++steady) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    size_t now = live_threads();
    if (now != n) steady = 0;
    n = now;
  }
  return n;
}

void nothing(void*, uint32_t) {}

TEST(ThreadsLifetime, StartsOneWorkerFewerThanItsThreads) {
  const size_t before = baseline_threads();
  for (uint32_t threads : {1u, 2u, 5u, 0u}) {
    nolcnv_threads* pool = nolcnv_threads_create(threads);
    ASSERT_NE(pool, nullptr);
    EXPECT_EQ(live_threads(), before + nolcnv_threads_count(pool) - 1) << threads << " threads";
    nolcnv_threads_destroy(pool);
    EXPECT_EQ(live_threads_settled(before), before) << threads << " threads";
  }
}

TEST(ThreadsLifetime, CreateAndDestroyLeaveNoThread) {
  const size_t before = baseline_threads();
  for (int i = 0; i < 200; ++i) {
    nolcnv_threads* pool = nolcnv_threads_create(4);
    ASSERT_NE(pool, nullptr);
    // Half of the pools are destroyed with workers never woken.
    if (i % 2) {
      EXPECT_EQ(nolcnv_threads_run(pool, 16, nothing, nullptr), 0);
    }
    nolcnv_threads_destroy(pool);
  }
  EXPECT_EQ(live_threads_settled(before), before);
}

TEST(ThreadsLifetime, ZeroThreadsMeansTheAffinityMask) {
  nolcnv_threads* pool = nolcnv_threads_create(0);
  ASSERT_NE(pool, nullptr);
  EXPECT_EQ(nolcnv_threads_count(pool), affinity_cpus());
  nolcnv_threads_destroy(pool);

  // A thread of its own narrows its mask, so the process's stays as it was.
  const uint32_t cpus = affinity_cpus();
  if (cpus < 2) GTEST_SKIP() << "one CPU: no narrower mask to set";
  const uint32_t narrow = cpus > 2 ? 2 : 1;
  uint32_t counted = 0;
  int set_rc = -1;
  std::thread([&] {
    cpu_set_t all = affinity_mask(), some;
    CPU_ZERO(&some);
    uint32_t taken = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE && taken < narrow; ++cpu) {
      if (CPU_ISSET(cpu, &all)) {
        CPU_SET(cpu, &some);
        ++taken;
      }
    }
    set_rc = sched_setaffinity(0, sizeof some, &some);
    nolcnv_threads* narrowed = nolcnv_threads_create(0);
    counted = nolcnv_threads_count(narrowed);
    nolcnv_threads_destroy(narrowed);
    sched_setaffinity(0, sizeof all, &all);
  }).join();
  ASSERT_EQ(set_rc, 0);
  EXPECT_EQ(counted, narrow);
  EXPECT_EQ(affinity_cpus(), cpus);
}

TEST(ThreadsLifetime, NullPool) {
  EXPECT_EQ(nolcnv_threads_count(nullptr), 1u);
  nolcnv_threads_destroy(nullptr);
}

// With room for a few thread stacks only, creation fails part way; the
// workers started by then are joined before it returns NULL.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
TEST(ThreadsLifetime, FailedCreationLeavesNoThread) {
  GTEST_SKIP() << "the sanitizers' shadow memory needs an unlimited address space";
}
#else
std::size_t address_space_bytes() {
  std::ifstream in("/proc/self/status");
  std::string key;
  std::size_t kib = 0;
  while (in >> key) {
    if (key == "VmSize:") {
      in >> kib;
      break;
    }
  }
  return kib * 1024;
}

TEST(ThreadsLifetime, FailedCreationLeavesNoThread) {
  constexpr uint32_t kThreads = 256;
  constexpr std::size_t kRoom = 64u << 20;  // a few 8 MiB stacks
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const size_t before = live_threads();
    rlimit limit{address_space_bytes() + kRoom, RLIM_INFINITY};
    if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(2);
    nolcnv_threads* pool = nolcnv_threads_create(kThreads);
    limit.rlim_cur = RLIM_INFINITY;
    setrlimit(RLIMIT_AS, &limit);
    if (pool) _exit(3);
    _exit(live_threads_settled(before) == before ? 0 : 4);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "2: no limit, 3: created anyway, 4: threads left";
}
#endif

}  // namespace
