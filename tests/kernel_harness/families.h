// The kernel families with fast forms, as one table: each has its name, the
// mode it runs in, the ways in (its public entry point first, then other
// exported functions that reach the same kernels), the size of its image,
// and a generator of its input. The form tests, the forms fuzzer and the
// peer benchmark all run the conversions through this table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/isa.h"
#include "kernel_harness/records.h"
#include "kernel_harness/result.h"
#include "nolcnv.h"

namespace nolcnv_test {

enum class Kind { kGrey, kPseudo, kColour, kWhiteBalance };

// What a generator makes: size, sample depth (bits; wide: the wide-index
// tables), and the seed of every random byte.
struct Setup {
  int32_t width = 0, height = 0;
  int32_t bits = 12;
  bool wide = false;
  uint32_t seed = 1;
};

// Everything a call reads: the frame and the record of its kind (tables
// random, colour tables hashed), and for white balance its settings.
struct Input {
  int32_t width = 0, height = 0;
  std::vector<uint16_t> frame;
  BwOwner grey;
  PseudoOwner pseudo;
  ColorOwner colour;
  cnv_colorlut balance{};  // white balance reads the green curve's depth only
  int32_t low = 5, high = 95, offset = 0;
  bool ok() const { return grey.p || pseudo.p || colour.p || balance.green.bits; }
  // The tone table samples index: the frame's samples stay below its entries.
  const cnv_bwlut* tone() const;
};

// One exported function: writes out and the factors, returns the status
// (CNV_OK for the workers, which return nothing).
struct Route {
  const char* name;
  int32_t min_side;  // narrower or shorter frames are not this function's
  bool entry;        // takes the mode word (the workers have theirs built in)
  int (*call)(const Input&, int32_t mode, const uint16_t* frame, uint8_t* out, int16_t factors[3]);
  bool fits(int32_t width, int32_t height) const { return width >= min_side && height >= min_side; }
};

struct Family {
  std::string name;
  Kind kind;
  int32_t mode;
  std::vector<Route> routes;  // routes[0]: the public entry point
  // Bytes of the image a call in `mode` writes; 0 where it writes none.
  std::size_t (*image_bytes)(int32_t mode, int32_t width, int32_t height);
};

// Grey 8/24/32 and pseudo-colour 24/32 in every orientation, the Bayer
// kernels, colour 24/32 in every phase, white balance.
// The gradient-corrected demosaic: hq24 and hq32 in every pattern.
const std::vector<Family>& families();
const Family* find_family(std::string_view name);
std::vector<const Family*> families_of(Kind kind);

// The input of a family of `kind`; a record the constructors refuse leaves
// it !ok().
Input make_input(Kind kind, const Setup& setup);
// A new random frame of the given size for the same records.
void new_frame(Input& in, int32_t width, int32_t height, uint32_t seed);

// One call with the kernels capped at `isa`, on ordinary buffers.
Result run(const Family& f, const Route& r, const Input& in, nolcnv::Isa isa, int32_t mode);
inline Result run(const Family& f, const Route& r, const Input& in, nolcnv::Isa isa) {
  return run(f, r, in, isa, f.mode);
}

}  // namespace nolcnv_test
