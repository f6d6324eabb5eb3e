// Handmade PNG bytes for tests and fuzz targets: chunks with real CRCs, so a fixture damages
// exactly the one thing it means to. Not installed; what uses it links libdeflate.
#pragma once

#include <libdeflate.h>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>
#include <vector>

namespace image::testing {

using Bytes = std::vector<uint8_t>;

inline void put32(Bytes& b, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<uint8_t>(v >> s));
}

// A chunk's CRC, over its type and data.
inline uint32_t chunkCrc(const uint8_t* typeAndData, size_t n) {
  return static_cast<uint32_t>(libdeflate_crc32(0, typeAndData, n));
}

// Length, type, data and CRC; `crcXor` spoils the CRC on purpose.
inline Bytes chunk(std::string_view type, const Bytes& data, uint32_t crcXor = 0) {
  Bytes b;
  b.reserve(12 + data.size());
  put32(b, static_cast<uint32_t>(data.size()));
  b.insert(b.end(), type.begin(), type.end());
  b.insert(b.end(), data.begin(), data.end());
  put32(b, chunkCrc(b.data() + 4, b.size() - 4) ^ crcXor);
  return b;
}

// The same bytes with the CRC of every chunk that fits recomputed (the signature is not
// checked): random mutations of a PNG seldom get past the CRCs otherwise.
inline Bytes withGoodCrcs(std::span<const uint8_t> in) {
  Bytes out(in.begin(), in.end());
  auto be32 = [&](size_t i) {
    return (uint32_t{out[i]} << 24) | (uint32_t{out[i + 1]} << 16) | (uint32_t{out[i + 2]} << 8) |
           out[i + 3];
  };
  for (size_t pos = 8; out.size() >= pos + 12;) {
    const uint32_t len = be32(pos);
    if (len > out.size() - pos - 12) break;
    const uint32_t crc = chunkCrc(&out[pos + 4], size_t{len} + 4);
    for (int i = 0; i < 4; ++i) out[pos + 8 + len + i] = static_cast<uint8_t>(crc >> (24 - 8 * i));
    pos += 12 + size_t{len};
  }
  return out;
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
