// best_range health|mana FRAME=PERCENT...: the best a single range can do on these frames,
// knowing their truth. Searches every range on a grid (hue ends to the degree within 90 of
// the configured range's middle, LowerS and LowerV in steps of 2, UpperV on every odd value
// from 225, UpperS 255) for the least worst error of the engine's strip
// reading against the given fill, and prints that error and the range. What no range can
// read (a liquid-coloured object over a strip, a pale surface line among glass of the
// liquid's saturation) shows here as a floor under any method's error.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "d2r/base/file.h"
#include "d2r/calibrate/frame_stats.h"
#include "d2r/image/png.h"
#include "d2r/plugin/calibration.h"
#include "d2r/plugin/config.h"

namespace {

constexpr int kReach = 90;   // degrees either side of the middle
constexpr int kHueStep = 1;  // degrees
constexpr int kStep = 2;     // S and V
constexpr int kCells = 256 / kStep;
constexpr int kHues = 2 * kReach + 1;
constexpr int kLowestUpperV = 225;  // odd: every odd UpperV from here to 255 is tried

struct Frame {
  std::vector<d2r::calibrate::PackedHSV> pixels;
  double truth = 0;  // percent
};

struct Best {
  double worst = INFINITY, mean = INFINITY;
  int lowerH = 0, upperH = 0, lowerS = 0, lowerV = 0, upperV = 0;
};

// Per frame, pixels by (S cell, V cell) in the hue arc so far, counted from the top in S and
// from the bottom in V: count(S >= s, V < v) = t[s][v].
using Table = std::vector<int32_t>;
size_t at(int s, int v) { return static_cast<size_t>(s) * (kCells + 1) + static_cast<size_t>(v); }

Best search(const std::vector<Frame>& frames, int middle) {
  // Each frame's pixels by hue offset from the middle (those farther off are never inside).
  std::vector<std::array<std::vector<d2r::calibrate::PackedHSV>, kHues>> byHue(frames.size());
  for (size_t f = 0; f < frames.size(); ++f) {
    for (const auto& p : frames[f].pixels) {
      const int d = ((p.H % 360 - middle) % 360 + 540) % 360 - 180;
      if (std::abs(d) <= kReach) byHue[f][static_cast<size_t>(d + kReach)].push_back(p);
    }
  }
  Best best;
  std::vector<Table> counts(frames.size()), tables(frames.size());
  for (int lo = 0; lo <= kReach; lo += kHueStep) {
    for (auto& c : counts) c.assign(static_cast<size_t>(kCells + 1) * (kCells + 1), 0);
    // The arc grows upward from lo; each step adds its hues, then every box is tried.
    int added = lo;
    for (int hi = kReach; hi < kHues; hi += kHueStep) {
      for (size_t f = 0; f < frames.size(); ++f) {
        for (int h = added; h <= hi; ++h) {
          for (const auto& p : byHue[f][static_cast<size_t>(h)])
            ++counts[f][at(p.S / kStep, p.V / kStep)];
        }
        Table& t = tables[f];
        t.assign(counts[f].size(), 0);
        for (int s = kCells - 1; s >= 0; --s) {
          for (int v = 0; v < kCells; ++v) {
            t[at(s, v + 1)] =
                counts[f][at(s, v)] + t[at(s + 1, v + 1)] + t[at(s, v)] - t[at(s + 1, v)];
          }
        }
      }
      added = hi + 1;
      for (int upperV = kLowestUpperV; upperV <= 255; upperV += kStep) {
        const int top = upperV / kStep + 1;  // cells below top hold V <= upperV
        for (int s = 1; s < kCells; ++s) {
          for (int v = 0; v < top; ++v) {
            double worst = 0, sum = 0;
            for (size_t f = 0; f < frames.size() && worst <= best.worst; ++f) {
              const Table& t = tables[f];
              const auto inside = t[at(s, top)] - t[at(s, v)];
              const double e = std::fabs(
                  100.0 * inside / static_cast<double>(frames[f].pixels.size()) - frames[f].truth);
              worst = std::max(worst, e);
              sum += e;
            }
            const double mean = sum / static_cast<double>(frames.size());
            if (worst < best.worst || (worst == best.worst && mean < best.mean)) {
              best = {worst,     mean,  middle + lo - kReach, middle + hi - kReach, s * kStep,
                      v * kStep, upperV};
            }
          }
        }
      }
    }
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string orbName = argc > 1 ? argv[1] : "";
  if (argc < 3 || (orbName != "health" && orbName != "mana")) {
    std::fputs("usage: best_range health|mana FRAME=PERCENT...\n", stderr);
    return 2;
  }
  const auto orb = orbName == "health" ? d2r::calibrate::Orb::Health : d2r::calibrate::Orb::Mana;
  const d2r::calibrate::OrbRanges configured = d2r::configuredRanges(d2r::DefaultConfig().Colors);
  std::vector<Frame> frames;
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    const size_t eq = arg.rfind('=');
    auto file = d2r::base::InputFile::open(arg.substr(0, eq));
    auto img = file.ok() ? d2r::image::decode(file.value())
                         : decltype(d2r::image::decode(file.value()))(file.status());
    if (eq == std::string::npos || !img.ok()) {
      std::fprintf(stderr, "best_range: %s: %s\n", arg.c_str(),
                   eq == std::string::npos ? "no =PERCENT" : img.status().message().c_str());
      return 1;
    }
    d2r::calibrate::MeasureOptions keep;
    keep.globes = false;
    const d2r::calibrate::FrameStats stats =
        d2r::calibrate::measureFrame(*img.value(), d2r::orbRegions(), configured, keep);
    frames.push_back({stats[orb].stripPixels, std::strtod(arg.c_str() + eq + 1, nullptr)});
  }
  const d2r::vision::ColorRange& c = configured[orb];
  const int middle = static_cast<int>((c.LowerH + c.UpperH) / 2 % 360);
  const Best b = search(frames, middle);
  const auto wrap = [](int h) { return (h % 360 + 360) % 360; };
  const int lowerH = wrap(b.lowerH), upperH = lowerH + (b.upperH - b.lowerH);
  std::printf("%s worst %.2f mean %.2f range {%d, %d, %d, %d, 255, %d}\n", orbName.c_str(), b.worst,
              b.mean, lowerH, b.lowerS, b.lowerV, upperH, b.upperV);
  return 0;
}
