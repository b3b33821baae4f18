/*
 * Routes allocation and release to malloc and free, or to hooks while some are set.
 */
#include "core/heap.h"

#include <cstdlib>

namespace nolcnv {

namespace {
HeapHooks g_hooks{};
bool g_hooked = false;
}  // namespace

void set_heap_hooks(const HeapHooks* hooks) {
  g_hooked = hooks != nullptr;
  // The struct is copied, so the caller's own need not outlive this call.
  if (hooks) g_hooks = *hooks;
}

void* heap_alloc(std::size_t size) {
  return g_hooked ? g_hooks.alloc(size, g_hooks.context) : std::malloc(size);
}

void heap_free(void* p) {
  if (g_hooked)
    g_hooks.release(p, g_hooks.context);
  else
    std::free(p);
}

}  // namespace nolcnv
