#include "d2r/base/file.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace d2r::base {

namespace {

// Closes the descriptor on every way out of the function that opened it.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  void release() { fd_ = -1; }

 private:
  int fd_;
};

Code codeOf(int err) {
  if (err == ENOENT) return Code::NotFound;
  if (err == ENOMEM) return Code::OutOfMemory;
  return Code::IO;
}

Status pathError(const char* op, const std::string& path, int err) {
  return {codeOf(err), std::string(op) + " " + path + ": " + systemReason(err)};
}

}  // namespace

std::string systemReason(int err) {
  std::string s = std::system_category().message(err);
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

Result<InputFile> InputFile::open(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return pathError("open", path, errno);
  std::optional<uint64_t> size;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) size = static_cast<uint64_t>(st.st_size);
  return InputFile(fd, path, size);
}

InputFile::InputFile(InputFile&& o) noexcept
    : fd_(o.fd_), path_(std::move(o.path_)), size_(o.size_), offset_(o.offset_) {
  o.fd_ = -1;
}

InputFile::~InputFile() {
  if (fd_ >= 0) ::close(fd_);
}

// One readv for both pieces, so that a reader that wants a chunk's body and the header
// after it makes one call; asking for no more than that keeps a pipe from blocking on bytes
// nobody needs and leaves whatever follows unread.
Result<size_t> InputFile::read(std::span<uint8_t> a, std::span<uint8_t> b) {
  size_t got = 0;
  const size_t want = a.size() + b.size();
  while (got < want) {
    iovec iov[2];
    int n = 0;
    if (got < a.size()) iov[n++] = {a.data() + got, a.size() - got};
    const size_t inB = got > a.size() ? got - a.size() : 0;
    if (inB < b.size()) iov[n++] = {b.data() + inB, b.size() - inB};
    const ssize_t r = ::readv(fd_, iov, n);
    if (r < 0) {
      if (errno == EINTR) continue;
      return pathError("read", path_, errno);
    }
    if (r == 0) break;  // end of file
    got += static_cast<size_t>(r);
  }
  offset_ += got;
  return got;
}

std::optional<uint64_t> InputFile::remaining() const {
  if (!size_) return std::nullopt;
  return *size_ > offset_ ? *size_ - offset_ : 0;
}

Result<FileContent> readFile(const std::string& path) {
  auto opened = InputFile::open(path);
  if (!opened.ok()) return opened.status();
  InputFile& in = opened.value();
  // A regular file's size is known, so one buffer usually holds it all, filled without being
  // cleared first; the loop still grows it for files that change size or report none.
  size_t cap = 64 * 1024;
  if (auto left = in.remaining(); left && *left > 0 && *left < SIZE_MAX) {
    cap = static_cast<size_t>(*left) + 1;  // +1 so end of file is seen without growing
  }
  FileContent c{allocateBuffer(cap), 0};
  for (;;) {
    if (!c.buffer) return pathError("read", path, ENOMEM);
    if (c.size == cap) {
      Buffer bigger = cap <= SIZE_MAX / 2 ? allocateBuffer(cap * 2) : nullptr;
      if (bigger) std::memcpy(bigger.get(), c.buffer.get(), c.size);
      c.buffer = std::move(bigger);
      cap *= 2;
      continue;
    }
    auto r = in.read({c.buffer.get() + c.size, cap - c.size});
    if (!r.ok()) return r.status();
    if (r.value() == 0) return c;
    c.size += r.value();
  }
}

Result<OutputFile> OutputFile::create(const std::string& path) {
  // Opened without blocking, so a FIFO at the path cannot hang the run waiting for a reader;
  // only a regular file or a character device (a terminal, /dev/null) is written to.
  Fd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK, 0666));
  if (fd.get() < 0) return pathError("open", path, errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return pathError("open", path, errno);
  if (!S_ISREG(st.st_mode) && !S_ISCHR(st.st_mode)) {
    return Status(Code::IO, "open " + path + ": not a regular file");
  }
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return pathError("open", path, errno);
  }
  OutputFile f(fd.get(), path, S_ISREG(st.st_mode));
  fd.release();
  return f;
}

OutputFile::OutputFile(OutputFile&& o) noexcept
    : fd_(o.fd_), path_(std::move(o.path_)), regular_(o.regular_) {
  o.fd_ = -1;
}

OutputFile& OutputFile::operator=(OutputFile&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.fd_;
    path_ = std::move(o.path_);
    regular_ = o.regular_;
    o.fd_ = -1;
  }
  return *this;
}

// Nothing is buffered, so a close error could not mean lost data that a checked write
// had not already reported.
OutputFile::~OutputFile() {
  if (fd_ >= 0) ::close(fd_);
}

Status OutputFile::write(std::span<const uint8_t> data) {
  if (fd_ < 0) return pathError("write", path_, EBADF);
  if (const int err = writeAll(fd_, data)) {
    discard();
    return pathError("write", path_, err);
  }
  return {};
}

void OutputFile::discard() {
  if (fd_ < 0) return;
  if (regular_) {
    // The name goes only while it is still this very file; reached through a symlink, or
    // replaced meanwhile, the file is emptied instead, so no other name is removed.
    struct stat mine {};
    struct stat named {};
    if (::fstat(fd_, &mine) == 0 && ::lstat(path_.c_str(), &named) == 0 && S_ISREG(named.st_mode) &&
        mine.st_dev == named.st_dev && mine.st_ino == named.st_ino) {
      ::unlink(path_.c_str());
    } else {
      (void)::ftruncate(fd_, 0);
    }
  }
  ::close(fd_);
  fd_ = -1;
}

int writeAll(int fd, std::span<const uint8_t> data) {
  const uint8_t* p = data.data();
  size_t left = data.size();
  while (left > 0) {
    const ssize_t w = ::write(fd, p, left);
    if (w < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        // A non-blocking descriptor that is full: wait until it takes more.
        pollfd pfd{fd, POLLOUT, 0};
        if (::poll(&pfd, 1, -1) < 0 && errno != EINTR) return errno;
        continue;
      }
      return errno;
    }
    if (w == 0) return EIO;  // no progress: do not spin
    p += w;
    left -= static_cast<size_t>(w);
  }
  return 0;
}

Status makeDirs(const std::string& path, unsigned mode) {
  // Element by element, so each missing folder is made with mode (std::filesystem would use
  // 0777); the first element that is there but no folder is named in the error.
  if (path.empty()) return pathError("mkdir", path, ENOENT);
  std::filesystem::path prefix;
  for (const std::filesystem::path& part : std::filesystem::path(path)) {
    if (part.empty()) continue;  // after a trailing slash
    prefix /= part;
    const std::string p = prefix.string();
    struct stat st {};
    if (::stat(p.c_str(), &st) == 0) {
      if (S_ISDIR(st.st_mode)) continue;
      return pathError("mkdir", p, ENOTDIR);
    }
    if (::mkdir(p.c_str(), static_cast<mode_t>(mode)) != 0) {
      const int err = errno;
      // Someone else may have made it meanwhile; a directory there is success.
      if (::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
      return pathError("mkdir", p, err);
    }
  }
  return {};
}

std::string joinPath(std::string_view dir, std::string_view name) {
  namespace fs = std::filesystem;
  // A rooted name is still joined below dir, as a plain "dir/name" would be.
  const fs::path n(name);
  fs::path joined = dir.empty() ? n : fs::path(dir) / n.relative_path();
  joined = joined.lexically_normal();
  // "dir/" (from an empty name or a trailing "..") is the folder itself.
  if (!joined.has_filename() && joined.has_relative_path()) joined = joined.parent_path();
  return joined.empty() ? "." : joined.string();
}

}  // namespace d2r::base
