// Shared by the fuzz targets: which inputs to skip, how to get mutated PNGs past their chunk
// CRCs, and how two stored images are compared.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "d2r/image/image.h"
#include "d2r/testing/png_testing.h"

namespace fuzz {

// Images so large that decoding them several times over under AddressSanitizer would hit
// the run's memory or time limit. The cap is the harness's, not the decoder's; a 1920x1080
// screenshot is well inside it.
inline constexpr uint64_t kMaxPixels = uint64_t{1} << 21;

// True when data is a PNG whose IHDR (where it should be) asks for more than kMaxPixels.
inline bool tooLarge(const uint8_t* data, size_t size) {
  if (size < 24) return false;
  auto be32 = [&](size_t i) {
    return (uint64_t{data[i]} << 24) | (uint64_t{data[i + 1]} << 16) |
           (uint64_t{data[i + 2]} << 8) | data[i + 3];
  };
  return be32(16) * be32(20) > kMaxPixels;
}

// Mutated PNGs get their chunk CRCs recomputed by the shared handmade-PNG helper.
using d2r::image::testing::withGoodCrcs;

// Why a and b are not stored alike (format, key, palette, size) with the same samples row for
// row, each from its own top-left corner; nullptr when they are. Comparing the samples gives
// the same colours without asking for each one, which under the sanitizers is slow.
inline const char* storedDifference(const d2r::image::StoredImage& a,
                                    const d2r::image::StoredImage& b) {
  if (!(a.format() == b.format())) return "formats differ";
  const d2r::image::StoredImage::Layout &la = a.layout(), &lb = b.layout();
  if (la.hasKey != lb.hasKey || la.key != lb.key) return "tRNS keys differ";
  if (la.palette != lb.palette) return "palettes differ";
  if (la.rect.width() != lb.rect.width() || la.rect.height() != lb.rect.height()) {
    return "sizes differ";
  }
  const size_t n =
      static_cast<size_t>(la.rect.width()) * static_cast<size_t>(storedBytesPerPixel(la.format));
  for (int64_t y = 0; y < la.rect.height(); ++y) {
    if (std::memcmp(a.row(la.rect.y0 + y), b.row(lb.rect.y0 + y), n) != 0) {
      return "samples differ";
    }
  }
  return nullptr;
}

}  // namespace fuzz
