// A progress bar on a terminal: one line redrawn in place, erased at the end. Does nothing
// when off (stderr is not a terminal, or there are only a few frames).
#pragma once

#include <cstdio>
#include <string>

namespace calibratetool {

class ProgressBar {
 public:
  ProgressBar(std::FILE* out, bool on) : out_(out), on_(on) {}

  void show(size_t done, size_t total) {
    if (!on_ || total == 0 || done == last_) return;
    last_ = done;
    constexpr size_t kWidth = 40;
    const size_t filled = done * kWidth / total;
    std::fprintf(out_, "\r[%s%s] %zu/%zu frames", std::string(filled, '#').c_str(),
                 std::string(kWidth - filled, '.').c_str(), done, total);
    std::fflush(out_);
    drawn_ = true;
  }

  void clear() {
    if (!drawn_) return;
    std::fputs("\r\033[K", out_);
    std::fflush(out_);
    drawn_ = false;
  }

 private:
  std::FILE* out_;
  bool on_;
  bool drawn_ = false;
  size_t last_ = SIZE_MAX;
};

}  // namespace calibratetool
