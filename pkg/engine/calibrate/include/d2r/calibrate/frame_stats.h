// What the calibrator keeps of one frame: the HSV of every pixel of each orb's globe and
// strip (clipped to the frame), and the engine's readings with the configured ranges. Free of
// files and threads: it takes a decoded frame and returns values.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "d2r/image/geom.h"
#include "d2r/image/image.h"
#include "d2r/plugin/config.h"
#include "d2r/plugin/regions.h"
#include "d2r/vision/vision.h"

namespace calibrate {

// vision::HSV in four bytes: a globe's 75,600 pixels take 302 KB instead of 1.8 MB, which is
// what lets a run keep every frame's regions while only a few frames are decoded at a time.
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

// One screen region of one frame, clipped to the frame (rect may be empty), row by row.
struct RegionPixels {
  image::Rectangle rect;
  std::vector<PackedHSV> hsv;  // vision::RGBToHSV8 of each pixel
  std::vector<uint8_t> rgb;    // the 8-bit R, G, B of each pixel, when asked for
};

struct OrbRanges {
  vision::ColorRange health;
  vision::ColorRange mana;
};

// The plugin's ranges as the engine's ColorRange, field by field.
[[nodiscard]] vision::ColorRange toColorRange(const d2r::HSVRange& r);
[[nodiscard]] d2r::HSVRange toHSVRange(const vision::ColorRange& r);
[[nodiscard]] OrbRanges configuredRanges(const d2r::Colors& colors);

enum class Orb { Health, Mana };

// The regions of one orb in the frame's table: the globe rectangle and the strip the engine
// reads.
struct OrbRegions {
  image::Rectangle globe;
  image::Rectangle slice;
};
[[nodiscard]] OrbRegions orbRegions(const d2r::Regions& regions, Orb orb);

struct OrbStats {
  RegionPixels globe;
  RegionPixels slice;
  double current = 0;       // the engine's slice reading with the configured range, 0..1
  double globeCurrent = 0;  // share of the globe's pixels inside the configured range, 0..1
};

struct FrameStats {
  int64_t width = 0;
  int64_t height = 0;
  OrbStats health;
  OrbStats mana;
  const OrbStats& orb(Orb o) const { return o == Orb::Health ? health : mana; }
};

// The pixels of region within frame (clipped), with the 8-bit channels when keepRgb.
[[nodiscard]] RegionPixels regionPixels(const image::Image& frame, const image::Rectangle& region,
                                        bool keepRgb);

// The share (0..1) of the region's pixels that the engine's colorInRange accepts; 0 for an
// empty region. For a strip it is what Pipeline::ReadOrbSlicePercentage reads on the frame.
[[nodiscard]] double acceptedShare(std::span<const PackedHSV> pixels,
                                   const vision::ColorRange& range);

// The calibrator's whole work on one decoded frame: both orbs' globe and strip pixels (with
// their 8-bit channels when keepRgb, for the page) and their readings with `configured`.
[[nodiscard]] FrameStats measureFrame(const image::Image& frame, const OrbRanges& configured,
                                      bool keepRgb);

}  // namespace calibrate
