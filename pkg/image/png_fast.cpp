#include "d2r/image/internal/png_fast.h"

#include <libdeflate.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "d2r/image/deflate.h"
#include "d2r/image/internal/png_chunks.h"
#include "d2r/image/png.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#include <smmintrin.h>  // SSE4.1 and SSSE3: used only where the processor has them
#include <tmmintrin.h>
#endif

namespace d2r::image {

namespace {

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
        p[i] = uint8_t(p[i] + paethPredictor(p[i - bpp], prev[i], prev[i - bpp]));
      break;
    default:
      break;
  }
}

#if defined(__SSE2__)
// One pixel of three or four bytes at a time in the low lanes of a vector. `src` holds the
// row's filtered bytes and `dst` receives the result: for four-byte pixels they are the same
// row; for three-byte pixels `src` is a copy, because storing three bytes and then loading
// the next three beside them stalls the loads (measured: all-Paeth RGB took twice as long).
// With the copy each pixel is stored as four bytes, the fourth overwritten by the next
// pixel, and the row's last pixel as exactly three. Four-byte loads read past a pixel only
// where the byte is inside a buffer: the copy has slack, and the row above is followed by
// this row's filter byte.
template <int B>
__m128i loadPixel(const uint8_t* p) {
  uint32_t v = 0;
  std::memcpy(&v, p, B);
  return _mm_cvtsi32_si128(static_cast<int>(v));
}

template <int B>
void storePixel(uint8_t* p, __m128i v, bool last) {
  const uint32_t u = static_cast<uint32_t>(_mm_cvtsi128_si32(v));
  std::memcpy(p, &u, B == 4 || !last ? 4 : B);
}

template <int B>
void unfilterSub(const uint8_t* src, uint8_t* dst, size_t n, size_t from, __m128i a) {
  for (size_t i = from; i < n; i += B) {
    a = _mm_add_epi8(loadPixel<4>(src + i), a);
    storePixel<B>(dst + i, a, i + B == n);
  }
}

// Sub as a running sum over whole vectors: each vector's pixels summed in log steps, then
// the last pixel of the vector before added to all of them; the chain from one vector to
// the next is two instructions instead of one a pixel.
void unfilterSub4(uint8_t* p, size_t n) {
  __m128i last = _mm_setzero_si128();
  size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    x = _mm_add_epi8(x, _mm_slli_si128(x, 4));
    x = _mm_add_epi8(x, _mm_slli_si128(x, 8));
    x = _mm_add_epi8(x, last);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p + i), x);
    last = _mm_shuffle_epi32(x, 0xff);
  }
  unfilterSub<4>(p, p, n, i, last);
}

// Five three-byte pixels a vector; the sixteenth byte is stored and then overwritten by the
// next vector, so the loop stops where a 16-byte store would leave the row.
__attribute__((target("ssse3"))) void unfilterSub3(const uint8_t* src, uint8_t* dst, size_t n) {
  const __m128i spread =
      _mm_setr_epi8(12, 13, 14, 12, 13, 14, 12, 13, 14, 12, 13, 14, 12, 13, 14, 15);
  __m128i last = _mm_setzero_si128();
  size_t i = 0;
  for (; i + 16 <= n; i += 15) {
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
    x = _mm_add_epi8(x, _mm_slli_si128(x, 3));
    x = _mm_add_epi8(x, _mm_slli_si128(x, 6));
    x = _mm_add_epi8(x, _mm_slli_si128(x, 12));
    x = _mm_add_epi8(x, last);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), x);
    last = _mm_shuffle_epi8(x, spread);
  }
  unfilterSub<3>(src, dst, n, i, last);
}

void unfilterUp(uint8_t* p, const uint8_t* prev, size_t n) {
  size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(prev + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p + i), _mm_add_epi8(x, b));
  }
  for (; i < n; ++i) p[i] = uint8_t(p[i] + prev[i]);
}

template <int B>
void unfilterAverage(const uint8_t* src, uint8_t* dst, const uint8_t* prev, size_t n) {
  const __m128i one = _mm_set1_epi8(1);
  __m128i a = _mm_setzero_si128();
  for (size_t i = 0; i < n; i += B) {
    const __m128i b = loadPixel<4>(prev + i);
    // floor((a + b) / 2): the rounding-up average less the carried low bit.
    const __m128i avg = _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), one));
    a = _mm_add_epi8(loadPixel<4>(src + i), avg);
    storePixel<B>(dst + i, a, i + B == n);
  }
}

__m128i select(__m128i mask, __m128i x, __m128i y) {
  return _mm_or_si128(_mm_and_si128(mask, x), _mm_andnot_si128(mask, y));
}

__m128i abs16(__m128i x) { return _mm_max_epi16(x, _mm_sub_epi16(_mm_setzero_si128(), x)); }

// The predictor in 16-bit lanes, all channels of a pixel at once; ties go to a, then b.
template <int B>
void unfilterPaeth(const uint8_t* src, uint8_t* dst, const uint8_t* prev, size_t n) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i low = _mm_set1_epi16(0xff);
  __m128i a = zero, c = zero;
  for (size_t i = 0; i < n; i += B) {
    const __m128i b = _mm_unpacklo_epi8(loadPixel<4>(prev + i), zero);
    const __m128i x = _mm_unpacklo_epi8(loadPixel<4>(src + i), zero);
    const __m128i bc = _mm_sub_epi16(b, c);
    const __m128i ac = _mm_sub_epi16(a, c);
    const __m128i pa = abs16(bc);
    const __m128i pb = abs16(ac);
    const __m128i pc = abs16(_mm_add_epi16(bc, ac));
    const __m128i smallest = _mm_min_epi16(pc, _mm_min_epi16(pa, pb));
    const __m128i nearest =
        select(_mm_cmpeq_epi16(smallest, pa), a, select(_mm_cmpeq_epi16(smallest, pb), b, c));
    a = _mm_and_si128(_mm_add_epi16(x, nearest), low);
    storePixel<B>(dst + i, _mm_packus_epi16(a, a), i + B == n);
    c = b;
  }
}

// The same with SSE4.1: one-instruction absolute values and blends, and the choice made by
// comparisons that do not wait for each other (a unless pa > pb or pa > pc; then b unless
// pb > pc). Measured on all-Paeth RGB rows: about a quarter faster.
template <int B>
__attribute__((target("sse4.1"))) void unfilterPaethSse41(const uint8_t* src, uint8_t* dst,
                                                          const uint8_t* prev, size_t n) {
  const __m128i low = _mm_set1_epi16(0xff);
  __m128i a = _mm_setzero_si128(), c = a;
  for (size_t i = 0; i < n; i += B) {
    const __m128i b = _mm_cvtepu8_epi16(loadPixel<4>(prev + i));
    const __m128i x = _mm_cvtepu8_epi16(loadPixel<4>(src + i));
    const __m128i bc = _mm_sub_epi16(b, c);
    const __m128i ac = _mm_sub_epi16(a, c);
    const __m128i pa = _mm_abs_epi16(bc);
    const __m128i pb = _mm_abs_epi16(ac);
    const __m128i pc = _mm_abs_epi16(_mm_add_epi16(bc, ac));
    const __m128i notA = _mm_or_si128(_mm_cmpgt_epi16(pa, pb), _mm_cmpgt_epi16(pa, pc));
    const __m128i bOrC = _mm_blendv_epi8(b, c, _mm_cmpgt_epi16(pb, pc));
    a = _mm_and_si128(_mm_add_epi16(x, _mm_blendv_epi8(a, bOrC, notA)), low);
    storePixel<B>(dst + i, _mm_packus_epi16(a, a), i + B == n);
    c = b;
  }
}

// What the processor offers beyond SSE2, as far as the unfilter asks.
struct Simd {
  bool ssse3 = false;
  bool sse41 = false;
};

// `copy` has room for the row and 16 bytes more; used for three-byte pixels only.
template <int B>
void unfilterRow(uint8_t f, uint8_t* p, const uint8_t* prev, size_t n, uint8_t* copy, Simd simd) {
  if (f == 0) return;
  if (f == 2) return unfilterUp(p, prev, n);
  const uint8_t* src = p;
  if constexpr (B == 3) {
    std::memcpy(copy, p, n);
    src = copy;
  }
  if (f == 1) {
    if constexpr (B == 4) return unfilterSub4(p, n);
    if (simd.ssse3) return unfilterSub3(src, p, n);
    return unfilterSub<B>(src, p, n, 0, _mm_setzero_si128());
  }
  if (f == 3) unfilterAverage<B>(src, p, prev, n);
  if (f == 4) {
    if (simd.sse41) return unfilterPaethSse41<B>(src, p, prev, n);
    unfilterPaeth<B>(src, p, prev, n);
  }
}
#endif

}  // namespace

bool unfilterRows(uint8_t* rows, size_t rowBytes, size_t height, int bpp, UnfilterCode code) {
  // The row above the first is all zeros; one byte more so that four-byte loads stay inside.
  // Plain buffers rather than vectors: a wide image's rows must not throw when memory is short.
  const base::Buffer zeros = base::allocateBuffer(rowBytes + 1);
  if (!zeros) return false;
  std::memset(zeros.get(), 0, rowBytes + 1);
  const uint8_t* prev = zeros.get();
  const size_t stride = rowBytes + 1;
#if defined(__SSE2__)
  const bool vectors = code != UnfilterCode::Scalar;
  const base::Buffer copy = base::allocateBuffer(bpp == 3 ? rowBytes + 16 : 0);
  if (!copy) return false;
  Simd simd;
  if (code == UnfilterCode::Best) {
    simd.ssse3 = __builtin_cpu_supports("ssse3");
    simd.sse41 = __builtin_cpu_supports("sse4.1");
  }
#else
  (void)code;
#endif
  for (size_t y = 0; y < height; ++y) {
    uint8_t* row = rows + y * stride;
    const uint8_t f = row[0];
    if (f > 4) return false;
    uint8_t* p = row + 1;
#if defined(__SSE2__)
    if (vectors && bpp == 3) {
      unfilterRow<3>(f, p, prev, rowBytes, copy.get(), simd);
    } else if (vectors && bpp == 4) {
      unfilterRow<4>(f, p, prev, rowBytes, nullptr, simd);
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

std::unique_ptr<StoredImage> decodePngFast(const png::ImageChunks& p, base::BufferPool* pool) {
  // A suggested palette (PLTE in an RGB image) changes nothing; a tRNS key would.
  if (p.depth != 8 || (p.colorType != ColorType::RGB && p.colorType != ColorType::RGBA) ||
      p.interlace != 0 || p.hasTrns) {
    return nullptr;
  }
  const uint32_t width = p.width, height = p.height;
  const int bpp = p.colorType == ColorType::RGB ? 3 : 4;
  const size_t rowBytes = size_t{width} * bpp;
  const size_t total = (rowBytes + 1) * height;
  const std::span<const uint8_t> stream = p.idat;
  if (png::cannotHold(stream.size(), total)) return nullptr;
  base::Buffer buffer = base::allocateBuffer(total, pool);
  if (!buffer) return nullptr;

  const Decompressor d = newDecompressor();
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
  layout.format = {p.colorType, 8};
  layout.rect = {0, 0, int64_t{width}, int64_t{height}};
  layout.stride = rowBytes + 1;
  const uint8_t* pix = buffer.get() + 1;
  return StoredImage::make(std::move(layout), std::move(buffer), pix);
}

std::unique_ptr<StoredImage> decodePngFast(std::span<const uint8_t> data) {
  png::MemorySource in(data);
  auto chunks = png::readImageChunks(in);
  return chunks.ok() ? decodePngFast(chunks.value()) : nullptr;
}

}  // namespace d2r::image
