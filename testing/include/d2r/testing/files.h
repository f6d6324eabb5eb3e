// Files in tests: a file's whole content, and writing one in a single call.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace d2r::testing {

// The file's bytes; empty when it cannot be read.
inline std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Creates or truncates p with bytes; false when that failed.
inline bool writeFile(const std::filesystem::path& p, const std::string& bytes) {
  std::ofstream o(p, std::ios::binary | std::ios::trunc);
  o.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return o.good();
}

}  // namespace d2r::testing
