#include "d2r/base/executor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace d2r::base {
namespace {

// Every index of every loop runs once, loops inside loops (two and three deep, as the two
// orbs' searches run inside the loop over the orbs) included, whatever the threads.
TEST(Workers, RunsEveryIndexOnceLoopsInsideLoopsToo) {
  for (const unsigned threads : {1u, 2u, 4u, 15u}) {
    SCOPED_TRACE(threads);
    Workers w(threads);
    std::vector<std::atomic<int>> hits(2 * 50 * 7);
    for (int round = 0; round < 3; ++round) {
      w.forEach(2, [&](size_t a) {
        w.forEach(50, [&](size_t b) {
          w.forEach(7, [&](size_t c) { hits[(a * 50 + b) * 7 + c].fetch_add(1); });
        });
      });
    }
    for (const auto& h : hits) ASSERT_EQ(h.load(), 3);
  }
}

// Short loops one after another, each on the caller's stack where the one before was: a
// worker that finds a loop as its last index is taken must not enter it once it is gone
// (it would take the next loop's indices, and that loop would wait for it forever).
TEST(Workers, ShortLoopsOneAfterAnother) {
  Workers w(15);
  std::atomic<size_t> calls{0};
  for (int loop = 0; loop < 10000; ++loop) w.forEach(48, [&](size_t) { calls.fetch_add(1); });
  EXPECT_EQ(calls.load(), 10000u * 48);
}

// The loops share the threads: a loop of slow calls is spread over more than one.
TEST(Workers, SpreadsALoopOverTheThreads) {
  Workers w(4);
  ASSERT_EQ(w.threads(), 4u);
  std::mutex m;
  std::vector<std::thread::id> seen;
  w.forEach(32, [&](size_t) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    std::lock_guard lock(m);
    seen.push_back(std::this_thread::get_id());
  });
  std::sort(seen.begin(), seen.end());
  EXPECT_GT(std::unique(seen.begin(), seen.end()) - seen.begin(), 1);
}

// What a call throws, on any thread and at any depth, reaches the loop's caller once, after
// the calls under way have ended; the threads serve the next loop as before.
TEST(Workers, TheFirstFailureReachesTheCallerAndTheWorkersGoOn) {
  Workers w(8);
  std::atomic<int> running{0}, after{0};
  try {
    w.forEach(4, [&](size_t a) {
      w.forEach(100, [&](size_t b) {
        running.fetch_add(1);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        running.fetch_sub(1);
        if (a == 2 && b == 10) throw std::runtime_error("frame 2.10");
      });
    });
    ADD_FAILURE() << "nothing thrown";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "frame 2.10");
    EXPECT_EQ(running.load(), 0) << "calls still under way when the failure was thrown";
  }
  w.forEach(1000, [&](size_t) { after.fetch_add(1); });
  EXPECT_EQ(after.load(), 1000);
}

}  // namespace
}  // namespace d2r::base
