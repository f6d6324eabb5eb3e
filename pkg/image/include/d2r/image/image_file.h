// Image files: reading a PNG file into an image, writing an image as a PNG file, and cutting
// a region out of an image. What every program of this project uses to load, save and crop.
#pragma once

#include <memory>
#include <string>

#include "d2r/base/status.h"
#include "d2r/image/geom.h"
#include "d2r/image/image.h"

namespace d2r::image {

// Reads and decodes the file at path, up to its PNG's IEND and no further: "open PATH:
// reason" when it cannot be opened, "read PATH: reason" when reading fails (a directory: "is
// a directory"), "image: unknown format" when it is not a PNG, the decoder's message when it
// is damaged or too large.
[[nodiscard]] base::Result<std::unique_ptr<StoredImage>> loadImage(const std::string& path);

// Writes img as PNG to path (created or truncated, mode 0666 before the umask). Every write
// is checked: "open PATH: reason" or "write PATH: reason"; no error means success. A save
// that fails after the file was made leaves no cut-off file (see base::OutputFile::discard).
[[nodiscard]] base::Status saveImage(const Image& img, const std::string& path);

// A view of bounds clipped to img that shares img's pixels and keeps its coordinates; an
// 8-bit RGBA copy of the clipped part moved to the origin for images that offer no views.
[[nodiscard]] std::unique_ptr<Image> cropImage(const Image& img, const Rectangle& bounds);

}  // namespace d2r::image
