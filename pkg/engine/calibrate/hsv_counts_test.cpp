/*
 * Checks the encoded counts against plain references: a std::map tally for the decoded values, and
 * a pixel-by-pixel colorInRange loop for accepted(). Both tests draw their pixels from
 * mixedPixels(), whose generator starts from a fixed state, so each run sees the same input.
 */
#include "d2r/calibrate/hsv_counts.h"

#include <gtest/gtest.h>

#include <map>
#include <tuple>
#include <vector>

namespace {

using d2r::calibrate::HSVCounts;
using d2r::calibrate::PackedHSV;

// Pixels in no order, with the scales' ends, repeats past one varint byte and deltas of
// every varint length.
std::vector<PackedHSV> mixedPixels() {
  std::vector<PackedHSV> px;
  uint32_t state = 12345;
  for (int i = 0; i < 5000; ++i) {
    state = state * 1103515245u + 12345u;
    px.push_back({static_cast<uint16_t>((state >> 8) % 360), static_cast<uint8_t>(state >> 16),
                  static_cast<uint8_t>(state >> 24)});
  }
  for (int i = 0; i < 300; ++i) px.push_back({0, 0, 0});
  px.push_back({359, 255, 255});
  px.push_back({359, 255, 255});
  px.push_back({1, 0, 0});
  return px;
}

TEST(HSVCounts, HoldsEveryValueWithItsCountInOrder) {
  const std::vector<PackedHSV> px = mixedPixels();
  std::map<std::tuple<int, int, int>, int64_t> want;
  for (const PackedHSV& p : px) ++want[{p.H, p.S, p.V}];
  const HSVCounts c = HSVCounts::of(px);
  EXPECT_EQ(c.total(), static_cast<int64_t>(px.size()));
  EXPECT_EQ(c.distinct(), want.size());
  std::map<std::tuple<int, int, int>, int64_t> got;
  // A hue of -1 sorts below every real value, so the first comparison holds even for {0, 0, 0}.
  std::tuple<int, int, int> last{-1, 0, 0};
  c.forEach([&](const PackedHSV& p, int64_t n) {
    const std::tuple<int, int, int> k{p.H, p.S, p.V};
    EXPECT_LT(last, k) << "not in increasing order";
    last = k;
    // Assigned, not added: a value split over two runs would lose part of its count here, besides
    // failing the strict order above.
    got[k] = n;
  });
  EXPECT_EQ(got, want);
  // The bound is 5,303 pixels at four bytes each, 21,212 bytes.
  EXPECT_LT(c.bytes(), px.size() * sizeof(PackedHSV));

  const HSVCounts empty = HSVCounts::of({});
  EXPECT_EQ(empty.total(), 0);
  int calls = 0;
  empty.forEach([&](const PackedHSV&, int64_t) { ++calls; });
  EXPECT_EQ(calls, 0);
}

TEST(HSVCounts, AcceptedCountsWhatColorInRangeAcceptsPixelByPixel) {
  const std::vector<PackedHSV> px = mixedPixels();
  const HSVCounts c = HSVCounts::of(px);
  const d2r::vision::Pipeline pipeline = d2r::vision::NewPipeline(0.5);
  // Upper hues of 370 and 420 make ranges that wrap past 0; the others stay within one turn.
  const d2r::vision::ColorRange ranges[] = {
      {350, 60, 20, 370, 255, 255}, {226, 100, 20, 240, 255, 255}, {0, 0, 0, 360, 255, 255},
      {0, 0, 0, 0, 0, 0},           {300, 10, 10, 420, 200, 200},
  };
  for (const auto& r : ranges) {
    int64_t want = 0;
    for (const PackedHSV& p : px) want += pipeline.colorInRange(p.hsv(), r) ? 1 : 0;
    EXPECT_EQ(c.accepted(r), want) << r.LowerH << "-" << r.UpperH;
  }
}

}  // namespace
