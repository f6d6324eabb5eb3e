// Shared by the fuzz targets: which inputs to skip, and how to get mutated PNGs past their
// chunk CRCs.
#pragma once

#include <cstddef>
#include <cstdint>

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
using image::testing::withGoodCrcs;

}  // namespace fuzz
