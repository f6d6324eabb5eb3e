#include "d2r/base/executor.h"

#include <chrono>
#include <exception>
#include <new>

namespace d2r::base {

namespace {

// How long an idle thread watches for more work before it sleeps. The suggestion's loops
// follow each other within a millisecond, and waking a sleeping thread costs far more than
// a loop's share of work (on a virtual machine, whose idle cores halt, about 0.15 ms for a
// loop of 48 empty calls on 15 threads); a thread that watches picks the next loop up at once.
constexpr auto kWatch = std::chrono::microseconds(1000);

void relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#else
  std::this_thread::yield();
#endif
}

// Calls done() until it is true or kWatch has passed; true when it came true.
template <class Done>
bool watch(Done done) {
  const auto until = std::chrono::steady_clock::now() + kWatch;
  for (;;) {
    for (int i = 0; i < 64; ++i) {
      if (done()) return true;
      relax();
    }
    if (std::chrono::steady_clock::now() >= until) return false;
  }
}

}  // namespace

// One call of forEach, on its caller's stack. Indices are handed out by `next`; the caller
// returns once none are left and no worker is inside (`visitors`), so that no thread
// touches the loop after it is gone. Workers enter under the lock, while it is linked.
struct Workers::Loop {
  size_t n = 0;
  const std::function<void(size_t)>* f = nullptr;
  std::atomic<size_t> next{0};
  std::atomic<bool> failed{false};
  std::exception_ptr failure;  // written once, by the first to fail; read after all left
  std::atomic<size_t> visitors{0};
  Loop* older = nullptr;

  bool hasWork() const { return next.load(std::memory_order_relaxed) < n; }

  // Runs indices until none are left. Nothing escapes: the first failure stops the handing
  // out and is kept for the caller.
  void run() noexcept {
    try {
      for (size_t i; (i = next.fetch_add(1)) < n;) (*f)(i);
    } catch (...) {
      next.store(n);
      if (!failed.exchange(true)) failure = std::current_exception();
    }
  }
};

Workers::Workers(unsigned threads) {
  const size_t extra = threads > 1 ? threads - 1 : 0;
  try {
    started_.reserve(extra);
  } catch (const std::bad_alloc&) {
    return;  // no room to keep threads: every loop runs on its caller
  }
  pthread_attr_t attr;
  if (::pthread_attr_init(&attr) != 0) return;
  // A set stack, not the 8 MiB the stack limit would give each: under an address-space limit
  // the threads' stacks would take the memory the frames need.
  (void)::pthread_attr_setstacksize(&attr, kStackBytes);
  for (size_t t = 0; t < extra; ++t) {
    pthread_t id;
    const auto serve = [](void* self) -> void* {
      static_cast<Workers*>(self)->serve();
      return nullptr;
    };
    if (::pthread_create(&id, &attr, serve, this) != 0) break;  // no more to be had
    started_.push_back(id);                                     // reserved: does not throw
  }
  ::pthread_attr_destroy(&attr);
}

Workers::~Workers() {
  {
    std::lock_guard lock(m_);
    stopping_ = true;
    posted_.fetch_add(1);
  }
  work_.notify_all();
  for (const pthread_t t : started_) ::pthread_join(t, nullptr);
}

Workers::Loop* Workers::open() const {
  for (Loop* l = newest_; l != nullptr; l = l->older) {
    if (l->hasWork()) return l;
  }
  return nullptr;
}

void Workers::serve() {
  for (;;) {
    const uint64_t seen = posted_.load();
    Loop* l = nullptr;
    {
      std::lock_guard lock(m_);
      if (stopping_) return;
      if ((l = open()) != nullptr) l->visitors.fetch_add(1);
    }
    if (l != nullptr) {
      l->run();
      // The loop may be gone as soon as the count drops: only the workers' own state after.
      if (l->visitors.fetch_sub(1) == 1) {
        std::lock_guard lock(m_);
        left_.notify_all();
      }
      continue;
    }
    if (watch([&] { return posted_.load() != seen; })) continue;
    std::unique_lock lock(m_);
    ++sleeping_;
    work_.wait(lock, [&] { return posted_.load() != seen; });
    --sleeping_;
  }
}

void Workers::forEach(size_t n, const std::function<void(size_t)>& f) {
  if (n == 0) return;
  Loop loop;
  loop.n = n;
  loop.f = &f;
  if (started_.empty() || n == 1) {
    loop.run();
  } else {
    bool wake = false;
    {
      std::lock_guard lock(m_);
      loop.older = newest_;
      newest_ = &loop;
      posted_.fetch_add(1);
      wake = sleeping_ > 0;
    }
    if (wake) work_.notify_all();
    loop.run();
    (void)watch([&] { return loop.visitors.load() == 0; });
    // Checked again under the lock, under which workers enter: one may have found the loop
    // just before its last index was taken, and be about to enter.
    std::unique_lock lock(m_);
    left_.wait(lock, [&] { return loop.visitors.load() == 0; });
    // Unlinked from wherever it is: loops of other threads may have come after it.
    for (Loop** p = &newest_; *p != nullptr; p = &(*p)->older) {
      if (*p == &loop) {
        *p = loop.older;
        break;
      }
    }
  }
  if (loop.failure) std::rethrow_exception(loop.failure);
}

}  // namespace d2r::base
