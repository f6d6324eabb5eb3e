#include "d2r/image/frame.h"

#include <string>

namespace d2r::image {
namespace {

// Red's and blue's byte within a pixel.
constexpr int redAt(ByteOrder o) { return o == ByteOrder::RGBA ? 0 : 2; }
constexpr int blueAt(ByteOrder o) { return 2 - redAt(o); }

// A fixed order per loop, so the compiler sees constant offsets and vectorises the row.
template <ByteOrder O>
void rowToRGB8(const uint8_t* p, size_t n, uint8_t* o) {
  for (size_t i = 0; i < n; ++i, p += 4, o += 3) {
    o[0] = p[redAt(O)];
    o[1] = p[1];
    o[2] = p[blueAt(O)];
  }
}

}  // namespace

Color FrameView::at(int64_t x, int64_t y) const {
  const uint8_t* p = pixel(x, y);
  return {p[redAt(order_)] * 257u, p[1] * 257u, p[blueAt(order_)] * 257u, 65535};
}

const uint8_t* FrameView::rgb8Row(int64_t y, int64_t x0, int64_t x1, uint8_t* scratch) const {
  const uint8_t* p = pixel(x0, y);
  const auto n = static_cast<size_t>(x1 - x0);
  if (order_ == ByteOrder::RGBA) {
    rowToRGB8<ByteOrder::RGBA>(p, n, scratch);
  } else {
    rowToRGB8<ByteOrder::BGRA>(p, n, scratch);
  }
  return scratch;
}

std::unique_ptr<Image> FrameView::subImage(const Rectangle& r) const {
  const Rectangle c = r.clippedTo(rect_);
  // An empty view reads no pixel: it keeps this frame's first byte rather than point past it.
  const uint8_t* pix = c.empty() ? pix_ : pixel(c.x0, c.y0);
  return std::unique_ptr<FrameView>(new FrameView(pix, c, stride_, order_));
}

base::Result<FrameView> wrapFrame(std::span<const uint8_t> pixels, int64_t width, int64_t height,
                                  size_t stride, ByteOrder order) {
  if (width < 0 || height < 0)
    return base::Status{base::Code::InvalidArgument, "frame: negative width or height"};
  const Rectangle rect{0, 0, width, height};
  if (rect.empty()) return FrameView(pixels.data(), rect, stride, order);  // reads no byte
  // Checked before 4 * width is formed, so that it cannot overflow.
  const auto w = static_cast<uint64_t>(width), h = static_cast<uint64_t>(height);
  if (w > pixels.size() / 4)
    return base::Status{base::Code::InvalidArgument,
                        "frame: a row is longer than the pixels given"};
  const size_t rowBytes = static_cast<size_t>(w) * 4;
  if (stride < rowBytes) {
    return base::Status{base::Code::InvalidArgument, "frame: stride " + std::to_string(stride) +
                                                         " is shorter than a row of " +
                                                         std::to_string(rowBytes) + " bytes"};
  }
  // Every row but the last takes stride bytes; the last needs only its pixels.
  if (h - 1 > (pixels.size() - rowBytes) / stride) {
    return base::Status{base::Code::InvalidArgument, "frame: " + std::to_string(pixels.size()) +
                                                         " bytes hold fewer than " +
                                                         std::to_string(height) + " rows"};
  }
  return FrameView(pixels.data(), rect, stride, order);
}

}  // namespace d2r::image
