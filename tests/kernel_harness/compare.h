// Every fast form this CPU supports against the plain one, on buffers that
// end (or start) at a guard page with canary bytes outside.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/isa.h"

#include "kernel_harness/families.h"
#include "kernel_harness/guarded_buffer.h"

namespace nolcnv_test {

inline constexpr uint8_t kCanary = 0xA5;

// Where frame and image sit: `head` canary bytes before each (the frame's
// stay unchanged, the image's must stay so), `out_tail` after the image,
// and which side of each buffer is against the guard page. `guard`, where
// given, is called on each head (on) before a form runs and again (off)
// after it, e.g. to make the sanitizer fault any access to them.
struct Placement {
  std::size_t frame_head = 0, out_head = 0, out_tail = 0;
  GuardedBuffer::Edge frame_edge = GuardedBuffer::Edge::After;
  GuardedBuffer::Edge out_edge = GuardedBuffer::Edge::After;
  void (*guard)(uint8_t* bytes, std::size_t n, bool on) = nullptr;
};

// Empty when every form returns the plain form's status and factors,
// writes its image bytes and touches nothing else; else the first
// difference, with family, function and form.
std::string compare_forms(const Family& f, const Route& r, const Input& in, int32_t mode,
                          const Placement& where = {});
inline std::string compare_forms(const Family& f, const Route& r, const Input& in,
                                 const Placement& where = {}) {
  return compare_forms(f, r, in, f.mode, where);
}

// The same for one set's forms alone, which the CPU must have: what a test
// run once per set compares.
std::string compare_form(nolcnv::Isa isa, const Family& f, const Route& r, const Input& in,
                         int32_t mode, const Placement& where = {});
inline std::string compare_form(nolcnv::Isa isa, const Family& f, const Route& r, const Input& in,
                                const Placement& where = {}) {
  return compare_form(isa, f, r, in, f.mode, where);
}

}  // namespace nolcnv_test
