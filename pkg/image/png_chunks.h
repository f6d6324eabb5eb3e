// A PNG's signature and chunk structure, shared by the decoders and the encoder. Internal;
// not installed.
#pragma once

#include <libdeflate.h>

#include <cstddef>
#include <cstdint>
#include <span>

namespace image::png {

inline constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

inline uint32_t be32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// A chunk type as the big-endian number of its four letters, so types compare and switch.
constexpr uint32_t chunkType(const char (&s)[5]) {
  return (uint32_t(uint8_t(s[0])) << 24) | (uint32_t(uint8_t(s[1])) << 16) |
         (uint32_t(uint8_t(s[2])) << 8) | uint32_t(uint8_t(s[3]));
}

inline constexpr uint32_t kIHDR = chunkType("IHDR");
inline constexpr uint32_t kIDAT = chunkType("IDAT");
inline constexpr uint32_t kIEND = chunkType("IEND");

struct Chunk {
  uint32_t type = 0;
  std::span<const uint8_t> body;
};

enum class ChunkStatus { Ok, Truncated, TooLong, BadCrc };

// Reads the chunk at pos and moves pos past it: it must fit in data, be no longer than PNG
// allows and pass its CRC. pos is left alone on failure.
inline ChunkStatus readChunk(std::span<const uint8_t> data, size_t& pos, Chunk& out) {
  if (pos > data.size() || data.size() - pos < 12) return ChunkStatus::Truncated;
  const uint8_t* p = data.data() + pos;
  const uint32_t len = be32(p);
  if (len > 0x7fffffffu) return ChunkStatus::TooLong;
  if (data.size() - pos - 12 < len) return ChunkStatus::Truncated;
  if (static_cast<uint32_t>(libdeflate_crc32(0, p + 4, size_t{len} + 4)) != be32(p + 8 + len)) {
    return ChunkStatus::BadCrc;
  }
  out = {be32(p + 4), {p + 8, len}};
  pos += 12 + size_t{len};
  return ChunkStatus::Ok;
}

}  // namespace image::png
