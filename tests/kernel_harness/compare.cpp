/*
 * Runs one conversion route once for each requested instruction set on the same guarded buffers
 * and reports the first difference from the plain form as text. The plain form's status, factors
 * and image are kept as the model for the forms after it. Each run is first checked for writes
 * outside the image or into the frame, then for its results, so a stray write is reported ahead of
 * a wrong value.
 */
#include "kernel_harness/compare.h"

#include <cstring>
#include <sstream>
#include <vector>

#include "kernel_harness/isa_list.h"

namespace nolcnv_test {
namespace {

// Returns n when all bytes are intact, so callers detect damage by a result below n; an empty
// range counts as intact.
std::size_t first_touched(const uint8_t* p, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i)
    if (p[i] != kCanary) return i;
  return n;
}

// The plain form first, then each of `sets`' forms against it.
std::string compare_sets(const std::vector<nolcnv::Isa>& sets, const Family& f, const Route& r,
                         const Input& in, int32_t mode, const Placement& where) {
  const std::size_t frame_bytes = in.frame.size() * sizeof(uint16_t);
  const std::size_t image = f.image_bytes(mode, in.width, in.height);
  GuardedBuffer frame(where.frame_head + frame_bytes, where.frame_edge);
  std::memset(frame.data(), kCanary, where.frame_head);
  if (frame_bytes) std::memcpy(frame.data() + where.frame_head, in.frame.data(), frame_bytes);
  const auto* words = reinterpret_cast<const uint16_t*>(frame.data() + where.frame_head);
  GuardedBuffer out(where.out_head + image + where.out_tail, where.out_edge);
  uint8_t* const image_at = out.data() + where.out_head;

  // Filled by the kScalar pass, so sets must begin with that form.
  Result plain;
  for (const nolcnv::Isa isa : sets) {
    std::ostringstream fault;
    fault << f.name << " via " << r.name << ", " << isa_name(isa) << ", " << in.width << "x"
          << in.height << ", mode 0x" << std::hex << mode << std::dec << ": ";
    // Refilled for each form, so that bytes left by the previous one cannot pass for this one's
    // output.
    std::memset(out.data(), kCanary, out.size());
    int16_t factors[3] = {kUnsetFactor, kUnsetFactor, kUnsetFactor};
    if (where.guard) {
      where.guard(frame.data(), where.frame_head, true);
      where.guard(out.data(), where.out_head, true);
    }
    int status;
    {
      // The cap covers only the call itself and ends with this block.
      const IsaCap cap(isa);
      status = r.call(in, mode, words, image_at, factors);
    }
    // The guard has to be off before the heads are read below, since it may make any access to
    // them fault.
    if (where.guard) {
      where.guard(frame.data(), where.frame_head, false);
      where.guard(out.data(), where.out_head, false);
    }
    if (const std::size_t i = first_touched(out.data(), where.out_head); i < where.out_head)
      return fault.str() + "wrote byte " + std::to_string(i) + " of the bytes before the image";
    if (const std::size_t i = first_touched(image_at + image, where.out_tail); i < where.out_tail)
      return fault.str() + "wrote byte " + std::to_string(i) + " after the image";
    if (first_touched(frame.data(), where.frame_head) < where.frame_head ||
        (frame_bytes && std::memcmp(words, in.frame.data(), frame_bytes) != 0))
      return fault.str() + "wrote the frame";
    // The image is copied because the next pass overwrites the buffer.
    Result res{status, factors[0], factors[1], factors[2], {image_at, image_at + image}};
    if (isa == nolcnv::Isa::kScalar) {
      plain = std::move(res);
      continue;
    }
    if (res.status != plain.status || res.red != plain.red || res.green != plain.green ||
        res.blue != plain.blue) {
      fault << "returned " << res << ", the plain form " << plain;
      return fault.str();
    }
    for (std::size_t b = 0; b < image; ++b)
      if (res.image[b] != plain.image[b]) {
        const std::size_t stride = image / std::size_t(in.height);
        fault << "image byte " << b << " (row " << b / stride << ", byte " << b % stride
              << " of the row) is " << int(res.image[b]) << ", the plain form's "
              << int(plain.image[b]);
        return fault.str();
      }
  }
  return {};
}

}  // namespace

std::string compare_forms(const Family& f, const Route& r, const Input& in, int32_t mode,
                          const Placement& where) {
  return compare_sets(supported_isas(), f, r, in, mode, where);
}

std::string compare_form(nolcnv::Isa isa, const Family& f, const Route& r, const Input& in,
                         int32_t mode, const Placement& where) {
  // The scalar set is put first to supply the model. If isa is itself scalar, both passes only
  // check for stray writes.
  return compare_sets({nolcnv::Isa::kScalar, isa}, f, r, in, mode, where);
}

}  // namespace nolcnv_test
