#include "d2r/base/buffer.h"

#include <cstdint>
#include <cstdlib>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace d2r::base {

// Fresh memory costs a page fault each 4 KiB at first touch, and on a virtual machine that
// is much of the time it takes to fill a screenshot's buffer. Where the kernel offers
// transparent huge pages on request, a 2 MiB-aligned buffer takes one fault each 2 MiB
// (measured, first touch of a 1080p RGB buffer: 5.5 ms in 4 KiB pages, 0.7 ms in huge ones).
namespace {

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

}  // namespace

Buffer allocateBuffer(size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  constexpr size_t kHuge = size_t{2} << 20;
  if (bytes >= kHuge && bytes <= SIZE_MAX - kHuge) {
    const size_t rounded = (bytes + kHuge - 1) / kHuge * kHuge;
    if (void* p = std::aligned_alloc(kHuge, rounded)) {
      (void)::madvise(p, rounded, MADV_HUGEPAGE);  // advice only: no harm where refused
      return own(p);
    }
  }
#endif
  void* p = std::malloc(bytes == 0 ? 1 : bytes);
  if (p == nullptr) return nullptr;
  return own(p);
}

}  // namespace d2r::base
