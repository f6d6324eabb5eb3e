/*
 * Passes loading, saving and cropping straight to the image layer, so error texts and clipping
 * rules are decided there.
 */
#include "image_files.h"

#include "d2r/image/image_file.h"

namespace debug {

d2r::base::Result<std::unique_ptr<d2r::image::Image>> loadImage(const std::string& path) {
  auto img = d2r::image::loadImage(path);
  if (!img.ok()) return img.status();
  // Ownership moves out of the local result into the returned pointer; img must not be read
  // afterwards.
  return std::unique_ptr<d2r::image::Image>(std::move(img.value()));
}

d2r::base::Status saveImage(const d2r::image::Image& img, const std::string& path) {
  return d2r::image::saveImage(img, path);
}

std::unique_ptr<d2r::image::Image> cropImage(const d2r::image::Image& img,
                                             const d2r::image::Rectangle& bounds) {
  return d2r::image::cropImage(img, bounds);
}

}  // namespace debug
