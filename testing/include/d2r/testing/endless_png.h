// A 1x1 PNG (or one of another size) followed by far more image data than it can need, for
// the tests of that bound: as a sparse file of any length, or sent endlessly into a FIFO.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "d2r/testing/png_testing.h"

namespace d2r::image::testing {

// The signature and a 1x1 (or w x h) 8-bit RGB header: 4 bytes of filtered data for 1x1.
inline Bytes oneByOneHead(uint32_t w = 1, uint32_t h = 1) { return pngFile({ihdr(w, h, 8, 2)}); }

// One IDAT chunk of 1 MiB of zeros, CRC good.
inline Bytes mibOfImageData() { return chunk("IDAT", Bytes(size_t{1} << 20, 0)); }

// oneByOneHead(w, h) then `chunks` IDATs of 1 MiB and IEND at path; the zeros are left as
// holes, so the file costs no disk.
inline bool writeOneByOneWithImageData(const std::filesystem::path& path, size_t chunks,
                                       uint32_t w = 1, uint32_t h = 1) {
  const Bytes head = oneByOneHead(w, h), idat = mibOfImageData(), iend = chunk("IEND", {});
  std::ofstream o(path, std::ios::binary);
  auto put = [&](const uint8_t* p, size_t n) {
    o.write(reinterpret_cast<const char*>(p), static_cast<std::streamsize>(n));
  };
  put(head.data(), head.size());
  for (size_t i = 0; i < chunks; ++i) {
    put(idat.data(), 8);
    o.seekp(static_cast<std::streamoff>(idat.size() - 12), std::ios::cur);
    put(idat.data() + idat.size() - 4, 4);
  }
  put(iend.data(), iend.size());
  return o.good();
}

// Makes a FIFO at path and, until destroyed, writes oneByOneHead(w, h) and then 1 MiB IDATs into
// it for as long as anyone reads; never blocks the test (the FIFO is opened for reading and
// writing, non-blocking, and polled).
class EndlessImageData {
 public:
  explicit EndlessImageData(const std::string& path, uint32_t w = 1, uint32_t h = 1)
      : head_(oneByOneHead(w, h)) {
    if (::mkfifo(path.c_str(), 0600) != 0) return;
    fd_ = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) return;
    writer_ = std::thread([this] { feed(); });
  }
  EndlessImageData(const EndlessImageData&) = delete;
  EndlessImageData& operator=(const EndlessImageData&) = delete;
  ~EndlessImageData() {
    stop_ = true;
    if (writer_.joinable()) writer_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return fd_ >= 0; }
  uint64_t written() const { return written_; }

 private:
  void feed() {
    // A write to a pipe its reader has left raises SIGPIPE in this thread: held pending.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    const Bytes idat = mibOfImageData();
    const Bytes* piece = &head_;
    size_t at = 0;
    while (!stop_) {
      const ssize_t w = ::write(fd_, piece->data() + at, piece->size() - at);
      if (w > 0) {
        written_ += static_cast<uint64_t>(w);
        at += static_cast<size_t>(w);
        if (at == piece->size()) {
          piece = &idat;
          at = 0;
        }
        continue;
      }
      if (w < 0 && errno != EAGAIN && errno != EINTR) return;
      pollfd p{fd_, POLLOUT, 0};
      ::poll(&p, 1, 10);
    }
  }

  Bytes head_;
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> written_{0};
  std::thread writer_;
};

}  // namespace d2r::image::testing
