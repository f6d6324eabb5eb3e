// Memory for pixels and file contents, shared by whoever holds it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace d2r::base {

using Buffer = std::shared_ptr<uint8_t>;
// Uninitialised; nullptr when the memory is not there. Large buffers are asked for huge
// pages, which first touch faults in far fewer times.
Buffer allocateBuffer(size_t bytes);

// Large buffers given back when their last holder lets go, and handed out again: the same
// memory for one frame after another instead of fresh pages for each. Fresh memory costs
// page faults at first touch that, with many threads decoding at once, cost about as much
// as the decoding (measured on a 15-core virtual machine: 1.4-1.9 ms a MiB with 15 threads
// touching at once). Safe to use from any thread. Buffers may outlive the pool; they are
// then freed by their last holder.
class BufferPool {
 public:
  // At most `keep` idle buffers are kept; one given back beyond that is freed.
  explicit BufferPool(size_t keep = 64);
  BufferPool(const BufferPool&) = delete;
  BufferPool& operator=(const BufferPool&) = delete;
  ~BufferPool();

  // As allocateBuffer, from the idle buffers when one is large enough. When memory runs out,
  // the idle buffers are freed and the allocation tried once more.
  Buffer allocate(size_t bytes);

  // Frees every idle buffer.
  void release();

  struct Shelf;

 private:
  std::shared_ptr<Shelf> shelf_;
};

// From the pool when there is one, else fresh.
Buffer allocateBuffer(size_t bytes, BufferPool* pool);

}  // namespace d2r::base
