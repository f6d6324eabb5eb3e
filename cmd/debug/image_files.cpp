#include "image_files.h"

#include "file.h"
#include "png.h"

namespace debug {

image::Result<std::unique_ptr<image::Image>> loadImage(const std::string& path) {
  auto data = image::readFile(path);
  if (!data.ok()) return data.error();
  auto img = image::decode(data.value().bytes());
  if (!img.ok()) return img.error();
  return std::unique_ptr<image::Image>(std::move(img.value()));
}

image::Status saveImage(const image::Image& img, const std::string& path) {
  // The file is created before encoding, so a path that cannot be written fails without
  // the cost of an encode, and nothing is written on that failure.
  auto file = image::OutputFile::create(path);
  if (!file.ok()) return file.error();
  auto png = image::encodePng(img);
  if (!png.ok()) return png.error();
  return file.value().write(png.value());
}

std::unique_ptr<image::Image> cropImage(const image::Image& img, const image::Rectangle& bounds) {
  if (auto view = img.subImage(bounds)) return view;
  auto copy =
      std::make_unique<image::RGBA>(image::Rectangle{0, 0, bounds.width(), bounds.height()});
  for (int64_t y = bounds.y0; y < bounds.y1; ++y) {
    for (int64_t x = bounds.x0; x < bounds.x1; ++x) {
      copy->set(x - bounds.x0, y - bounds.y0, img.at(x, y));
    }
  }
  return copy;
}

}  // namespace debug
