// The executor: threads started once for a run and lent to each of its parallel loops in
// turn: a loop costs a wake-up of threads already there, not the start and join of new ones.
// The project's one way to run work on threads.
#pragma once

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace d2r::base {

class Workers {
 public:
  // `threads` in all, each loop's calling thread among them: threads - 1 are started, fewer
  // when no more can be (a process or address-space limit, or no memory for a thread's
  // state). The loops then run on those there are, with the same results.
  explicit Workers(unsigned threads);
  // Each started thread's stack: 16 times what the deepest of the project's loops was seen to
  // use (under 64 KiB), and an eighth of the 8 MiB a thread gets by default, which under an
  // address-space limit (ulimit -v) the threads would take from the work.
  static constexpr size_t kStackBytes = size_t{1} << 20;
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;
  ~Workers();

  // The threads a loop runs on: those started and the caller.
  [[nodiscard]] unsigned threads() const { return static_cast<unsigned>(started_.size()) + 1; }

  // Calls f(i) for i in 0..n-1 on the workers and the calling thread, and returns once every
  // call has returned. What f throws first stops the handing out of indices and is thrown
  // here, after the calls under way have ended. f may call forEach itself: the caller of a
  // loop works on that loop, so an inner loop never waits for a thread that waits for it.
  void forEach(size_t n, const std::function<void(size_t)>& f);

  struct Loop;

 private:
  void serve();
  Loop* open() const;  // the newest loop with indices left; under m_

  std::mutex m_;
  std::condition_variable work_;     // a loop was posted, or the workers are to stop
  std::condition_variable left_;     // a thread left a loop
  Loop* newest_ = nullptr;           // the loops under way, newest first; under m_
  bool stopping_ = false;            // under m_
  unsigned sleeping_ = 0;            // workers waiting on work_; under m_
  std::atomic<uint64_t> posted_{0};  // changed (under m_) at every post, and to stop
  std::vector<pthread_t> started_;
};

}  // namespace d2r::base
