#include "d2r/image/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace image {

namespace {

Error pathError(const char* op, const std::string& path, int err) {
  return Error{std::string(op) + " " + path + ": " + systemReason(err)};
}

// glibc offers either strerror_r flavour depending on feature macros; both are handled.
[[maybe_unused]] const char* reasonText(int r, const char* buf) { return r == 0 ? buf : nullptr; }
[[maybe_unused]] const char* reasonText(const char* r, const char*) { return r; }

}  // namespace

std::string systemReason(int err) {
  char buf[256] = {};
  const char* text = reasonText(strerror_r(err, buf, sizeof buf), buf);
  std::string s = text != nullptr ? text : "errno " + std::to_string(err);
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
  if (!opened.ok()) return opened.error();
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
    if (!r.ok()) return r.error();
    if (r.value() == 0) return c;
    c.size += r.value();
  }
}

Result<OutputFile> OutputFile::create(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return pathError("open", path, errno);
  return OutputFile(fd, path);
}

OutputFile::OutputFile(OutputFile&& o) noexcept : fd_(o.fd_), path_(std::move(o.path_)) {
  o.fd_ = -1;
}

OutputFile& OutputFile::operator=(OutputFile&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.fd_;
    path_ = std::move(o.path_);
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
  const uint8_t* p = data.data();
  size_t left = data.size();
  while (left > 0) {
    const ssize_t w = ::write(fd_, p, left);
    if (w < 0) {
      if (errno == EINTR) continue;
      return pathError("write", path_, errno);
    }
    if (w == 0) return pathError("write", path_, EIO);  // no progress: do not spin
    p += w;
    left -= static_cast<size_t>(w);
  }
  return std::nullopt;
}

Status makeDirs(const std::string& path, unsigned mode) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return std::nullopt;
    return pathError("mkdir", path, ENOTDIR);
  }
  // Parents first, from the longest prefix that ends before the last element.
  size_t end = path.size();
  while (end > 1 && path[end - 1] == '/') --end;
  size_t slash = path.rfind('/', end - 1);
  if (slash != std::string::npos && slash > 0) {
    size_t parentEnd = slash;
    while (parentEnd > 1 && path[parentEnd - 1] == '/') --parentEnd;
    if (Status s = makeDirs(path.substr(0, parentEnd), mode)) return s;
  }
  if (::mkdir(path.c_str(), static_cast<mode_t>(mode)) != 0) {
    const int err = errno;
    // Someone else may have made it meanwhile; a directory there is success.
    if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return std::nullopt;
    return pathError("mkdir", path, err);
  }
  return std::nullopt;
}

std::string joinPath(std::string_view dir, std::string_view name) {
  std::string joined(dir);
  if (!joined.empty() && !name.empty()) joined += '/';
  joined += name;

  const bool rooted = !joined.empty() && joined[0] == '/';
  std::vector<std::string_view> parts;
  std::string_view rest(joined);
  while (!rest.empty()) {
    const size_t cut = rest.find('/');
    const std::string_view part = rest.substr(0, cut);
    rest = cut == std::string_view::npos ? std::string_view{} : rest.substr(cut + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);  // above a relative start: kept
      }                         // above the root: dropped
      continue;
    }
    parts.push_back(part);
  }

  std::string out = rooted ? "/" : "";
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += '/';
    out += parts[i];
  }
  return out.empty() ? "." : out;
}

}  // namespace image
