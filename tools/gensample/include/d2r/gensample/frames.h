// Synthetic 1920x1080 frames of the game's HUD with orbs filled to known levels: the bundled
// sample screenshot, and calibration frames at any health and mana fill, brightness and hue
// shift, each with the truth of how much of the engine's strips the liquid fills. Everything
// comes from an own PRNG and plain IEEE arithmetic, so every machine draws the same pixels.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "d2r/image/geom.h"
#include "d2r/image/image.h"
#include "d2r/plugin/regions.h"

namespace gensample {

inline constexpr int64_t kWidth = d2r::kFrameWidth;
inline constexpr int64_t kHeight = d2r::kFrameHeight;

struct FrameParams {
  double healthFill = 0.5;  // share of the health strip's rows under the liquid, 0..1
  double manaFill = 0.5;
  double brightness = 1.0;  // scales every pixel: a darker or lighter scene and capture
  double hueShift = 0.0;    // degrees added to the liquids' (and the glass's) hue
  uint64_t seed = 1;        // the grain, the spell effects' places and the world's stones
  // What a real session adds, each drawn from `seed` per frame: liquid shaded darker towards
  // the orb's bottom (down to V about 50, into the glass's V), pale streaks in the glass, now
  // and then an opaque bright object across part of one strip (a cursor, a popup, a spell
  // glow) and lossy capture (chroma averaged over 2 x 2 pixels, luma in steps).
  bool realistic = false;
  bool lossy = false;  // with realistic: every frame captured lossy
  // How detailed the world's texture behind the HUD is, 0..1: 0 smooth cobbles, 1 the most
  // detailed ground (pebbles a few pixels across, grass, grit), as a game at its highest
  // texture setting shows it. It changes only the world, never a strip's truth.
  double worldDetail = 0;
};

// What a perfect reader would report: the share of each strip's pixels that are liquid
// (its lighter surface line included), 0..1. A pixel under a bright object is not liquid:
// the reader cannot see the liquid there.
struct Truth {
  double health = 0;
  double mana = 0;
};

struct Frame {
  std::unique_ptr<d2r::image::StoredImage> image;  // 8-bit RGB, bounds (0, 0)-(1920, 1080)
  Truth truth;
};

// The bundled screenshot testdata/d2r_1080p.png, pixel for pixel.
[[nodiscard]] Frame drawSample();

// A calibration frame: dark world, stone HUD, red and blue potions in the belt, spell effects
// beside the orbs, dark glass above each orb's liquid and a lighter line on its surface. Only
// the pixels inside `area` are drawn (the rest stay black), each the same whatever the area,
// so tests can draw just the orbs. nullptr when the memory is not there.
[[nodiscard]] Frame drawFrame(const FrameParams& p,
                              const d2r::image::Rectangle& area = {0, 0, kWidth, kHeight});

// `count` frames for calibrating: health fills spread evenly from empty to full (count >= 2),
// mana fills likewise in another order, brightness 0.7-1.3 and hue shifts of -6..6 degrees
// drawn from `seed`.
// Realistic ones: brightness 0.82-1.18 with one frame in eight at 0.7, hue shifts of -6..6.
[[nodiscard]] std::vector<FrameParams> spreadFrames(int count, uint64_t seed,
                                                    bool realistic = false);

// `count` frames at random fills, brightness and hue shifts in the same spans.
[[nodiscard]] std::vector<FrameParams> randomFrames(int count, uint64_t seed,
                                                    bool realistic = false);

// What drawFrame adds to a realistic frame, from its parameters.
struct BrightObject {
  d2r::image::Rectangle rect;  // clipped to the strip's neighbourhood; may miss the strip's rows
  bool health = true;          // which orb's strip it crosses
  double hue = 0, saturation = 0, value = 0;  // degrees, 0..1, 0..1 (V 235-255)
};
struct Extras {
  std::vector<BrightObject> objects;  // none on most frames
  bool lossy = false;
};
[[nodiscard]] Extras extrasOf(const FrameParams& p);

}  // namespace gensample
