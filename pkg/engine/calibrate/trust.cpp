#include "d2r/calibrate/trust.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace d2r::calibrate {
namespace {

constexpr size_t kMinFrames = 5;
constexpr double kFull = 0.95, kEmpty = 0.05;  // lines past these show only liquid, only glass
constexpr double kMinSpread = 0.25;            // of the fills, from the lowest to the highest
constexpr double kMaxMisfit = 0.08;            // share of rows on the wrong side of their line
constexpr double kLeaveOutPoints = 2;

std::string format(const char* fmt, auto... args) {
  char buf[256];
  std::snprintf(buf, sizeof buf, fmt, args...);
  return buf;
}

}  // namespace

std::optional<double> readStrip(const StripView& strip, const vision::ColorRange& r) {
  if (strip.pixels.empty()) return std::nullopt;
  const vision::Pipeline pipeline = vision::NewPipeline(0.5);
  int64_t n = 0;
  for (const PackedHSV& p : strip.pixels) n += pipeline.colorInRange(p.hsv(), r) ? 1 : 0;
  return static_cast<double>(n) / static_cast<double>(strip.pixels.size());
}

OrbCalibration calibrateOrb(std::string_view orb, std::span<const StripView> strips,
                            std::span<const std::optional<double>> truth, const ForEach& forEach,
                            std::span<const std::string> names) {
  OrbCalibration c;
  c.lines = fillLines(strips, forEach);
  c.fit.resize(strips.size());
  for (size_t i = 0; i < strips.size(); ++i) {
    if (i < truth.size() && truth[i] && !strips[i].pixels.empty()) {
      c.fit[i] = liquidRowsOf(*truth[i], strips[i].rows());
    } else if (c.lines.lines[i]) {
      c.fit[i] = c.lines.lines[i]->liquidRows;
    }
  }
  c.suggestion = suggestRange(strips, c.fit, forEach);
  c.readings.resize(strips.size());
  if (c.suggestion) {
    for (size_t i = 0; i < strips.size(); ++i) {
      c.readings[i] = readStrip(strips[i], c.suggestion->range);
    }
  }
  Trust& t = c.trust;
  const std::string name(orb);

  // Names up to three of the frames, so that the user can look at them.
  const auto listOf = [&names](std::span<const size_t> which) {
    constexpr size_t kNamed = 3;
    std::string list;
    for (size_t k = 0; k < which.size() && k < kNamed; ++k) {
      if (k) list += ", ";
      list += which[k] < names.size() ? names[which[k]] : "frame " + std::to_string(which[k] + 1);
    }
    if (which.size() > kNamed) list += " and " + std::to_string(which.size() - kNamed) + " more";
    return list;
  };

  // What the frames show.
  size_t frames = 0;
  std::vector<size_t> flagged;
  int64_t misfit = 0, rows = 0;
  double lowest = 1, highest = 0;
  for (size_t i = 0; i < strips.size(); ++i) {
    if (!c.fit[i]) continue;
    ++frames;
    const double line = static_cast<double>(*c.fit[i]) / static_cast<double>(strips[i].rows());
    lowest = std::min(lowest, line);
    highest = std::max(highest, line);
    if (const auto& l = c.lines.lines[i]) {
      misfit += l->misfitRows;
      rows += l->rows;
      if (c.readings[i] && std::fabs(100 * (*c.readings[i] - l->share())) > kFlagPoints) {
        flagged.push_back(i);
      }
    }
  }
  const bool clean =
      rows == 0 || static_cast<double>(misfit) <= kMaxMisfit * static_cast<double>(rows);
  if (frames < kMinFrames) {
    t.reasons.push_back(format("only %zu frame%s carr%s the %s suggestion; at least %zu are needed",
                               frames, frames == 1 ? "" : "s", frames == 1 ? "ies" : "y",
                               name.c_str(), kMinFrames));
  }
  if (!clean) {
    // Then the lines say little, nor whether the orbs are full or empty.
    t.reasons.push_back(
        format("the %s strips' rows do not part cleanly into glass above and "
               "liquid below (%.0f%% do not fit)",
               name.c_str(), 100.0 * static_cast<double>(misfit) / static_cast<double>(rows)));
  } else if (frames > 0 && lowest >= kFull) {
    t.reasons.push_back("every frame shows the " + name + " orb full");
  } else if (frames > 0 && highest <= kEmpty) {
    t.reasons.push_back("every frame shows the " + name + " orb empty");
  } else if (frames > 1 && highest - lowest < kMinSpread) {
    t.reasons.push_back(format("the %s fills lie within %.0f points of each other (%.0f-%.0f%%)",
                               name.c_str(), 100 * (highest - lowest), 100 * lowest,
                               100 * highest));
  }
  if (!c.suggestion) {
    t.reasons.push_back("there is no " + name + " suggestion");
    return c;
  }
  if (flagged.size() >= 2 && flagged.size() * 10 > frames) {
    // Names can be long: joined, not formatted into a fixed buffer.
    t.reasons.push_back(format("the readings and the fill lines disagree on %zu of %zu frames",
                               flagged.size(), frames) +
                        " (" + listOf(flagged) + ")");
  }
  // Leaving out one frame at a time.
  if (frames >= 2) {
    std::vector<double> moved(strips.size(), 0);
    const auto ranges = leaveOneOut(strips, c.fit, *c.suggestion, forEach);
    forEachOf(forEach, strips.size(), [&](size_t i) {
      if (!ranges[i] || !c.readings[i]) return;
      moved[i] = std::fabs(100 * (readStrip(strips[i], *ranges[i]).value_or(0) - *c.readings[i]));
    });
    // The frames that move, worst first, named so that the user can look at them.
    std::vector<size_t> movers;
    for (size_t i = 0; i < moved.size(); ++i) {
      if (moved[i] > kLeaveOutPoints) movers.push_back(i);
    }
    std::stable_sort(movers.begin(), movers.end(),
                     [&](size_t a, size_t b) { return moved[a] > moved[b]; });
    if (!movers.empty()) {
      const std::string list = listOf(movers);
      const std::string points = format("%.1f", moved[movers[0]]);
      t.reasons.push_back(movers.size() == 1
                              ? "leaving out " + list + " moves the " + name +
                                    " suggestion so that the frame reads " + points +
                                    " points differently"
                              : "leaving out " + list + " (one at a time) moves the " + name +
                                    " suggestion so that the frame left out reads up to " + points +
                                    " points differently");
    }
  }
  t.trusted = t.reasons.empty();
  return c;
}

}  // namespace d2r::calibrate
