// Small fixtures for the tool's tests: in-memory screenshots, captured report text and a
// scratch working directory.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "image.h"

namespace debug::fixture {

struct RGB {
  uint8_t r, g, b;
};

// An opaque 8-bit RGB image over rect whose pixel (x, y) is fill(x, y).
inline std::unique_ptr<image::StoredImage> makeRGB(
    const image::Rectangle& rect, const std::function<RGB(int64_t, int64_t)>& fill) {
  image::StoredImage::Layout l;
  l.format = {image::ColorType::RGB, 8};
  l.rect = rect;
  l.stride = static_cast<size_t>(rect.width()) * 3;
  image::Buffer buf = image::allocateBuffer(l.stride * static_cast<size_t>(rect.height()));
  uint8_t* p = buf.get();
  for (int64_t y = rect.y0; y < rect.y1; ++y) {
    for (int64_t x = rect.x0; x < rect.x1; ++x, p += 3) {
      const RGB c = fill(x, y);
      p[0] = c.r;
      p[1] = c.g;
      p[2] = c.b;
    }
  }
  const uint8_t* pix = buf.get();
  return image::StoredImage::make(std::move(l), std::move(buf), pix);
}

inline std::unique_ptr<image::StoredImage> solid(const image::Rectangle& rect, RGB c) {
  return makeRGB(rect, [c](int64_t, int64_t) { return c; });
}

// Everything f writes to the stream it is given.
inline std::string capture(const std::function<void(std::FILE*)>& f) {
  std::FILE* file = std::tmpfile();
  f(file);
  std::fflush(file);
  std::string text;
  std::rewind(file);
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, file)) > 0;) text.append(buf, n);
  std::fclose(file);
  return text;
}

// A fresh directory under the system's temporary folder, removed with everything in it.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "d2r-debug-XXXXXX").string();
    path_ = mkdtemp(tmpl.data()) ? tmpl : std::string();
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Makes dir the working directory until it goes out of scope.
class ScopedChdir {
 public:
  explicit ScopedChdir(const std::string& dir) : old_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
  }
  ~ScopedChdir() {
    std::error_code ec;
    std::filesystem::current_path(old_, ec);
  }
  ScopedChdir(const ScopedChdir&) = delete;
  ScopedChdir& operator=(const ScopedChdir&) = delete;

 private:
  std::filesystem::path old_;
};

}  // namespace debug::fixture
