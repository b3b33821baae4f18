// Makes every grey and pseudo-colour call large enough to stream, for the
// life of the object, so that the streaming row forms run on small frames.
#pragma once

#include <cstddef>

#include "cnvbw/fast_rows.h"

namespace nolcnv_test {

class StreamEverything {
 public:
  StreamEverything() : saved_(nolcnv::streaming_threshold()) {
    nolcnv::set_streaming_threshold_for_testing(0);
  }
  ~StreamEverything() { nolcnv::set_streaming_threshold_for_testing(saved_); }
  StreamEverything(const StreamEverything&) = delete;
  StreamEverything& operator=(const StreamEverything&) = delete;

 private:
  std::size_t saved_;
};

}  // namespace nolcnv_test
