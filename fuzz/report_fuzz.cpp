// Arbitrary bytes (chunk CRCs made right) as the screenshot: whatever decodes goes through every
// report section, and the image and its region crops through the PNG encoder, which must read back
// the same. The sections' own crop files go to a directory that cannot be made (under /dev/null),
// so each crop write fails and nothing lands on disk; the encoder runs here instead.
#include <cstdio>
#include <cstdlib>
#include <span>

#include "d2r/image/png.h"
#include "d2r/plugin/config.h"
#include "fuzz_support.h"
#include "image_files.h"
#include "pixel_sampling.h"
#include "recommendations.h"
#include "region_analysis.h"
#include "regions.h"
#include "slice_reading.h"

namespace {

void fail(const char* what) {
  std::fprintf(stderr, "report_fuzz: %s\n", what);
  std::abort();
}

// Encodes img and checks that the file decodes to the same colours at the same places
// (a crop comes back moved to the origin).
void roundTrip(const image::Image& img) {
  const auto png = image::encodePng(img);
  if (!png.ok()) fail("encodePng refused a decoded image");
  const auto back = image::decode(png.value());
  if (!back.ok()) fail("encodePng wrote a file decode() refuses");
  const image::Rectangle r = img.bounds();
  const image::Rectangle b = back.value()->bounds();
  if (b.width() != r.width() || b.height() != r.height()) fail("size changed in the round trip");
  for (int64_t y = 0; y < r.height(); ++y) {
    for (int64_t x = 0; x < r.width(); ++x) {
      if (!(img.at(r.x0 + x, r.y0 + y) == back.value()->at(b.x0 + x, b.y0 + y))) {
        fail("colour changed in the round trip");
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (fuzz::tooLarge(data, size)) return -1;
  // Damaged files are png_diff_fuzz's; here mutations should reach the sections.
  const std::span<const uint8_t> in(data, size);
  const auto decoded =
      image::hasPngSignature(in) ? image::decode(fuzz::withGoodCrcs(in)) : image::decode(in);
  if (!decoded.ok()) return 0;
  const image::Image& img = *decoded.value();

  std::FILE* out = std::fopen("/dev/null", "w");
  if (out == nullptr) fail("cannot open /dev/null");
  const d2r::Config config = d2r::DefaultConfig();
  const debug::Regions regions = debug::buildRegions();
  debug::regionAnalysisSection(out, img, regions, config.Colors, "/dev/null/debug");
  debug::sliceReadingSection(out, img, regions, config.Colors);
  debug::pixelSamplingSection(out, img, regions);
  debug::recommendationsSection(out, img, regions);
  std::fclose(out);

  roundTrip(img);
  for (const auto& [name, rect] : regions) {
    const image::Rectangle r = rect.intersect(img.bounds());
    if (r.empty()) continue;
    const auto crop = debug::cropImage(img, r);
    if (!crop) fail("cropImage gave nothing");
    roundTrip(*crop);
  }
  return 0;
}
