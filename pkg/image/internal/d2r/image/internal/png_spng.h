// The libspng road (png_spng.cpp): what the chunk reader found, decoded by libspng from a
// stream rebuilt of it. Internal to the image layer; see docs/png-roads.md.
#pragma once

#include <memory>

#include "d2r/base/status.h"
#include "d2r/image/image.h"
#include "d2r/image/internal/png_chunks.h"

namespace d2r::image {

// The image, or libspng's error ("png: ..."), "png: damaged image data" and the like from the
// check of the image data that runs first, or "png: out of memory". Never throws.
[[nodiscard]] base::Result<std::unique_ptr<StoredImage>> decodeSpng(const png::ImageChunks& chunks);

}  // namespace d2r::image
