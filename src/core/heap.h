// Every allocation of the library goes through here, so that the tests can
// make any one of them fail and check what was freed and in which order.
#pragma once

#include <cstddef>

namespace nolcnv {

void* heap_alloc(std::size_t size);
void heap_free(void* p);

// For the tests, which link the same objects: replaces malloc/free behind
// heap_alloc/heap_free; null restores them. Not exported.
struct HeapHooks {
  void* (*alloc)(std::size_t size, void* context);
  void (*release)(void* p, void* context);
  void* context;
};
void set_heap_hooks(const HeapHooks* hooks);

}  // namespace nolcnv
