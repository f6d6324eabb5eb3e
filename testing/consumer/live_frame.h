#pragma once

#include "d2r/image/frame.h"
#include "d2r/plugin/config.h"
#include "d2r/plugin/orbs.h"
#include "d2r/plugin/regions.h"

// Both orbs of a captured frame: 1920x1080, 4 bytes a pixel (B, G, R, X), rows stride apart,
// read with colors' ranges.
inline d2r::base::Result<d2r::Orbs> readOrbs(std::span<const uint8_t> bgra, size_t stride,
                                             const d2r::Colors& colors) {
  const auto frame =
      d2r::image::wrapBGRA8(bgra, d2r::kFrameWidth, d2r::kFrameHeight, stride);  // no copy
  if (!frame.ok()) return frame.status();
  return d2r::readOrbs(frame.value(), colors);
}
