#include "batch.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "d2r/image/image_file.h"

namespace calibrator {

void parallelFor(size_t n, unsigned threads, const std::function<void(size_t)>& f) {
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t i; (i = next.fetch_add(1)) < n;) f(i);
  };
  const size_t extra = std::min<size_t>(n, std::max(1u, threads)) - (n > 0 ? 1 : 0);
  std::vector<std::jthread> pool;
  for (size_t t = 0; t < extra; ++t) {
    // No more threads to be had (a process or address-space limit): those started, and this
    // one, do all the work, with the same result.
    try {
      pool.emplace_back(work);
    } catch (const std::system_error&) {
      break;
    }
  }
  work();
}

namespace {

// How many frames are done, and whether the batch has ended, between the workers and the
// thread that shows the progress. Every change is made and signalled under the lock, so the
// watcher never misses the end.
class DoneCount {
 public:
  void frameDone() {
    change([this] { ++done_; });
  }
  void finish() {
    change([this] { finished_ = true; });
  }

  // Calls show(done) at least every `every` until the batch ends.
  template <class Show>
  void watch(std::chrono::milliseconds every, Show show) {
    std::unique_lock lock(m_);
    while (!finished_) {
      const size_t done = done_;
      lock.unlock();
      show(done);
      lock.lock();
      changed_.wait_for(lock, every, [&] { return finished_ || done_ != done; });
    }
  }

 private:
  template <class F>
  void change(F f) {
    std::lock_guard lock(m_);
    f();
    changed_.notify_one();
  }

  std::mutex m_;
  std::condition_variable changed_;
  size_t done_ = 0;
  bool finished_ = false;
};

}  // namespace

size_t Calibration::failed() const {
  size_t n = 0;
  for (const FrameResult& f : frames) n += f.error.empty() ? 0 : 1;
  return n;
}

void suggestAndRead(Calibration& c, unsigned threads) {
  std::vector<const d2r::calibrate::HSVCounts*> healthStrips, manaStrips;
  for (const FrameResult& f : c.frames) {
    if (!f.stats) continue;
    healthStrips.push_back(&f.stats->health.slice.hsv);
    manaStrips.push_back(&f.stats->mana.slice.hsv);
  }
  c.health = d2r::calibrate::suggestRange(healthStrips);
  c.mana = d2r::calibrate::suggestRange(manaStrips);
  parallelFor(c.frames.size(), threads, [&](size_t i) {
    FrameResult& f = c.frames[i];
    if (!f.stats) return;
    for (const d2r::calibrate::Orb orb : {d2r::calibrate::Orb::Health, d2r::calibrate::Orb::Mana}) {
      const d2r::calibrate::OrbStats& s = (*f.stats)[orb];
      Readings& r = orb == d2r::calibrate::Orb::Health ? f.health : f.mana;
      r.current = s.current;
      r.globeCurrent = s.globeCurrent;
      if (const auto& sug = c.suggestion(orb)) {
        r.suggested = d2r::calibrate::acceptedShare(s.slice.hsv, sug->range);
        if (s.globe) r.globeSuggested = d2r::calibrate::acceptedShare(s.globe->hsv, sug->range);
      }
    }
  });
}

Calibration calibrateFiles(const std::vector<std::string>& files, const BatchOptions& options) {
  Calibration c;
  c.current = options.current;
  c.frames.resize(files.size());
  DoneCount done;
  auto readAll = [&] {
    parallelFor(files.size(), options.threads, [&](size_t i) {
      FrameResult& f = c.frames[i];
      f.file = files[i];
      // The decoded frame lives only inside this block: a worker holds one at a time.
      try {
        auto img = d2r::image::loadImage(files[i]);
        if (img.ok()) {
          f.stats = d2r::calibrate::measureFrame(*img.value(), options.regions, options.current,
                                                 options.keep);
        } else {
          f.error = img.status().message();
        }
      } catch (const std::bad_alloc&) {
        // Its regions' values did not fit: this frame fails, the others go on.
        f.stats.reset();
        f.error = "out of memory";
      }
      done.frameDone();
    });
    done.finish();
  };
  // The batch on a thread of its own, so that this one can show the progress; without one to
  // be had, here, with the progress at the end only.
  std::jthread batch;
  try {
    batch = std::jthread(readAll);
  } catch (const std::system_error&) {
    readAll();
  }
  done.watch(std::chrono::milliseconds(100), [&](size_t n) {
    if (options.progress) options.progress(n, files.size());
  });
  if (batch.joinable()) batch.join();
  if (options.progress) options.progress(files.size(), files.size());
  suggestAndRead(c, options.threads);
  return c;
}

}  // namespace calibrator
