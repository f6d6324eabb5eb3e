// In-memory images and scratch folders for tests. Test-only; not installed.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "d2r/image/frame.h"
#include "d2r/image/geom.h"
#include "d2r/image/image.h"

namespace d2r::image {

// How GoogleTest prints these in failures (found by argument-dependent lookup).
inline void PrintTo(const Rectangle& r, std::ostream* os) {
  *os << "(" << r.x0 << "," << r.y0 << ")-(" << r.x1 << "," << r.y1 << ")";
}
inline void PrintTo(const Color& c, std::ostream* os) {
  *os << "RGBA16(" << c.r << "," << c.g << "," << c.b << "," << c.a << ")";
}

}  // namespace d2r::image

namespace d2r::image::testing {

// An image of layout's format, palette and key over layout.rect, rows packed (the stride is
// set here), whose stored byte i of pixel (x, y) is fill(x, y, i); bytes are filled row by
// row, pixel by pixel, so a fill that draws from a sequence sees them in that order.
inline std::unique_ptr<StoredImage> makeStored(
    StoredImage::Layout layout, const std::function<uint8_t(int64_t, int64_t, int)>& fill) {
  const Rectangle& r = layout.rect;
  const int bpp = storedBytesPerPixel(layout.format);
  layout.stride = static_cast<size_t>(r.width()) * static_cast<size_t>(bpp);
  base::Buffer buf = base::allocateBuffer(layout.stride * static_cast<size_t>(r.height()));
  if (!buf) return nullptr;
  uint8_t* p = buf.get();
  for (int64_t y = r.y0; y < r.y1; ++y) {
    for (int64_t x = r.x0; x < r.x1; ++x) {
      for (int i = 0; i < bpp; ++i) *p++ = fill(x, y, i);
    }
  }
  const uint8_t* pix = buf.get();
  return StoredImage::make(std::move(layout), std::move(buf), pix);
}

// An image of format f over rect, rows packed, filled with pseudo-random samples valid for
// its depth, the same for the same seed. Paletted: paletteEntries entries, every third
// semi-transparent (a palette short of what the depth indexes leaves indices past its end).
// With key, a tRNS key equal to the first pixel's samples, so that the key occurs.
inline std::unique_ptr<StoredImage> randomStored(PixelFormat f, const Rectangle& rect,
                                                 uint32_t seed, size_t paletteEntries = 0,
                                                 bool key = false) {
  uint32_t s = seed | 1;  // xorshift32: any state but 0
  const auto next = [&s] {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return s;
  };
  StoredImage::Layout l;
  l.format = f;
  l.rect = rect;
  const size_t bpp = static_cast<size_t>(storedBytesPerPixel(f));
  l.stride = static_cast<size_t>(rect.width()) * bpp;
  const size_t size = l.stride * static_cast<size_t>(rect.height());
  base::Buffer buf = base::allocateBuffer(size);
  if (!buf) return nullptr;
  const unsigned mask = f.bitDepth < 8 ? (1u << f.bitDepth) - 1 : 0xff;
  for (size_t i = 0; i < size; ++i) buf.get()[i] = static_cast<uint8_t>(next() & mask);
  for (size_t i = 0; i < paletteEntries; ++i) {
    const uint32_t r = next();
    l.palette.push_back({static_cast<uint8_t>(r), static_cast<uint8_t>(r >> 8),
                         static_cast<uint8_t>(r >> 16),
                         static_cast<uint8_t>(i % 3 ? 255 : r >> 24)});
  }
  if (key && size > 0) {
    l.hasKey = true;
    const bool wide = f.bitDepth == 16;
    for (size_t k = 0; k < (f.colorType == ColorType::Gray ? 1u : 3u); ++k) {
      const uint8_t* p = buf.get() + k * (wide ? 2 : 1);
      l.key[k] = wide ? static_cast<uint16_t>(p[0] << 8 | p[1]) : p[0];
    }
  }
  const uint8_t* pix = buf.get();
  return StoredImage::make(std::move(l), std::move(buf), pix);
}

// 32 well-mixed bits of a pixel's place and a byte's index: samples that look random and are
// the same on every machine, for images whose content only has to vary.
inline uint32_t pixelHash(int64_t x, int64_t y, int i = 0) {
  uint32_t v = static_cast<uint32_t>(x * 73856093 ^ y * 19349663 ^ int64_t{i} * 83492791);
  v ^= v >> 13;
  v *= 0x5bd1e995u;
  return v;
}

struct RGB {
  uint8_t r, g, b;
};

// An opaque 8-bit RGB image over rect whose pixel (x, y) is fill(x, y).
inline std::unique_ptr<StoredImage> makeRGB(const Rectangle& rect,
                                            const std::function<RGB(int64_t, int64_t)>& fill) {
  StoredImage::Layout l;
  l.format = {ColorType::RGB, 8};
  l.rect = rect;
  RGB c{};
  return makeStored(std::move(l), [&](int64_t x, int64_t y, int i) {
    if (i == 0) c = fill(x, y);
    return i == 0 ? c.r : i == 1 ? c.g : c.b;
  });
}

inline std::unique_ptr<StoredImage> solid(const Rectangle& rect, RGB c) {
  return makeRGB(rect, [c](int64_t, int64_t) { return c; });
}

// How the pixels of `want` inside region (clipped to want) compare with those of `got`, whose
// pixel (x - dx, y - dy) stands for want's (x, y): a crop moved to the origin has dx, dy at the
// region's corner.
// EXPECT_EQ(comparePixels(...), PixelDiff{}) checks that none differ and prints the first.
struct PixelDiff {
  int64_t differing = 0;
  std::string first;  // the first differing pixel, "(x,y): want ... got ..."; empty if none
  friend bool operator==(const PixelDiff&, const PixelDiff&) = default;
  friend void PrintTo(const PixelDiff& d, std::ostream* os) {
    *os << d.differing << " differing pixel(s)" << (d.first.empty() ? "" : ", first ") << d.first;
  }
};

inline PixelDiff comparePixels(const Image& want, const Rectangle& region, const Image& got,
                               int64_t dx = 0, int64_t dy = 0) {
  PixelDiff d;
  const Rectangle r = region.intersect(want.bounds());
  for (int64_t y = r.y0; y < r.y1; ++y) {
    for (int64_t x = r.x0; x < r.x1; ++x) {
      const bool inside = got.bounds().contains(x - dx, y - dy);
      const Color a = want.at(x, y);
      if (inside && a == got.at(x - dx, y - dy)) continue;
      if (d.differing++ > 0) continue;
      std::ostringstream os;
      os << "(" << x << "," << y << "): want ";
      PrintTo(a, &os);
      os << " got ";
      if (inside) {
        PrintTo(got.at(x - dx, y - dy), &os);
      } else {
        os << "no pixel";
      }
      d.first = os.str();
    }
  }
  return d;
}

// A caller's frame: the pixels of src in the given order, rows `pad` bytes longer than their
// pixels, every fourth byte and every padding byte set to junk that must never be read.
inline std::vector<uint8_t> frameBytes(const Image& src, ByteOrder order, size_t pad) {
  const Rectangle b = src.bounds();
  const size_t stride = static_cast<size_t>(b.width()) * 4 + pad;
  std::vector<uint8_t> bytes(stride * static_cast<size_t>(b.height()), 0xa5);
  for (int64_t y = b.y0; y < b.y1; ++y) {
    for (int64_t x = b.x0; x < b.x1; ++x) {
      const Color c = src.at(x, y);
      uint8_t* p =
          &bytes[static_cast<size_t>(y - b.y0) * stride + static_cast<size_t>(x - b.x0) * 4];
      p[order == ByteOrder::RGBA ? 0 : 2] = static_cast<uint8_t>(c.r >> 8);
      p[1] = static_cast<uint8_t>(c.g >> 8);
      p[order == ByteOrder::RGBA ? 2 : 0] = static_cast<uint8_t>(c.b >> 8);
      p[3] = static_cast<uint8_t>(x * 7 + y);  // alpha-like junk: the frame is opaque anyway
    }
  }
  return bytes;
}

// A fresh directory under the system's temporary folder, removed with everything in it;
// path() is empty if it could not be made.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "d2r-test-XXXXXX").string();
    path_ = mkdtemp(tmpl.data()) ? tmpl : std::string();
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace d2r::image::testing
