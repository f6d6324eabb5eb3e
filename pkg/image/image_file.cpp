#include "d2r/image/image_file.h"

#include "d2r/base/file.h"
#include "d2r/image/png.h"

namespace d2r::image {

base::Result<std::unique_ptr<StoredImage>> loadImage(const std::string& path) {
  // Read chunk by chunk, so a device, a pipe or a file with a long tail is read no further
  // than its PNG needs.
  D2R_ASSIGN_OR_RETURN(base::InputFile file, base::InputFile::open(path));
  return decode(file);
}

base::Status saveImage(const Image& img, const std::string& path) {
  // The file is created before encoding, so a path that cannot be written fails without
  // the cost of an encode, and nothing is written on that failure.
  D2R_ASSIGN_OR_RETURN(base::OutputFile file, base::OutputFile::create(path));
  auto png = encodePng(img);
  if (!png.ok()) {
    file.discard();  // no empty file that looks like a crop
    return png.status();
  }
  return file.write(png.value());
}

std::unique_ptr<Image> cropImage(const Image& img, const Rectangle& bounds) {
  const Rectangle r = bounds.clippedTo(img.bounds());
  if (auto view = img.subImage(r)) return view;
  auto copy = std::make_unique<RGBA>(Rectangle{0, 0, r.width(), r.height()});
  for (int64_t y = r.y0; y < r.y1; ++y) {
    for (int64_t x = r.x0; x < r.x1; ++x) copy->set(x - r.x0, y - r.y0, img.at(x, y));
  }
  return copy;
}

}  // namespace d2r::image
