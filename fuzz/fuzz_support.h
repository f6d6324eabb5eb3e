// Shared by the fuzz targets: which inputs to skip, and how to get mutated PNGs past their
// chunk CRCs.
#pragma once

#include <libdeflate.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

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

// The same bytes with the CRC of every chunk that fits recomputed: random mutations seldom
// get past the CRCs otherwise.
inline std::vector<uint8_t> withGoodCrcs(std::span<const uint8_t> in) {
  std::vector<uint8_t> out(in.begin(), in.end());
  auto be32 = [&](size_t i) {
    return (uint32_t{out[i]} << 24) | (uint32_t{out[i + 1]} << 16) | (uint32_t{out[i + 2]} << 8) |
           out[i + 3];
  };
  for (size_t pos = 8; out.size() >= pos + 12;) {
    const uint32_t len = be32(pos);
    if (len > out.size() - pos - 12) break;
    const uint32_t crc = libdeflate_crc32(0, &out[pos + 4], size_t{len} + 4);
    for (int i = 0; i < 4; ++i) out[pos + 8 + len + i] = static_cast<uint8_t>(crc >> (24 - 8 * i));
    pos += 12 + size_t{len};
  }
  return out;
}

}  // namespace fuzz
