// The public decoder: the chunk reader first, then the fast road for the plain screenshot or
// libspng for everything else (docs/png-roads.md). decodePngSpng skips the fast road.
#include <cstring>
#include <new>

#include "d2r/image/internal/png_chunks.h"
#include "d2r/image/internal/png_fast.h"
#include "d2r/image/internal/png_spng.h"
#include "d2r/image/png.h"

namespace d2r::image {

namespace {

// Memory that runs out inside the standard library (a palette, the image object) ends as
// the same error as any other allocation that fails.
template <class F>
base::Result<std::unique_ptr<StoredImage>> noThrow(F&& f) {
  try {
    return f();
  } catch (const std::bad_alloc&) {
    return png::outOfMemory();
  }
}

}  // namespace

bool hasPngSignature(std::span<const uint8_t> data) {
  return data.size() >= sizeof png::kSignature &&
         std::memcmp(data.data(), png::kSignature, sizeof png::kSignature) == 0;
}

base::Result<std::unique_ptr<StoredImage>> decode(base::ByteSource& in, base::BufferPool* pool) {
  return noThrow([&]() -> base::Result<std::unique_ptr<StoredImage>> {
    D2R_ASSIGN_OR_RETURN(const png::ImageChunks chunks, png::readImageChunks(in, pool));
    // Plain 8-bit RGB and RGBA images take the quick road; it steps aside for anything else
    // or anything doubtful, and libspng decides.
    if (auto img = decodePngFast(chunks, pool)) return img;
    return decodeSpng(chunks);
  });
}

base::Result<std::unique_ptr<StoredImage>> decode(std::span<const uint8_t> data) {
  png::MemorySource in(data);
  return decode(in);
}

base::Result<std::unique_ptr<StoredImage>> decodePngSpng(std::span<const uint8_t> data) {
  return noThrow([&]() -> base::Result<std::unique_ptr<StoredImage>> {
    png::MemorySource in(data);
    D2R_ASSIGN_OR_RETURN(const png::ImageChunks chunks, png::readImageChunks(in));
    return decodeSpng(chunks);
  });
}

}  // namespace d2r::image
