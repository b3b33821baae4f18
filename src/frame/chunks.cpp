#include "frame/chunks.h"

namespace nolcnv::frame {
namespace {
std::atomic<int32_t> g_chunk_row_cap{0};
}  // namespace

void set_chunk_rows_for_testing(int32_t rows) {
  g_chunk_row_cap.store(rows, std::memory_order_relaxed);
}

int32_t chunk_row_cap() { return g_chunk_row_cap.load(std::memory_order_relaxed); }

}  // namespace nolcnv::frame
