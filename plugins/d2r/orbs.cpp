/*
 * Turns a frame into two fill shares by running the vision pipeline over each orb's strip with
 * that orb's colour range. readOrbs is a size check in front of readOrbStrips, so both take the
 * same reading of a frame of the right size.
 */
#include "d2r/plugin/orbs.h"

#include <string>

#include "d2r/plugin/ranges.h"
#include "d2r/plugin/regions.h"
#include "d2r/vision/vision.h"

namespace d2r {

base::Result<Orbs> readOrbs(const image::Image& frame, const Colors& colors) {
  const image::Rectangle b = frame.bounds();
  // Width and height alone are compared; where the bounds start is not checked.
  if (b.width() != kFrameWidth || b.height() != kFrameHeight) {
    return base::Status{base::Code::InvalidArgument,
                        std::to_string(b.width()) + "x" + std::to_string(b.height()) + ", not " +
                            std::to_string(kFrameWidth) + "x" + std::to_string(kFrameHeight) +
                            ": the orbs' strips are laid out for that screen and miss the orbs "
                            "on this one"};
  }
  return readOrbStrips(frame, colors);
}

Orbs readOrbStrips(const image::Image& frame, const Colors& colors) {
  const vision::Pipeline pipeline = vision::NewPipeline(0.5);
  return {
      pipeline.ReadOrbSlicePercentage(frame, kHealthSlice.rect, toColorRange(colors.HealthFilled)),
      pipeline.ReadOrbSlicePercentage(frame, kManaSlice.rect, toColorRange(colors.ManaFilled))};
}

}  // namespace d2r
