/*
 * Turns raw samples stored in several colour types and depths into 16-bit premultiplied colours,
 * or into rows of 8-bit RGB. StoredImage::make checks the format and picks a policy P for
 * Stored<P>: P::color answers at, P::row answers rgb8Row, and the two must agree, a row byte being
 * the top byte of the matching colour channel. What a policy derives from the layout is computed
 * once and shared by an image and its views, which also read the same buffer. RGBA is the writable
 * image, with 8-bit storage of its own.
 */
#include "d2r/image/image.h"

#include <cstdint>
#include <cstdlib>

namespace d2r::image {

// The general road for an image without a faster one: each pixel goes through at and keeps its top
// bytes. scratch must hold 3 * (x1 - x0) bytes. Callers must read through the returned pointer,
// since an override may return its stored row and leave scratch untouched.
const uint8_t* Image::rgb8Row(int64_t y, int64_t x0, int64_t x1, uint8_t* scratch) const {
  uint8_t* o = scratch;
  for (int64_t x = x0; x < x1; ++x, o += 3) {
    const Color c = at(x, y);
    o[0] = static_cast<uint8_t>(c.r >> 8);
    o[1] = static_cast<uint8_t>(c.g >> 8);
    o[2] = static_cast<uint8_t>(c.b >> 8);
  }
  return scratch;
}

// Null means that the image offers no view; cropImage then copies the pixels instead.
std::unique_ptr<Image> Image::subImage(const Rectangle&) const { return nullptr; }

int channelsOf(ColorType t) {
  switch (t) {
    case ColorType::Gray:
    case ColorType::Paletted:
      return 1;
    case ColorType::GrayAlpha:
      return 2;
    case ColorType::RGB:
      return 3;
    case ColorType::RGBA:
      return 4;
  }
  return 0;
}

// Depths below 8 still take a whole byte a sample, so a 2-bit grey pixel is 1 byte, while 16-bit
// RGB is 3 * 2 = 6.
int storedBytesPerPixel(PixelFormat f) {
  return channelsOf(f.colorType) * (f.bitDepth == 16 ? 2 : 1);
}

// Gray8::ctx relies on this check: a depth of 0 would make its maximum 0 and divide by it.
bool validDepth(PixelFormat f) {
  switch (f.colorType) {
    case ColorType::Gray:
      return f.bitDepth == 1 || f.bitDepth == 2 || f.bitDepth == 4 || f.bitDepth == 8 ||
             f.bitDepth == 16;
    case ColorType::Paletted:
      return f.bitDepth == 1 || f.bitDepth == 2 || f.bitDepth == 4 || f.bitDepth == 8;
    case ColorType::RGB:
    case ColorType::GrayAlpha:
    case ColorType::RGBA:
      return f.bitDepth == 8 || f.bitDepth == 16;
  }
  return false;
}

// Changes the rectangle alone. Stride, palette and key stay the source's, so a view steps over the
// source's full rows; the caller must pair this layout with a pointer to r's first pixel.
StoredImage::Layout StoredImage::viewLayout(const Rectangle& r) const {
  Layout l = layout_;
  l.rect = r;
  return l;
}

namespace {

// Both arguments must be at most 65535: the largest product, 65535 * 65535 = 4294836225, still
// fits in 32 bits. The division truncates: 51400 at alpha 32896 gives 25800, not 25801.
inline uint32_t premul(uint32_t c16, uint32_t a16) { return c16 * a16 / 65535; }
inline uint32_t be16(const uint8_t* p) { return (uint32_t{p[0]} << 8) | p[1]; }

// One pixel-format policy a colour type and sample width: how a stored pixel becomes a
// colour, and how a row becomes 8-bit RGB. `Ctx` is what the policy precomputes once.
struct Gray8 {
  struct Ctx {
    uint32_t scale;  // 8-bit value per raw sample unit: 255, 85, 17 or 1
    bool hasKey;
    uint32_t key;
  };
  // The division is exact for depths 1, 2, 4 and 8. At depth 2 the maximum is 3 and the scale 85,
  // so samples 0 to 3 become 0, 85, 170 and 255.
  static Ctx ctx(const StoredImage::Layout& l) {
    const uint32_t max = (1u << l.format.bitDepth) - 1;
    return {255 / max, l.hasKey, l.key[0]};
  }
  static Color color(const Ctx& c, const uint8_t* p) {
    // The key is compared with the raw sample, before scaling. A match is all zero, alpha
    // included.
    if (c.hasKey && p[0] == c.key) return {};
    // Multiplying by 257 repeats the byte in both halves, so 255 becomes 65535 and a shift right
    // by 8 gives the byte back. That is why row can skip the widening.
    const uint32_t v = p[0] * c.scale * 257;
    return {v, v, v, 65535};
  }
  static void row(const Ctx& c, const uint8_t* p, size_t n, uint8_t* o) {
    for (size_t i = 0; i < n; ++i, o += 3) {
      const uint8_t v = (c.hasKey && p[i] == c.key) ? 0 : static_cast<uint8_t>(p[i] * c.scale);
      o[0] = o[1] = o[2] = v;
    }
  }
};

struct Gray16 {
  struct Ctx {
    bool hasKey;
    uint32_t key;
  };
  static Ctx ctx(const StoredImage::Layout& l) { return {l.hasKey, l.key[0]}; }
  static Color color(const Ctx& c, const uint8_t* p) {
    const uint32_t v = be16(p);
    if (c.hasKey && v == c.key) return {};
    return {v, v, v, 65535};
  }
  static void row(const Ctx& c, const uint8_t* p, size_t n, uint8_t* o) {
    for (size_t i = 0; i < n; ++i, p += 2, o += 3) {
      // The key needs all 16 bits to match, though the output needs only p[0], the high byte of
      // the big-endian sample.
      const uint8_t v = (c.hasKey && be16(p) == c.key) ? 0 : p[0];
      o[0] = o[1] = o[2] = v;
    }
  }
};

struct GrayAlpha8 {
  struct Ctx {};
  static Ctx ctx(const StoredImage::Layout&) { return {}; }
  static Color color(const Ctx&, const uint8_t* p) {
    // Value and alpha are widened before they are multiplied. For the bytes 200 and 128, a is
    // 32896 and v is 51400 * 32896 / 65535 = 25800.
    const uint32_t a = p[1] * 257u, v = premul(p[0] * 257u, a);
    return {v, v, v, a};
  }
  static void row(const Ctx&, const uint8_t* p, size_t n, uint8_t* o) {
    for (size_t i = 0; i < n; ++i, p += 2, o += 3) {
      // Must premultiply at 16 bits and then shift, as color does; working on the bytes directly
      // could round differently. Dropping the alpha of a premultiplied value leaves the colour as
      // seen over black.
      o[0] = o[1] = o[2] = static_cast<uint8_t>(premul(p[0] * 257u, p[1] * 257u) >> 8);
    }
  }
};

struct GrayAlpha16 {
  struct Ctx {};
  static Ctx ctx(const StoredImage::Layout&) { return {}; }
  static Color color(const Ctx&, const uint8_t* p) {
    const uint32_t a = be16(p + 2), v = premul(be16(p), a);
    return {v, v, v, a};
  }
  static void row(const Ctx&, const uint8_t* p, size_t n, uint8_t* o) {
    for (size_t i = 0; i < n; ++i, p += 4, o += 3) {
      o[0] = o[1] = o[2] = static_cast<uint8_t>(premul(be16(p), be16(p + 2)) >> 8);
    }
  }
};

struct RGB8 {
  struct Ctx {
    bool hasKey;
    std::array<uint16_t, 3> key;
  };
  static Ctx ctx(const StoredImage::Layout& l) { return {l.hasKey, l.key}; }
  // All three samples must match: with key 1, 2, 3 the pixel 1, 2, 4 stays opaque.
  static bool isKey(const Ctx& c, const uint8_t* p) {
    return c.hasKey && p[0] == c.key[0] && p[1] == c.key[1] && p[2] == c.key[2];
  }
  static Color color(const Ctx& c, const uint8_t* p) {
    if (isKey(c, p)) return {};
    return {p[0] * 257u, p[1] * 257u, p[2] * 257u, 65535};
  }
  static void row(const Ctx& c, const uint8_t* p, size_t n, uint8_t* o) {
    for (size_t i = 0; i < n; ++i, p += 3, o += 3) {
      const bool k = isKey(c, p);
      o[0] = k ? 0 : p[0];
      o[1] = k ? 0 : p[1];
      o[2] = k ? 0 : p[2];
    }
  }
};

struct RGB16 {
  struct Ctx {
    bool hasKey;
    std::array<uint16_t, 3> key;
  };
  static Ctx ctx(const StoredImage::Layout& l) { return {l.hasKey, l.key}; }
  // Compares whole 16-bit samples, so two pixels with the same high bytes, and so the same 8-bit
  // colour, can differ in whether they are the key.
  static bool isKey(const Ctx& c, const uint8_t* p) {
    return c.hasKey && be16(p) == c.key[0] && be16(p + 2) == c.key[1] && be16(p + 4) == c.key[2];
  }
  static Color color(const Ctx& c, const uint8_t* p) {
    if (isKey(c, p)) return {};
    return {be16(p), be16(p + 2), be16(p + 4), 65535};
  }
  static void row(const Ctx& c, const uint8_t* p, size_t n, uint8_t* o) {
    for (size_t i = 0; i < n; ++i, p += 6, o += 3) {
      const bool k = isKey(c, p);
      // Offsets 0, 2 and 4 are the high bytes of red, green and blue.
      o[0] = k ? 0 : p[0];
      o[1] = k ? 0 : p[2];
      o[2] = k ? 0 : p[4];
    }
  }
};

struct RGBA8 {
  struct Ctx {};
  static Ctx ctx(const StoredImage::Layout&) { return {}; }
  static Color color(const Ctx&, const uint8_t* p) {
    const uint32_t a = p[3] * 257u;
    return {premul(p[0] * 257u, a), premul(p[1] * 257u, a), premul(p[2] * 257u, a), a};
  }
  static void row(const Ctx&, const uint8_t* p, size_t n, uint8_t* o) {
    for (size_t i = 0; i < n; ++i, p += 4, o += 3) {
      const uint32_t a = p[3] * 257u;
      o[0] = static_cast<uint8_t>(premul(p[0] * 257u, a) >> 8);
      o[1] = static_cast<uint8_t>(premul(p[1] * 257u, a) >> 8);
      o[2] = static_cast<uint8_t>(premul(p[2] * 257u, a) >> 8);
    }
  }
};

struct RGBA16 {
  struct Ctx {};
  static Ctx ctx(const StoredImage::Layout&) { return {}; }
  static Color color(const Ctx&, const uint8_t* p) {
    // Alpha is the fourth sample, at bytes 6 and 7. At 0 it turns all channels to zero, which
    // equals the colour of a keyed pixel.
    const uint32_t a = be16(p + 6);
    return {premul(be16(p), a), premul(be16(p + 2), a), premul(be16(p + 4), a), a};
  }
  static void row(const Ctx&, const uint8_t* p, size_t n, uint8_t* o) {
    for (size_t i = 0; i < n; ++i, p += 8, o += 3) {
      const uint32_t a = be16(p + 6);
      o[0] = static_cast<uint8_t>(premul(be16(p), a) >> 8);
      o[1] = static_cast<uint8_t>(premul(be16(p + 2), a) >> 8);
      o[2] = static_cast<uint8_t>(premul(be16(p + 4), a) >> 8);
    }
  }
};

struct Paletted {
  // Every one of the 256 possible indices resolved once; those past the palette's end
  // are opaque black.
  struct Ctx {
    // Serves color; rgb8 holds the top bytes of the same entries for row, so the two roads cannot
    // disagree.
    std::array<Color, 256> colors;
    std::array<std::array<uint8_t, 3>, 256> rgb8;
  };
  static Ctx ctx(const StoredImage::Layout& l) {
    Ctx c{};
    for (size_t i = 0; i < 256; ++i) {
      // Stays as it is for an index the palette lacks. An entry 10, 20, 30 with alpha 77 becomes
      // 776, 1552, 2328 with alpha 19789.
      Color col{0, 0, 0, 65535};
      if (i < l.palette.size()) {
        const PaletteEntry& e = l.palette[i];
        const uint32_t a = e.a * 257u;
        col = {premul(e.r * 257u, a), premul(e.g * 257u, a), premul(e.b * 257u, a), a};
      }
      c.colors[i] = col;
      c.rgb8[i] = {static_cast<uint8_t>(col.r >> 8), static_cast<uint8_t>(col.g >> 8),
                   static_cast<uint8_t>(col.b >> 8)};
    }
    return c;
  }
  // A stored index is one byte and the table has 256 entries, so the lookup needs no range check.
  static Color color(const Ctx& c, const uint8_t* p) { return c.colors[p[0]]; }
  static void row(const Ctx& c, const uint8_t* p, size_t n, uint8_t* o) {
    for (size_t i = 0; i < n; ++i, o += 3) {
      const auto& e = c.rgb8[p[i]];
      o[0] = e[0];
      o[1] = e[1];
      o[2] = e[2];
    }
  }
};

// Joins a policy to the virtual interface. The calls into P are bound at compile time, so rgb8Row
// costs one virtual call a row rather than one a pixel.
template <class P>
class Stored final : public StoredImage {
 public:
  Stored(Layout layout, base::Buffer buffer, const uint8_t* pix)
      : StoredImage(std::move(layout), std::move(buffer), pix),
        ctx_(std::make_shared<const typename P::Ctx>(P::ctx(this->layout()))) {}

  Color at(int64_t x, int64_t y) const override { return P::color(*ctx_, pixel(x, y)); }

  const uint8_t* rgb8Row(int64_t y, int64_t x0, int64_t x1, uint8_t* scratch) const override {
    const uint8_t* p = pixel(x0, y);
    // Only this format stores exactly the bytes asked for. With a key it must still go through
    // row, which turns key pixels black. The pointer returned here lies in the buffer and is good
    // only while that buffer lives.
    if constexpr (std::is_same_v<P, RGB8>) {
      if (!ctx_->hasKey) return p;  // the stored bytes are already the answer
    }
    // x1 must not be below x0: the difference becomes an unsigned count.
    P::row(*ctx_, p, static_cast<size_t>(x1 - x0), scratch);
    return scratch;
  }

  std::unique_ptr<Image> subImage(const Rectangle& r) const override {
    // Clipping comes first, as viewPix and the layout must describe the same rectangle, inside the
    // image.
    const Rectangle c = r.clippedTo(bounds());
    // An empty view reads no row: it keeps this image's first pixel rather than point past it.
    const uint8_t* pix = c.empty() ? row(bounds().y0) : viewPix(c);
    // The constructor that takes a ready context is private, out of reach of std::make_unique.
    // Sharing the context spares a paletted view from resolving 256 colours again.
    return std::unique_ptr<Stored>(new Stored(viewLayout(c), buffer(), pix, ctx_));
  }

 private:
  Stored(Layout layout, base::Buffer buffer, const uint8_t* pix,
         std::shared_ptr<const typename P::Ctx> ctx)
      : StoredImage(std::move(layout), std::move(buffer), pix), ctx_(std::move(ctx)) {}

  std::shared_ptr<const typename P::Ctx> ctx_;
};

}  // namespace

// pix must point to the first pixel of l.rect, inside buffer. Returns null for a format that
// validDepth refuses.
std::unique_ptr<StoredImage> StoredImage::make(Layout l, base::Buffer buffer, const uint8_t* pix) {
  if (!validDepth(l.format)) return nullptr;
  // Splits each colour type into two policies. Depths 1 to 8 share one, because their samples are
  // all stored as whole bytes.
  const bool wide = l.format.bitDepth == 16;
  switch (l.format.colorType) {
    case ColorType::Gray:
      if (wide) return std::make_unique<Stored<Gray16>>(std::move(l), std::move(buffer), pix);
      return std::make_unique<Stored<Gray8>>(std::move(l), std::move(buffer), pix);
    case ColorType::GrayAlpha:
      if (wide) return std::make_unique<Stored<GrayAlpha16>>(std::move(l), std::move(buffer), pix);
      return std::make_unique<Stored<GrayAlpha8>>(std::move(l), std::move(buffer), pix);
    case ColorType::RGB:
      if (wide) return std::make_unique<Stored<RGB16>>(std::move(l), std::move(buffer), pix);
      return std::make_unique<Stored<RGB8>>(std::move(l), std::move(buffer), pix);
    case ColorType::RGBA:
      if (wide) return std::make_unique<Stored<RGBA16>>(std::move(l), std::move(buffer), pix);
      return std::make_unique<Stored<RGBA8>>(std::move(l), std::move(buffer), pix);
    case ColorType::Paletted:
      return std::make_unique<Stored<Paletted>>(std::move(l), std::move(buffer), pix);
  }
  return nullptr;
}

// Starts as transparent black. The empty test comes before the cast, so an inverted rectangle
// cannot turn a negative size into a huge one.
RGBA::RGBA(const Rectangle& r)
    : rect_(r), pix_(r.empty() ? 0 : static_cast<size_t>(r.width() * r.height()) * 4, 0) {}

// (x, y) must lie inside the rectangle: unlike set, this does no check of its own.
Color RGBA::at(int64_t x, int64_t y) const {
  const uint8_t* p =
      &pix_[static_cast<size_t>((y - rect_.y0) * rect_.width() + (x - rect_.x0)) * 4];
  return {p[0] * 257u, p[1] * 257u, p[2] * 257u, p[3] * 257u};
}

// Points outside are ignored. Each channel keeps its top byte, so 0x12ff is stored as 0x12 and at
// returns 0x1212.
void RGBA::set(int64_t x, int64_t y, const Color& c) {
  if (!rect_.contains(x, y)) return;
  uint8_t* p = &pix_[static_cast<size_t>((y - rect_.y0) * rect_.width() + (x - rect_.x0)) * 4];
  p[0] = static_cast<uint8_t>(c.r >> 8);
  p[1] = static_cast<uint8_t>(c.g >> 8);
  p[2] = static_cast<uint8_t>(c.b >> 8);
  p[3] = static_cast<uint8_t>(c.a >> 8);
}

}  // namespace d2r::image
