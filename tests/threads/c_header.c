/* The pool's header compiled as C99, and nolcnv_threads_run used through
 * the parallel conversions' runner type. */
#include "nolcnv_threads.h"

#include <stdio.h>

/* Assigns nolcnv_threads_run to this type without a cast, so the compiler checks the signature,
   then runs counting tasks on a pool and on a null pool and reports failure through the exit code. */
typedef int (*cnv_runner)(void *runner_opaque, uint32_t count,
                          void (*task)(void *task_opaque, uint32_t index), void *task_opaque);

enum { TASKS = 1000 };

/* Every index has its own byte, so tasks on different threads need no lock. */
static void mark(void *opaque, uint32_t index) { ((unsigned char *)opaque)[index] += 1; }

static int all_once(const unsigned char *hits) {
  int i;
  for (i = 0; i < TASKS; ++i) {
    if (hits[i] != 1) return 0;
  }
  return 1;
}

int main(void) {
  /* Static storage starts at zero, which all_once relies on. */
  static unsigned char on_pool[TASKS], on_caller[TASKS];
  cnv_runner runner = nolcnv_threads_run;
  nolcnv_threads *pool = nolcnv_threads_create(0);
  int failed = 0;
  if (!pool || nolcnv_threads_count(pool) == 0) {
    fprintf(stderr, "no pool\n");
    return 1;
  }
  if (runner(pool, TASKS, mark, on_pool) != 0 || !all_once(on_pool)) {
    fprintf(stderr, "pool run\n");
    failed = 1;
  }
  if (runner(NULL, TASKS, mark, on_caller) != 0 || !all_once(on_caller)) {
    fprintf(stderr, "null pool run\n");
    failed = 1;
  }
  nolcnv_threads_destroy(pool);
  return failed;
}
