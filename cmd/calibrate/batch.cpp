#include "batch.h"

#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "checks.h"
#include "d2r/base/file.h"
#include "d2r/base/memory_budget.h"
#include "d2r/image/png.h"

namespace calibratetool {
namespace {

using d2r::base::Code;
using d2r::base::Status;

// The report names the frame already: "x.png: no such file or directory", said once.
Status withoutThePath(const Status& s, const std::string& file) {
  return s.path() == file ? Status(s.code(), std::string(s.reason())) : s;
}

// One frame read and measured into f's stats (f's file is set), or the error that stopped it. A
// shortage of memory in measuring is thrown (std::bad_alloc), for the caller to make the
// frame's error.
[[nodiscard]] Status readFrame(FrameResult& f, bool named, const BatchOptions& options,
                               d2r::base::MemoryBudget& budget, d2r::base::BufferPool& buffers) {
  using d2r::base::InputFile;
  auto file =
      InputFile::open(f.file, named ? InputFile::Special::Read : InputFile::Special::Refuse);
  if (!file.ok()) return withoutThePath(file.status(), f.file);
  // The header says how much decoding will hold; a file that is no PNG fails at once.
  uint8_t head[d2r::image::kPngHeaderBytes];
  D2R_ASSIGN_OR_RETURN(const size_t got, file.value().read(head));
  const std::span<const uint8_t> read(head, got);
  d2r::base::PrefixedSource in(read, file.value());
  const auto bound = d2r::image::decodeMemoryBound(read, in.remaining());
  // A frame of the wrong size is refused on its header (a 32768x32768 one would otherwise
  // be decoded whole, a GiB and seconds, to be told so); the bound says the header is sound.
  if (bound && options.frameWidth > 0) {
    const auto be32 = [&](size_t at) {
      return int64_t{head[at]} << 24 | int64_t{head[at + 1]} << 16 | int64_t{head[at + 2]} << 8 |
             int64_t{head[at + 3]};
    };
    if (auto size =
            sizeProblem(be32(16), be32(20), options.frameWidth, options.frameHeight, f.file)) {
      return Status(Code::InvalidArgument, *size);
    }
  }
  const d2r::base::Reservation share(budget, bound.value_or(0));
  // The decoded frame lives only inside this block: a worker holds one at a time.
  auto img = d2r::image::decode(in, &buffers);
  if (!img.ok()) {
    // Another image format is named for what it is, with how to convert it.
    const auto other = img.status().code() == d2r::base::Code::UnknownFormat
                           ? otherFormat(read, f.file)
                           : std::nullopt;
    return other ? Status(Code::UnknownFormat, *other) : img.status();
  }
  if (options.frameWidth > 0) {
    const d2r::image::Rectangle b = img.value()->bounds();
    if (auto size =
            sizeProblem(b.width(), b.height(), options.frameWidth, options.frameHeight, f.file)) {
      return Status(Code::InvalidArgument, *size);
    }
  }
  f.stats =
      d2r::calibrate::measureFrame(*img.value(), options.regions, options.current, options.keep);
  return {};
}

}  // namespace

using d2r::calibrate::ForEach;
using d2r::calibrate::Orb;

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
  for (const FrameResult& f : frames) n += f.error.ok() ? 0 : 1;
  return n;
}

void suggestAndRead(Calibration& c, d2r::base::Workers& workers) {
  const ForEach each = [&workers](size_t n, const std::function<void(size_t)>& f) {
    workers.forEach(n, f);
  };
  std::vector<d2r::calibrate::SetFrame> set(c.frames.size());
  for (size_t i = 0; i < c.frames.size(); ++i) {
    const FrameResult& f = c.frames[i];
    set[i].stats = f.stats ? &*f.stats : nullptr;
    set[i].name = f.file;
    for (const Orb orb : {Orb::Health, Orb::Mana}) set[i].truth[orb] = f.readings[orb].truth;
  }
  d2r::calibrate::SetCalibration sc;
  try {
    sc = d2r::calibrate::calibrateFrames(set, each);
  } catch (const std::bad_alloc&) {
    // Side by side, the orbs' searches hold their tables at once: one after the other, on
    // this thread, they may fit where together they did not (the result is the same).
    (void)::malloc_trim(0);
    sc = d2r::calibrate::calibrateFrames(set, [](size_t n, const std::function<void(size_t)>& f) {
      for (size_t i = 0; i < n; ++i) f(i);
    });
  }
  c.suggested = std::move(sc.suggested);
  c.trust = std::move(sc.trust);
  for (size_t i = 0; i < c.frames.size(); ++i) {
    FrameResult& f = c.frames[i];
    if (!f.stats) continue;
    if (const auto& why = sc.use[i].notGame) {
      // Named and left out, as a frame of the wrong size is.
      f.error = Status(Code::InvalidArgument, *why);
      f.stats.reset();
      continue;
    }
    f.sameAs = sc.use[i].sameAs;
    for (const Orb orb : {Orb::Health, Orb::Mana}) {
      const d2r::calibrate::OrbStats& s = (*f.stats)[orb];
      const d2r::calibrate::OrbReading& got = sc.readings[i][orb];
      Readings& r = f.readings[orb];
      // A region without pixels has no reading: not 0 %, which an empty orb reads.
      if (s.strip.hsv.total() > 0) r.current = s.current;
      if (s.globe && s.globe->hsv.total() > 0) r.globeCurrent = s.globeCurrent;
      r.fillLine = got.fillLine;
      r.suggested = got.suggested;
      r.globeSuggested = got.globeSuggested;
      r.flagged = got.flagged;
      r.currentFlagged = got.currentFlagged;
    }
  }
}

Calibration calibrateFiles(const std::vector<std::string>& files, const BatchOptions& options) {
  Calibration c;
  c.current = options.current;
  c.frames.resize(files.size());
  for (size_t i = 0; i < files.size(); ++i) {
    c.frames[i].file = files[i];
    if (i < options.truth.size() && options.truth[i]) {
      for (const Orb orb : {Orb::Health, Orb::Mana}) {
        c.frames[i].readings[orb].truth = (*options.truth[i])[orb];
      }
    }
  }
  // Started once, for the frames and the suggestion after them.
  // Under an address-space limit, the threads share the main malloc arena: each other arena
  // reserves 64 MiB of address space, which the limit counts as taken.
  if (d2r::base::addressSpaceLimited()) (void)::mallopt(M_ARENA_MAX, 1);
  d2r::base::Workers workers(d2r::base::threadsWithinLimit(options.threads));
  d2r::base::MemoryBudget budget(options.memory);
  // Each worker's frame takes the buffers of one done before it: two a frame (its file's
  // image data and its pixels), and fresh pages only for the first.
  d2r::base::BufferPool buffers(2 * size_t{workers.threads()});
  DoneCount done;
  std::exception_ptr failure;  // what stopped the batch, thrown again on this thread
  // Reads frame i; true when it failed for want of memory.
  auto readOne = [&](size_t i) {
    FrameResult& f = c.frames[i];
    f.error = Status();
    const bool named = i < options.named.size() && options.named[i];
    try {
      f.error = readFrame(f, named, options, budget, buffers);
    } catch (const std::bad_alloc&) {
      // Its regions' values did not fit: this frame fails, the others go on. The words fit
      // in the string itself, so setting them takes no memory.
      f.stats.reset();
      f.error = Status(Code::OutOfMemory, "out of memory");
    }
    return f.error.code() == Code::OutOfMemory;
  };
  auto readAll = [&]() noexcept {
    try {
      // Beside other frames, a frame may find no memory that it would have alone (under an
      // address-space limit, each thread's stack and heap take their share): those are read
      // again once the others are done, one at a time, so that what fails is what cannot fit.
      const size_t n = files.size();
      std::vector<char> retry(n, 0);
      const auto after = [&](size_t i) {
        if (options.afterRead && c.frames[i].stats) options.afterRead(i, c.frames[i]);
      };
      // A frame's task reads it and does what follows its read, so that no task waits for
      // another's.
      workers.forEach(n, [&](size_t i) {
        retry[i] = readOne(i) ? 1 : 0;
        if (retry[i]) return;
        after(i);
        done.frameDone();
      });
      // Alone, a frame has all the memory: none kept idle for the others.
      if (std::find(retry.begin(), retry.end(), 1) != retry.end()) {
        buffers.release();
        (void)::malloc_trim(0);  // and the heap's freed pages given back
      }
      for (size_t i = 0; i < n; ++i) {
        if (!retry[i]) continue;
        readOne(i);
        after(i);
        done.frameDone();
      }
    } catch (...) {
      failure = std::current_exception();
    }
    done.finish();
  };
  // The batch on a thread of its own, so that this one can show the progress; without one to
  // be had, here, with the progress at the end only.
  std::jthread batch;
  try {
    batch = std::jthread(readAll);
  } catch (const std::system_error&) {
    readAll();
  } catch (const std::bad_alloc&) {
    readAll();
  }
  done.watch(std::chrono::milliseconds(100), [&](size_t n) {
    if (options.progress) options.progress(n, files.size());
  });
  if (batch.joinable()) batch.join();
  buffers.release();  // the suggestion's memory, under a tight limit
  if (failure) std::rethrow_exception(failure);
  if (options.progress) options.progress(files.size(), files.size());
  suggestAndRead(c, workers);
  return c;
}

}  // namespace calibratetool
