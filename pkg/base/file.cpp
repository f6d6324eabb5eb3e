#include "d2r/base/file.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <csignal>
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
  return Status::onPath(codeOf(err), op, path, systemReason(err));
}

// The temporary files a terminating signal must remove. A signal handler may do only
// async-signal-safe work (no allocation, no locks), so the names live in a fixed table of the
// process, the one place where a file's cleanup cannot be owned by an object.
struct TempName {
  std::atomic<bool> taken{false};
  std::atomic<bool> ready{false};
  char path[PATH_MAX] = {};
};
constexpr int kTempNames = 16;
TempName tempNames[kTempNames];

constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void removeTempFilesAndEnd(int sig) {
  for (TempName& t : tempNames) {
    if (t.ready.load()) ::unlink(t.path);
  }
  // The handler was reset on entry (SA_RESETHAND): raised again once it returns, the signal
  // ends the process as it would have.
  ::raise(sig);
}

// Installs the handler for the ending signals that still have their default action: one that
// is ignored (nohup) stays ignored, and a program's own handler is left alone.
void installTempCleanup() {
  static std::atomic<bool> installed{false};
  if (installed.exchange(true)) return;
  for (const int sig : kEndingSignals) {
    struct sigaction old {};
    if (::sigaction(sig, nullptr, &old) != 0 || old.sa_handler != SIG_DFL) continue;
    struct sigaction sa {};
    sa.sa_handler = removeTempFilesAndEnd;
    sigemptyset(&sa.sa_mask);
    for (const int other : kEndingSignals) sigaddset(&sa.sa_mask, other);
    sa.sa_flags = SA_RESETHAND;
    ::sigaction(sig, &sa, nullptr);
  }
}

// A free entry holding path, or -1 when none is free (the file then has no signal cleanup).
int registerTemp(const std::string& path) {
  if (path.size() >= PATH_MAX) return -1;
  for (int i = 0; i < kTempNames; ++i) {
    bool free = false;
    if (!tempNames[i].taken.compare_exchange_strong(free, true)) continue;
    std::memcpy(tempNames[i].path, path.c_str(), path.size() + 1);
    tempNames[i].ready.store(true);
    return i;
  }
  return -1;
}

void unregisterTemp(int slot) {
  if (slot < 0) return;
  tempNames[slot].ready.store(false);
  tempNames[slot].taken.store(false);
}

}  // namespace

std::string systemReason(int err) {
  std::string s = std::system_category().message(err);
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

Result<InputFile> InputFile::open(const std::string& path, Special special) {
  const auto notRegular = [&path] {
    return Status::onPath(Code::IO, "open", path, "not a regular file");
  };
  const bool refuse = special == Special::Refuse;
  struct stat st {};
  // A socket cannot be opened at all: named for what it is rather than for the open's errno.
  if (refuse && ::stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) return notRegular();
  // Without blocking when special files are refused, so that a FIFO found in place of a
  // file cannot stop the run waiting for a writer; then checked on the descriptor itself.
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | (refuse ? O_NONBLOCK | O_NOCTTY : 0)));
  if (fd.get() < 0) return pathError("open", path, errno);
  if (::fstat(fd.get(), &st) != 0) return pathError("open", path, errno);
  if (refuse) {
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return notRegular();
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
      return pathError("open", path, errno);
    }
  }
  std::optional<uint64_t> size;
  if (S_ISREG(st.st_mode)) size = static_cast<uint64_t>(st.st_size);
  InputFile f(fd.get(), path, size);
  fd.release();
  return f;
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

Result<FileContent> readFile(const std::string& path, uint64_t maxBytes) {
  D2R_ASSIGN_OR_RETURN(InputFile in, InputFile::open(path));
  const auto tooLarge = [&] {
    const std::string bound = maxBytes % (uint64_t{1} << 20) == 0
                                  ? std::to_string(maxBytes >> 20) + " MiB"
                                  : std::to_string(maxBytes) + " bytes";
    return Status::onPath(Code::TooLarge, "read", path, "more than " + bound);
  };
  // One byte past the bound tells content that is too large from content that just fits.
  const size_t most = maxBytes < SIZE_MAX ? static_cast<size_t>(maxBytes) + 1 : SIZE_MAX;
  // A regular file's size is known, so one buffer usually holds it all, filled without being
  // cleared first; the loop still grows it for files that change size or report none.
  size_t cap = 64 * 1024;
  if (auto left = in.remaining(); left && *left > 0 && *left < SIZE_MAX) {
    if (*left > maxBytes) return tooLarge();
    cap = static_cast<size_t>(*left) + 1;  // +1 so end of file is seen without growing
  }
  cap = std::min(cap, most);
  FileContent c{allocateBuffer(cap), 0};
  for (;;) {
    if (!c.buffer) return pathError("read", path, ENOMEM);
    if (c.size == cap) {
      if (cap >= most) return tooLarge();
      const size_t next = cap <= most / 2 ? cap * 2 : most;
      Buffer bigger = allocateBuffer(next);
      if (bigger) std::memcpy(bigger.get(), c.buffer.get(), c.size);
      c.buffer = std::move(bigger);
      cap = next;
      continue;
    }
    D2R_ASSIGN_OR_RETURN(const size_t got, in.read({c.buffer.get() + c.size, cap - c.size}));
    if (got == 0) return c;
    c.size += got;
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
    return Status::onPath(Code::IO, "open", path, "not a regular file");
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

Result<std::string> linkTarget(const std::string& path) {
  namespace fs = std::filesystem;
  std::string at = path;
  for (int links = 0;; ++links) {
    struct stat st {};
    if (::lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return at;
    if (links == 40) return pathError("open", path, ELOOP);
    std::string to(PATH_MAX, '\0');
    const ssize_t n = ::readlink(at.c_str(), to.data(), to.size());
    if (n < 0) return pathError("open", path, errno);
    to.resize(static_cast<size_t>(n));
    // Relative to the link's folder, as the system resolves it; not cleaned, since ".." after
    // a folder that is itself a link leads elsewhere than the name suggests.
    const fs::path dir = fs::path(at).parent_path();
    at = to.starts_with('/') || dir.empty() ? to : (dir / to).string();
  }
}

Result<ReplacingFile> ReplacingFile::create(const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  D2R_ASSIGN_OR_RETURN(const std::string target, linkTarget(path));
  struct stat st {};
  mode_t mode = 0666;
  if (::stat(target.c_str(), &st) == 0) {
    if (S_ISCHR(st.st_mode)) {
      D2R_ASSIGN_OR_RETURN(OutputFile direct, OutputFile::create(path));
      return ReplacingFile(std::move(direct), path, "", -1);
    }
    if (S_ISDIR(st.st_mode)) return pathError("open", path, EISDIR);
    if (!S_ISREG(st.st_mode)) return Status::onPath(Code::IO, "open", path, "not a regular file");
    mode = st.st_mode & 0777;
  }
  // Hidden, beside the target (a rename does not cross file systems), and made afresh.
  const fs::path t(target);
  const std::string dir = t.has_parent_path() ? t.parent_path().string() : ".";
  static std::atomic<unsigned> counter{0};
  installTempCleanup();
  for (int attempt = 0;; ++attempt) {
    // The target's name cut short, so that the temporary's stays within NAME_MAX.
    std::string name = ".";
    name += t.filename().string().substr(0, kTempNameBytes);
    name += '.';
    name += std::to_string(::getpid());
    name += '-';
    name += std::to_string(counter.fetch_add(1));
    name += ".tmp";
    const std::string temp = joinPath(dir, name);
    // Registered before it exists, so that no moment has it on disk but unknown to the handler.
    const int slot = registerTemp(temp);
    Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
    if (fd.get() < 0) {
      const int err = errno;
      unregisterTemp(slot);
      if (err == EEXIST && attempt < 100) continue;
      return pathError("open", path, err);
    }
    // The umask applied at creation; the old file's permissions are kept as they were.
    if (mode != 0666) (void)::fchmod(fd.get(), mode);
    OutputFile out(fd.get(), path, true);
    fd.release();
    return ReplacingFile(std::move(out), target, temp, slot);
  }
}

ReplacingFile::ReplacingFile(ReplacingFile&& o) noexcept
    : out_(std::move(o.out_)),
      target_(std::move(o.target_)),
      temp_(std::move(o.temp_)),
      slot_(o.slot_),
      failed_(o.failed_) {
  o.temp_.clear();
  o.slot_ = -1;
}

ReplacingFile::~ReplacingFile() { abandon(); }

void ReplacingFile::abandon() {
  if (!temp_.empty()) ::unlink(temp_.c_str());
  unregisterTemp(slot_);
  temp_.clear();
  slot_ = -1;
}

Status ReplacingFile::write(std::span<const uint8_t> data) {
  if (failed_) return pathError("write", out_.path_, EBADF);
  Status s = out_.write(data);
  if (!s.ok()) {
    failed_ = true;
    abandon();
  }
  return s;
}

Status ReplacingFile::commit() {
  if (failed_) return pathError("write", out_.path_, EBADF);
  if (temp_.empty()) return {};  // a device, written directly
  if (::rename(temp_.c_str(), target_.c_str()) != 0) {
    const int err = errno;
    failed_ = true;
    abandon();
    return pathError("write", out_.path_, err);
  }
  unregisterTemp(slot_);
  slot_ = -1;
  temp_.clear();
  return {};
}

Status replaceFile(const std::string& path, std::span<const uint8_t> data) {
  D2R_ASSIGN_OR_RETURN(ReplacingFile file, ReplacingFile::create(path));
  D2R_RETURN_IF_ERROR(file.write(data));
  return file.commit();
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
