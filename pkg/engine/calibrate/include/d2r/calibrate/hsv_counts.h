// A multiset of HSV values, kept small: the distinct values in order, each with how many
// pixels have it, as variable-length deltas. A 1080p globe's 75,600 pixels hold about 20,000
// distinct values and take about 50 KB here against 302 KB as four bytes a pixel, which is
// what lets a run keep every frame's regions while only a few frames are decoded at a time.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "d2r/vision/vision.h"

namespace d2r::calibrate {

// vision::HSV in four bytes, as RGBToHSV8 makes it (H 0-359, S and V 0-255).
struct PackedHSV {
  uint16_t H = 0;
  uint8_t S = 0;
  uint8_t V = 0;
  static PackedHSV of(const vision::HSV& c) {
    return {static_cast<uint16_t>(c.H), static_cast<uint8_t>(c.S), static_cast<uint8_t>(c.V)};
  }
  vision::HSV hsv() const { return {H, S, V}; }
  friend bool operator==(const PackedHSV&, const PackedHSV&) = default;
};

class HSVCounts {
 public:
  HSVCounts() = default;
  // Takes the pixels in any order; they are sorted on the way in (a radix sort).
  static HSVCounts of(std::span<const PackedHSV> pixels);

  int64_t total() const { return total_; }
  size_t distinct() const { return distinct_; }
  size_t bytes() const { return data_.size(); }

  // f(value, count) for every distinct value, in increasing (H, S, V) order.
  template <class F>
  void forEach(F&& f) const {
    uint32_t key = 0;
    for (size_t i = 0; i < data_.size();) {
      key += readVarint(i);
      const uint32_t n = readVarint(i);
      f(PackedHSV{static_cast<uint16_t>(key >> 16), static_cast<uint8_t>(key >> 8),
                  static_cast<uint8_t>(key)},
        static_cast<int64_t>(n));
    }
  }

  // How many of the values the engine's colorInRange accepts.
  int64_t accepted(const vision::ColorRange& range) const;

 private:
  uint32_t readVarint(size_t& i) const {
    uint32_t v = 0;
    for (int shift = 0;; shift += 7) {
      const uint8_t b = data_[i++];
      v |= static_cast<uint32_t>(b & 0x7f) << shift;
      if (b < 0x80) return v;
    }
  }

  std::vector<uint8_t> data_;
  int64_t total_ = 0;
  size_t distinct_ = 0;
};

}  // namespace d2r::calibrate
