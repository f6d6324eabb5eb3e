// The tool's three image operations, as the image layer does them (d2r/image/image_file.h):
// reading the screenshot, writing a debug image as PNG and cutting a region out of an image.
#pragma once

#include <memory>
#include <string>

#include "d2r/base/status.h"
#include "d2r/image/geom.h"
#include "d2r/image/image.h"

namespace debug {

// d2r::image::loadImage: "open PATH: reason", "image: unknown format" or the decoder's message.
[[nodiscard]] d2r::base::Result<std::unique_ptr<d2r::image::Image>> loadImage(
    const std::string& path);

// d2r::image::saveImage: "open PATH: reason" or "write PATH: reason"; no error means success.
[[nodiscard]] d2r::base::Status saveImage(const d2r::image::Image& img, const std::string& path);

// d2r::image::cropImage: a view of bounds clipped to img that keeps img's coordinates, or an
// 8-bit RGBA copy of the clipped part moved to the origin for images that offer no views.
[[nodiscard]] std::unique_ptr<d2r::image::Image> cropImage(const d2r::image::Image& img,
                                                           const d2r::image::Rectangle& bounds);

}  // namespace debug
