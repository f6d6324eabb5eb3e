// Files in tests: a file's whole content, writing one in a single call, everything a function
// writes to a stream, and a working directory for a scope.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace d2r::testing {

// Why a test of the PNG test images skips, and where they come from: the PngSuite, free test
// images of every PNG colour type and depth (search for "PngSuite"), whose png/ folder is
// looked for at dir (under D2R_SHARED_DIR, by default ../shared beside the sources).
inline std::string noPngSuite(const std::filesystem::path& dir) {
  return "no PngSuite at " + dir.string() +
         ": these are the free PngSuite test images (search for \"PngSuite\"); unpack them so "
         "that pngsuite/png/ holds the .png files, under the folder given to CMake as "
         "-DD2R_SHARED_DIR (../shared beside the sources by default)";
}

// The file's bytes; empty when it cannot be read.
inline std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The file's bytes; nothing when it cannot be opened.
inline std::optional<std::vector<uint8_t>> readBytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Creates or truncates p with bytes; false when that failed.
inline bool writeFile(const std::filesystem::path& p, const std::string& bytes) {
  std::ofstream o(p, std::ios::binary | std::ios::trunc);
  o.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return o.good();
}

// Everything f writes to the stream it is given (a temporary file, read back).
inline std::string capture(const std::function<void(std::FILE*)>& f) {
  std::FILE* file = std::tmpfile();
  if (file == nullptr) return "capture: no temporary file";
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
  explicit ScopedChdir(const std::filesystem::path& dir) : old_(std::filesystem::current_path()) {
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

}  // namespace d2r::testing
