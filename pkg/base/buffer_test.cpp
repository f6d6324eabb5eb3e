#include "d2r/base/buffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

namespace d2r::base {
namespace {

constexpr size_t kMiB = size_t{1} << 20;

// A buffer given back is handed out again to a request it can hold, the smallest that fits;
// small requests are not pooled.
TEST(BufferPool, HandsOutWhatWasGivenBack) {
  BufferPool pool;
  uint8_t *big = nullptr, *small = nullptr;
  {
    const Buffer a = pool.allocate(9 * kMiB), b = pool.allocate(3 * kMiB);
    ASSERT_TRUE(a && b);
    big = a.get(), small = b.get();
  }
  const Buffer c = pool.allocate(5 * kMiB);  // too much for the 3 MiB one (4 MiB rounded)
  EXPECT_EQ(c.get(), big);
  const Buffer d = pool.allocate(3 * kMiB + 1);
  EXPECT_EQ(d.get(), small);
  std::memset(c.get(), 1, 5 * kMiB);
  std::memset(d.get(), 1, 3 * kMiB + 1);
  const Buffer e = pool.allocate(100);
  EXPECT_TRUE(e);
}

// Buffers may outlive their pool, and be given back from other threads; what is kept idle is
// bounded.
TEST(BufferPool, BuffersOutliveThePoolAndComeBackFromAnyThread) {
  std::vector<Buffer> out;
  {
    BufferPool pool(2);
    for (int i = 0; i < 4; ++i) out.push_back(pool.allocate(2 * kMiB));
    std::thread t([held = std::vector<Buffer>(out.begin(), out.begin() + 3)]() mutable {
      held.clear();  // gives back from another thread; the third beyond `keep` is freed
    });
    out.erase(out.begin(), out.begin() + 3);
    t.join();
    const Buffer again = pool.allocate(2 * kMiB);
    EXPECT_TRUE(again);
  }
  ASSERT_EQ(out.size(), 1u);
  std::memset(out[0].get(), 2, 2 * kMiB);  // still ours after the pool is gone
  out.clear();
}

}  // namespace
}  // namespace d2r::base
