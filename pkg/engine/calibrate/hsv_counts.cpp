/*
 * Packs each pixel into one integer key, radix-sorts the keys and stores each run of equal keys as
 * two varints, the delta from the previous key and the run's length. The header's forEach decodes
 * the pairs in that same order. accepted() walks them, so the range test runs once per distinct
 * value, weighted by its count.
 */
#include "d2r/calibrate/hsv_counts.h"

#include <array>

namespace d2r::calibrate {
namespace {

uint32_t keyOf(const PackedHSV& p) {
  return static_cast<uint32_t>(p.H) << 16 | static_cast<uint32_t>(p.S) << 8 | p.V;
}

// Low seven bits first, the high bit set while more bytes follow: 300 becomes 0xAC 0x02.
void putVarint(std::vector<uint8_t>& out, uint32_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<uint8_t>(v | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<uint8_t>(v));
}

// Least significant digit first: V, S, then H (9 bits). Stable, so the result is sorted.
std::vector<uint32_t> sortedKeys(std::span<const PackedHSV> pixels) {
  std::vector<uint32_t> a(pixels.size()), b(pixels.size());
  for (size_t i = 0; i < pixels.size(); ++i) a[i] = keyOf(pixels[i]);
  for (const auto& [shift, bits] : {std::pair{0, 8}, std::pair{8, 8}, std::pair{16, 9}}) {
    // Nine bits give 512 digits; counting digit d at d + 1 makes the prefix sum leave its first
    // output index in start[d].
    std::array<size_t, 513> start{};
    const uint32_t mask = (1u << bits) - 1;
    for (const uint32_t k : a) ++start[((k >> shift) & mask) + 1];
    for (size_t d = 1; d < start.size(); ++d) start[d] += start[d - 1];
    for (const uint32_t k : a) b[start[(k >> shift) & mask]++] = k;
    a.swap(b);
  }
  return a;
}

}  // namespace

HSVCounts HSVCounts::of(std::span<const PackedHSV> pixels) {
  HSVCounts c;
  const std::vector<uint32_t> keys = sortedKeys(pixels);
  c.total_ = static_cast<int64_t>(keys.size());
  uint32_t previous = 0;
  for (size_t i = 0; i < keys.size();) {
    size_t j = i;
    while (j < keys.size() && keys[j] == keys[i]) ++j;
    // Ascending keys keep this unsigned subtraction from wrapping.
    putVarint(c.data_, keys[i] - previous);
    putVarint(c.data_, static_cast<uint32_t>(j - i));
    previous = keys[i];
    ++c.distinct_;
    i = j;
  }
  c.data_.shrink_to_fit();
  return c;
}

int64_t HSVCounts::accepted(const vision::ColorRange& range) const {
  const vision::Pipeline pipeline = vision::NewPipeline(0.5);
  int64_t n = 0;
  forEach([&](const PackedHSV& v, int64_t count) {
    if (pipeline.colorInRange(v.hsv(), range)) n += count;
  });
  return n;
}

}  // namespace d2r::calibrate
