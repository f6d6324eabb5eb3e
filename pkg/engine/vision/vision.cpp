/*
 * Measures what share of a frame region falls inside a colour range: the region is clipped to the
 * frame, each remaining pixel is converted to HSV and tested, and the matches are divided by the
 * pixels visited.
 */
#include "d2r/vision/vision.h"

namespace d2r::vision {

HSV RGBToHSV(const image::Color& c) {
  // The high byte is the 8-bit channel: 51400 >> 8 is 200.
  return RGBToHSV8(static_cast<uint8_t>(c.r >> 8), static_cast<uint8_t>(c.g >> 8),
                   static_cast<uint8_t>(c.b >> 8));
}

double Pipeline::ReadOrbSlicePercentage(const image::Image& frame,
                                        const image::Rectangle& sliceRegion,
                                        const ColorRange& filledColor) const {
  const image::Rectangle r = sliceRegion.intersect(frame.bounds());
  // Leaving here keeps totalPixels above zero for the division at the end.
  if (r.empty()) return 0.0;
  int64_t totalPixels = 0;
  int64_t filledPixels = 0;
  image::forEachRGB8(frame, r, [&](int64_t, int64_t, uint8_t red, uint8_t green, uint8_t blue) {
    ++totalPixels;
    if (colorInRange(RGBToHSV8(red, green, blue), filledColor)) ++filledPixels;
  });
  return static_cast<double>(filledPixels) / static_cast<double>(totalPixels);
}

Pipeline NewPipeline(double threshold) {
  Pipeline p;
  p.threshold = threshold;
  return p;
}

}  // namespace d2r::vision
