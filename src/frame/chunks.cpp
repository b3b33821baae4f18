/*
 * Sizes the steps in which tasks convert a frame, from what the stack scratch holds and two
 * process-wide test caps that can shorten them.
 */
#include "frame/chunks.h"

#include <cstdint>

namespace nolcnv::frame {
namespace {
std::atomic<int32_t> g_piece_pixels{0}, g_step_rows{0};
}  // namespace

void set_steps_for_testing(int32_t piece_pixels, int32_t step_rows) {
  g_piece_pixels.store(piece_pixels, std::memory_order_relaxed);
  g_step_rows.store(step_rows, std::memory_order_relaxed);
}

int32_t piece_pixels() {
  const int32_t p = g_piece_pixels.load(std::memory_order_relaxed);
  return p > 0 && p < kPiecePixels ? p : kPiecePixels;
}

int32_t step_rows(std::size_t in_row, std::size_t out_row, int32_t context) {
  constexpr int32_t kLeast = 2;
  const std::size_t c = static_cast<std::size_t>(context);
  const std::size_t fixed = 2 * c * in_row + c * out_row, per_row = in_row + out_row;
  // Testing fixed first keeps the unsigned subtraction from wrapping. With in_row 8192, out_row 0
  // and context 2, (65536 - 32768) / 8192 gives 4 rows.
  std::size_t fit =
      fixed < Scratch::kStackBytes && per_row ? (Scratch::kStackBytes - fixed) / per_row : 0;
  if (!per_row) fit = SIZE_MAX;
  if (const int32_t cap = g_step_rows.load(std::memory_order_relaxed); cap > 0)
    fit = fit < static_cast<std::size_t>(cap) ? fit : static_cast<std::size_t>(cap);
  if (fit > INT32_MAX) fit = INT32_MAX;
  const int32_t even = static_cast<int32_t>(fit) / 2 * 2;
  // A row pair is the floor even when its window exceeds kStackBytes; Scratch then takes the heap.
  return even > kLeast ? even : kLeast;
}

}  // namespace nolcnv::frame
