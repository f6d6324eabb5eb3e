// What the calibrator keeps of one frame: the HSV values of each orb's globe and strip
// (clipped to the frame), and the engine's readings with the configured ranges. Free of files,
// threads and the game: it takes a decoded frame, where the orbs are and their ranges, and
// returns values (the plugin gives the game's own).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "d2r/calibrate/fill_line.h"
#include "d2r/calibrate/hsv_counts.h"
#include "d2r/image/geom.h"
#include "d2r/image/image.h"
#include "d2r/vision/vision.h"

namespace d2r::calibrate {

// One screen region of one frame, clipped to the frame (rect may be empty), row by row.
struct RegionPixels {
  image::Rectangle rect;
  HSVCounts hsv;             // vision::RGBToHSV8 of every pixel, as counts
  std::vector<uint8_t> rgb;  // the 8-bit R, G, B of each pixel in order, when asked for
};

enum class Orb { Health, Mana };

// Both orbs, health first: the order every report lists them in.
inline constexpr Orb kOrbs[] = {Orb::Health, Orb::Mana};

// The orb's name as reports and files spell it: "health", "mana".
constexpr const char* orbName(Orb o) { return o == Orb::Health ? "health" : "mana"; }

// One T for each orb: by name, or by Orb.
template <class T>
struct PerOrb {
  T health{};
  T mana{};
  T& operator[](Orb o) { return o == Orb::Health ? health : mana; }
  const T& operator[](Orb o) const { return o == Orb::Health ? health : mana; }
};

using OrbRanges = PerOrb<vision::ColorRange>;

// The regions of one orb in the frame: the globe rectangle and the strip the engine reads.
struct OrbRegions {
  image::Rectangle globe;
  image::Rectangle strip;
};

using FrameRegions = PerOrb<OrbRegions>;

struct OrbStats {
  std::optional<RegionPixels> globe;  // when kept
  RegionPixels strip;
  std::vector<PackedHSV> stripPixels;  // the strip's values row by row, for its fill line
  StripView stripView() const { return {stripPixels, strip.rect.width()}; }
  double current = 0;                  // the engine's slice reading with the configured range, 0..1
  std::optional<double> globeCurrent;  // share of the globe's pixels inside it, when kept
};

// Both orbs' statistics (stats[Orb::Health], or stats.health) and the frame's size.
struct FrameStats : PerOrb<OrbStats> {
  int64_t width = 0;
  int64_t height = 0;
  bool transparent = false;  // every pixel of both strips has alpha 0
};

// The pixels of region within frame (clipped), with the 8-bit channels when keepRgb.
[[nodiscard]] RegionPixels regionPixels(const image::Image& frame, const image::Rectangle& region,
                                        bool keepRgb);

// The HSV (vision::RGBToHSV8) of region's pixels within frame (clipped), row by row: what a
// strip's fill line and row levels read.
[[nodiscard]] std::vector<PackedHSV> orderedPixels(const image::Image& frame,
                                                   const image::Rectangle& region);

// The share (0..1) of the region's pixels that the engine's colorInRange accepts: accepted /
// total in double precision, 0 for an empty region. For a strip it is what
// Pipeline::ReadOrbSlicePercentage reads on the frame.
[[nodiscard]] double acceptedShare(const HSVCounts& pixels, const vision::ColorRange& range);

// What measureFrame keeps of a frame beyond its strips. The globes take about 90 KB a 1080p frame
// as counts (for their match shares), their 8-bit colours (for the page) 450 KB more.
struct MeasureOptions {
  bool globes = true;
  bool rgb = false;  // of every kept region
  // The globes' HSV counts and match shares; without them a kept globe holds its rectangle
  // and 8-bit colours only (all the page needs), and costs a third less time.
  bool globeCounts = true;
};

// The calibrator's whole work on one decoded frame: both orbs' strip pixels and, as asked,
// their globes' and the 8-bit colours, with their readings under `configured`.
[[nodiscard]] FrameStats measureFrame(const image::Image& frame, const FrameRegions& regions,
                                      const OrbRanges& configured, MeasureOptions keep = {});

}  // namespace d2r::calibrate
