// PNG writing: the stored format of a decoded image is kept, anything else becomes 8-bit
// straight RGBA. Rows are filtered into one buffer and compressed in one call.
#include <libdeflate.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "d2r/image/deflate.h"
#include "d2r/image/internal/png_chunks.h"
#include "d2r/image/png.h"

namespace d2r::image {

namespace {

constexpr int kCompressionLevel = 6;
constexpr uint32_t kMaxPngDimension = 0x7fffffff;

// Appends length, type, data and CRC into out at *pos; the caller sized out beforehand.
void putChunk(uint8_t* out, size_t& pos, const char type[4], const uint8_t* data, size_t n) {
  png::putBe32(out + pos, static_cast<uint32_t>(n));
  std::memcpy(out + pos + 4, type, 4);
  if (n > 0) std::memcpy(out + pos + 8, data, n);
  const uint32_t crc = libdeflate_crc32(0, out + pos + 4, n + 4);
  png::putBe32(out + pos + 8 + n, crc);
  pos += 12 + n;
}

// The format written, with the palette and transparency chunks' data (empty when absent).
struct WrittenFormat {
  PixelFormat format;
  std::vector<uint8_t> plte;
  std::vector<uint8_t> trns;
};

size_t rowBytes(PixelFormat f, size_t width) {
  const size_t bits = static_cast<size_t>(channelsOf(f.colorType)) * f.bitDepth;
  return (bits * width + 7) / 8;
}

// The raw PNG row of a stored image: its samples, packed when narrower than a byte.
void storedRow(const StoredImage& s, int64_t y, size_t width, uint8_t* out) {
  const uint8_t* src = s.row(y);
  const PixelFormat f = s.format();
  if (f.bitDepth >= 8) {
    std::memcpy(out, src, width * static_cast<size_t>(storedBytesPerPixel(f)));
    return;
  }
  const unsigned depth = f.bitDepth;
  const unsigned perByte = 8 / depth;
  const uint8_t mask = static_cast<uint8_t>((1u << depth) - 1);
  const size_t full = width / perByte;
  for (size_t i = 0; i < full; ++i, src += perByte) {
    unsigned b = 0;
    for (unsigned k = 0; k < perByte; ++k) b = (b << depth) | (src[k] & mask);
    out[i] = static_cast<uint8_t>(b);
  }
  const size_t tail = width % perByte;
  if (tail > 0) {
    unsigned b = 0;
    for (size_t k = 0; k < tail; ++k) b = (b << depth) | (src[k] & mask);
    out[full] = static_cast<uint8_t>(b << (depth * (perByte - tail)));
  }
}

// Straight 8-bit RGBA of a premultiplied colour. Each channel is the smallest straight
// value that premultiplies (C16 * A16 / 65535, truncated, as the decoder does) back to the
// colour's own, so a colour that came from 8-bit straight samples reads back exactly, at
// any alpha; opaque channels come out as their top 8 bits.
void straightRGBA(const Color& c, uint8_t* o) {
  if (c.a == 0) {
    o[0] = o[1] = o[2] = o[3] = 0;
    return;
  }
  const uint32_t a = c.a;
  const auto channel = [a](uint32_t p) {
    return static_cast<uint8_t>(std::min<uint32_t>(255, (p * 255 + a - 1) / a));
  };
  o[0] = channel(c.r);
  o[1] = channel(c.g);
  o[2] = channel(c.b);
  o[3] = static_cast<uint8_t>(a >> 8);
}

WrittenFormat writtenFormatFor(const StoredImage& s, size_t width, size_t height) {
  const StoredImage::Layout& l = s.layout();
  WrittenFormat p;
  p.format = l.format;
  if (l.format.colorType == ColorType::Paletted) {
    // Indices past the palette's end read as opaque black; the written palette covers
    // every index in use so the file stays valid and reads back the same.
    const size_t limit = size_t{1} << l.format.bitDepth;
    size_t entries = std::min(l.palette.size(), limit);
    uint8_t maxIndex = 0;
    for (size_t y = 0; y < height; ++y) {
      const uint8_t* r = s.row(s.bounds().y0 + static_cast<int64_t>(y));
      for (size_t x = 0; x < width; ++x) maxIndex = std::max(maxIndex, r[x]);
    }
    entries = std::max(entries, std::min<size_t>(size_t{maxIndex} + 1, limit));
    p.plte.reserve(entries * 3);
    size_t lastTranslucent = 0;  // one past the last entry with alpha below 255
    for (size_t i = 0; i < entries; ++i) {
      const PaletteEntry e = i < l.palette.size() ? l.palette[i] : PaletteEntry{0, 0, 0, 255};
      p.plte.insert(p.plte.end(), {e.r, e.g, e.b});
      if (e.a != 255) lastTranslucent = i + 1;
    }
    for (size_t i = 0; i < lastTranslucent; ++i) p.trns.push_back(l.palette[i].a);
  } else if (l.hasKey) {
    const int n = l.format.colorType == ColorType::Gray ? 1 : 3;
    for (int i = 0; i < n; ++i) {
      p.trns.push_back(static_cast<uint8_t>(l.key[static_cast<size_t>(i)] >> 8));
      p.trns.push_back(static_cast<uint8_t>(l.key[static_cast<size_t>(i)]));
    }
  }
  return p;
}

// Writes the sub-filtered form of raw (n bytes, bpp bytes a pixel) after its filter-type
// byte. Measured on a 360x210 globe crop of the sample frame with libdeflate level 6: no
// filter 142 KB in 4.1 ms, sub 109 KB in 6.4 ms, up 112 KB in 6.3 ms, paeth 104 KB in
// 7.5 ms, the per-row minimum-sum heuristic 102 KB in 9.3 ms. Sub keeps most of the gain
// at the lowest cost among the filters, and needs no previous row.
void filterRow(const uint8_t* raw, size_t n, size_t bpp, uint8_t* out) {
  out[0] = 1;
  const size_t head = std::min(bpp, n);
  std::memcpy(out + 1, raw, head);
  for (size_t i = head; i < n; ++i) out[1 + i] = static_cast<uint8_t>(raw[i] - raw[i - bpp]);
}

base::Result<std::vector<uint8_t>> encode(const Image& img) {
  const Rectangle b = img.bounds();
  if (b.empty() || b.width() > kMaxPngDimension || b.height() > kMaxPngDimension) {
    return base::Status{base::Code::InvalidArgument,
                        "png: invalid image size " +
                            std::to_string(std::max<int64_t>(b.width(), 0)) + "x" +
                            std::to_string(std::max<int64_t>(b.height(), 0))};
  }
  const size_t width = static_cast<size_t>(b.width());
  const size_t height = static_cast<size_t>(b.height());

  const auto* stored = dynamic_cast<const StoredImage*>(&img);
  WrittenFormat written = stored != nullptr
                              ? writtenFormatFor(*stored, width, height)
                              : WrittenFormat{PixelFormat{ColorType::RGBA, 8}, {}, {}};
  const PixelFormat f = written.format;
  const size_t stride = rowBytes(f, width);
  const size_t bpp = std::max<size_t>(1, static_cast<size_t>(storedBytesPerPixel(f)));
  const size_t line = stride + 1;
  if (height > (SIZE_MAX / 2) / line)
    return base::Status(base::Code::TooLarge, "png: image too large to encode");

  // The filtered rows, and in the same allocation a raw-row slot for images whose bytes
  // must be produced first (packed or converted rows).
  auto filtered = std::make_unique_for_overwrite<uint8_t[]>(line * height + stride);
  uint8_t* slot = filtered.get() + line * height;
  const bool direct = stored != nullptr && f.bitDepth >= 8;
  for (size_t y = 0; y < height; ++y) {
    const int64_t iy = b.y0 + static_cast<int64_t>(y);
    const uint8_t* raw;
    if (direct) {
      raw = stored->row(iy);
    } else {
      if (stored != nullptr) {
        storedRow(*stored, iy, width, slot);
      } else {
        for (size_t x = 0; x < width; ++x) {
          straightRGBA(img.at(b.x0 + static_cast<int64_t>(x), iy), slot + 4 * x);
        }
      }
      raw = slot;
    }
    filterRow(raw, stride, bpp, filtered.get() + y * line);
  }

  const Compressor comp = newCompressor(kCompressionLevel);
  if (!comp) return png::outOfMemory();
  const size_t zBound = libdeflate_zlib_compress_bound(comp.get(), line * height);

  // Signature, IHDR, optional PLTE and tRNS, IDAT, IEND; each chunk has 12 bytes framing.
  const size_t total = sizeof png::kSignature + (12 + 13) +
                       (written.plte.empty() ? 0 : 12 + written.plte.size()) +
                       (written.trns.empty() ? 0 : 12 + written.trns.size()) + 12 + zBound + 12;
  std::vector<uint8_t> out(total);
  size_t pos = 0;
  std::memcpy(out.data(), png::kSignature, sizeof png::kSignature);
  pos += sizeof png::kSignature;

  uint8_t ihdr[13];
  png::putBe32(ihdr, static_cast<uint32_t>(width));
  png::putBe32(ihdr + 4, static_cast<uint32_t>(height));
  ihdr[8] = f.bitDepth;
  ihdr[9] = static_cast<uint8_t>(f.colorType);
  ihdr[10] = ihdr[11] = ihdr[12] = 0;  // deflate, adaptive filtering, no interlace
  putChunk(out.data(), pos, "IHDR", ihdr, sizeof ihdr);
  if (!written.plte.empty())
    putChunk(out.data(), pos, "PLTE", written.plte.data(), written.plte.size());
  if (!written.trns.empty())
    putChunk(out.data(), pos, "tRNS", written.trns.data(), written.trns.size());

  // IDAT is compressed straight into its place in the output.
  const size_t idatStart = pos;
  const size_t z = libdeflate_zlib_compress(comp.get(), filtered.get(), line * height,
                                            out.data() + idatStart + 8, zBound);
  if (z == 0 || z > kMaxPngDimension)
    return base::Status(base::Code::IO, "png: compression failed");
  png::putBe32(out.data() + idatStart, static_cast<uint32_t>(z));
  std::memcpy(out.data() + idatStart + 4, "IDAT", 4);
  png::putBe32(out.data() + idatStart + 8 + z,
               libdeflate_crc32(0, out.data() + idatStart + 4, z + 4));
  pos = idatStart + 12 + z;
  putChunk(out.data(), pos, "IEND", nullptr, 0);
  out.resize(pos);
  return out;
}

}  // namespace

// Memory that runs out in the buffers (a crop under a tight address limit) is an error like
// any other, not an exception past the image layer.
base::Result<std::vector<uint8_t>> encodePng(const Image& img) {
  try {
    return encode(img);
  } catch (const std::bad_alloc&) {
    return png::outOfMemory();
  }
}

}  // namespace d2r::image
