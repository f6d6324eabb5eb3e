#include "png_fast.h"

#include <libdeflate.h>

#include <cstring>
#include <vector>

#include "png.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace image {

namespace {

uint32_t be32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

constexpr uint32_t chunkType(const char (&s)[5]) {
  return (uint32_t(uint8_t(s[0])) << 24) | (uint32_t(uint8_t(s[1])) << 16) |
         (uint32_t(uint8_t(s[2])) << 8) | uint32_t(uint8_t(s[3]));
}

constexpr uint32_t kIHDR = chunkType("IHDR");
constexpr uint32_t kIDAT = chunkType("IDAT");
constexpr uint32_t kIEND = chunkType("IEND");

uint8_t paeth(uint8_t a, uint8_t b, uint8_t c) {
  const int p = a + b - c;
  const int pa = p > a ? p - a : a - p;
  const int pb = p > b ? p - b : b - p;
  const int pc = p > c ? p - c : c - p;
  if (pa <= pb && pa <= pc) return a;
  return pb <= pc ? b : c;
}

// Any pixel width; `prev` is the row above, already unfiltered (zeros for the first row).
void unfilterGeneric(uint8_t f, uint8_t* p, const uint8_t* prev, size_t n, size_t bpp) {
  switch (f) {
    case 1:
      for (size_t i = bpp; i < n; ++i) p[i] = uint8_t(p[i] + p[i - bpp]);
      break;
    case 2:
      for (size_t i = 0; i < n; ++i) p[i] = uint8_t(p[i] + prev[i]);
      break;
    case 3:
      for (size_t i = 0; i < bpp && i < n; ++i) p[i] = uint8_t(p[i] + (prev[i] >> 1));
      for (size_t i = bpp; i < n; ++i) p[i] = uint8_t(p[i] + ((p[i - bpp] + prev[i]) >> 1));
      break;
    case 4:
      for (size_t i = 0; i < bpp && i < n; ++i) p[i] = uint8_t(p[i] + prev[i]);
      for (size_t i = bpp; i < n; ++i)
        p[i] = uint8_t(p[i] + paeth(p[i - bpp], prev[i], prev[i - bpp]));
      break;
    default:
      break;
  }
}

#if defined(__SSE2__)
// One pixel of three or four bytes at a time in the low lanes of a vector. Rows are
// unfiltered in place, so a three-byte pixel is stored as exactly three bytes: the byte
// after it is still filtered data. Loads read four bytes only where the fourth is inside
// the buffer (the row above is followed by this row's filter byte).
template <int B>
__m128i loadPixel(const uint8_t* p) {
  uint32_t v = 0;
  std::memcpy(&v, p, B);
  return _mm_cvtsi32_si128(static_cast<int>(v));
}

template <int B>
void storePixel(uint8_t* p, __m128i v) {
  const uint32_t u = static_cast<uint32_t>(_mm_cvtsi128_si32(v));
  std::memcpy(p, &u, B);
}

template <int B>
void unfilterSub(uint8_t* p, size_t n) {
  __m128i a = _mm_setzero_si128();
  for (size_t i = 0; i < n; i += B) {
    a = _mm_add_epi8(loadPixel<B>(p + i), a);
    storePixel<B>(p + i, a);
  }
}

template <int B>
void unfilterAverage(uint8_t* p, const uint8_t* prev, size_t n) {
  const __m128i one = _mm_set1_epi8(1);
  __m128i a = _mm_setzero_si128();
  for (size_t i = 0; i < n; i += B) {
    const __m128i b = loadPixel<4>(prev + i);
    // floor((a + b) / 2): the rounding-up average less the carried low bit.
    const __m128i avg = _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), one));
    a = _mm_add_epi8(loadPixel<B>(p + i), avg);
    storePixel<B>(p + i, a);
  }
}

__m128i select(__m128i mask, __m128i x, __m128i y) {
  return _mm_or_si128(_mm_and_si128(mask, x), _mm_andnot_si128(mask, y));
}

__m128i abs16(__m128i x) { return _mm_max_epi16(x, _mm_sub_epi16(_mm_setzero_si128(), x)); }

// The predictor in 16-bit lanes, all channels of a pixel at once; the chain from one
// pixel to the next is the cost, so it is kept short.
template <int B>
void unfilterPaeth(uint8_t* p, const uint8_t* prev, size_t n) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i low = _mm_set1_epi16(0xff);
  __m128i a = zero, c = zero;
  for (size_t i = 0; i < n; i += B) {
    const __m128i b = _mm_unpacklo_epi8(loadPixel<4>(prev + i), zero);
    const __m128i x = _mm_unpacklo_epi8(loadPixel<B>(p + i), zero);
    const __m128i bc = _mm_sub_epi16(b, c);
    const __m128i ac = _mm_sub_epi16(a, c);
    const __m128i pa = abs16(bc);
    const __m128i pb = abs16(ac);
    const __m128i pc = abs16(_mm_add_epi16(bc, ac));
    const __m128i smallest = _mm_min_epi16(pc, _mm_min_epi16(pa, pb));
    const __m128i nearest =
        select(_mm_cmpeq_epi16(smallest, pa), a, select(_mm_cmpeq_epi16(smallest, pb), b, c));
    a = _mm_and_si128(_mm_add_epi16(x, nearest), low);
    storePixel<B>(p + i, _mm_packus_epi16(a, a));
    c = b;
  }
}

template <int B>
void unfilterRow(uint8_t f, uint8_t* p, const uint8_t* prev, size_t n) {
  switch (f) {
    case 1:
      unfilterSub<B>(p, n);
      break;
    case 2:
      for (size_t i = 0; i < n; ++i) p[i] = uint8_t(p[i] + prev[i]);
      break;
    case 3:
      unfilterAverage<B>(p, prev, n);
      break;
    case 4:
      unfilterPaeth<B>(p, prev, n);
      break;
    default:
      break;
  }
}
#endif

struct DecompressorFree {
  void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

}  // namespace

bool unfilterRows(uint8_t* rows, size_t rowBytes, size_t height, int bpp) {
  // The row above the first is all zeros; one byte more so that four-byte loads stay inside.
  const std::vector<uint8_t> zeros(rowBytes + 1, 0);
  const uint8_t* prev = zeros.data();
  const size_t stride = rowBytes + 1;
  for (size_t y = 0; y < height; ++y) {
    uint8_t* row = rows + y * stride;
    const uint8_t f = row[0];
    if (f > 4) return false;
    uint8_t* p = row + 1;
#if defined(__SSE2__)
    if (bpp == 3) {
      unfilterRow<3>(f, p, prev, rowBytes);
    } else if (bpp == 4) {
      unfilterRow<4>(f, p, prev, rowBytes);
    } else {
      unfilterGeneric(f, p, prev, rowBytes, static_cast<size_t>(bpp));
    }
#else
    unfilterGeneric(f, p, prev, rowBytes, static_cast<size_t>(bpp));
#endif
    prev = p;
  }
  return true;
}

std::unique_ptr<StoredImage> decodePngFast(std::span<const uint8_t> data) {
  static constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (data.size() < 8 || std::memcmp(data.data(), kSignature, 8) != 0) return nullptr;

  // Walks one chunk: false when it does not fit, is longer than PNG allows or fails its CRC.
  size_t pos = 8;
  uint32_t type = 0;
  std::span<const uint8_t> body;
  auto next = [&]() {
    if (data.size() - pos < 12) return false;
    const uint8_t* p = data.data() + pos;
    const uint32_t len = be32(p);
    if (len > 0x7fffffffu || data.size() - pos - 12 < len) return false;
    if (libdeflate_crc32(0, p + 4, len + 4) != be32(p + 8 + len)) return false;
    type = be32(p + 4);
    body = {p + 8, len};
    pos += 12 + size_t{len};
    return true;
  };

  if (!next() || type != kIHDR || body.size() != 13) return nullptr;
  const uint32_t width = be32(body.data());
  const uint32_t height = be32(body.data() + 4);
  const uint8_t depth = body[8], colorType = body[9];
  if (width == 0 || height == 0 || width > kMaxDimension || height > kMaxDimension) return nullptr;
  if (depth != 8 || (colorType != 2 && colorType != 6)) return nullptr;
  if (body[10] != 0 || body[11] != 0 || body[12] != 0) return nullptr;  // not interlaced

  // IDAT chunks straight after IHDR, then IEND closing the file: any other chunk sends the
  // file to libspng, which knows the rules for them.
  std::vector<std::span<const uint8_t>> idats;
  while (next() && type == kIDAT) idats.push_back(body);
  if (idats.empty() || type != kIEND || !body.empty() || pos != data.size()) return nullptr;

  const int bpp = colorType == 2 ? 3 : 4;
  const size_t rowBytes = size_t{width} * bpp;
  const size_t total = (rowBytes + 1) * height;
  Buffer buffer = allocateBuffer(total);
  if (!buffer) return nullptr;

  // A single IDAT is inflated from the file's own bytes; several are joined first.
  std::span<const uint8_t> stream = idats.front();
  std::vector<uint8_t> joined;
  if (idats.size() > 1) {
    size_t n = 0;
    for (const auto& s : idats) n += s.size();
    joined.reserve(n);
    for (const auto& s : idats) joined.insert(joined.end(), s.begin(), s.end());
    stream = joined;
  }

  const std::unique_ptr<libdeflate_decompressor, DecompressorFree> d(
      libdeflate_alloc_decompressor());
  if (!d) return nullptr;
  size_t inUsed = 0, outMade = 0;
  // Checks the zlib header and Adler-32; the stream must fill the rows exactly and end
  // with the IDAT data.
  if (libdeflate_zlib_decompress_ex(d.get(), stream.data(), stream.size(), buffer.get(), total,
                                    &inUsed, &outMade) != LIBDEFLATE_SUCCESS ||
      inUsed != stream.size() || outMade != total) {
    return nullptr;
  }
  if (!unfilterRows(buffer.get(), rowBytes, height, bpp)) return nullptr;

  StoredImage::Layout layout;
  layout.format = {colorType == 2 ? ColorType::RGB : ColorType::RGBA, 8};
  layout.rect = {0, 0, int64_t{width}, int64_t{height}};
  layout.stride = rowBytes + 1;
  const uint8_t* pix = buffer.get() + 1;
  return StoredImage::make(std::move(layout), std::move(buffer), pix);
}

}  // namespace image
