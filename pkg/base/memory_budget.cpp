#include "d2r/base/memory_budget.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>

namespace d2r::base {

uint64_t defaultMemoryBudget() {
  uint64_t available = UINT64_MAX;
  const long pages = ::sysconf(_SC_PHYS_PAGES), pageSize = ::sysconf(_SC_PAGESIZE);
  if (pages > 0 && pageSize > 0) available = uint64_t(pages) * uint64_t(pageSize);
  for (const int resource : {RLIMIT_AS, RLIMIT_DATA}) {
    rlimit lim{};
    if (::getrlimit(resource, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY) {
      available = std::min<uint64_t>(available, lim.rlim_cur);
    }
  }
  return available == UINT64_MAX ? 0 : available / 2;
}

}  // namespace d2r::base
