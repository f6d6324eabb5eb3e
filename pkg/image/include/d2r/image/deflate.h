// libdeflate's compressors and decompressors, each freed when it goes out of scope: their one
// owner, for the PNG roads and the encoder, the calibration page and the tests.
#pragma once

#include <libdeflate.h>

#include <memory>

namespace d2r::image {

struct DeflateFree {
  void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
  void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};
using Compressor = std::unique_ptr<libdeflate_compressor, DeflateFree>;
using Decompressor = std::unique_ptr<libdeflate_decompressor, DeflateFree>;

// A compressor at level 1 (fastest) to 12 (smallest); null when memory ran out.
[[nodiscard]] inline Compressor newCompressor(int level) {
  return Compressor(libdeflate_alloc_compressor(level));
}
// Null when memory ran out.
[[nodiscard]] inline Decompressor newDecompressor() {
  return Decompressor(libdeflate_alloc_decompressor());
}

}  // namespace d2r::image
