// A program that uses the installed package as the bot does: it turns a screenshot into the
// kind of frame a capture API hands out (blue first, rows padded) and reads both orbs from it,
// or reads them from the game's window on X11.
//   orb_reader SCREENSHOT.png [RANGES.json]
//   orb_reader --window TITLE [RANGES.json]
#include <cstdio>
#include <string>
#include <vector>

#include "d2r/image/image_file.h"
#include "live_capture.h"
#include "live_frame.h"
#include "ranges.h"

// Prints both readings, or why there are none; the exit status.
int report(const d2r::base::Result<d2r::Orbs>& orbs) {
  if (!orbs.ok()) {
    std::fprintf(stderr, "%s\n", orbs.status().message().c_str());
    return 1;
  }
  std::printf("Health orb (slice): %.1f%%\n", orbs.value().health * 100);
  std::printf("Mana orb (slice):   %.1f%%\n", orbs.value().mana * 100);
  return 0;
}

int main(int argc, char** argv) {
  const bool live = argc >= 3 && std::string(argv[1]) == "--window";
  if (live ? argc != 3 && argc != 4 : argc != 2 && argc != 3) {
    std::fputs(
        "usage: orb_reader SCREENSHOT.png [RANGES.json]\n"
        "       orb_reader --window TITLE [RANGES.json]\n",
        stderr);
    return 2;
  }
  const int rangesArg = live ? 3 : 2;
  const auto colors = botColors(argc == rangesArg + 1 ? argv[rangesArg] : nullptr);
  if (!colors.ok()) {
    std::fprintf(stderr, "%s\n", colors.status().message().c_str());
    return 1;
  }
  if (live) {
    d2r::capture::Target target;
    target.windowName = argv[2];
    auto game = d2r::capture::Capture::open(target);
    return report(game.ok() ? readLiveOrbs(game.value(), colors.value())
                            : d2r::base::Result<d2r::Orbs>(game.status()));
  }
  const auto png = d2r::image::loadImage(argv[1]);
  if (!png.ok()) {
    std::fprintf(stderr, "%s\n", png.status().message().c_str());
    return 1;
  }
  const d2r::image::Image& shot = *png.value();
  const int64_t w = d2r::kFrameWidth, h = d2r::kFrameHeight;
  if (shot.bounds() != d2r::image::Rectangle{0, 0, w, h}) {
    std::fprintf(stderr, "%s: not a 1920x1080 screenshot\n", argv[1]);
    return 1;
  }
  const size_t stride = w * 4 + 64;
  std::vector<uint8_t> bgra(stride * h);
  std::vector<uint8_t> row(w * 3);
  for (int64_t y = 0; y < h; ++y) {
    const uint8_t* rgb = shot.rgb8Row(y, 0, w, row.data());
    for (size_t x = 0; x < static_cast<size_t>(w); ++x) {
      uint8_t* p = &bgra[static_cast<size_t>(y) * stride + x * 4];
      p[0] = rgb[x * 3 + 2], p[1] = rgb[x * 3 + 1], p[2] = rgb[x * 3], p[3] = 255;
    }
  }
  return report(readOrbs(bgra, stride, colors.value()));
}
