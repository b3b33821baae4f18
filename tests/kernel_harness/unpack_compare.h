// A fast form of the frame unpack against the plain one, on a run whose last
// byte ends at a guard page (or whose first byte follows one).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/isa.h"
#include "kernel_harness/guarded_buffer.h"
#include "frame/unpack.h"

namespace nolcnv_test {

// Empty when the form of `isa` writes the plain form's count words from
// samples [skip, skip + count) of the run in `bytes` (which holds at least
// the bytes those samples occupy), and nothing else; else the first
// difference, with form and place. The CPU must have the set.
std::string compare_unpack_form(nolcnv::Isa isa, nolcnv::frame::Packing packing,
                                const std::vector<uint8_t>& bytes, uint32_t skip, std::size_t count,
                                uint16_t mask, GuardedBuffer::Edge edge);

}  // namespace nolcnv_test
