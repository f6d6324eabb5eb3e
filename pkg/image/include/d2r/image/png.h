// PNG reading and writing. Decoding keeps the file's own pixel format; every chunk's CRC
// is checked, and limits are on by default.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "d2r/image/image.h"
#include "d2r/image/result.h"

namespace image {

// Width and height above this are refused before any large allocation: well above any
// real screenshot (8K is 7680 x 4320).
inline constexpr uint32_t kMaxDimension = 16384;

// Recognises the format by its signature; PNG is the only one. Anything else, an empty
// input included, fails with "image: unknown format". A damaged PNG fails with the
// decoder's message, starting "png: ".
[[nodiscard]] Result<std::unique_ptr<StoredImage>> decode(std::span<const uint8_t> data);

// Every PNG through libspng: the reference decoder.
[[nodiscard]] Result<std::unique_ptr<StoredImage>> decodePngSpng(std::span<const uint8_t> data);

// PNG signature check.
bool hasPngSignature(std::span<const uint8_t> data);

// Encodes as PNG. A StoredImage (or a view of one) is written in its own colour type and
// bit depth with its palette and tRNS, so every pixel reads back exactly; any other image
// as 8-bit straight RGBA. IDAT is compressed with libdeflate at level 6.
[[nodiscard]] Result<std::vector<uint8_t>> encodePng(const Image& img);

}  // namespace image
