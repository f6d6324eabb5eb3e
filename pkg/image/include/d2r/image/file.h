// Files and paths. Errors read as "<op> <path>: <reason>", the reason being the system's
// text in lower case ("open testdata/x.png: no such file or directory").
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "d2r/image/image.h"
#include "d2r/image/result.h"

namespace image {

// A file's bytes, in a buffer of their own.
struct FileContent {
  Buffer buffer;
  size_t size = 0;
  std::span<const uint8_t> bytes() const { return {buffer.get(), size}; }
};

// The whole content of the file at path. Fails when the file cannot be opened ("open ...")
// or its content does not fit in memory; a read that fails part-way (a directory at the
// path, say) ends the content there, so the decoder judges what could be read.
Result<FileContent> readFile(const std::string& path);

// An open file for writing, closed when it goes out of scope. Writes are unbuffered and
// each one is checked, so a failed save is never reported as success.
class OutputFile {
 public:
  // Creates or truncates path for reading and writing, mode 0666 before the umask.
  [[nodiscard]] static Result<OutputFile> create(const std::string& path);
  OutputFile(OutputFile&& o) noexcept;
  OutputFile& operator=(OutputFile&& o) noexcept;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile();

  // Writes all of data; "write <path>: <reason>" on failure.
  [[nodiscard]] Status write(std::span<const uint8_t> data);

 private:
  OutputFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  int fd_ = -1;
  std::string path_;
};

// Creates path and any missing parents with the given permission; succeeds when path is
// already a directory.
[[nodiscard]] Status makeDirs(const std::string& path, unsigned mode);

// Joins with "/" and cleans the result: no "." or empty elements, ".." resolved where it
// can be ("testdata/debug" + "debug_a.png" = "testdata/debug/debug_a.png").
std::string joinPath(std::string_view dir, std::string_view name);

// The system's text for errno value err, in lower case.
std::string systemReason(int err);

}  // namespace image
