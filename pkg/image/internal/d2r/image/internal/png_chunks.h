// A PNG's signature and chunk structure, shared by the decoders and the encoder. Internal to
// the image layer (and its tests and fuzz target); not installed.
#pragma once

#include <libdeflate.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>

#include "d2r/base/buffer.h"
#include "d2r/base/file.h"
#include "d2r/base/status.h"
#include "d2r/image/image.h"

namespace d2r::image::png {

inline constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

inline uint32_t be32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

inline void putBe32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

// A chunk type as the big-endian number of its four letters, so types compare and switch.
constexpr uint32_t chunkType(const char (&s)[5]) {
  return (uint32_t(uint8_t(s[0])) << 24) | (uint32_t(uint8_t(s[1])) << 16) |
         (uint32_t(uint8_t(s[2])) << 8) | uint32_t(uint8_t(s[3]));
}

inline constexpr uint32_t kIHDR = chunkType("IHDR");
inline constexpr uint32_t kIDAT = chunkType("IDAT");
inline constexpr uint32_t kIEND = chunkType("IEND");
inline constexpr uint32_t kPLTE = chunkType("PLTE");
inline constexpr uint32_t kTRNS = chunkType("tRNS");

// What every PNG step says when an allocation fails.
inline base::Status outOfMemory() { return {base::Code::OutOfMemory, "png: out of memory"}; }

// Adam7 passes: first column, first row, column step, row step. A plain image is one pass.
struct Pass {
  uint32_t x0, y0, dx, dy;
};
inline constexpr Pass kAdam7[7] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                   {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
inline constexpr Pass kPlain[1] = {{0, 0, 1, 1}};

inline std::span<const Pass> passesOf(uint8_t interlace) {
  if (interlace == 1) return kAdam7;
  return kPlain;
}
inline uint32_t passWidth(const Pass& p, uint32_t w) {
  return w > p.x0 ? (w - p.x0 + p.dx - 1) / p.dx : 0;
}
inline uint32_t passHeight(const Pass& p, uint32_t h) {
  return h > p.y0 ? (h - p.y0 + p.dy - 1) / p.dy : 0;
}

// Deflate makes at most 1032 bytes of one (a length-258 match in one bit): a header that
// asks for more than the data could ever hold is refused before its buffer is taken.
inline bool cannotHold(size_t compressed, size_t inflated) {
  return inflated / 1032 > compressed + 64;
}

// What decoding needs of a PNG, as the chunk reader found it: the header, the palette and
// transparency chunks as stored, and the image data of all IDAT chunks joined. Metadata
// chunks are checked and skipped, so they are not here.
struct ImageChunks {
  uint8_t ihdr[13] = {};  // IHDR's data as stored
  uint32_t width = 0, height = 0;
  uint8_t depth = 0, interlace = 0;
  ColorType colorType = ColorType::Gray;
  std::array<uint8_t, 768> plte{};
  size_t plteSize = 0;  // bytes; 0 without PLTE
  std::array<uint8_t, 256> trns{};
  size_t trnsSize = 0;
  bool hasTrns = false;
  std::span<const uint8_t> idat;  // in `idatStore`, or in the caller's memory
  base::Buffer idatStore;
};

// Bytes in memory as a source; what it holds is lent rather than copied.
class MemorySource final : public base::ByteSource {
 public:
  explicit MemorySource(std::span<const uint8_t> data) : data_(data) {}
  base::Result<size_t> read(std::span<uint8_t> a, std::span<uint8_t> b = {}) override {
    const size_t n = take(a), m = n == a.size() ? take(b) : 0;
    return n + m;
  }
  std::span<const uint8_t> borrow(size_t n) override {
    if (n == 0 || n > data_.size()) return {};
    const std::span<const uint8_t> s = data_.first(n);
    data_ = data_.subspan(n);
    return s;
  }
  std::optional<uint64_t> remaining() const override { return data_.size(); }

 private:
  size_t take(std::span<uint8_t> into) {
    const size_t n = std::min(into.size(), data_.size());
    if (n > 0) std::memcpy(into.data(), data_.data(), n);
    data_ = data_.subspan(n);
    return n;
  }
  std::span<const uint8_t> data_;
};

// Reads a PNG chunk by chunk up to IEND and not a byte further: every chunk's CRC checked,
// the chunk order, IHDR, PLTE and tRNS validated, the image's decoded size bounded, and
// nothing kept of the chunks that decoding does not use, however many or large. The one
// chunk reader of both decode roads, so that they refuse the same files in the same words.
// The image data's buffer comes from `pool` when given.
base::Result<ImageChunks> readImageChunks(base::ByteSource& in, base::BufferPool* pool = nullptr);

// The inflated size of the image data: each pass's rows, each with its filter byte.
size_t filteredSize(const ImageChunks& p);

// The most image data the header's image can need, however its encoder deflated it: the
// filtered rows with an eighth more (fixed Huffman codes spend at most 9 bits on a byte, and
// stored blocks 5 bytes on 65535), 12 bytes a row for an encoder that ends a block or
// flushes at every row, and 64 KiB for the zlib wrapper and the rest. IDAT chunks past it
// are refused as soon as their length says so, whatever the source: a 1x1 image followed by
// endless image data costs no more than this.
uint64_t maxImageData(const ImageChunks& p);

}  // namespace d2r::image::png
