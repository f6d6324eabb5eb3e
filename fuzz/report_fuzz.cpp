// The report's per-frame work on fuzzed frames. An input that starts with the PNG signature is
// the screenshot file (chunk CRCs made right) and goes through decoding first; any other input
// is a drawing: a screen-sized frame in one of the stored formats, a background and up to 64
// flat or noisy rectangles aimed at the screen's regions (drawFrame). Either way the frame
// goes through every report section, and its region crops (and a decoded image itself)
// through the PNG encoder, which must read back the same. The sections' own crop files go to
// a directory that cannot be made (under /dev/null), so each crop write fails and nothing
// lands on disk; the encoder runs here instead.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>

#include "d2r/calibrate/frame_stats.h"
#include "d2r/calibrate/suggest.h"
#include "d2r/debug/report.h"
#include "d2r/image/image_file.h"
#include "d2r/image/png.h"
#include "d2r/plugin/calibration.h"
#include "d2r/plugin/config.h"
#include "d2r/plugin/orbs.h"
#include "d2r/plugin/regions.h"
#include "d2r/testing/image_testing.h"
#include "fuzz_support.h"

// The drawing's own branches would only grow the corpus and slow every run down (each pixel
// passes them): they go without coverage tracing.
#if defined(__clang__)
#define D2R_NO_COVERAGE __attribute__((no_sanitize("coverage")))
#else
#define D2R_NO_COVERAGE
#endif

namespace {

void fail(const char* what) {
  std::fprintf(stderr, "report_fuzz: %s\n", what);
  std::abort();
}

// ---- Drawing a frame from the input ----

// The input's bytes in order; zeros once it runs out.
class ByteReader {
 public:
  explicit ByteReader(std::span<const uint8_t> in) : in_(in) {}
  bool more() const { return pos_ < in_.size(); }
  uint8_t next() { return pos_ < in_.size() ? in_[pos_++] : 0; }

 private:
  std::span<const uint8_t> in_;
  size_t pos_ = 0;
};

struct Rgba {
  uint8_t r, g, b, a;
};

// Formats a screenshot may come in; each maps a colour to its stored samples below.
constexpr d2r::image::PixelFormat kFormats[] = {
    {d2r::image::ColorType::RGB, 8},      {d2r::image::ColorType::RGBA, 8},
    {d2r::image::ColorType::RGB, 16},     {d2r::image::ColorType::RGBA, 16},
    {d2r::image::ColorType::Gray, 8},     {d2r::image::ColorType::GrayAlpha, 16},
    {d2r::image::ColorType::Paletted, 8}, {d2r::image::ColorType::Gray, 2},
};

// A 3-3-2 palette, every entry opaque but the last few, so any colour has a near entry.
std::vector<d2r::image::PaletteEntry> palette332() {
  std::vector<d2r::image::PaletteEntry> p(256);
  for (int i = 0; i < 256; ++i) {
    p[i] = {static_cast<uint8_t>(i & 0xe0), static_cast<uint8_t>((i << 3) & 0xe0),
            static_cast<uint8_t>((i << 6) & 0xc0), static_cast<uint8_t>(i >= 252 ? 0x80 : 0xff)};
  }
  return p;
}

// Writes colour c as the stored samples of format f at p. 16-bit samples get a low byte of
// their own, so the 16-to-8-bit step is exercised.
D2R_NO_COVERAGE void store(d2r::image::PixelFormat f, Rgba c, uint8_t* p) {
  using d2r::image::ColorType;
  const bool wide = f.bitDepth == 16;
  auto put = [&](uint8_t v, uint8_t low) {
    *p++ = v;
    if (wide) *p++ = low;
  };
  switch (f.colorType) {
    case ColorType::RGB:
    case ColorType::RGBA:
      put(c.r, c.g ^ c.b);
      put(c.g, c.r);
      put(c.b, c.a);
      if (f.colorType == ColorType::RGBA) put(c.a, c.r);
      break;
    case ColorType::Gray:
    case ColorType::GrayAlpha:
      put(f.bitDepth < 8 ? static_cast<uint8_t>(c.r >> (8 - f.bitDepth)) : c.r, c.b);
      if (f.colorType == ColorType::GrayAlpha) put(c.a, c.g);
      break;
    case ColorType::Paletted:
      *p = static_cast<uint8_t>((c.r & 0xe0) | ((c.g >> 3) & 0x1c) | (c.b >> 6));
      break;
  }
}

// A frame of at least the regions' extent (1410-1920 x 1017-1080, so the regions are whole
// or cut at the right and bottom edges), drawn from the input.
D2R_NO_COVERAGE std::unique_ptr<d2r::image::StoredImage> drawFrame(std::span<const uint8_t> in) {
  ByteReader r(in);
  d2r::image::StoredImage::Layout l;
  l.format = kFormats[r.next() % std::size(kFormats)];
  const int64_t w = 1920 - 2 * int64_t{r.next()};
  const int64_t h = 1080 - r.next() % 64;
  l.rect = {0, 0, w, h};
  if (l.format.colorType == d2r::image::ColorType::Paletted) l.palette = palette332();
  const size_t bpp = static_cast<size_t>(d2r::image::storedBytesPerPixel(l.format));
  l.stride = static_cast<size_t>(w) * bpp;
  d2r::base::Buffer buf = d2r::base::allocateBuffer(l.stride * static_cast<size_t>(h));
  if (!buf) fail("no memory for a frame");
  uint8_t* pix = buf.get();

  // Background: one pixel, copied along the first row, then the row down the frame.
  const Rgba bg{r.next(), r.next(), r.next(), 255};
  store(l.format, bg, pix);
  for (int64_t x = 1; x < w; ++x) std::memcpy(pix + x * bpp, pix, bpp);
  for (int64_t y = 1; y < h; ++y) std::memcpy(pix + y * l.stride, pix, l.stride);

  // Rectangles, each placed relative to one of the regions (or the whole frame).
  const std::array<d2r::image::Rectangle, 5> targets = {
      d2r::kHealthGlobe.rect, d2r::kManaGlobe.rect, d2r::kHealthSlice.rect, d2r::kManaSlice.rect,
      d2r::image::Rectangle{0, 0, w, h}};
  // Painting is bounded (a quarter screen, over three times the regions) so every input stays fast.
  int64_t budget = 1 << 19;
  for (int n = 0; n < 64 && r.more() && budget > 0; ++n) {
    // The low bits pick the region, the top three ask for noise: that many low bits of each
    // channel vary by pixel.
    const uint8_t sel = r.next();
    const d2r::image::Rectangle& t = targets[(sel & 7) % targets.size()];
    const int64_t x0 = t.x0 + r.next() * t.width() / 256;
    const int64_t y0 = t.y0 + r.next() * t.height() / 256;
    const int64_t x1 = x0 + 1 + r.next() * t.width() / 128;
    const int64_t y1 = y0 + 1 + r.next() * t.height() / 128;
    const Rgba c{r.next(), r.next(), r.next(), r.next()};
    const int noiseBits = sel >> 5;
    d2r::image::Rectangle box = d2r::image::Rectangle{x0, y0, x1, y1}.intersect(l.rect);
    if (box.empty()) continue;
    box.y1 = std::min(box.y1, box.y0 + std::max<int64_t>(1, budget / box.width()));
    budget -= box.width() * box.height();
    for (int64_t y = box.y0; y < box.y1; ++y) {
      for (int64_t x = box.x0; x < box.x1; ++x) {
        Rgba p = c;
        if (noiseBits > 0) {
          const uint32_t v = d2r::image::testing::pixelHash(x, y);
          const uint8_t mask = static_cast<uint8_t>((1u << noiseBits) - 1);
          p.r ^= static_cast<uint8_t>(v & mask);
          p.g ^= static_cast<uint8_t>((v >> 8) & mask);
          p.b ^= static_cast<uint8_t>((v >> 16) & mask);
        }
        store(l.format, p, pix + y * l.stride + x * bpp);
      }
    }
  }
  auto img = d2r::image::StoredImage::make(std::move(l), std::move(buf), pix);
  if (!img) fail("a drawn format was refused");
  return img;
}

// ---- The per-frame work ----

// True when a and b are stored alike with the same samples row for row.
bool sameSamples(const d2r::image::Image& a, const d2r::image::Image& b) {
  const auto* sa = dynamic_cast<const d2r::image::StoredImage*>(&a);
  const auto* sb = dynamic_cast<const d2r::image::StoredImage*>(&b);
  return sa != nullptr && sb != nullptr && fuzz::storedDifference(*sa, *sb) == nullptr;
}

// Encodes img and checks that the file decodes to the same colours at the same places
// (a crop comes back moved to the origin).
void roundTrip(const d2r::image::Image& img) {
  const auto png = d2r::image::encodePng(img);
  if (!png.ok()) fail("encodePng refused an image");
  const auto back = d2r::image::decode(png.value());
  if (!back.ok()) fail("encodePng wrote a file decode() refuses");
  const d2r::image::Rectangle r = img.bounds();
  const d2r::image::Rectangle b = back.value()->bounds();
  if (b.width() != r.width() || b.height() != r.height()) fail("size changed in the round trip");
  if (sameSamples(img, *back.value())) return;
  if (d2r::image::testing::comparePixels(img, r, *back.value(), r.x0 - b.x0, r.y0 - b.y0)
          .differing > 0) {
    fail("colour changed in the round trip");
  }
}

// The whole report, as the tool writes it, into /dev/null.
void report(const d2r::image::Image& img, const d2r::Regions& regions) {
  std::FILE* out = std::fopen("/dev/null", "w");
  if (out == nullptr) fail("cannot open /dev/null");
  debug::writeReport(out, img, d2r::DefaultConfig(), regions, "/dev/null/debug");
  std::fclose(out);
}

// Every region's crop through the encoder and back.
void cropRoundTrips(const d2r::image::Image& img, const d2r::Regions& regions) {
  for (const auto& [name, rect] : regions) {
    const d2r::image::Rectangle r = rect.intersect(img.bounds());
    if (r.empty()) continue;
    const auto crop = d2r::image::cropImage(img, r);
    if (!crop) fail("cropImage gave nothing");
    roundTrip(*crop);
  }
}

// The calibrator's work on the frame: its strip readings must be the engine's own, and a
// range suggested from the frame must be one the engine's range test can take.
void calibratorWork(const d2r::image::Image& img) {
  const d2r::Config config = d2r::DefaultConfig();
  const d2r::calibrate::FrameStats stats = d2r::calibrate::measureFrame(
      img, d2r::orbRegions(), d2r::configuredRanges(config.Colors), {.globes = true, .rgb = true});
  const d2r::Orbs engine = d2r::readOrbStrips(img, config.Colors);
  for (const d2r::calibrate::Orb orb : {d2r::calibrate::Orb::Health, d2r::calibrate::Orb::Mana}) {
    const d2r::calibrate::OrbStats& o = stats[orb];
    if (o.current != (orb == d2r::calibrate::Orb::Health ? engine.health : engine.mana)) {
      fail("the calibrator's strip reading is not the engine's");
    }
    const auto suggestion = d2r::calibrate::suggestRange(std::span(&stats, 1), orb);
    if (!suggestion) continue;
    const d2r::vision::ColorRange& r = suggestion->range;
    if (r.LowerH < 0 || r.LowerH > 359 || r.UpperH < r.LowerH || r.UpperH > r.LowerH + 360 ||
        r.LowerS < 0 || r.UpperS > 255 || r.LowerS > r.UpperS || r.LowerV < 0 || r.UpperV > 255 ||
        r.LowerV > r.UpperV) {
      fail("suggested range out of the engine's scale");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> in(data, size);
  std::unique_ptr<d2r::image::Image> frame;
  if (d2r::image::hasPngSignature(in)) {
    if (fuzz::tooLarge(data, size)) return -1;
    // Damaged files are png_diff_fuzz's; here mutations should reach the sections.
    auto decoded = d2r::image::decode(fuzz::withGoodCrcs(in));
    if (!decoded.ok()) return 0;
    frame = std::move(decoded.value());
    // A decoded file is small enough to go through the encoder whole; a drawn frame is not
    // (a screen's worth under the sanitizers is too slow), its crops are.
    roundTrip(*frame);
  } else {
    frame = drawFrame(in);
  }

  // The per-frame work: each step reads the frame and aborts on a fault.
  const d2r::Regions regions = d2r::buildRegions();
  report(*frame, regions);
  cropRoundTrips(*frame, regions);
  calibratorWork(*frame);
  return 0;
}
