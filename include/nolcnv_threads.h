/*
 * nolcnv_threads.h - a ready-made thread pool for the parallel conversions.
 *
 * libnolcnv itself starts no threads: its parallel conversions take a
 * runner, a function that runs a number of tasks, and the runner's opaque
 * pointer. libnolcnv_threads is one such runner, a pool of threads kept
 * between frames. Pass nolcnv_threads_run as the runner and the pool as its
 * opaque pointer:
 *
 *     nolcnv_threads *pool = nolcnv_threads_create(0);   // one per CPU
 *     ... a parallel conversion given (nolcnv_threads_run, pool) ...
 *     nolcnv_threads_destroy(pool);
 *
 * A runner calls task(task_opaque, i) once for every i in [0, count), on any
 * threads and in any order, and returns 0 once every call has returned,
 * non-zero when it could not run them.
 *
 * How the pool works:
 *  - A pool of N threads starts N - 1 workers; the thread calling
 *    nolcnv_threads_run is the N-th and always runs at least one of the
 *    tasks it hands in. Idle workers sleep; they use no CPU between runs.
 *    A caller whose tasks have all been taken watches the workers finish
 *    the last ones for up to 100 microseconds before it sleeps too: waking
 *    a sleeping thread can take longer than that on a virtual machine.
 *  - A run wakes only as many workers as it has tasks beyond the caller's
 *    first, so a run of one task wakes none. The caller wakes a few and
 *    each woken worker a few more, so that no one thread spends long waking.
 *  - Each thread of the pool first runs its own contiguous share of a run's
 *    indices (the caller's starts at index 0), the same share run after
 *    run, and then whatever is left of the others' shares: a caller that
 *    converts frame after frame in bands finds each band's rows on the
 *    core that last converted them. Which thread runs which index is
 *    still not fixed: the threads that start first take more.
 *  - Several threads may call nolcnv_threads_run on one pool at once. Their
 *    tasks share the workers, but each call returns as soon as its own tasks
 *    are done, and a caller works only on its own tasks, so a task may itself
 *    call nolcnv_threads_run on the same pool without deadlock.
 *  - Everything a task wrote is visible to the caller once
 *    nolcnv_threads_run returns.
 *  - Nothing is thrown, nothing is logged. Tasks must not throw either; if a
 *    C++ exception escapes a task anyway, the pool catches it, still runs
 *    the other tasks, and nolcnv_threads_run returns non-zero.
 *
 * After fork(), the child has none of the pool's workers. A pool it
 * inherited stays usable there, whatever the parent's threads were doing
 * with it at the fork (a run in flight, a caller inside the pool's lock):
 *  - nolcnv_threads_run runs every task on the calling thread, in index
 *    order, as a NULL pool does, and nolcnv_threads_count returns 1;
 *  - nolcnv_threads_destroy frees the child's copy without waiting for or
 *    joining any thread; it is the one way to free that memory.
 * Pools the child creates have workers of their own; the parent's pool is
 * not affected by anything the child does. A child forked from inside one
 * of the pool's tasks must not return from that task (it would carry on
 * the parent's run, whose workers it lacks); it may _exit or exec.
 *
 * Exported under the version node NOLCNV_THREADS_1.0. The library does not
 * depend on libnolcnv. Link with -lnolcnv_threads (pkg-config
 * nolcnv-threads, CMake target nolcnv::threads).
 */
#ifndef NOLCNV_THREADS_H
#define NOLCNV_THREADS_H

#include <stdint.h>

#if defined(__GNUC__)
#define NOLCNV_THREADS_API __attribute__((visibility("default")))
#else
#define NOLCNV_THREADS_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct nolcnv_threads nolcnv_threads;

/*
 * Creates a pool of `threads` threads, the calling thread of each run
 * included, so `threads` - 1 workers are started now. 0 means one thread per
 * CPU this process may run on: the CPUs of the calling thread's affinity
 * mask, which is what taskset, cgroup cpusets and sched_setaffinity
 * restrict. Workers inherit the creating thread's affinity mask and signal
 * mask.
 * Returns NULL when memory or a thread cannot be had; no thread is left
 * running then.
 */
NOLCNV_THREADS_API nolcnv_threads *nolcnv_threads_create(uint32_t threads);

/*
 * The runner: calls task(task_opaque, i) once for every i in [0, count) on
 * the pool's threads, the calling thread among them, and returns when all
 * have returned. `pool` is a nolcnv_threads * passed as void * so that the
 * function has the runner's type.
 * Returns 0 when every task ran (count 0 returns 0 at once, without looking
 * at `task`), non-zero when `task` is NULL (nothing runs) or an exception
 * escaped a task.
 * A NULL pool runs every task on the calling thread, in index order, and
 * returns as a pool would.
 */
NOLCNV_THREADS_API int nolcnv_threads_run(void *pool, uint32_t count,
                                          void (*task)(void *task_opaque, uint32_t index),
                                          void *task_opaque);

/*
 * The number of threads working on a run, the calling thread included:
 * the `threads` given to creation, or the CPU count it stood for. 1 for a
 * NULL pool. Use it to choose how many tasks to cut a frame into.
 */
NOLCNV_THREADS_API uint32_t nolcnv_threads_count(const nolcnv_threads *pool);

/*
 * Stops and joins the workers and frees the pool; when it returns, none of
 * the pool's threads exists any more. NULL is a no-op. In a child of a
 * fork, a pool the parent made is freed without a join (see above).
 * Must not be called while a run on this pool is in flight, nor from one of
 * its tasks: every nolcnv_threads_run on the pool must have returned.
 */
NOLCNV_THREADS_API void nolcnv_threads_destroy(nolcnv_threads *pool);

#ifdef __cplusplus
}
#endif

#endif /* NOLCNV_THREADS_H */
