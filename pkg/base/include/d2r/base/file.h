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
#include "d2r/base/byte_source.h"
#include "d2r/base/status.h"

namespace d2r::base {

// A file open for reading, read no further than asked: a pipe or a device works as well as a
// regular file, and nothing past what the reader needs is taken from it. Closed when it goes
// out of scope.
class InputFile final : public ByteSource {
 public:
  // What open does with a FIFO, a socket or a device: read it as any file (a FIFO waits for
  // its writer, as a shell's redirection would), or refuse it unread and without waiting,
  // "open PATH: not a regular file" (for files found rather than named).
  enum class Special { Read, Refuse };

  // "open PATH: reason" when it cannot be opened. A directory opens; reading it fails.
  static Result<InputFile> open(const std::string& path, Special special = Special::Read);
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
// path: "is a directory"), and the same when the content does not fit in memory. Content past
// maxBytes fails with TooLarge ("read PATH: more than 1 MiB"), read no further than one byte
// past the bound: /dev/zero or an endless pipe at the path cannot fill the memory.
inline constexpr uint64_t kMaxReadBytes = uint64_t{1} << 30;
Result<FileContent> readFile(const std::string& path, uint64_t maxBytes = kMaxReadBytes);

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
  friend class ReplacingFile;
  OutputFile(int fd, std::string path, bool regular)
      : fd_(fd), path_(std::move(path)), regular_(regular) {}
  int fd_ = -1;
  std::string path_;
  bool regular_ = false;
};

// Where a file written at path lands: path, or the end of its chain of symlinks (each link's
// target taken relative to the link's folder), whether that end exists or not, so that a
// dangling link is written through rather than replaced. "open PATH: too many levels of
// symbolic links" past 40 links.
[[nodiscard]] Result<std::string> linkTarget(const std::string& path);

// A file that replaces its target only once it is whole: written under a temporary name in
// the target's folder and renamed over the target by commit(), so that until then the old
// file stays as it was (or absent) and no cut-off content ever appears under the target's
// name. The temporary file goes on a failed write, when the object is dropped without a
// commit, and when SIGINT, SIGTERM or SIGHUP ends the process meanwhile (unless the signal
// was ignored at the first create). Through a symlink, the file it points to is replaced (made,
// when the link dangles). A character device (/dev/null, a terminal) is written directly; a FIFO,
// socket or block device is refused ("open PATH: not a regular file"). The new file gets the old
// one's permissions, or 0666 before the umask.
class ReplacingFile {
 public:
  // The most of the target's name the temporary's takes: with its dot, process id, counter
  // and ".tmp", well within NAME_MAX (255) for a target of any name that fits.
  static constexpr size_t kTempNameBytes = 64;

  [[nodiscard]] static Result<ReplacingFile> create(const std::string& path);
  ReplacingFile(ReplacingFile&& o) noexcept;
  ReplacingFile& operator=(ReplacingFile&&) = delete;
  ReplacingFile(const ReplacingFile&) = delete;
  ReplacingFile& operator=(const ReplacingFile&) = delete;
  ~ReplacingFile();

  // Writes all of data; "write PATH: reason" on failure (named for the target), which gives
  // the file up: the target is untouched and later writes and the commit fail.
  [[nodiscard]] Status write(std::span<const uint8_t> data);

  // Puts the whole file in the target's place; "write PATH: reason" when that fails.
  [[nodiscard]] Status commit();

 private:
  ReplacingFile(OutputFile out, std::string target, std::string temp, int slot)
      : out_(std::move(out)), target_(std::move(target)), temp_(std::move(temp)), slot_(slot) {}
  void abandon();
  OutputFile out_;
  std::string target_;
  std::string temp_;  // empty for a device written directly
  int slot_ = -1;     // its entry among the names a terminating signal removes
  bool failed_ = false;
};

// Replaces the file at path with data, whole (a ReplacingFile created, written and committed):
// the first failure's Status.
[[nodiscard]] Status replaceFile(const std::string& path, std::span<const uint8_t> data);
[[nodiscard]] inline Status replaceFile(const std::string& path, std::string_view text) {
  return replaceFile(path, {reinterpret_cast<const uint8_t*>(text.data()), text.size()});
}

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
