// The plugin's HSV ranges as the vision engine takes them.
#pragma once

#include "d2r/plugin/config.h"
#include "d2r/vision/vision.h"

namespace d2r {

// The same six bounds, field for field: the plugin keeps them, the engine tests pixels by them.
[[nodiscard]] inline vision::ColorRange toColorRange(const HSVRange& r) {
  return {r.LowerH, r.LowerS, r.LowerV, r.UpperH, r.UpperS, r.UpperV};
}

}  // namespace d2r
