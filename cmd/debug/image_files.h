// The tool's three image operations, as the image layer does them (d2r/image/image_file.h):
// reading the screenshot, writing a debug image as PNG and cutting a region out of an image.
#pragma once

#include <memory>
#include <string>

#include "d2r/image/geom.h"
#include "d2r/image/image.h"
#include "d2r/image/result.h"

namespace debug {

// image::loadImage: "open PATH: reason", "image: unknown format" or the decoder's message.
[[nodiscard]] image::Result<std::unique_ptr<image::Image>> loadImage(const std::string& path);

// image::saveImage: "open PATH: reason" or "write PATH: reason"; no error means success.
[[nodiscard]] image::Status saveImage(const image::Image& img, const std::string& path);

// image::cropImage: a view of bounds clipped to img that keeps img's coordinates, or an
// 8-bit RGBA copy of the clipped part moved to the origin for images that offer no views.
[[nodiscard]] std::unique_ptr<image::Image> cropImage(const image::Image& img,
                                                      const image::Rectangle& bounds);

}  // namespace debug
