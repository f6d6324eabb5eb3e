// The smallest and largest H, S and V over a run of pixels, as the region analysis and the
// recommendations report them: minima start at the top of each scale and maxima at 0.
#pragma once

#include <algorithm>
#include <cstdint>

#include "d2r/vision/vision.h"

namespace debug {

struct HSVSpan {
  int64_t minH = 360, maxH = 0, minS = 255, maxS = 0, minV = 255, maxV = 0;

  void add(const d2r::vision::HSV& p) {
    minH = std::min(minH, p.H);
    maxH = std::max(maxH, p.H);
    minS = std::min(minS, p.S);
    maxS = std::max(maxS, p.S);
    minV = std::min(minV, p.V);
    maxV = std::max(maxV, p.V);
  }
};

}  // namespace debug
