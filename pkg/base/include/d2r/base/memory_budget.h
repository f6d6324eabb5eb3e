// The memory budget: the bytes that work running side by side (frames being decoded) may hold
// together, and a reservation of a share of it for as long as the share is held.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace d2r::base {

// Kept within a limit: a share waits until it fits beside the others', or until it is alone
// when it needs more than all of it. A limit of 0 bounds nothing.
class MemoryBudget {
 public:
  explicit MemoryBudget(uint64_t limit) : limit_(limit) {}
  MemoryBudget(const MemoryBudget&) = delete;
  MemoryBudget& operator=(const MemoryBudget&) = delete;

  void acquire(uint64_t bytes) {
    if (limit_ == 0 || bytes == 0) return;
    std::unique_lock lock(m_);
    freed_.wait(lock, [&] { return inUse_ == 0 || inUse_ + bytes <= limit_; });
    inUse_ += bytes;
  }

  void release(uint64_t bytes) {
    if (limit_ == 0 || bytes == 0) return;
    {
      std::lock_guard lock(m_);
      inUse_ -= bytes;
    }
    freed_.notify_all();
  }

 private:
  const uint64_t limit_;
  uint64_t inUse_ = 0;
  std::mutex m_;
  std::condition_variable freed_;
};

// A share of the budget for as long as it lives.
class Reservation {
 public:
  Reservation(MemoryBudget& budget, uint64_t bytes) : budget_(budget), bytes_(bytes) {
    budget_.acquire(bytes_);
  }
  Reservation(const Reservation&) = delete;
  Reservation& operator=(const Reservation&) = delete;
  ~Reservation() { budget_.release(bytes_); }

 private:
  MemoryBudget& budget_;
  uint64_t bytes_;
};

// Half the memory the process may have: the smaller of the machine's physical memory and its
// address-space and data limits, less the stacks of `threads` threads of the executor; 0 when
// none is known.
[[nodiscard]] uint64_t defaultMemoryBudget(unsigned threads = 1);

// Whether the process's address space or data is limited (ulimit -v, ulimit -d).
[[nodiscard]] bool addressSpaceLimited();

// `wanted` threads, or fewer under such a limit: their stacks (Workers::kStackBytes each) at
// most an eighth of it, so that they leave the work its memory.
[[nodiscard]] unsigned threadsWithinLimit(unsigned wanted);

}  // namespace d2r::base
