// Small fixtures for the tool's tests: in-memory screenshots, captured report text and a
// scratch working directory.
#pragma once

#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "d2r/image/image.h"
#include "d2r/testing/image_testing.h"

namespace debug::fixture {

using image::testing::makeRGB;
using image::testing::RGB;
using image::testing::solid;
using image::testing::TempDir;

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
