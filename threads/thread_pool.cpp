// The pool behind nolcnv_threads.h. One mutex guards everything shared: the
// list of jobs and each job's counters. Tasks are coarse (image bands, tens
// to hundreds per frame), so claiming one index at a time under the mutex
// costs nothing measurable and keeps the design easy to check.
#include "nolcnv_threads.h"

#include <sched.h>

#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

namespace {

using Task = void (*)(void *, uint32_t);

constexpr int kRunFailed = -1;

// One call of nolcnv_threads_run. It lives on the caller's stack and is
// touched only under the pool's mutex, so it may go as soon as the caller
// sees done == count.
struct Job {
  Task task;
  void *opaque;
  uint32_t count;
  uint32_t next = 0;  // the first index nobody has claimed
  uint32_t done = 0;  // indices whose task has returned
  bool failed = false;
  Job *link = nullptr;  // the next job with indices left to claim
};

// Exceptions stop here: a task is foreign code behind a C ABI.
bool run_task(const Job &job, uint32_t index) {
  try {
    job.task(job.opaque, index);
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

}  // namespace

struct nolcnv_threads {
  std::mutex mutex;
  std::condition_variable work_ready;  // workers wait here for a job
  std::condition_variable job_done;    // callers wait here for their last task
  Job *head = nullptr;                 // jobs with indices left, oldest first
  Job *tail = nullptr;
  bool stopping = false;
  uint32_t threads = 1;
  std::vector<std::thread> workers;

  // Claims the next index of `job`; the caller holds the mutex. A job whose
  // last index is claimed leaves the list: nobody needs to find it again.
  uint32_t claim(Job &job) {
    uint32_t index = job.next++;
    if (job.next == job.count) unlink(job);
    return index;
  }

  void append(Job &job) {
    job.link = nullptr;
    (tail ? tail->link : head) = &job;
    tail = &job;
  }

  void unlink(Job &job) {
    Job *prev = nullptr;
    for (Job *j = head; j; prev = j, j = j->link) {
      if (j != &job) continue;
      (prev ? prev->link : head) = j->link;
      if (tail == j) tail = prev;
      j->link = nullptr;
      return;
    }
  }

  void work() {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      work_ready.wait(lock, [this] { return head || stopping; });
      if (!head) return;  // stopping, and no run is in flight
      Job &job = *head;
      uint32_t index = claim(job);
      lock.unlock();
      bool ok = run_task(job, index);
      lock.lock();
      job.failed |= !ok;
      if (++job.done == job.count) job_done.notify_all();
    }
  }

  void stop() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      stopping = true;
    }
    work_ready.notify_all();
    for (std::thread &t : workers) t.join();
    workers.clear();
  }

  int run(uint32_t count, Task task, void *opaque) {
    Job job{task, opaque, count};
    std::unique_lock<std::mutex> lock(mutex);
    // The caller's first index is claimed before the job is shown to the
    // workers, so the calling thread always takes part.
    uint32_t index = job.next++;
    if (job.next < count) {
      append(job);
      uint32_t wake = count - job.next;
      if (wake >= workers.size()) {
        work_ready.notify_all();
      } else {
        while (wake--) work_ready.notify_one();
      }
    }
    for (;;) {
      lock.unlock();
      bool ok = run_task(job, index);
      lock.lock();
      job.failed |= !ok;
      ++job.done;
      if (job.next == count) break;
      index = claim(job);
    }
    job_done.wait(lock, [&job] { return job.done == job.count; });
    return job.failed ? kRunFailed : 0;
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
  bool failed = false;
  Job job{task, task_opaque, count};
  for (uint32_t i = 0; i < count; ++i) failed |= !run_task(job, i);
  return failed ? kRunFailed : 0;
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
