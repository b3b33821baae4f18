// A buffer that sits against a PROT_NONE page, so that a read or write one
// byte past its end (Edge::After) or before its start (Edge::Before) faults.
#pragma once

#include <cstddef>
#include <cstdint>

namespace nolcnv_test {

class GuardedBuffer {
 public:
  enum class Edge { After, Before };
  GuardedBuffer(std::size_t bytes, Edge edge = Edge::After);
  ~GuardedBuffer();
  GuardedBuffer(const GuardedBuffer&) = delete;
  GuardedBuffer& operator=(const GuardedBuffer&) = delete;

  uint8_t* data() { return data_; }
  std::size_t size() const { return size_; }
  template <typename T>
  T* as() {
    return reinterpret_cast<T*>(data_);
  }

 private:
  uint8_t* map_ = nullptr;
  std::size_t map_size_ = 0;
  uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace nolcnv_test
