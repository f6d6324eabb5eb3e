// The interactive calibration page: one self-contained HTML file that shows, for every frame,
// which pixels a range accepts and what the engine reads with it, with the bounds adjustable.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "d2r/base/status.h"
#include "d2r/image/geom.h"
#include "d2r/vision/vision.h"

namespace calibrator {

// One region of one frame, clipped to the frame (rect may be empty), pixels row by row.
struct PageRegion {
  std::string name;            // "health_globe", "mana_globe", "health_slice", "mana_slice"
  d2r::image::Rectangle rect;  // in the frame's coordinates
  std::vector<uint8_t> rgb;    // 8-bit R, G, B of each pixel
  std::vector<d2r::vision::HSV>
      hsv;  // d2r::vision::RGBToHSV8 of each pixel: the page only tests ranges
};

struct PageFrame {
  std::string file;   // as given or found in a folder
  std::string error;  // not empty: the frame could not be read, and has no regions
  int64_t width = 0;
  int64_t height = 0;
  std::vector<PageRegion> regions;
};

struct PageOrb {
  d2r::vision::ColorRange
      configured;  // DefaultConfig's range (or the one given on the command line)
  d2r::vision::ColorRange suggested;  // the calibrator's suggestion
};

struct PageInput {
  std::vector<PageFrame> frames;  // in input order
  PageOrb health;
  PageOrb mana;
};

// The page as one HTML document; an error when a region's pixels do not match its rect or an
// HSV lies outside the engine's scale.
[[nodiscard]] d2r::base::Result<std::string> renderPage(const PageInput& input);

// Writes the page to path; "open PATH: reason" or "write PATH: reason" on failure.
[[nodiscard]] d2r::base::Status writePage(const PageInput& input, const std::string& path);

}  // namespace calibrator
