// A quick road for the common screenshot: a non-interlaced 8-bit RGB or RGBA PNG without a
// tRNS key. The chunk reader has already checked the file's structure; this inflates the
// image data with libdeflate straight into the image's buffer and unfilters there. It answers
// only when it is sure; everything else, every damaged image data included, is left to
// libspng, which then decides and words every error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "d2r/image/image.h"
#include "d2r/image/internal/png_chunks.h"

namespace d2r::image {

// The decoded image, or nullptr when the image is not of the kind above or anything about
// its data is doubtful (a stream that does not fill the rows exactly, a filter byte above 4,
// no memory...). Whatever it returns equals what decodePngSpng gives: same format, same
// samples.
// The pixels' buffer comes from `pool` when given.
std::unique_ptr<StoredImage> decodePngFast(const png::ImageChunks& parts,
                                           base::BufferPool* pool = nullptr);
// The same after reading data's chunks; nullptr also when the chunk reader refuses them.
std::unique_ptr<StoredImage> decodePngFast(std::span<const uint8_t> data);

// Which code unfilters: the fastest this processor runs, or a plainer one (SSE2 only, or no
// vectors at all), so that tests can hold every path to the same answers.
enum class UnfilterCode { Best, Sse2, Scalar };

// Reverses the PNG row filters of `height` rows in place. Each row is a filter byte followed
// by `rowBytes` samples, `bpp` bytes a pixel (1 to 8); rows follow one another without gaps.
// False, with the rows partly unfiltered, on a filter byte above 4.
bool unfilterRows(uint8_t* rows, size_t rowBytes, size_t height, int bpp,
                  UnfilterCode code = UnfilterCode::Best);

}  // namespace d2r::image
