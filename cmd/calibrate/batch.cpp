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
      const d2r::calibrate::OrbStats& s = f.stats->orb(orb);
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
  std::atomic<size_t> done{0};
  std::mutex m;
  std::condition_variable cv;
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
      done.fetch_add(1);
      cv.notify_one();
    });
    std::lock_guard lock(m);
    done.store(files.size() + 1);  // the batch's own end, past the last frame
    cv.notify_one();
  };
  // The batch on a thread of its own, so that this one can show the progress; without one to
  // be had, here, with the progress at the end only.
  std::jthread batch;
  try {
    batch = std::jthread(readAll);
  } catch (const std::system_error&) {
    readAll();
  }
  std::unique_lock lock(m);
  while (done.load() <= files.size()) {
    if (options.progress) options.progress(std::min(done.load(), files.size()), files.size());
    cv.wait_for(lock, std::chrono::milliseconds(100));
  }
  lock.unlock();
  if (batch.joinable()) batch.join();
  if (options.progress) options.progress(files.size(), files.size());
  suggestAndRead(c, options.threads);
  return c;
}

}  // namespace calibrator
