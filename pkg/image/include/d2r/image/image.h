// Raster images: a tiny interface (bounds, colour at a point, 8-bit rows) and the concrete
// kinds behind it. A decoded PNG keeps the file's own pixel format; sub-images are views
// over the same pixels that keep the source's coordinates.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "d2r/base/buffer.h"
#include "d2r/image/geom.h"

namespace d2r::image {

// Red, green, blue and alpha, 16-bit and alpha-premultiplied (0-65535 each).
struct Color {
  uint32_t r = 0;
  uint32_t g = 0;
  uint32_t b = 0;
  uint32_t a = 0;
  friend bool operator==(const Color&, const Color&) = default;
};

class Image {
 public:
  virtual ~Image() = default;

  virtual Rectangle bounds() const = 0;

  // The colour at (x, y), which must lie inside bounds().
  virtual Color at(int64_t x, int64_t y) const = 0;

  // The 8-bit red, green and blue (each 16-bit premultiplied value >> 8) of the pixels
  // x0 <= x < x1 of row y, three bytes a pixel. The span must lie inside bounds(). Returns
  // either a pointer into the image's own pixels or `scratch` (3 * (x1 - x0) bytes) after
  // filling it: one virtual call a row, no format switch a pixel.
  virtual const uint8_t* rgb8Row(int64_t y, int64_t x0, int64_t x1, uint8_t* scratch) const;

  // A view of r clipped to bounds() (r.clippedTo(bounds())) that shares this image's pixels
  // and keeps its coordinates, or nullptr when this kind of image offers no views. A
  // rectangle reaching past the image never gives a view past its pixels.
  virtual std::unique_ptr<Image> subImage(const Rectangle& r) const;
};

// Calls f(x, y, r, g, b) for every pixel of region ∩ img.bounds(), rows top to bottom and
// columns left to right, with the 8-bit channels of rgb8Row.
template <class F>
void forEachRGB8(const Image& img, const Rectangle& region, F&& f) {
  const Rectangle r = region.intersect(img.bounds());
  if (r.empty()) return;
  std::vector<uint8_t> scratch(static_cast<size_t>(r.width()) * 3);
  for (int64_t y = r.y0; y < r.y1; ++y) {
    const uint8_t* p = img.rgb8Row(y, r.x0, r.x1, scratch.data());
    for (int64_t x = r.x0; x < r.x1; ++x, p += 3) f(x, y, p[0], p[1], p[2]);
  }
}

// PNG colour types.
enum class ColorType : uint8_t { Gray = 0, RGB = 2, Paletted = 3, GrayAlpha = 4, RGBA = 6 };

struct PixelFormat {
  ColorType colorType = ColorType::RGB;
  uint8_t bitDepth = 8;  // 1, 2, 4, 8 or 16, as PNG allows for the colour type
  friend bool operator==(const PixelFormat&, const PixelFormat&) = default;
};

// Samples a pixel; 0 for a value that is no colour type.
int channelsOf(ColorType t);
// Whether PNG allows the bit depth with the colour type; false for a value that is no type.
bool validDepth(PixelFormat f);
// Bytes one pixel takes in a StoredImage: samples of fewer than 8 bits take a byte each.
int storedBytesPerPixel(PixelFormat f);

// A palette entry as the file stores it: straight (not premultiplied) alpha.
struct PaletteEntry {
  uint8_t r = 0, g = 0, b = 0, a = 255;
  friend bool operator==(const PaletteEntry&, const PaletteEntry&) = default;
};

// The samples of an image as a PNG file holds them: one byte a sample for depths up to 8
// (sub-byte samples unpacked, unscaled), two big-endian bytes for 16. Colour comes from
// them by the PNG rules: sub-byte grey scales by bit replication, straight alpha and
// palette alpha premultiply (C16 * A16 / 65535, truncated), a tRNS key colour is fully
// transparent, and a palette index past the palette's end is opaque black.
class StoredImage : public Image {
 public:
  struct Layout {
    PixelFormat format;
    Rectangle rect;
    size_t stride = 0;  // bytes from one row to the next
    std::vector<PaletteEntry> palette;
    bool hasKey = false;            // tRNS of a grey or RGB image
    std::array<uint16_t, 3> key{};  // the key's samples as stored (grey uses key[0])
  };

  // `pix` points at the first sample of pixel (rect.x0, rect.y0) inside `buffer`. Returns
  // the concrete kind for layout.format; nullptr for a format PNG does not allow.
  static std::unique_ptr<StoredImage> make(Layout layout, base::Buffer buffer, const uint8_t* pix);

  Rectangle bounds() const override { return layout_.rect; }
  const Layout& layout() const { return layout_; }
  PixelFormat format() const { return layout_.format; }
  // The stored samples of row y (bounds().y0 <= y < bounds().y1), starting at bounds().x0.
  const uint8_t* row(int64_t y) const {
    return pix_ + static_cast<size_t>(y - layout_.rect.y0) * layout_.stride;
  }

 protected:
  StoredImage(Layout layout, base::Buffer buffer, const uint8_t* pix)
      : layout_(std::move(layout)), buffer_(std::move(buffer)), pix_(pix) {}
  const uint8_t* pixel(int64_t x, int64_t y) const {
    return row(y) + static_cast<size_t>(x - layout_.rect.x0) * storedBytesPerPixel(layout_.format);
  }
  // The same pixels, seen through rectangle r.
  Layout viewLayout(const Rectangle& r) const;
  const uint8_t* viewPix(const Rectangle& r) const { return pixel(r.x0, r.y0); }
  const base::Buffer& buffer() const { return buffer_; }

 private:
  Layout layout_;
  base::Buffer buffer_;
  const uint8_t* pix_;
};

// An 8-bit premultiplied RGBA image that can be created for a rectangle and have single
// pixels set: what the copying crop makes for images that offer no views.
class RGBA : public Image {
 public:
  explicit RGBA(const Rectangle& r);
  Rectangle bounds() const override { return rect_; }
  Color at(int64_t x, int64_t y) const override;
  void set(int64_t x, int64_t y, const Color& c);

 private:
  Rectangle rect_;
  std::vector<uint8_t> pix_;
};

}  // namespace d2r::image
