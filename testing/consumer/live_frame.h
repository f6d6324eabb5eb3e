#pragma once

#include "d2r/image/frame.h"
#include "d2r/plugin/ranges.h"
#include "d2r/plugin/regions.h"
#include "d2r/vision/vision.h"

struct Orbs {
  double health, mana;  // how full, 0 to 1
};

// Both orbs of a captured frame: 1920x1080, 4 bytes a pixel (B, G, R, X), rows stride apart.
inline image::Result<Orbs> readOrbs(std::span<const uint8_t> bgra, size_t stride,
                                    const d2r::Colors& colors) {
  const auto frame = image::wrapBGRA8(bgra, 1920, 1080, stride);  // no copy
  if (!frame.ok()) return frame.error();
  const auto pipeline = vision::NewPipeline(0.5);
  const auto regions = d2r::buildRegions();
  return Orbs{pipeline.ReadOrbSlicePercentage(frame.value(), regions.at("health_slice"),
                                              d2r::toColorRange(colors.HealthFilled)),
              pipeline.ReadOrbSlicePercentage(frame.value(), regions.at("mana_slice"),
                                              d2r::toColorRange(colors.ManaFilled))};
}
