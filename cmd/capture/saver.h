// Frames saved as PNG files off the reading thread: a queue of a few owned copies, encoded
// and written whole (temporary name, then renamed) by serve() on a thread of the executor. The
// reading thread never waits for the disk: when the queue is full, offer() refuses the frame
// and the reader goes on (collect keeps that scene later, when it shows again).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "d2r/base/status.h"
#include "d2r/image/frame.h"

namespace capturetool {

class Saver {
 public:
  explicit Saver(size_t capacity) : capacity_(capacity) {}

  // Queues a copy of frame for path; false (nothing queued) when the queue is full or the
  // saver has failed or finished.
  bool offer(const d2r::image::FrameView& frame, std::span<const uint8_t> pixels, std::string path);

  // Writes queued frames until finish() and the queue is empty, or a write fails. Run on
  // the encoder thread.
  void serve();
  // No more frames: serve() returns once the queue is written.
  void finish();

  // The first failed write ("write DIR/x.png: no space left on device"), ok until then.
  d2r::base::Status failure() const;
  size_t written() const;
  size_t refused() const;

 private:
  struct Job {
    std::vector<uint8_t> pixels;
    int64_t width = 0, height = 0;
    d2r::image::ByteOrder order = d2r::image::ByteOrder::BGRA;
    std::string path;
  };

  size_t capacity_;
  mutable std::mutex m_;
  std::condition_variable ready_;
  std::deque<Job> queue_;  // under m_
  bool finished_ = false;  // under m_
  d2r::base::Status failure_;
  size_t written_ = 0, refused_ = 0;
};

}  // namespace capturetool
