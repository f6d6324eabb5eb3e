// What d2r-capture sees of a frame without a colour range (the range is what is being
// calibrated): each orb's strip as its rows' median S and V, the calibrator's row levels.
// A scene memory keeps the strips that differ from each other, so that a still scene is one
// frame and not one a read, and fits the calibrator's fill line to the strips it holds.
#pragma once

#include <algorithm>
#include <bitset>
#include <cstddef>
#include <optional>
#include <vector>

#include "d2r/calibrate/fill_line.h"
#include "d2r/calibrate/frame_stats.h"
#include "d2r/image/image.h"
#include "d2r/plugin/regions.h"

namespace capturetool {

using d2r::calibrate::Orb;
using d2r::calibrate::PerOrb;
using d2r::calibrate::RowLevel;

using Strip = std::vector<RowLevel>;
using Look = PerOrb<Strip>;

// The rows both strips lie in: all a frame's reading needs.
inline constexpr int64_t kStripsTop = std::min(d2r::kHealthSlice.rect.y0, d2r::kManaSlice.rect.y0);
inline constexpr int64_t kStripsBottom =
    std::max(d2r::kHealthSlice.rect.y1, d2r::kManaSlice.rect.y1);

// Both strips of a 1920x1080 frame (clipped to the frame: smaller frames give fewer rows).
[[nodiscard]] Look lookOf(const d2r::image::Image& frame);

// Whether two strips show something different: at least kChangedRows rows whose median S or
// V moved by more than kLevelStep (the orb's swirl and the capture's noise move a level by a
// few; a fill two points higher moves three rows by the step from glass to liquid).
inline constexpr double kLevelStep = 16;
inline constexpr size_t kChangedRows = 3;
[[nodiscard]] bool differ(const Strip& a, const Strip& b);

inline constexpr int kBands = 10;  // fill bands of ten points
using Bands = std::bitset<kBands>;
[[nodiscard]] int bandOf(double share);

class SceneMemory {
 public:
  // Holds at most `capacity` looks; past it, new looks are still judged, not kept.
  explicit SceneMemory(size_t capacity) : capacity_(capacity) {}

  // Whether either strip of look differs from that orb's strip in every look held.
  [[nodiscard]] bool novel(const Look& look) const;
  // Holds look and fits the fill lines again. False when full.
  bool keep(Look look);

  size_t size() const { return looks_.size(); }
  bool full() const { return looks_.size() >= capacity_; }

  // The fill line of strip under the model of the strips held; nothing before two rows.
  [[nodiscard]] std::optional<double> fill(Orb orb, const Strip& strip) const;
  // The bands the fill lines of the looks held fall in.
  [[nodiscard]] PerOrb<Bands> bands() const;

 private:
  size_t capacity_;
  std::vector<Look> looks_;
  PerOrb<std::optional<d2r::calibrate::RowModel>> models_;
};

}  // namespace capturetool
