// Handmade PNG bytes for tests and fuzz targets: chunks with real CRCs, so a fixture damages
// exactly the one thing it means to. Not installed; what uses it links libdeflate.
#pragma once

#include <libdeflate.h>

#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <vector>

namespace image::testing {

using Bytes = std::vector<uint8_t>;

inline void put32(Bytes& b, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<uint8_t>(v >> s));
}

// Length, type, data and CRC; `crcXor` spoils the CRC on purpose.
inline Bytes chunk(std::string_view type, const Bytes& data, uint32_t crcXor = 0) {
  Bytes b;
  b.reserve(12 + data.size());
  put32(b, static_cast<uint32_t>(data.size()));
  b.insert(b.end(), type.begin(), type.end());
  b.insert(b.end(), data.begin(), data.end());
  const uint32_t crc = static_cast<uint32_t>(libdeflate_crc32(0, b.data() + 4, b.size() - 4));
  put32(b, crc ^ crcXor);
  return b;
}

// The 13 bytes of an IHDR chunk's data.
inline Bytes ihdrData(uint32_t w, uint32_t h, uint8_t depth, uint8_t colorType,
                      uint8_t interlace = 0) {
  Bytes d;
  d.reserve(13);
  put32(d, w);
  put32(d, h);
  d.insert(d.end(), {depth, colorType, 0, 0, interlace});
  return d;
}

inline Bytes ihdr(uint32_t w, uint32_t h, uint8_t depth, uint8_t colorType, uint8_t interlace = 0) {
  return chunk("IHDR", ihdrData(w, h, depth, colorType, interlace));
}

inline Bytes zlib(const Bytes& raw, int level = 6) {
  libdeflate_compressor* c = libdeflate_alloc_compressor(level);
  Bytes out(libdeflate_zlib_compress_bound(c, raw.size()));
  out.resize(libdeflate_zlib_compress(c, raw.data(), raw.size(), out.data(), out.size()));
  libdeflate_free_compressor(c);
  return out;
}

// The signature followed by the given chunks, in order.
inline Bytes pngFile(std::initializer_list<Bytes> chunks) {
  Bytes b = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  for (const Bytes& c : chunks) b.insert(b.end(), c.begin(), c.end());
  return b;
}

// Signature, IHDR, one IDAT holding zlib(scanlines), IEND.
inline Bytes simplePng(uint32_t w, uint32_t h, uint8_t depth, uint8_t colorType,
                       const Bytes& scanlines) {
  return pngFile({ihdr(w, h, depth, colorType), chunk("IDAT", zlib(scanlines)), chunk("IEND", {})});
}

// AddressSanitizer reserves terabytes of shadow memory: tests that limit the address space
// cannot run under it.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kAddressSanitizer = true;
#else
inline constexpr bool kAddressSanitizer = false;
#endif
#else
inline constexpr bool kAddressSanitizer = false;
#endif

}  // namespace image::testing
