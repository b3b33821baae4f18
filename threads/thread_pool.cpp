// The pool behind nolcnv_threads.h.
//
// A frame's tasks take tens of microseconds each, so the cost that matters
// is how fast sleeping workers get going. Workers therefore never take a
// lock: they sleep on one futex word that a run bumps, find the run's record
// by scanning the pool's slots and claim task indices with atomic counters.
// (A mutex on that path serialised the wake-up: each woken worker slept
// again on the mutex and was handed it in turn, several hundred
// microseconds for fifteen threads on a virtual machine.) The lock below is
// taken only by callers, to borrow a slot.
//
// A forked child holds a copy of the pool but none of its workers, and
// maybe a copy of the lock taken by a thread it does not have either. The
// pool knows it is such a copy by the fork count it was made at: a copy
// runs every task on the calling thread, touches neither the lock nor the
// slots, and is freed without a join (the workers' handles name threads of
// the parent; the child's threads library may even have handed their
// records to threads of its own). So the workers are plain pthreads, whose
// handles can be dropped, and the lock is a futex word, which has nothing
// to destroy.
//
// Waking a sleeper costs the waker about ten microseconds on a virtual
// machine, and one system call that wakes fourteen kept the caller from its
// own tasks for over a hundred: the caller wakes a few, and each worker it
// wakes wakes a few more.
//
// Each thread of the pool has a home share of every run's indices, the same
// share run after run, and takes from the others' only when its own is
// done: a caller converting frame after frame finds each band's rows in the
// cache of the thread that wrote them last time, and threads that start
// late still leave nothing undone. Measured on 15 threads against one
// shared counter and one wake-up call: colour frames 4-9 % faster at
// 2048x2048, 4-5 % at 4096x4096.
#include "nolcnv_threads.h"

#include <linux/futex.h>
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <emmintrin.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <memory>
#include <mutex>  // std::lock_guard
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

// Sleepers woken by one system call (measured: 2 slower, 3, 4 and 6 alike).
constexpr uint32_t kWakeFanOut = 3;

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

// Forks this process descends from, counted in each child as it starts: a
// pool made at another count is a copy a fork left behind.
std::atomic<uint64_t> forks_seen{0};

void count_fork_in_child() { forks_seen.fetch_add(1, std::memory_order_relaxed); }

// Registered once, before the first pool exists; false when the handler
// cannot be registered (no memory).
bool watch_forks() {
  static const bool registered = pthread_atfork(nullptr, nullptr, count_fork_in_child) == 0;
  return registered;
}

// The callers' lock. Its word is all there is to it: a fork's child may
// drop a copy that a parent's thread held at the fork.
class SlotLock {
 public:
  void lock() {
    uint32_t expected = kFree;
    if (word_.compare_exchange_strong(expected, kHeld, std::memory_order_acquire)) return;
    // Contended from here on: whoever unlocks wakes one waiter.
    while (word_.exchange(kContended, std::memory_order_acquire) != kFree)
      futex_wait(word_, kContended);
  }
  void unlock() {
    if (word_.exchange(kFree, std::memory_order_release) == kContended) futex_wake(word_, 1);
  }

 private:
  static constexpr uint32_t kFree = 0, kHeld = 1, kContended = 2;
  std::atomic<uint32_t> word_{kFree};
};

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

// One thread's share of a run's indices. Claims run past `end` by at most
// one per thread and visit; 64 bits never wrap.
struct alignas(64) Share {
  std::atomic<uint64_t> next{0};
  uint64_t end = 0;
};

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

  std::atomic<uint64_t> state{0};
  std::unique_ptr<Share[]> shares;  // one per thread of the pool; thread 0 is the caller's
  uint32_t share_count = 0;
  std::atomic<uint32_t> holders{0};  // the run's caller and joined workers; futex word
  std::atomic<bool> failed{false};

  Slot *link = nullptr;   // set before the slot is published, never changed
  bool borrowed = false;  // under the pool's mutex

  Slot(std::unique_ptr<Share[]> thread_shares, uint32_t threads)
      : shares(std::move(thread_shares)), share_count(threads) {}

  // Index 0 is the caller's before anyone can claim, so the calling thread
  // always takes part; the others go out in contiguous shares.
  void share_out(uint32_t indices) {
    const uint64_t rest = indices - 1;
    for (uint32_t t = 0; t < share_count; ++t) {
      shares[t].next.store(1 + rest * t / share_count, std::memory_order_relaxed);
      shares[t].end = 1 + rest * (t + 1) / share_count;
    }
  }

  // Runs what is left of every share, the thread's own first; true when it
  // ran a task. A task that fails marks the run failed.
  bool run_shares(uint32_t thread) {
    bool ran = false, ok = true;
    for (uint32_t k = 0; k < share_count; ++k) {
      Share &share = shares[(thread + k) % share_count];
      for (uint64_t i; (i = share.next.fetch_add(1, std::memory_order_relaxed)) < share.end;) {
        ok &= run_task(task, opaque, static_cast<uint32_t>(i));
        ran = true;
      }
    }
    if (!ok) failed.store(true, std::memory_order_relaxed);
    return ran;
  }
};

}  // namespace

struct nolcnv_threads {
  std::atomic<uint32_t> epoch{0};     // bumped by every run that opens a slot; futex word
  std::atomic<uint32_t> sleepers{0};  // workers asleep on epoch, or about to be
  // Wake-ups the runs still want made. Runs at once may ask for more than
  // there are sleepers; the surplus only wakes a few workers for nothing.
  std::atomic<uint32_t> to_wake{0};
  std::atomic<bool> stopping{false};
  std::atomic<Slot *> slots{nullptr};  // a list that only grows while the pool lives

  SlotLock lock;  // callers borrowing and returning slots
  uint32_t threads = 1;
  uint64_t made_at_fork = forks_seen.load(std::memory_order_relaxed);
  std::vector<pthread_t> workers;

  // A fork's copy: its workers are the parent's and do not run here.
  bool inherited() const { return forks_seen.load(std::memory_order_relaxed) != made_at_fork; }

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
  static bool join(Slot &slot, uint64_t open, uint32_t thread) {
    slot.holders.fetch_add(1);
    bool ran = false;
    if (slot.state.load() == open) ran = slot.run_shares(thread);
    // The last holder wakes the caller waiting to give the slot back.
    if (slot.holders.fetch_sub(1) == 1) futex_wake(slot.holders, UINT32_MAX);
    return ran;
  }

  // Works on every open slot once; true when it ran a task. A slot whose
  // indices are all claimed stays open until its caller's last task ends,
  // which may take long: a worker that found nothing to run sleeps.
  bool help(uint32_t thread) {
    bool ran = false;
    for (Slot *s = slots.load(std::memory_order_acquire); s; s = s->link) {
      uint64_t st = s->state.load();
      if (st & 1) ran |= join(*s, st, thread);
    }
    return ran;
  }

  void work(uint32_t thread) {
    for (;;) {
      uint32_t seen = epoch.load();
      if (stopping.load()) return;
      if (help(thread)) continue;
      // A run opened after `seen` was read has changed epoch, so the wait
      // returns at once; one opened before it was found by help().
      sleepers.fetch_add(1);
      futex_wait(epoch, seen);
      sleepers.fetch_sub(1);
      wake_some();
    }
  }

  // Makes up to kWakeFanOut of the wanted wake-ups.
  void wake_some() {
    uint32_t want = to_wake.load(std::memory_order_relaxed);
    uint32_t take;
    do {
      if (want == 0) return;
      take = want < kWakeFanOut ? want : kWakeFanOut;
    } while (!to_wake.compare_exchange_weak(want, want - take, std::memory_order_relaxed));
    if (sleepers.load() > 0) futex_wake(epoch, take);
  }

  // Starts worker `index`; false when no thread can be had.
  bool start_worker(uint32_t index) {
    struct Start {
      nolcnv_threads *pool;
      uint32_t index;
    };
    Start *start = new (std::nothrow) Start{this, index};
    if (!start) return false;
    const auto body = [](void *p) -> void * {
      const Start s = *static_cast<Start *>(p);
      delete static_cast<Start *>(p);
      s.pool->work(s.index);
      return nullptr;
    };
    pthread_t thread;
    if (pthread_create(&thread, nullptr, body, start) != 0) {
      delete start;
      return false;
    }
    workers.push_back(thread);  // capacity reserved
    return true;
  }

  void stop() {
    stopping.store(true);
    epoch.fetch_add(1);
    futex_wake(epoch, UINT32_MAX);
    for (pthread_t t : workers) pthread_join(t, nullptr);
    workers.clear();
  }

  Slot *borrow() {
    std::lock_guard<SlotLock> hold(lock);
    Slot *head = slots.load(std::memory_order_relaxed);
    for (Slot *s = head; s; s = s->link) {
      if (!s->borrowed) {
        s->borrowed = true;
        return s;
      }
    }
    std::unique_ptr<Share[]> shares(new (std::nothrow) Share[threads]);
    Slot *s = shares ? new (std::nothrow) Slot(std::move(shares), threads) : nullptr;
    if (!s) return nullptr;
    s->borrowed = true;
    s->link = head;
    slots.store(s, std::memory_order_release);
    return s;
  }

  void give_back(Slot &slot) {
    std::lock_guard<SlotLock> hold(lock);
    slot.borrowed = false;
  }

  int run(uint32_t count, Task task, void *opaque) {
    Slot *borrowed = count > 1 && !workers.empty() ? borrow() : nullptr;
    if (!borrowed) return run_here(count, task, opaque);
    Slot &slot = *borrowed;
    slot.task = task;
    slot.opaque = opaque;
    slot.failed.store(false, std::memory_order_relaxed);
    slot.share_out(count);
    slot.holders.fetch_add(1);
    uint64_t open = slot.state.load() + 1;
    slot.state.store(open);
    epoch.fetch_add(1);
    if (uint32_t idle = sleepers.load(); idle > 0) {
      to_wake.fetch_add(count - 1 < idle ? count - 1 : idle, std::memory_order_relaxed);
      wake_some();
    }

    bool failed = !run_task(task, opaque, 0);
    slot.run_shares(0);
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
  if (!watch_forks()) return nullptr;
  nolcnv_threads *pool = nullptr;
  try {
    pool = new nolcnv_threads;
    pool->threads = threads ? threads : affinity_cpu_count();
    pool->workers.reserve(pool->threads - 1);
  } catch (...) {
    delete pool;
    return nullptr;
  }
  for (uint32_t i = 1; i < pool->threads; ++i) {
    if (!pool->start_worker(i)) {
      nolcnv_threads_destroy(pool);  // joins the workers started so far
      return nullptr;
    }
  }
  return pool;
}

int nolcnv_threads_run(void *pool, uint32_t count, Task task, void *task_opaque) {
  if (count == 0) return 0;
  if (!task) return kRunFailed;
  auto *p = static_cast<nolcnv_threads *>(pool);
  if (!p || p->inherited()) return nolcnv_threads::run_here(count, task, task_opaque);
  return p->run(count, task, task_opaque);  // throws nothing: tasks' exceptions stop in run_task
}

uint32_t nolcnv_threads_count(const nolcnv_threads *pool) {
  return pool && !pool->inherited() ? pool->threads : 1;
}

void nolcnv_threads_destroy(nolcnv_threads *pool) {
  if (!pool) return;
  // A fork's copy drops the handles of the parent's workers unjoined.
  if (!pool->inherited()) pool->stop();
  delete pool;
}

}  // extern "C"
