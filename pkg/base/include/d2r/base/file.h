// Files and paths: the project's one layer over the system's calls. Errors read as
// "<op> <path>: <reason>", the reason being the system's text in lower case ("open
// testdata/x.png: no such file or directory"), with code NotFound for a missing file or
// folder, OutOfMemory when memory ran out, and IO otherwise.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "d2r/base/buffer.h"
#include "d2r/base/status.h"

namespace d2r::base {

// Bytes read front to back, as a file gives them out.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Fills a, then b, and returns how many bytes it placed: fewer than both hold only when
  // the input ended first. A failed read is an error ("read PATH: reason").
  virtual Result<size_t> read(std::span<uint8_t> a, std::span<uint8_t> b = {}) = 0;
  // The next n bytes where the source already holds them in memory, consumed as if read;
  // empty when it does not (a file), and then they are to be read.
  virtual std::span<const uint8_t> borrow(size_t /*n*/) { return {}; }
  // How many bytes are left, when the source knows (a regular file's size): a hint only.
  virtual std::optional<uint64_t> remaining() const { return std::nullopt; }
};

// A file open for reading, read no further than asked: a pipe or a device works as well as a
// regular file, and nothing past what the reader needs is taken from it. Closed when it goes
// out of scope.
class InputFile final : public ByteSource {
 public:
  // "open PATH: reason" when it cannot be opened. A directory opens; reading it fails.
  static Result<InputFile> open(const std::string& path);
  InputFile(InputFile&& o) noexcept;
  InputFile& operator=(InputFile&&) = delete;
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  ~InputFile() override;

  Result<size_t> read(std::span<uint8_t> a, std::span<uint8_t> b = {}) override;
  std::optional<uint64_t> remaining() const override;

 private:
  InputFile(int fd, std::string path, std::optional<uint64_t> size)
      : fd_(fd), path_(std::move(path)), size_(size) {}
  int fd_ = -1;
  std::string path_;
  std::optional<uint64_t> size_;  // a regular file's size at open
  uint64_t offset_ = 0;           // bytes read so far
};

// A file's bytes, in a buffer of their own.
struct FileContent {
  Buffer buffer;
  size_t size = 0;
  std::span<const uint8_t> bytes() const { return {buffer.get(), size}; }
};

// The whole content of the file at path, to its end. Fails with "open PATH: reason" when it
// cannot be opened, "read PATH: reason" when reading fails at any point (a directory at the
// path: "is a directory"), and the same when the content does not fit in memory.
Result<FileContent> readFile(const std::string& path);

// An open file for writing, closed when it goes out of scope. Writes are unbuffered and
// each one is checked, so a failed save is never reported as success.
class OutputFile {
 public:
  // Creates or truncates path for reading and writing, mode 0666 before the umask. Only a
  // regular file or a character device is taken ("open PATH: not a regular file" for a
  // FIFO, a socket or a block device); the open never waits for a FIFO's reader.
  [[nodiscard]] static Result<OutputFile> create(const std::string& path);
  OutputFile(OutputFile&& o) noexcept;
  OutputFile& operator=(OutputFile&& o) noexcept;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile();

  // Writes all of data; "write <path>: <reason>" on failure, which discards the file.
  [[nodiscard]] Status write(std::span<const uint8_t> data);

  // Gives up on the file, so no cut-off content stays behind: a regular file at the path is
  // removed (one reached through a symlink is emptied instead); a device is left alone.
  // Later writes fail.
  void discard();

 private:
  OutputFile(int fd, std::string path, bool regular)
      : fd_(fd), path_(std::move(path)), regular_(regular) {}
  int fd_ = -1;
  std::string path_;
  bool regular_ = false;
};

// Writes all of data to fd, waiting whenever a non-blocking descriptor is full; 0, or the
// errno of the write that failed (the one errno-valued call here: the callers word the
// error themselves, about a descriptor they hold rather than a path).
[[nodiscard]] int writeAll(int fd, std::span<const uint8_t> data);

// Creates path and any missing parents with the given permission; succeeds when path is
// already a directory.
[[nodiscard]] Status makeDirs(const std::string& path, unsigned mode);

// Joins with "/" and cleans the result: no "." or empty elements, ".." resolved where it
// can be ("testdata/debug" + "debug_a.png" = "testdata/debug/debug_a.png").
std::string joinPath(std::string_view dir, std::string_view name);

// The system's text for errno value err, in lower case.
std::string systemReason(int err);

}  // namespace d2r::base
