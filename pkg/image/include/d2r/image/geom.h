// Points and rectangles in screen coordinates: x to the right, y downwards.
#pragma once

#include <algorithm>
#include <cstdint>

namespace d2r::image {

struct Point {
  int64_t x = 0;
  int64_t y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

// Covers every pixel with x0 <= x < x1 and y0 <= y < y1.
struct Rectangle {
  int64_t x0 = 0;
  int64_t y0 = 0;
  int64_t x1 = 0;
  int64_t y1 = 0;

  int64_t width() const { return x1 - x0; }
  int64_t height() const { return y1 - y0; }
  bool empty() const { return x0 >= x1 || y0 >= y1; }
  bool contains(int64_t x, int64_t y) const { return x0 <= x && x < x1 && y0 <= y && y < y1; }

  // The pixels both cover: the larger of the two minima and the smaller of the two maxima,
  // or the empty rectangle {} when they do not meet (never a negative width or height).
  Rectangle intersect(const Rectangle& o) const {
    const Rectangle r{std::max(x0, o.x0), std::max(y0, o.y0), std::min(x1, o.x1),
                      std::min(y1, o.y1)};
    return r.empty() ? Rectangle{} : r;
  }

  // The part of this rectangle inside o: the intersection, or, when that is empty, no pixels
  // at o's top-left corner, so that no corner of the result lies outside o.
  Rectangle clippedTo(const Rectangle& o) const {
    const Rectangle r = intersect(o);
    return r.empty() ? Rectangle{o.x0, o.y0, o.x0, o.y0} : r;
  }

  friend bool operator==(const Rectangle&, const Rectangle&) = default;
};

}  // namespace d2r::image
