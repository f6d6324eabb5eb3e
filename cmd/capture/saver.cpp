/*
 * A bounded hand-off between two threads: offer() copies a frame into the queue, serve() takes
 * jobs out, encodes and writes them, and finish() lets serve() end. One mutex guards the queue,
 * the flags and the counters, but is not held while pixels are copied, encoded or written. A
 * failed write is stored, drops what is still queued and ends serve(); later offers are then
 * refused.
 */
#include "saver.h"

#include <cstring>

#include "d2r/base/file.h"
#include "d2r/image/png.h"

namespace capturetool {

bool Saver::offer(const d2r::image::FrameView& frame, std::span<const uint8_t> pixels,
                  std::string path) {
  {
    std::lock_guard lock(m_);
    if (queue_.size() >= capacity_ || finished_ || !failure_.ok()) {
      ++refused_;
      return false;
    }
  }
  // Copied outside the lock: the frame's memory is the next grab's.
  Job job;
  const d2r::image::Rectangle r = frame.bounds();
  job.width = r.width(), job.height = r.height(), job.order = frame.order();
  // Rows are packed without the source's stride padding: 1920 pixels take 7680 bytes. serve()
  // wraps the copy with this same width * 4 as its stride.
  const size_t row = static_cast<size_t>(job.width) * 4;
  job.pixels.resize(row * static_cast<size_t>(job.height));
  for (int64_t y = 0; y < job.height; ++y) {
    std::memcpy(&job.pixels[static_cast<size_t>(y) * row],
                pixels.data() + static_cast<size_t>(y) * frame.stride(), row);
  }
  job.path = std::move(path);
  std::lock_guard lock(m_);
  queue_.push_back(std::move(job));
  ready_.notify_one();
  return true;
}

void Saver::serve() {
  for (;;) {
    Job job;
    {
      std::unique_lock lock(m_);
      // An empty queue after the wait can only mean finished_, so jobs queued before finish() are
      // still written.
      ready_.wait(lock, [&] { return finished_ || !queue_.empty(); });
      if (queue_.empty()) return;
      job = std::move(queue_.front());
      queue_.pop_front();
    }
    auto view = d2r::image::wrapFrame(job.pixels, job.width, job.height,
                                      static_cast<size_t>(job.width) * 4, job.order);
    d2r::base::Status s = view.status();
    if (s.ok()) {
      auto png = d2r::image::encodePng(view.value());
      s = png.status();
      if (s.ok()) {
        s = d2r::base::replaceFile(job.path, png.value());
      }
    }
    std::lock_guard lock(m_);
    if (!s.ok()) {
      failure_ = s;
      queue_.clear();  // nothing after a failed write: the disk is full or gone
      return;
    }
    ++written_;
  }
}

void Saver::finish() {
  std::lock_guard lock(m_);
  finished_ = true;
  ready_.notify_all();
}

d2r::base::Status Saver::failure() const {
  std::lock_guard lock(m_);
  return failure_;
}
size_t Saver::written() const {
  std::lock_guard lock(m_);
  return written_;
}
size_t Saver::refused() const {
  std::lock_guard lock(m_);
  return refused_;
}

}  // namespace capturetool
