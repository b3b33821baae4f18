// What one call gives back: its status, the white-balance factors, and the
// image bytes it wrote (empty where it writes none).
#pragma once

#include <cstdint>
#include <ostream>
#include <utility>
#include <vector>

namespace nolcnv_test {

// What a factor holds before the call: a call that fails leaves it.
inline constexpr int16_t kUnsetFactor = 0x5A5A;

struct Result {
  Result() = default;
  Result(int s, int16_t r, int16_t g, int16_t b, std::vector<uint8_t> bytes = {})
      : status(s), red(r), green(g), blue(b), image(std::move(bytes)) {}
  int status = 0;
  int16_t red = kUnsetFactor, green = kUnsetFactor, blue = kUnsetFactor;
  std::vector<uint8_t> image;
  bool operator==(const Result&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Result& r) {
  os << "{status " << std::hex << r.status << std::dec << ", " << r.red << ", " << r.green << ", "
     << r.blue;
  if (!r.image.empty()) os << ", " << r.image.size() << " image bytes";
  return os << "}";
}

}  // namespace nolcnv_test
