#include "d2r/plugin/orbs.h"

#include "d2r/plugin/ranges.h"
#include "d2r/plugin/regions.h"
#include "d2r/vision/vision.h"

namespace d2r {

Orbs readOrbs(const image::Image& frame, const Colors& colors) {
  const vision::Pipeline pipeline = vision::NewPipeline(0.5);
  return {
      pipeline.ReadOrbSlicePercentage(frame, kHealthSlice.rect, toColorRange(colors.HealthFilled)),
      pipeline.ReadOrbSlicePercentage(frame, kManaSlice.rect, toColorRange(colors.ManaFilled))};
}

}  // namespace d2r
