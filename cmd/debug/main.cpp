#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <memory>
#include <new>
#include <span>

#include "d2r/base/file.h"
#include "d2r/debug/report.h"

namespace {

// Standard output as the report's stream. Each line is written as it is made, waiting
// while a non-blocking descriptor is full; the first failure is kept and the rest of the
// report dropped, so the run still finishes (crops included) and says so at the end.
class StandardOutput {
 public:
  StandardOutput() {
    // A closed standard descriptor would be handed to the next file opened, and a crop or
    // the report would land in the wrong file: /dev/null holds its place instead.
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
      if (::fcntl(fd, F_GETFD) >= 0) continue;
      if (fd == STDOUT_FILENO) error_ = EBADF;
      const int held = ::open("/dev/null", O_RDWR);
      if (held >= 0 && held != fd) {
        ::dup2(held, fd);
        ::close(held);
      }
    }
    const cookie_io_functions_t io{nullptr, &StandardOutput::write, nullptr, nullptr};
    stream_.reset(::fopencookie(this, "w", io));
    if (stream_) std::setvbuf(stream_.get(), nullptr, _IOLBF, 4096);
  }

  std::FILE* stream() const { return stream_ ? stream_.get() : stdout; }

  // Flushes what is left; 0, or the errno of the first write that failed.
  int finish() {
    if (stream_) std::fflush(stream_.get());
    return error_;
  }

 private:
  static ssize_t write(void* self, const char* data, size_t size) {
    auto* out = static_cast<StandardOutput*>(self);
    if (out->error_ == 0) {
      out->error_ = d2r::base::writeAll(STDOUT_FILENO,
                                        std::span(reinterpret_cast<const uint8_t*>(data), size));
    }
    return static_cast<ssize_t>(size);  // taken, so the stream never stops or retries
  }

  struct Close {
    void operator()(std::FILE* f) const { std::fclose(f); }
  };
  int error_ = 0;
  std::unique_ptr<std::FILE, Close> stream_;
};

}  // namespace

int main(int argc, char** argv) {
  // An argument would be ignored and the report made of the wrong file: refused, nothing
  // written, before anything else is done.
  if (argc > 1) {
    std::fprintf(stderr,
                 "d2r-debug takes no arguments (given \"%s\"): it reads %s in the current "
                 "folder.\nFor another screenshot run d2r-calibrate FILE, or copy it to %s in a "
                 "folder of its own and run d2r-debug there (make check SHOT=FILE does that).\n",
                 argv[1], debug::kScreenshotPath, debug::kScreenshotPath);
    return 2;
  }
  // Past a file-size limit a crop's write fails ("file too large") instead of the signal
  // ending the run.
  std::signal(SIGXFSZ, SIG_IGN);
  StandardOutput out;
  int status = 1;
  // The image layer returns a shortage of memory as a value; the sections and the standard
  // library beneath them may still throw one (the recommendations' pixels, a crop's buffer).
  // Under a tight limit that ends the run as any other shortage: one line, exit 1.
  try {
    status = debug::runReport(out.stream(), stderr);
  } catch (const std::bad_alloc&) {
    debug::logLine(stderr, "out of memory");  // short enough to need no allocation
  }
  // A reader that went away (SIGPIPE ignored) stopped reading on purpose: not a failure.
  if (const int err = out.finish(); err != 0 && err != EPIPE) {
    debug::logLine(stderr, "write standard output: " + d2r::base::systemReason(err));
    status = 1;
  }
  return status;
}
