// Bayer cells laid out in white balance's own phase numbering.
#pragma once

namespace nolcnv_test {

// Where red and blue sit in each cell, per white-balance phase (row,
// column); the two greens take the other corners, first green first in
// reading order.
struct Place {
  int red_y, red_x, blue_y, blue_x;
};
inline constexpr Place kPlaces[4] = {{0, 0, 1, 1}, {0, 1, 1, 0}, {1, 0, 0, 1}, {1, 1, 0, 0}};

// Calls put(dy, dx, value) for the four corners of one cell.
template <typename V, typename Put>
void place_cell(int phase, V red, V green1, V green2, V blue, Put put) {
  const Place& p = kPlaces[phase];
  bool first_green = true;
  for (int dy = 0; dy < 2; ++dy)
    for (int dx = 0; dx < 2; ++dx) {
      V v;
      if (dy == p.red_y && dx == p.red_x) {
        v = red;
      } else if (dy == p.blue_y && dx == p.blue_x) {
        v = blue;
      } else {
        v = first_green ? green1 : green2;
        first_green = false;
      }
      put(dy, dx, v);
    }
}

}  // namespace nolcnv_test
