// The vision engine's colour model and pipeline: the integer HSV space the engine judges
// colours in, and the orb slice reader that tells how full an orb is.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "d2r/image/geom.h"
#include "d2r/image/image.h"

namespace d2r::vision {

// Hue in whole degrees (0-359), saturation and value scaled to 0-255.
struct HSV {
  int64_t H = 0;
  int64_t S = 0;
  int64_t V = 0;
  friend bool operator==(const HSV&, const HSV&) = default;
};

// The conversion of 8-bit channels. Inline so that per-pixel loops compile it in place.
// The arithmetic is double precision and every result truncates toward zero: the numbers
// the whole report shows depend on it, so it must not be "improved" by rounding.
inline HSV RGBToHSV8(uint8_t r, uint8_t g, uint8_t b) {
  const double rf = r / 255.0;
  const double gf = g / 255.0;
  const double bf = b / 255.0;
  // std::max/min inline to compares; fmax/fmin may be calls for their NaN rules.
  const double max = std::max(rf, std::max(gf, bf));
  const double min = std::min(rf, std::min(gf, bf));
  const double delta = max - min;
  const double v = max;
  const double s = max != 0 ? delta / max : 0;
  double h = 0;
  if (delta != 0) {
    // The order of the equality tests breaks ties: red before green before blue.
    if (max == rf) {
      // The hue's remainder by 6 (sign of the dividend) is the quotient itself: |gf - bf| is
      // at most delta, and fmod is exact, so the library call is left out.
      h = 60 * ((gf - bf) / delta);
    } else if (max == gf) {
      h = 60 * ((bf - rf) / delta + 2);
    } else {
      h = 60 * ((rf - gf) / delta + 4);
    }
    if (h < 0) h += 360;
  }
  return {static_cast<int64_t>(h), static_cast<int64_t>(s * 255), static_cast<int64_t>(v * 255)};
}

// From the 16-bit premultiplied channels; alpha is ignored.
HSV RGBToHSV(const image::Color& c);

// Inclusive bounds; an UpperH above 360 asks for a hue range that wraps past 360.
struct ColorRange {
  int64_t LowerH = 0;
  int64_t LowerS = 0;
  int64_t LowerV = 0;
  int64_t UpperH = 0;
  int64_t UpperS = 0;
  int64_t UpperV = 0;
  friend bool operator==(const ColorRange&, const ColorRange&) = default;
};

struct Template {
  std::string Name;
  std::shared_ptr<const image::Image> Image;
  int64_t Width = 0;
  int64_t Height = 0;
};

class Pipeline {
 public:
  // The template registry and threshold belong to the bot's matching, which this
  // library carries but the slice reader does not use.
  std::map<std::string, std::shared_ptr<Template>> templates;
  double threshold = 0;

  // Hue wraps when UpperH > 360 (350-370 is 350-359 and 0-10); exactly 360 does not.
  bool colorInRange(const HSV& hsv, const ColorRange& colorRange) const {
    if (hsv.S < colorRange.LowerS || hsv.S > colorRange.UpperS) return false;
    if (hsv.V < colorRange.LowerV || hsv.V > colorRange.UpperV) return false;
    if (colorRange.UpperH > 360) {
      return hsv.H >= colorRange.LowerH || hsv.H <= colorRange.UpperH - 360;
    }
    return colorRange.LowerH <= hsv.H && hsv.H <= colorRange.UpperH;
  }

  // The share (0..1) of the slice's pixels inside filledColor, over the part of the slice
  // that lies in the frame; 0.0 when none of it does.
  double ReadOrbSlicePercentage(const image::Image& frame, const image::Rectangle& sliceRegion,
                                const ColorRange& filledColor) const;
};

Pipeline NewPipeline(double threshold);

}  // namespace d2r::vision
