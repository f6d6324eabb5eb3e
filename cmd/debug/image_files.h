// The tool's three image operations: reading the screenshot, writing a debug image as PNG
// and cutting a region out of an image.
#pragma once

#include <memory>
#include <string>

#include "geom.h"
#include "image.h"
#include "result.h"

namespace debug {

// Reads and decodes the file at path: "open PATH: reason" when it cannot be opened,
// "image: unknown format" when it is not a PNG, the decoder's message when it is damaged.
image::Result<std::unique_ptr<image::Image>> loadImage(const std::string& path);

// Writes img as PNG to path (created or truncated, mode 0666 before the umask). Every write
// is checked: "open PATH: reason" or "write PATH: reason"; no error means success.
image::Status saveImage(const image::Image& img, const std::string& path);

// A view of bounds (already clipped to img) that shares img's pixels and keeps its
// coordinates; an 8-bit RGBA copy moved to the origin for images that offer no views.
std::unique_ptr<image::Image> cropImage(const image::Image& img, const image::Rectangle& bounds);

}  // namespace debug
