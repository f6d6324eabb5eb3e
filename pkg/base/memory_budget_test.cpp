/*
 * Twelve threads reserve shares of one budget and record in atomics whether they ever overlapped
 * beyond its limit.
 */
#include "d2r/base/memory_budget.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace d2r::base {
namespace {

// Shares held together stay within the limit; a share larger than all of it is held alone.
TEST(MemoryBudget, HoldsSharesWithinTheLimitAndAnOversizedOneAlone) {
  MemoryBudget budget(100);
  std::atomic<uint64_t> held{0};
  std::atomic<int> holders{0};
  std::atomic<bool> oversizedShared{false}, over{false};
  const auto hold = [&](uint64_t bytes) {
    const Reservation share(budget, bytes);
    const int others = holders.fetch_add(1);
    if (bytes > 100 && others > 0) oversizedShared = true;
    // Two shares of 40 make 80 and pass, a third would make 120; the share of 150 is measured
    // against its own size.
    if (held.fetch_add(bytes) + bytes > std::max<uint64_t>(bytes, 100)) over = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // Counted down before share's destructor releases the bytes, so the next holder never finds
    // this one still counted.
    held.fetch_sub(bytes);
    holders.fetch_sub(1);
  };
  std::vector<std::jthread> threads;
  for (int i = 0; i < 12; ++i) threads.emplace_back(hold, i == 5 ? uint64_t{150} : uint64_t{40});
  threads.clear();
  EXPECT_FALSE(oversizedShared);
  EXPECT_FALSE(over);
  EXPECT_EQ(held.load(), 0u);
}

}  // namespace
}  // namespace d2r::base
