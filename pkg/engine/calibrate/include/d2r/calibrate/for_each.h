// How the calibration's searches are given threads without knowing of any: a caller's way
// of running a loop.
#pragma once

#include <cstddef>
#include <functional>

namespace d2r::calibrate {

// Runs f(0..n-1), in any order and on any threads; results do not depend on which. Empty:
// one after another.
using ForEach = std::function<void(size_t n, const std::function<void(size_t)>& f)>;

// Through `each`, or one after another when it is empty.
inline void forEachOf(const ForEach& each, size_t n, const std::function<void(size_t)>& f) {
  if (each) {
    each(n, f);
  } else {
    for (size_t i = 0; i < n; ++i) f(i);
  }
}

}  // namespace d2r::calibrate
