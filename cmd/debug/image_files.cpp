#include "image_files.h"

#include "d2r/image/image_file.h"

namespace debug {

image::Result<std::unique_ptr<image::Image>> loadImage(const std::string& path) {
  auto img = image::loadImage(path);
  if (!img.ok()) return img.error();
  return std::unique_ptr<image::Image>(std::move(img.value()));
}

image::Status saveImage(const image::Image& img, const std::string& path) {
  return image::saveImage(img, path);
}

std::unique_ptr<image::Image> cropImage(const image::Image& img, const image::Rectangle& bounds) {
  return image::cropImage(img, bounds);
}

}  // namespace debug
