// decode(), which tries the fast road first, must give what libspng alone gives: the same
// refusal with the same message, or the same format, palette, key and samples. The fast road
// itself must never take a file libspng refuses.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>

#include "fuzz_limits.h"
#include "png.h"
#include "png_fast.h"

namespace {

void fail(const char* what) {
  std::fprintf(stderr, "png_diff_fuzz: %s\n", what);
  std::abort();
}

void expectSame(const image::StoredImage& a, const image::StoredImage& b) {
  if (!(a.format() == b.format())) fail("formats differ");
  if (!(a.bounds() == b.bounds())) fail("bounds differ");
  if (a.layout().hasKey != b.layout().hasKey || a.layout().key != b.layout().key) {
    fail("tRNS keys differ");
  }
  if (a.layout().palette != b.layout().palette) fail("palettes differ");
  const size_t n = static_cast<size_t>(a.bounds().width()) * image::storedBytesPerPixel(a.format());
  for (int64_t y = a.bounds().y0; y < a.bounds().y1; ++y) {
    if (std::memcmp(a.row(y), b.row(y), n) != 0) fail("samples differ");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (fuzz::tooLarge(data, size)) return -1;
  const std::span<const uint8_t> in(data, size);
  const auto ref = image::decodePngSpng(in);
  const auto got = image::decode(in);
  const auto fast = image::decodePngFast(in);
  if (fast) {
    if (!ref.ok()) fail("fast road took a file libspng refuses");
    expectSame(*ref.value(), *fast);
  }
  if (!image::hasPngSignature(in)) {
    if (got.ok() || got.error().message != "image: unknown format") fail("not a PNG, yet...");
    return 0;
  }
  if (ref.ok() != got.ok()) fail("decode() and libspng disagree on acceptance");
  if (!ref.ok()) {
    if (ref.error().message != got.error().message) fail("error messages differ");
    return 0;
  }
  expectSame(*ref.value(), *got.value());
  return 0;
}
