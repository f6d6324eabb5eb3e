// decode(), which tries the fast road first, must give what libspng alone gives: the same
// refusal with the same message, or the same format, palette, key and samples. The fast road
// itself must never take a file libspng refuses.
//
// Random bytes seldom get past the chunk CRCs and the zlib checksum, so each input is tried
// three ways: as it is; with every chunk's CRC made right; and as the filtered rows of a
// small RGB or RGBA image that the harness compresses and wraps itself, which sends
// arbitrary filter bytes and samples through both unfilters.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "d2r/image/png.h"
#include "d2r/testing/png_testing.h"
#include "fuzz_support.h"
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

void check(std::span<const uint8_t> in) {
  const auto ref = image::decodePngSpng(in);
  const auto got = image::decode(in);
  const auto fast = image::decodePngFast(in);
  if (fast) {
    if (!ref.ok()) fail("fast road took a file libspng refuses");
    expectSame(*ref.value(), *fast);
  }
  if (!image::hasPngSignature(in)) {
    if (got.ok() || got.error().message != "image: unknown format") fail("not a PNG, yet...");
    return;
  }
  if (ref.ok() != got.ok()) fail("decode() and libspng disagree on acceptance");
  if (!ref.ok()) {
    if (ref.error().message != got.error().message) fail("error messages differ");
    return;
  }
  expectSame(*ref.value(), *got.value());
}

using image::testing::Bytes;

void append(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }

// in[0]: width - 1, in[1]: height - 1, in[2]: RGBA (bit 0), IDAT chunks of in[3] + 1 bytes
// (bit 1), filter bytes as they come rather than modulo 5 (bit 2), a row too many (bit 3);
// in[3] also picks the compression level. The rest, repeated, are the filtered rows.
Bytes synthesized(std::span<const uint8_t> in) {
  const uint32_t w = 1 + in[0] % 64, h = 1 + in[1] % 32;
  const uint8_t flags = in[2], type = (flags & 1) ? 6 : 2;
  const size_t rowBytes = 1 + size_t{w} * (type == 6 ? 4 : 3);
  const size_t rows = h + ((flags & 8) ? 1 : 0);
  const std::span<const uint8_t> src = in.subspan(4);
  Bytes raw(rowBytes * rows, 0);
  for (size_t i = 0; i < raw.size() && !src.empty(); ++i) raw[i] = src[i % src.size()];
  if (!(flags & 4)) {
    for (size_t y = 0; y < rows; ++y) raw[y * rowBytes] %= 5;
  }
  const Bytes z = image::testing::zlib(raw, in[3] % 13);

  Bytes png = image::testing::pngFile({image::testing::ihdr(w, h, 8, type)});
  const size_t step = (flags & 2) ? size_t{in[3]} + 1 : std::max<size_t>(z.size(), 1);
  for (size_t off = 0; off < z.size(); off += step) {
    const auto part = std::span<const uint8_t>(z).subspan(off, std::min(step, z.size() - off));
    append(png, image::testing::chunk("IDAT", Bytes(part.begin(), part.end())));
  }
  append(png, image::testing::chunk("IEND", {}));
  return png;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (fuzz::tooLarge(data, size)) return -1;
  const std::span<const uint8_t> in(data, size);
  check(in);
  if (image::hasPngSignature(in)) check(fuzz::withGoodCrcs(in));
  if (size >= 4) check(synthesized(in));
  return 0;
}
