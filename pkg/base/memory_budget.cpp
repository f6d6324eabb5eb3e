/*
 * Works out thread counts and a byte budget from the process's current limits and the physical
 * memory, with defaultMemoryBudget putting its thread count through threadsWithinLimit before it
 * takes off their stacks.
 */
#include "d2r/base/memory_budget.h"

#include "d2r/base/executor.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>

namespace d2r::base {

namespace {

// The smaller of the address-space and data limits; UINT64_MAX for none.
uint64_t processLimit() {
  uint64_t limit = UINT64_MAX;
  for (const int resource : {RLIMIT_AS, RLIMIT_DATA}) {
    rlimit lim{};
    if (::getrlimit(resource, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY) {
      limit = std::min<uint64_t>(limit, lim.rlim_cur);
    }
  }
  return limit;
}

}  // namespace

bool addressSpaceLimited() { return processLimit() != UINT64_MAX; }

unsigned threadsWithinLimit(unsigned wanted) {
  const uint64_t limit = processLimit();
  if (limit == UINT64_MAX) return wanted;
  // A 512 MiB limit gives 64 MiB for stacks, so at most 64 threads; the lower bound keeps one
  // thread under a tiny limit.
  return static_cast<unsigned>(
      std::clamp<uint64_t>(limit / 8 / Workers::kStackBytes, 1, std::max(wanted, 1u)));
}

uint64_t defaultMemoryBudget(unsigned threads) {
  uint64_t available = processLimit();
  const long pages = ::sysconf(_SC_PHYS_PAGES), pageSize = ::sysconf(_SC_PAGESIZE);
  if (pages > 0 && pageSize > 0) {
    available = std::min(available, uint64_t(pages) * uint64_t(pageSize));
  }
  if (available == UINT64_MAX) return 0;
  threads = threadsWithinLimit(threads);
  const uint64_t stacks = uint64_t{threads > 1 ? threads - 1 : 0} * Workers::kStackBytes;
  // 1 rather than 0 when the stacks take it all, since a budget of 0 would bound nothing.
  return available > stacks ? (available - stacks) / 2 : 1;
}

}  // namespace d2r::base
