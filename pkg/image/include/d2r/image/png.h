// PNG reading and writing. Decoding reads chunk by chunk up to IEND and keeps the file's own
// pixel format; every chunk's CRC up to IEND is checked, metadata chunks are skipped unread
// into memory, and the decoded size is bounded.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "d2r/base/buffer.h"
#include "d2r/base/file.h"
#include "d2r/base/status.h"
#include "d2r/image/image.h"

namespace d2r::image {

// PNG's Paeth predictor of a byte from the bytes to its left (a), above (b) and above-left
// (c): the one of them nearest to a + b - c, ties going to a, then b. Written without
// branches, so that loops over rows vectorise.
inline uint8_t paethPredictor(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  return static_cast<uint8_t>(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

// Refused before any large allocation, naming the size: a width or height above
// kMaxDimension, or more than kMaxDecodedBytes of decoded samples (width x height x bytes a
// pixel as stored; 1 GiB is 16384 x 16384 at 4 bytes, or some forty 4K RGB frames side by
// side).
inline constexpr uint32_t kMaxDimension = uint32_t{1} << 24;
inline constexpr uint64_t kMaxDecodedBytes = uint64_t{1} << 30;

// Recognises the format by its first eight bytes; PNG is the only one. Anything else, an
// empty input included, fails with "image: unknown format". A damaged PNG fails with a
// message starting "png: ", a failed read with the source's own ("read PATH: reason"). Bytes
// after IEND are never read.
// The large buffers (the image data, the pixels) come from `pool` when given: a batch of
// frames then reuses the same memory.
[[nodiscard]] base::Result<std::unique_ptr<StoredImage>> decode(base::ByteSource& in,
                                                                base::BufferPool* pool = nullptr);
[[nodiscard]] base::Result<std::unique_ptr<StoredImage>> decode(std::span<const uint8_t> data);

// Every PNG through libspng, after the same chunk reader: the reference decoder.
[[nodiscard]] base::Result<std::unique_ptr<StoredImage>> decodePngSpng(
    std::span<const uint8_t> data);

// The first bytes of a PNG that say how large it decodes: the signature and IHDR.
inline constexpr size_t kPngHeaderBytes = 33;

// The most memory decoding the PNG whose first kPngHeaderBytes are `head` holds at once: its
// image data (no more than `sourceSize` when known, nor than the image can need), its rows
// with their filter bytes, and up to 16 MiB and 64 KiB of working room. Nothing when `head`
// is no header the decoder takes: decoding then fails before taking memory.
[[nodiscard]] std::optional<uint64_t> decodeMemoryBound(std::span<const uint8_t> head,
                                                        std::optional<uint64_t> sourceSize);

// PNG signature check.
[[nodiscard]] bool hasPngSignature(std::span<const uint8_t> data);

// Encodes as PNG. A StoredImage (or a view of one) is written in its own colour type and
// bit depth with its palette and tRNS, so every pixel reads back exactly; any other image
// as 8-bit straight RGBA. IDAT is compressed with libdeflate at level 6.
[[nodiscard]] base::Result<std::vector<uint8_t>> encodePng(const Image& img);

}  // namespace d2r::image
