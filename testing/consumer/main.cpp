// A program that uses the installed package as the bot does: it turns a screenshot into the
// kind of frame a capture API hands out (blue first, rows padded) and reads both orbs from it.
//   orb_reader SCREENSHOT.png [RANGES.json]
#include <cstdio>
#include <vector>

#include "d2r/image/image_file.h"
#include "live_frame.h"
#include "ranges.h"

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) return 2;
  const auto colors = botColors(argc == 3 ? argv[2] : nullptr);
  if (!colors.ok()) {
    std::fprintf(stderr, "%s\n", colors.error().message.c_str());
    return 1;
  }
  const auto png = image::loadImage(argv[1]);
  if (!png.ok()) {
    std::fprintf(stderr, "%s\n", png.error().message.c_str());
    return 1;
  }
  const image::Image& shot = *png.value();
  if (shot.bounds() != image::Rectangle{0, 0, 1920, 1080}) {
    std::fprintf(stderr, "%s: not a 1920x1080 screenshot\n", argv[1]);
    return 1;
  }
  const size_t stride = 1920 * 4 + 64;
  std::vector<uint8_t> bgra(stride * 1080);
  std::vector<uint8_t> row(1920 * 3);
  for (int64_t y = 0; y < 1080; ++y) {
    const uint8_t* rgb = shot.rgb8Row(y, 0, 1920, row.data());
    for (size_t x = 0; x < 1920; ++x) {
      uint8_t* p = &bgra[static_cast<size_t>(y) * stride + x * 4];
      p[0] = rgb[x * 3 + 2], p[1] = rgb[x * 3 + 1], p[2] = rgb[x * 3], p[3] = 255;
    }
  }
  const auto orbs = readOrbs(bgra, stride, colors.value());
  if (!orbs.ok()) {
    std::fprintf(stderr, "%s\n", orbs.error().message.c_str());
    return 1;
  }
  std::printf("Health orb (slice): %.1f%%\n", orbs.value().health * 100);
  std::printf("Mana orb (slice):   %.1f%%\n", orbs.value().mana * 100);
  return 0;
}
