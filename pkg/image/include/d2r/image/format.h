// Image-format sniffing: which image format a file's first bytes show, told by its signature
// alone, so that a file this project does not read (it reads PNG) can be named for what it is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace d2r::image {

enum class ImageFormat : uint8_t {
  Unknown,
  Png,
  Jpeg,
  Gif,
  Bmp,
  WebP,
  Tiff,
  Avif,
  Heif,
  JpegXl,
  Qoi
};

// How many first bytes tell every format here apart.
inline constexpr size_t kSniffBytes = 16;

// The format whose signature head starts with; Unknown for none (or too few bytes).
[[nodiscard]] ImageFormat sniffFormat(std::span<const uint8_t> head);

// The format named for a sentence: "a JPEG image", "an AVIF image"; "" for Unknown.
[[nodiscard]] std::string_view describe(ImageFormat format);

}  // namespace d2r::image
