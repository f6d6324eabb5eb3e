// Frames in the caller's memory, as screen-capture APIs hand them out: 8 bits a channel,
// 4 bytes a pixel in red-green-blue or blue-green-red order, rows any number of bytes apart.
// Wrapped as an Image without copying, so the vision engine reads a live frame directly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "d2r/base/status.h"
#include "d2r/image/geom.h"
#include "d2r/image/image.h"

namespace d2r::image {

// Where red and blue sit among a pixel's 4 bytes. The fourth byte is never read: a captured
// frame is opaque, and capture APIs often leave that byte 0 or undefined.
enum class ByteOrder : uint8_t { RGBA, BGRA };

// A view of the caller's pixels, which must outlive it and every view made from it. The
// frame lies at the origin; views of it keep its coordinates.
class FrameView final : public Image {
 public:
  Rectangle bounds() const override { return rect_; }
  // Opaque: alpha is 65535 whatever the fourth byte holds.
  Color at(int64_t x, int64_t y) const override;
  const uint8_t* rgb8Row(int64_t y, int64_t x0, int64_t x1, uint8_t* scratch) const override;
  // A view of r clipped to the frame, over the same pixels.
  std::unique_ptr<Image> subImage(const Rectangle& r) const override;

  ByteOrder order() const { return order_; }
  size_t stride() const { return stride_; }

 private:
  friend base::Result<FrameView> wrapFrame(std::span<const uint8_t>, int64_t, int64_t, size_t,
                                           ByteOrder);
  FrameView(const uint8_t* pix, const Rectangle& rect, size_t stride, ByteOrder order)
      : pix_(pix), rect_(rect), stride_(stride), order_(order) {}
  const uint8_t* pixel(int64_t x, int64_t y) const {
    return pix_ + static_cast<size_t>(y - rect_.y0) * stride_ +
           static_cast<size_t>(x - rect_.x0) * 4;
  }

  const uint8_t* pix_;  // the first byte of pixel (rect_.x0, rect_.y0)
  Rectangle rect_;
  size_t stride_;  // bytes from one row to the next
  ByteOrder order_;
};

// The width x height frame whose row y starts at pixels[y * stride]. Fails ("frame: ...")
// unless width and height are at least 0, stride is at least 4 * width and pixels holds
// every byte of the last row's pixels (the last row's padding need not be there).
[[nodiscard]] base::Result<FrameView> wrapFrame(std::span<const uint8_t> pixels, int64_t width,
                                                int64_t height, size_t stride, ByteOrder order);

[[nodiscard]] inline base::Result<FrameView> wrapRGBA8(std::span<const uint8_t> pixels,
                                                       int64_t width, int64_t height,
                                                       size_t stride) {
  return wrapFrame(pixels, width, height, stride, ByteOrder::RGBA);
}

[[nodiscard]] inline base::Result<FrameView> wrapBGRA8(std::span<const uint8_t> pixels,
                                                       int64_t width, int64_t height,
                                                       size_t stride) {
  return wrapFrame(pixels, width, height, stride, ByteOrder::BGRA);
}

}  // namespace d2r::image
