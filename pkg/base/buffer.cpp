#include "d2r/base/buffer.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace d2r::base {

// Fresh memory costs a page fault each 4 KiB at first touch, and on a virtual machine that
// is much of the time it takes to fill a screenshot's buffer. Where the kernel offers
// transparent huge pages on request, a 2 MiB-aligned buffer takes one fault each 2 MiB
// (measured, first touch of a 1080p RGB buffer: 5.5 ms in 4 KiB pages, 0.7 ms in huge ones).
namespace {

constexpr size_t kHuge = size_t{2} << 20;

// The shared owner of p, or nullptr (p freed) when even its small control block cannot be had:
// running out of memory is a value here, never an exception.
Buffer own(void* p) {
  const auto release = [](uint8_t* q) { std::free(q); };
  try {
    return Buffer(static_cast<uint8_t*>(p), release);
  } catch (const std::bad_alloc&) {
    return nullptr;  // the constructor has already handed p to release
  }
}

// `bytes` rounded up to whole huge pages; 0 for a buffer too small (or too large) for them.
size_t hugeSize(size_t bytes) {
  if (bytes < kHuge || bytes > SIZE_MAX - kHuge) return 0;
  return (bytes + kHuge - 1) / kHuge * kHuge;
}

void* allocateHuge(size_t rounded) {
  void* p = std::aligned_alloc(kHuge, rounded);
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  if (p != nullptr) (void)::madvise(p, rounded, MADV_HUGEPAGE);  // advice only
#endif
  return p;
}

}  // namespace

Buffer allocateBuffer(size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  if (const size_t rounded = hugeSize(bytes)) {
    if (void* p = allocateHuge(rounded)) return own(p);
  }
#endif
  void* p = std::malloc(bytes == 0 ? 1 : bytes);
  if (p == nullptr) return nullptr;
  return own(p);
}

struct BufferPool::Shelf {
  struct Idle {
    size_t size;
    uint8_t* p;
  };
  std::mutex m;
  std::vector<Idle> idle;  // its capacity reserved up front: giving back never allocates
  size_t keep;
  bool open = true;

  // Takes back p (of `size` bytes), or frees it when the pool is gone or full.
  void giveBack(uint8_t* p, size_t size) noexcept {
    {
      std::lock_guard lock(m);
      if (open && idle.size() < keep) {
        idle.push_back({size, p});
        return;
      }
    }
    std::free(p);
  }

  // The smallest idle buffer of at least `size` bytes, or nullptr. With none that fits, the
  // largest idle one is freed, so that a new allocation replaces it rather than adding to
  // what is held.
  uint8_t* take(size_t size, size_t& got) noexcept {
    uint8_t* unused = nullptr;
    {
      std::lock_guard lock(m);
      auto best = idle.end(), largest = idle.end();
      for (auto it = idle.begin(); it != idle.end(); ++it) {
        if (it->size >= size && (best == idle.end() || it->size < best->size)) best = it;
        if (largest == idle.end() || it->size > largest->size) largest = it;
      }
      if (best != idle.end()) {
        got = best->size;
        uint8_t* p = best->p;
        idle.erase(best);
        return p;
      }
      if (largest != idle.end()) {
        unused = largest->p;
        idle.erase(largest);
      }
    }
    std::free(unused);
    return nullptr;
  }

  // Frees every idle buffer; the vector keeps its room.
  void freeIdle() noexcept {
    std::lock_guard lock(m);
    for (const Idle& i : idle) std::free(i.p);
    idle.clear();
  }
};

BufferPool::BufferPool(size_t keep) {
  // A pool that cannot be set up hands out fresh buffers.
  try {
    auto s = std::make_shared<Shelf>();
    s->idle.reserve(keep);
    s->keep = keep;
    shelf_ = std::move(s);
  } catch (const std::bad_alloc&) {
    shelf_ = nullptr;
  }
}

BufferPool::~BufferPool() {
  if (!shelf_) return;
  {
    std::lock_guard lock(shelf_->m);
    shelf_->open = false;
  }
  release();
}

void BufferPool::release() {
  if (shelf_) shelf_->freeIdle();
}

Buffer BufferPool::allocate(size_t bytes) {
  const size_t rounded = hugeSize(bytes);
  if (!shelf_ || rounded == 0) return allocateBuffer(bytes);
  size_t size = rounded;
  uint8_t* p = shelf_->take(rounded, size);
  if (p == nullptr) p = static_cast<uint8_t*>(allocateHuge(rounded));
  if (p == nullptr) {
    release();
    p = static_cast<uint8_t*>(allocateHuge(rounded));
  }
  if (p == nullptr) return nullptr;
  try {
    return Buffer(p, [shelf = shelf_, size](uint8_t* q) { shelf->giveBack(q, size); });
  } catch (const std::bad_alloc&) {
    return nullptr;  // the constructor has already given p back
  }
}

Buffer allocateBuffer(size_t bytes, BufferPool* pool) {
  return pool ? pool->allocate(bytes) : allocateBuffer(bytes);
}

}  // namespace d2r::base
