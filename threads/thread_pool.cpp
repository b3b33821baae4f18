// The pool behind nolcnv_threads.h.
//
// A frame's tasks take tens of microseconds each, so the cost that matters
// is how fast sleeping workers get going. Workers therefore never take a
// lock: they sleep on one futex word that a run bumps, wake in one system
// call, find the run's record by scanning the pool's slots and claim task
// indices with an atomic counter. (A mutex on that path serialised the
// wake-up: each woken worker slept again on the mutex and was handed it in
// turn, several hundred microseconds for fifteen threads on a virtual
// machine.) The mutex below is taken only by callers, to borrow a slot.
#include "nolcnv_threads.h"

#include <linux/futex.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <emmintrin.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

namespace {

using Task = void (*)(void *, uint32_t);

constexpr int kRunFailed = -1;

// How long a caller whose tasks are all claimed watches the workers finish
// the last ones before it sleeps; the clock is read every so many pauses.
constexpr std::chrono::microseconds kCallerWatch{100};
constexpr uint32_t kSpinsPerClockRead = 64;

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) &&
                  std::atomic<uint32_t>::is_always_lock_free,
              "futex words are plain 32-bit atomics");

// The kernel only compares and queues on the address; no user-space access
// goes through the cast.
void futex_wait(std::atomic<uint32_t> &word, uint32_t expected) {
  syscall(SYS_futex, reinterpret_cast<uint32_t *>(&word), FUTEX_WAIT_PRIVATE, expected, nullptr,
          nullptr, 0);
}

void futex_wake(std::atomic<uint32_t> &word, uint32_t threads) {
  int n = threads > static_cast<uint32_t>(INT_MAX) ? INT_MAX : static_cast<int>(threads);
  syscall(SYS_futex, reinterpret_cast<uint32_t *>(&word), FUTEX_WAKE_PRIVATE, n, nullptr, nullptr,
          0);
}

// Exceptions stop here: a task is foreign code behind a C ABI.
bool run_task(Task task, void *opaque, uint32_t index) {
  try {
    task(opaque, index);
    return true;
  } catch (...) {
    return false;
  }
}

uint32_t affinity_cpu_count() {
  // cpu_set_t holds 1024 CPUs; larger machines need a larger set.
  for (int cpus = CPU_SETSIZE; cpus <= (1 << 20); cpus *= 2) {
    cpu_set_t *set = CPU_ALLOC(cpus);
    if (!set) break;
    size_t size = CPU_ALLOC_SIZE(cpus);
    int got = sched_getaffinity(0, size, set);
    int n = got == 0 ? CPU_COUNT_S(size, set) : 0;
    CPU_FREE(set);
    if (got == 0) return n > 0 ? static_cast<uint32_t>(n) : 1;
    if (errno != EINVAL) break;
  }
  unsigned n = std::thread::hardware_concurrency();
  return n > 0 ? n : 1;
}

// The record of one run, owned by the pool so that a worker may look at a
// slot at any time. A run borrows a free slot, opens it, and closes it once
// every index is claimed; it gives the slot back only when no worker holds
// it any more. `state` is odd while open; every open and close moves it on,
// so a worker that read one open state and finds another knows the slot
// went to a later run and leaves it alone.
struct Slot {
  // Written by the run that borrowed the slot before it opens it; read by
  // workers only after they joined that open state.
  Task task = nullptr;
  void *opaque = nullptr;
  uint32_t count = 0;

  std::atomic<uint64_t> state{0};
  std::atomic<uint64_t> next{0};     // the first unclaimed index; 64 bits never wrap
  std::atomic<uint32_t> holders{0};  // the run's caller and joined workers; futex word
  std::atomic<bool> failed{false};

  Slot *link = nullptr;  // set before the slot is published, never changed
  bool borrowed = false;  // under the pool's mutex
};

}  // namespace

struct nolcnv_threads {
  std::atomic<uint32_t> epoch{0};     // bumped by every run that opens a slot; futex word
  std::atomic<uint32_t> sleepers{0};  // workers asleep on epoch, or about to be
  std::atomic<bool> stopping{false};
  std::atomic<Slot *> slots{nullptr};  // a list that only grows while the pool lives

  std::mutex mutex;  // callers borrowing and returning slots
  uint32_t threads = 1;
  std::vector<std::thread> workers;

  ~nolcnv_threads() {
    for (Slot *s = slots.load(std::memory_order_acquire); s;) {
      Slot *link = s->link;
      delete s;
      s = link;
    }
  }

  // Runs the open slot's unclaimed indices; false when it ran none (the
  // slot was closed, opened again for another run, or had every index
  // claimed already).
  static bool join(Slot &slot, uint64_t open) {
    slot.holders.fetch_add(1);
    bool ran = false;
    if (slot.state.load() == open) {
      bool failed = false;
      for (uint64_t i; (i = slot.next.fetch_add(1, std::memory_order_relaxed)) < slot.count;) {
        failed |= !run_task(slot.task, slot.opaque, static_cast<uint32_t>(i));
        ran = true;
      }
      if (failed) slot.failed.store(true, std::memory_order_relaxed);
    }
    // The last holder wakes the caller waiting to give the slot back.
    if (slot.holders.fetch_sub(1) == 1) futex_wake(slot.holders, UINT32_MAX);
    return ran;
  }

  // Works on every open slot once; true when it ran a task. A slot whose
  // indices are all claimed stays open until its caller's last task ends,
  // which may take long: a worker that found nothing to run sleeps.
  bool help() {
    bool ran = false;
    for (Slot *s = slots.load(std::memory_order_acquire); s; s = s->link) {
      uint64_t st = s->state.load();
      if (st & 1) ran |= join(*s, st);
    }
    return ran;
  }

  void work() {
    for (;;) {
      uint32_t seen = epoch.load();
      if (stopping.load()) return;
      if (help()) continue;
      // A run opened after `seen` was read has changed epoch, so the wait
      // returns at once; one opened before it was found by help().
      sleepers.fetch_add(1);
      futex_wait(epoch, seen);
      sleepers.fetch_sub(1);
    }
  }

  void stop() {
    stopping.store(true);
    epoch.fetch_add(1);
    futex_wake(epoch, UINT32_MAX);
    for (std::thread &t : workers) t.join();
    workers.clear();
  }

  Slot *borrow() {
    std::lock_guard<std::mutex> lock(mutex);
    Slot *head = slots.load(std::memory_order_relaxed);
    for (Slot *s = head; s; s = s->link) {
      if (!s->borrowed) {
        s->borrowed = true;
        return s;
      }
    }
    Slot *s = new (std::nothrow) Slot;
    if (!s) return nullptr;
    s->borrowed = true;
    s->link = head;
    slots.store(s, std::memory_order_release);
    return s;
  }

  void give_back(Slot &slot) {
    std::lock_guard<std::mutex> lock(mutex);
    slot.borrowed = false;
  }

  int run(uint32_t count, Task task, void *opaque) {
    Slot *borrowed = count > 1 && !workers.empty() ? borrow() : nullptr;
    if (!borrowed) return run_here(count, task, opaque);
    Slot &slot = *borrowed;
    slot.task = task;
    slot.opaque = opaque;
    slot.count = count;
    slot.failed.store(false, std::memory_order_relaxed);
    // Index 0 is the caller's before anyone can claim, so the calling
    // thread always takes part.
    slot.next.store(1, std::memory_order_relaxed);
    slot.holders.fetch_add(1);
    uint64_t open = slot.state.load() + 1;
    slot.state.store(open);
    epoch.fetch_add(1);
    if (sleepers.load() > 0) {
      size_t idle = workers.size();
      futex_wake(epoch, count - 1 < idle ? count - 1 : static_cast<uint32_t>(idle));
    }

    bool failed = !run_task(task, opaque, 0);
    for (uint64_t i; (i = slot.next.fetch_add(1, std::memory_order_relaxed)) < count;) {
      failed |= !run_task(task, opaque, static_cast<uint32_t>(i));
    }
    // Every index is claimed: no newcomer may join, and the slot is ours
    // again once the workers still running its tasks have left it.
    slot.state.store(open + 1);
    if (slot.holders.fetch_sub(1) != 1) wait_for_holders(slot);
    failed |= slot.failed.load(std::memory_order_relaxed);
    give_back(slot);
    return failed ? kRunFailed : 0;
  }

  // The workers still in the slot are running its last tasks. Sleeping
  // until the last one leaves would add a wake-up, tens of microseconds on
  // a virtual machine, to every run, so the caller first watches for a
  // while as long as a band takes, and only then sleeps.
  static void wait_for_holders(Slot &slot) {
    const auto until = std::chrono::steady_clock::now() + kCallerWatch;
    for (uint32_t spins = 0; slot.holders.load() != 0; ++spins) {
      _mm_pause();
      if (spins % kSpinsPerClockRead == 0 && std::chrono::steady_clock::now() > until) break;
    }
    for (uint32_t h; (h = slot.holders.load()) != 0;) futex_wait(slot.holders, h);
  }

  static int run_here(uint32_t count, Task task, void *opaque) {
    bool failed = false;
    for (uint32_t i = 0; i < count; ++i) failed |= !run_task(task, opaque, i);
    return failed ? kRunFailed : 0;
  }
};

extern "C" {

nolcnv_threads *nolcnv_threads_create(uint32_t threads) {
  nolcnv_threads *pool = nullptr;
  try {
    pool = new nolcnv_threads;
    pool->threads = threads ? threads : affinity_cpu_count();
    pool->workers.reserve(pool->threads - 1);
    for (uint32_t i = 1; i < pool->threads; ++i) {
      pool->workers.emplace_back([pool] { pool->work(); });
    }
    return pool;
  } catch (...) {
    nolcnv_threads_destroy(pool);  // joins the workers started so far
    return nullptr;
  }
}

int nolcnv_threads_run(void *pool, uint32_t count, Task task, void *task_opaque) {
  if (count == 0) return 0;
  if (!task) return kRunFailed;
  if (pool) {
    try {
      return static_cast<nolcnv_threads *>(pool)->run(count, task, task_opaque);
    } catch (...) {
      return kRunFailed;  // std::mutex::lock throws only on a broken mutex
    }
  }
  return nolcnv_threads::run_here(count, task, task_opaque);
}

uint32_t nolcnv_threads_count(const nolcnv_threads *pool) { return pool ? pool->threads : 1; }

void nolcnv_threads_destroy(nolcnv_threads *pool) {
  if (!pool) return;
  try {
    pool->stop();
  } catch (...) {
    // join fails only on a thread that is not joinable, which ours are.
  }
  delete pool;
}

}  // extern "C"
