/*
 * Installs itself as the library's heap hooks for its lifetime and logs each allocation and free
 * in order. The hooks are static and get the object back through the opaque pointer; the queries
 * replay the log. Destruction clears the hooks, so harnesses must not overlap.
 */
#include "support/heap_harness.h"

#include <cstdlib>
#include <cstring>
#include <set>

#include "core/heap.h"

namespace nolcnv_test {

HeapHarness::HeapHarness(int fail_at) : fail_at_(fail_at) {
  events_.reserve(1024);
  nolcnv::HeapHooks hooks{&HeapHarness::alloc, &HeapHarness::release, this};
  nolcnv::set_heap_hooks(&hooks);
}

HeapHarness::~HeapHarness() { nolcnv::set_heap_hooks(nullptr); }

void* HeapHarness::alloc(std::size_t size, void* self) {
  auto* h = static_cast<HeapHarness*>(self);
  ++h->allocations_;
  void* p = nullptr;
  // The counter is incremented first, so a fail_at of 0 never matches. The failed request is
  // logged with a null pointer.
  if (h->allocations_ == h->fail_at_) {
    h->failed_ = true;
  } else {
    p = std::malloc(size);
    if (p && h->fill_ >= 0) std::memset(p, h->fill_, size);
  }
  h->events_.push_back({true, size, p});
  return p;
}

void HeapHarness::release(void* p, void* self) {
  auto* h = static_cast<HeapHarness*>(self);
  h->events_.push_back({false, 0, p});
  std::free(p);
}

std::vector<std::size_t> HeapHarness::allocated_sizes() const {
  std::vector<std::size_t> out;
  for (const auto& e : events_)
    if (e.alloc && e.ptr) out.push_back(e.size);
  return out;
}

std::vector<void*> HeapHarness::freed() const {
  std::vector<void*> out;
  for (const auto& e : events_)
    if (!e.alloc && e.ptr) out.push_back(e.ptr);
  return out;
}

std::size_t HeapHarness::live() const {
  // Replays events in order because malloc may reuse a freed address, which then counts as live
  // again.
  std::multiset<void*> open;
  for (const auto& e : events_) {
    if (e.alloc && e.ptr) open.insert(e.ptr);
    if (!e.alloc && e.ptr) {
      auto it = open.find(e.ptr);
      if (it != open.end()) open.erase(it);
    }
  }
  return open.size();
}

}  // namespace nolcnv_test
