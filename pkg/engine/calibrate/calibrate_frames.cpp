/*
 * Calibrates both orbs from a set of frames: it sets aside frames that show no game and repeats of
 * an earlier frame, then for each orb fits the fill lines, looks for a colour range and judges the
 * result on the frames left. Shares and flags come last, since they need the fill lines and ranges
 * found before. Copies take no part in the fit but still get readings; frames without stats or
 * without a game get none. The fit works on a shorter list of used frames, whose positions are
 * mapped back to the input's indices.
 */
#include "d2r/calibrate/calibrate_frames.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace d2r::calibrate {

// Shares become percentage points, so 0.50 against 0.47 is 3 points apart, in either direction. A
// missing value on either side gives false, and so does a difference of exactly kFlagPoints.
bool flagged(std::optional<double> reading, std::optional<double> line) {
  return reading && line && std::fabs(100 * (*reading - *line)) > kFlagPoints;
}

std::optional<double> readStrip(const StripView& strip, const vision::ColorRange& r) {
  // Without this the share would be 0 / 0.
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
    // A known share wins over the fitted line. `truth` may be shorter than `strips`, and a strip
    // without pixels gets no row count from it.
    if (i < truth.size() && truth[i] && !strips[i].pixels.empty()) {
      c.fit[i] = liquidRowsOf(*truth[i], strips[i].rows());
    } else if (c.lines.lines[i]) {
      c.fit[i] = c.lines.lines[i]->liquidRows;
    }
  }
  c.suggestion = suggestRange(strips, c.fit, forEach);
  // Sized even without a suggestion, so that readings stay parallel to the strips.
  c.readings.resize(strips.size());
  if (c.suggestion) {
    for (size_t i = 0; i < strips.size(); ++i) {
      c.readings[i] = readStrip(strips[i], c.suggestion->range);
    }
  }
  // Has to come last: it is handed the lines, fit, suggestion and readings filled in above.
  c.trust = judge({.orb = orb,
                   .strips = strips,
                   .lines = &c.lines,
                   .fit = c.fit,
                   .suggestion = &c.suggestion,
                   .readings = c.readings,
                   .names = names},
                  forEach);
  return c;
}

namespace {

// The pixels of both strips, one after the other.
template <class F>
void forEachStripPixel(const FrameStats& f, F&& fn) {
  for (const Orb o : {Orb::Health, Orb::Mana}) {
    for (const PackedHSV& p : f[o].stripPixels) fn(p);
  }
}

}  // namespace

std::optional<std::string> notAGameFrame(const FrameStats& f) {
  // With no pixels at all maxV would stay 0 and the frame would pass for a black one.
  if (f.health.stripPixels.empty() && f.mana.stripPixels.empty()) return std::nullopt;
  if (f.transparent) return "is transparent where the orbs are (no game in it)";
  int minS = 255, maxS = 0, minV = 255, maxV = 0;
  forEachStripPixel(f, [&](const PackedHSV& p) {
    minS = std::min<int>(minS, p.S), maxS = std::max<int>(maxS, p.S);
    minV = std::min<int>(minV, p.V), maxV = std::max<int>(maxV, p.V);
  });
  // The orbs' glass and liquid are never this dark, nor both strips a single colour.
  constexpr int kBlack = 12, kFlat = 4;
  if (maxV <= kBlack) return "is black where the orbs are (a loading screen?)";
  // The extremes are pooled over both strips, so one flat strip is not enough when the other
  // differs from it in S or V.
  if (maxS - minS <= kFlat && maxV - minV <= kFlat) {
    return "shows one flat colour where the orbs are (no game in it)";
  }
  return std::nullopt;
}

bool sameStrips(const FrameStats& a, const FrameStats& b) {
  // A copy saved again may differ by a step here and there; another frame differs on many
  // pixels (the liquid's level, the grain, the world behind).
  constexpr int kNear = 4;
  constexpr double kOdd = 0.01;  // of the pixels may differ by more
  for (const Orb o : {Orb::Health, Orb::Mana}) {
    const auto& p = a[o].stripPixels;
    const auto& q = b[o].stripPixels;
    // Equal size and width make index i the same place in both strips.
    if (p.size() != q.size() || a[o].strip.rect.width() != b[o].strip.rect.width()) return false;
    // Rounded down and counted for each orb alone: of 250 pixels 2 may differ and the third ends
    // it; under 100 pixels none may.
    const auto most = static_cast<size_t>(kOdd * static_cast<double>(p.size()));
    size_t odd = 0;
    for (size_t i = 0; i < p.size(); ++i) {
      // Hue is a circle: 359 and 2 differ by 357 here, which the min below turns into 3.
      const int dh = std::abs(static_cast<int>(p[i].H) - static_cast<int>(q[i].H)) % 360;
      // The hue of a nearly grey pixel swings on tiny colour changes, so it counts only when both
      // pixels have some saturation.
      const bool hueCounts = p[i].S >= 32 && q[i].S >= 32;
      if (std::abs(p[i].S - q[i].S) > kNear || std::abs(p[i].V - q[i].V) > kNear ||
          (hueCounts && std::min(dh, 360 - dh) > kNear)) {
        if (++odd > most) return false;
      }
    }
  }
  return true;
}

SetCalibration calibrateFrames(std::span<const SetFrame> frames, const ForEach& forEach) {
  SetCalibration out;
  out.use.resize(frames.size());
  out.readings.resize(frames.size());
  // What takes part: game frames, each copy once (the first).
  forEachOf(forEach, frames.size(), [&](size_t i) {
    if (frames[i].stats) out.use[i].notGame = notAGameFrame(*frames[i].stats);
  });
  std::vector<size_t> used;
  for (size_t i = 0; i < frames.size(); ++i) {
    if (!frames[i].stats || out.use[i].notGame) continue;
    // Compared with first copies only, so sameAs never points at another copy.
    for (const size_t k : used) {
      if (sameStrips(*frames[i].stats, *frames[k].stats)) {
        out.use[i].sameAs = k;
        break;
      }
    }
    if (!out.use[i].sameAs) used.push_back(i);
  }
  // The two orbs side by side, each on the threads too: much of their work is not shared.
  forEachOf(forEach, 2, [&](size_t which) {
    const Orb orb = which == 0 ? Orb::Health : Orb::Mana;
    std::vector<StripView> strips;
    std::vector<std::optional<double>> truth;
    std::vector<std::string> names;
    // These three lists run parallel to `used`: position k in them is frame used[k].
    for (const size_t i : used) {
      names.push_back(frames[i].name);
      strips.push_back((*frames[i].stats)[orb].stripView());
      truth.push_back(frames[i].truth[orb]);
    }
    OrbCalibration oc = calibrateOrb(orbName(orb), strips, truth, forEach, names);
    for (size_t k = 0; k < used.size(); ++k) {
      if (const auto& l = oc.lines.lines[k]) out.readings[used[k]][orb].fillLine = l->share();
    }
    // A copy's line from the same kinds of row, so that it stands where its original's does.
    for (size_t i = 0; i < frames.size(); ++i) {
      if (!out.use[i].sameAs || !oc.lines.model) continue;
      const StripView s = (*frames[i].stats)[orb].stripView();
      if (!s.pixels.empty()) {
        out.readings[i][orb].fillLine = fillLine(s, rowLevels(s), *oc.lines.model).share();
      }
    }
    out.suggested[orb] = std::move(oc.suggestion);
    out.trust[orb] = std::move(oc.trust);
  });
  forEachOf(forEach, frames.size(), [&](size_t i) {
    // Copies are not skipped here; their fill line was set above.
    if (!frames[i].stats || out.use[i].notGame) return;
    for (const Orb orb : {Orb::Health, Orb::Mana}) {
      const OrbStats& s = (*frames[i].stats)[orb];
      OrbReading& r = out.readings[i][orb];
      // A region without pixels has no reading: not 0 %, which an empty orb reads.
      const bool strip = s.strip.hsv.total() > 0;
      const bool globe = s.globe && s.globe->hsv.total() > 0;
      r.currentFlagged = strip && flagged(s.current, r.fillLine);
      if (const auto& sug = out.suggested[orb]) {
        if (strip) r.suggested = acceptedShare(s.strip.hsv, sug->range);
        if (globe) r.globeSuggested = acceptedShare(s.globe->hsv, sug->range);
        r.flagged = flagged(r.suggested, r.fillLine);
      }
    }
  });
  return out;
}

}  // namespace d2r::calibrate
