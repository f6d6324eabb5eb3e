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

#include "d2r/image/internal/png_fast.h"
#include "d2r/image/png.h"
#include "d2r/testing/png_testing.h"
#include "fuzz_support.h"

namespace {

void fail(const char* what) {
  std::fprintf(stderr, "png_diff_fuzz: %s\n", what);
  std::abort();
}

void expectSame(const d2r::image::StoredImage& a, const d2r::image::StoredImage& b) {
  if (!(a.bounds() == b.bounds())) fail("bounds differ");
  if (const char* why = fuzz::storedDifference(a, b)) fail(why);
}

// The bytes as a file gives them: nothing lent from memory, and each read cut short to at
// most `piece` bytes before the file's end is reached (as a pipe may), so the chunk reader's
// own buffers and loops are the ones at work.
class Trickle final : public d2r::base::ByteSource {
 public:
  Trickle(std::span<const uint8_t> d, size_t piece) : d_(d), piece_(piece) {}
  d2r::base::Result<size_t> read(std::span<uint8_t> a, std::span<uint8_t> b) override {
    size_t n = 0;
    for (std::span<uint8_t> s : {a, b}) {
      while (!s.empty() && !d_.empty()) {
        const size_t k = std::min({s.size(), d_.size(), piece_});
        std::memcpy(s.data(), d_.data(), k);
        d_ = d_.subspan(k);
        s = s.subspan(k);
        n += k;
      }
    }
    return n;
  }

 private:
  std::span<const uint8_t> d_;
  size_t piece_;
};

void check(std::span<const uint8_t> in) {
  const auto ref = d2r::image::decodePngSpng(in);
  const auto got = d2r::image::decode(in);
  // Pieces of a few bytes for small inputs; a large one (the sample) in some hundred reads.
  Trickle trickle(in, std::max<size_t>(1 + in.size() % 7, in.size() / 256));
  const auto streamed = d2r::image::decode(trickle);
  if (streamed.ok() != got.ok()) fail("read as a stream and from memory disagree on acceptance");
  if (!got.ok() && streamed.status().message() != got.status().message()) {
    fail("read as a stream and from memory disagree on the message");
  }
  if (got.ok()) expectSame(*got.value(), *streamed.value());
  const auto fast = d2r::image::decodePngFast(in);
  if (fast) {
    if (!ref.ok()) fail("fast road took a file libspng refuses");
    expectSame(*ref.value(), *fast);
  }
  if (!d2r::image::hasPngSignature(in)) {
    if (got.ok() || got.status().message() != "image: unknown format") fail("not a PNG, yet...");
    return;
  }
  if (ref.ok() != got.ok()) fail("decode() and libspng disagree on acceptance");
  if (!ref.ok()) {
    if (ref.status().message() != got.status().message()) fail("error messages differ");
    return;
  }
  expectSame(*ref.value(), *got.value());
}

using d2r::image::testing::Bytes;

void append(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }

// in[0]: width - 1, in[1]: height - 1, in[2]: RGBA (bit 0), IDAT chunks of in[3] + 1 bytes
// (bit 1), filter bytes as they come rather than modulo 5 (bit 2), a row too many (bit 3),
// a tRNS of in[3] % 8 bytes (bit 4) and a PLTE of in[3] % 7 bytes (bit 5), each after the
// image data instead of before it when bit 6 is set, and PLTE first when bit 7 is; in[3]
// also picks the compression level. The rest, repeated, are the filtered rows and the
// chunks' bytes.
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
  const Bytes z = d2r::image::testing::zlib(raw, in[3] % 13);

  // Palette and transparency chunks, right or wrong for the colour type, in either order,
  // before or after the image data: the chunk reader's rules, on both roads.
  Bytes extras;
  const Bytes trns(raw.begin(), raw.begin() + std::min<size_t>(in[3] % 8, raw.size()));
  const Bytes plte(raw.begin(), raw.begin() + std::min<size_t>(in[3] % 7, raw.size()));
  const Bytes trnsChunk = (flags & 16) ? d2r::image::testing::chunk("tRNS", trns) : Bytes{};
  const Bytes plteChunk = (flags & 32) ? d2r::image::testing::chunk("PLTE", plte) : Bytes{};
  append(extras, (flags & 128) ? plteChunk : trnsChunk);
  append(extras, (flags & 128) ? trnsChunk : plteChunk);

  Bytes png = d2r::image::testing::pngFile({d2r::image::testing::ihdr(w, h, 8, type)});
  if (!(flags & 64)) append(png, extras);
  const size_t step = (flags & 2) ? size_t{in[3]} + 1 : std::max<size_t>(z.size(), 1);
  for (size_t off = 0; off < z.size(); off += step) {
    const auto part = std::span<const uint8_t>(z).subspan(off, std::min(step, z.size() - off));
    append(png, d2r::image::testing::chunk("IDAT", Bytes(part.begin(), part.end())));
  }
  if (flags & 64) append(png, extras);
  append(png, d2r::image::testing::chunk("IEND", {}));
  return png;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (fuzz::tooLarge(data, size)) return -1;
  const std::span<const uint8_t> in(data, size);
  check(in);
  if (d2r::image::hasPngSignature(in)) check(fuzz::withGoodCrcs(in));
  if (size >= 4) check(synthesized(in));
  return 0;
}
