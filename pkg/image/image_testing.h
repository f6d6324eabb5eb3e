// In-memory images for tests. Test-only; not installed.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "image.h"

namespace image::testing {

struct RGB {
  uint8_t r, g, b;
};

// An opaque 8-bit RGB image over rect whose pixel (x, y) is fill(x, y).
inline std::unique_ptr<StoredImage> makeRGB(const Rectangle& rect,
                                            const std::function<RGB(int64_t, int64_t)>& fill) {
  StoredImage::Layout l;
  l.format = {ColorType::RGB, 8};
  l.rect = rect;
  l.stride = static_cast<size_t>(rect.width()) * 3;
  Buffer buf = allocateBuffer(l.stride * static_cast<size_t>(rect.height()));
  uint8_t* p = buf.get();
  for (int64_t y = rect.y0; y < rect.y1; ++y) {
    for (int64_t x = rect.x0; x < rect.x1; ++x, p += 3) {
      const RGB c = fill(x, y);
      p[0] = c.r;
      p[1] = c.g;
      p[2] = c.b;
    }
  }
  const uint8_t* pix = buf.get();
  return StoredImage::make(std::move(l), std::move(buf), pix);
}

inline std::unique_ptr<StoredImage> solid(const Rectangle& rect, RGB c) {
  return makeRGB(rect, [c](int64_t, int64_t) { return c; });
}

}  // namespace image::testing
