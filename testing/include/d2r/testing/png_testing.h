// Handmade PNG bytes for tests and fuzz targets: chunks with real CRCs, so a fixture damages
// exactly the one thing it means to. Not installed.
#pragma once

#include <libdeflate.h>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>
#include <vector>

#include "d2r/image/deflate.h"

namespace d2r::image::testing {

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
  const Compressor c = newCompressor(level);
  Bytes out(libdeflate_zlib_compress_bound(c.get(), raw.size()));
  out.resize(libdeflate_zlib_compress(c.get(), raw.data(), raw.size(), out.data(), out.size()));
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

// A PNG the decoder must refuse, and the one message it must refuse it with.
struct Refused {
  const char* name;
  Bytes png;
  const char* message;
};

// Palette and transparency chunks that are damaged, misplaced or repeated, each in a tiny
// image that decodes once the fault is taken out; with the header and structure faults whose
// words are easy to get wrong.
inline std::vector<Refused> damagedChunkFiles() {
  const Bytes iend = chunk("IEND", {});
  const Bytes red = {255, 0, 0}, blue = {0, 0, 255};
  auto idat = [](const Bytes& rows) { return chunk("IDAT", zlib(rows)); };
  const Bytes grey = idat({0, 0x80}), greyAlpha = idat({0, 0x80, 0xff});
  const Bytes rgb = idat({0, 1, 2, 3}), rgba = idat({0, 1, 2, 3, 4}), index = idat({0, 0});
  const Bytes hGrey = ihdr(1, 1, 8, 0), hGreyAlpha = ihdr(1, 1, 8, 4), hRgb = ihdr(1, 1, 8, 2);
  const Bytes hRgba = ihdr(1, 1, 8, 6), hPal = ihdr(1, 1, 8, 3);
  return {
      {"PLTE in a greyscale image", pngFile({hGrey, chunk("PLTE", red), grey, iend}),
       "png: invalid PLTE chunk: in a greyscale image"},
      {"PLTE in a grey+alpha image", pngFile({hGreyAlpha, chunk("PLTE", red), greyAlpha, iend}),
       "png: invalid PLTE chunk: in a greyscale image"},
      {"tRNS in a grey+alpha image", pngFile({hGreyAlpha, chunk("tRNS", {0, 1}), greyAlpha, iend}),
       "png: invalid tRNS chunk: in an image with alpha"},
      {"tRNS in an RGBA image", pngFile({hRgba, chunk("tRNS", {0, 1, 0, 2, 0, 3}), rgba, iend}),
       "png: invalid tRNS chunk: in an image with alpha"},
      // The last palette winning would turn the image from red to blue.
      {"second PLTE", pngFile({hPal, chunk("PLTE", red), chunk("PLTE", blue), index, iend}),
       "png: invalid PLTE chunk: a second PLTE"},
      {"second tRNS",
       pngFile({hPal, chunk("PLTE", red), chunk("tRNS", {0}), chunk("tRNS", {255}), index, iend}),
       "png: invalid tRNS chunk: a second tRNS"},
      {"tRNS of 4 bytes in a grey image", pngFile({hGrey, chunk("tRNS", {0, 1, 0, 2}), grey, iend}),
       "png: invalid tRNS chunk: 4 bytes, not 2 for a grey image"},
      {"tRNS of 2 bytes in an RGB image", pngFile({hRgb, chunk("tRNS", {0, 1}), rgb, iend}),
       "png: invalid tRNS chunk: 2 bytes, not 6 for an RGB image"},
      {"tRNS with more entries than the palette",
       pngFile({hPal, chunk("PLTE", red), chunk("tRNS", {0, 0}), index, iend}),
       "png: invalid tRNS chunk: 2 entries for a palette of 1"},
      {"tRNS before PLTE", pngFile({hPal, chunk("tRNS", {0}), chunk("PLTE", red), index, iend}),
       "png: invalid tRNS chunk: before PLTE"},
      {"tRNS after IDAT", pngFile({hRgb, rgb, chunk("tRNS", {0, 1, 0, 2, 0, 3}), iend}),
       "png: invalid tRNS chunk: after IDAT"},
      {"PLTE after IDAT", pngFile({hRgb, rgb, chunk("PLTE", red), iend}),
       "png: invalid PLTE chunk: after IDAT"},
      {"palette image with its PLTE after IDAT", pngFile({hPal, index, chunk("PLTE", red), iend}),
       "png: missing PLTE chunk"},
      {"PLTE of 4 bytes", pngFile({hPal, chunk("PLTE", {1, 2, 3, 4}), index, iend}),
       "png: invalid PLTE chunk: 4 bytes, not 1 to 256 entries of 3"},
      {"PLTE larger than the bit depth can index",
       pngFile({ihdr(1, 1, 1, 3), chunk("PLTE", {1, 2, 3, 4, 5, 6, 7, 8, 9}), index, iend}),
       "png: invalid PLTE chunk: 3 entries, more than a 1-bit image can index"},
      {"first chunk not IHDR", pngFile({chunk("tEXt", {'a', 0, 'b'}), hRgb, rgb, iend}),
       "png: first chunk is not IHDR"},
      {"no IDAT", pngFile({hRgb, iend}), "png: missing IDAT chunk"},
      {"unknown critical chunk", pngFile({hRgb, chunk("CRIT", {1}), rgb, iend}),
       "png: unknown critical chunk CRIT"},
  };
}

// Whether the build is a sanitizer's: GCC says so with __SANITIZE_*__, clang with
// __has_feature.
#if defined(__has_feature)
#define D2R_TESTING_HAS_FEATURE_(x) __has_feature(x)
#else
#define D2R_TESTING_HAS_FEATURE_(x) 0
#endif

// AddressSanitizer reserves terabytes of shadow memory: tests that limit the address space
// cannot run under it.
#if defined(__SANITIZE_ADDRESS__) || D2R_TESTING_HAS_FEATURE_(address_sanitizer)
inline constexpr bool kAddressSanitizer = true;
#else
inline constexpr bool kAddressSanitizer = false;
#endif

// ThreadSanitizer too: its shadow memory leaves no room under an address-space limit.
#if defined(__SANITIZE_THREAD__) || D2R_TESTING_HAS_FEATURE_(thread_sanitizer)
inline constexpr bool kThreadSanitizer = true;
#else
inline constexpr bool kThreadSanitizer = false;
#endif

}  // namespace d2r::image::testing
