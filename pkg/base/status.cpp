/*
 * Ends the process with the failure's message on stderr when a Result holds no value.
 */
#include "d2r/base/status.h"

#include <cstdio>
#include <cstdlib>

namespace d2r::base::internal {

void valueOfAFailure(const Status& status) {
  std::fprintf(stderr, "value() of a failed Result: %s\n", status.message().c_str());
  std::abort();
}

}  // namespace d2r::base::internal
