// Memory for pixels and file contents, shared by whoever holds it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace d2r::base {

using Buffer = std::shared_ptr<uint8_t>;
// Uninitialised; nullptr when the memory is not there. Large buffers are asked for huge
// pages, which first touch faults in far fewer times.
Buffer allocateBuffer(size_t bytes);

}  // namespace d2r::base
