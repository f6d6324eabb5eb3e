#include "d2r/calibrate/trust.h"

#include <algorithm>
#include <cmath>

#include "d2r/base/text.h"
#include "d2r/calibrate/calibrate_frames.h"

namespace d2r::calibrate {
namespace {

constexpr size_t kMinFrames = 5;
constexpr double kFull = 0.95, kEmpty = 0.05;  // lines past these show only liquid, only glass
constexpr double kMinSpread = 0.25;            // of the fills, from the lowest to the highest
constexpr double kMaxMisfit = 0.08;            // share of rows on the wrong side of their line
constexpr double kLeaveOutPoints = 2;
// Further than a fill line's own error (an object beside the surface moves it a few points; a
// lossy frame with an object of the liquid's hue stood 7.2 off under every range yet read
// well): a frame that no range reads with the others.
constexpr double kUnreadPoints = 8;
// Beyond the other frames' liquid saturations by this much (of 255), a frame's liquid is of
// another tone (a gamma of 0.8 or 1.25 moves it about 15); the rows under the surface only.
constexpr double kToneMargin = 4;
constexpr int64_t kBelowSurface = 5;

using base::format;

// Up to three of the frames, so that the user can look at them.
std::string listOf(std::span<const std::string> frames, size_t count) {
  return base::someOf(frames, count);
}

}  // namespace

std::string_view kindName(ReasonKind k) {
  switch (k) {
    case ReasonKind::TooFewFrames:
      return "too-few-frames";
    case ReasonKind::RowsDoNotPart:
      return "rows-do-not-part";
    case ReasonKind::AllFull:
      return "all-full";
    case ReasonKind::AllEmpty:
      return "all-empty";
    case ReasonKind::FillsTooClose:
      return "fills-too-close";
    case ReasonKind::NoSuggestion:
      return "no-suggestion";
    case ReasonKind::LinesDisagree:
      return "lines-disagree";
    case ReasonKind::LeavingOutMoves:
      return "leaving-out-moves";
    case ReasonKind::BrightCut:
      return "bright-cut";
    case ReasonKind::NoRangeReads:
      return "no-range-reads";
  }
  return "";
}

std::string Reason::text() const {
  const char* name = orb.c_str();
  // Each says what to do about it, too.
  switch (kind) {
    case ReasonKind::TooFewFrames:
      if (count == 0)
        return format("no frame could be used for the %s suggestion; at least %zu are needed", name,
                      of);
      return format("only %zu frame%s carr%s the %s suggestion; at least %zu are needed", count,
                    count == 1 ? "" : "s", count == 1 ? "ies" : "y", name, of);
    case ReasonKind::RowsDoNotPart:
      return format(
          "the %s strips' rows do not part cleanly into glass above and liquid below "
          "(%.0f%% do not fit): take frames with the orb partly full",
          name, points);
    case ReasonKind::AllFull:
      return "every frame shows the " + orb + " orb full: take frames with it partly empty";
    case ReasonKind::AllEmpty:
      return "every frame shows the " + orb + " orb empty: take frames with it partly full";
    case ReasonKind::FillsTooClose:
      return format(
          "the %s fills lie within %.0f points of each other (%.0f-%.0f%%): take frames "
          "with the orb emptier and fuller",
          name, points, low, high);
    case ReasonKind::NoSuggestion:
      return "there is no " + orb + " suggestion";
    case ReasonKind::LinesDisagree:
      // Names can be long: joined, not formatted into a fixed buffer.
      return format("the readings and the fill lines disagree on %zu of %zu frames", count, of) +
             " (" + listOf(frames, count) +
             "), and leaving them out moves the suggestion: look at them, and leave out those "
             "with something over the strip";
    case ReasonKind::LeavingOutMoves: {
      // A frame that moves the range for the others is one of a kind: an object over it, or
      // a dark or bright frame that no other frame is like.
      const std::string list = listOf(frames, count);
      const std::string by = format("%.1f", points);
      return count == 1 ? "leaving out " + list + " moves the " + orb +
                              " suggestion so that other frames read up to " + by +
                              " points differently: leave it out if something covers its strip, "
                              "or take more frames like it"
                        : "leaving out " + list + " (one at a time) moves the " + orb +
                              " suggestion so that other frames read up to " + by +
                              " points differently: leave out those with something over the "
                              "strip, or take more frames like them";
    }
    case ReasonKind::BrightCut:
      return format(
                 "the %s suggestion leaves out the liquid's brightest values (UpperV %.0f), "
                 "which brighter frames will show",
                 name, points) +
             (frames.empty() ? std::string(": take brighter frames")
                             : " (for " + listOf(frames, count) +
                                   "): leave out those with something bright over the strip");
    case ReasonKind::NoRangeReads:
      return "no single " + orb + " range reads " + listOf(frames, count) +
             " with the other frames: " + (count == 1 ? "its" : "their") +
             " liquid is of another tone as a whole (a capture path with another gamma?), "
             "read up to " +
             format("%.1f", points) +
             " points off the fill line with the suggestion and without it: leave " +
             (count == 1 ? "it" : "them") + " out, or capture every frame the same way";
  }
  return "";
}

std::vector<std::pair<std::string_view, double>> Reason::values() const {
  const auto n = [](size_t v) { return static_cast<double>(v); };
  switch (kind) {
    case ReasonKind::TooFewFrames:
      return {{"frames", n(count)}, {"needed", n(of)}};
    case ReasonKind::RowsDoNotPart:
      return {{"misfitPercent", points}};
    case ReasonKind::FillsTooClose:
      return {{"spreadPoints", points}, {"lowestPercent", low}, {"highestPercent", high}};
    case ReasonKind::LinesDisagree:
      return {{"frames", n(count)}, {"of", n(of)}};
    case ReasonKind::LeavingOutMoves:
      return {{"frames", n(count)}, {"mostPoints", points}};
    case ReasonKind::BrightCut:
      return {{"frames", n(count)}, {"upperV", points}};
    case ReasonKind::NoRangeReads:
      return {{"frames", n(count)}, {"mostPoints", points}};
    case ReasonKind::AllFull:
    case ReasonKind::AllEmpty:
    case ReasonKind::NoSuggestion:
      return {};
  }
  return {};
}

std::vector<std::string> Trust::words() const {
  std::vector<std::string> out;
  for (const Reason& r : reasons) out.push_back(r.text());
  return out;
}

Trust judge(const TrustInput& in, const ForEach& forEach) {
  Trust t;
  const auto& strips = in.strips;
  const auto& fit = in.fit;
  const auto nameOf = [&in](size_t i) {
    return i < in.names.size() ? in.names[i] : "frame " + std::to_string(i + 1);
  };
  const auto reason = [&](ReasonKind kind) -> Reason& {
    Reason r;
    r.kind = kind;
    r.orb = std::string(in.orb);
    t.reasons.push_back(std::move(r));
    return t.reasons.back();
  };
  const auto named = [&](Reason& r, std::span<const size_t> which) {
    r.count = which.size();
    for (const size_t i : which) r.frames.push_back(nameOf(i));
  };

  // The median of a frame's row saturations under its surface line (the surface's lighter
  // rows left out); none without such rows.
  const auto liquidSaturation = [&](size_t i) -> std::optional<double> {
    const auto& l = in.lines->lines[i];
    if (!l) return std::nullopt;
    const std::vector<RowLevel> levels = rowLevels(strips[i]);
    const auto n = static_cast<size_t>(std::max<int64_t>(l->liquidRows - kBelowSurface, 0));
    if (n == 0 || n > levels.size()) return std::nullopt;
    // The median row: an object over fewer than half the rows leaves it the liquid's, where a
    // mean took the object's in (an object over a third of a low liquid moved it past the
    // others' and named the frame's tone).
    std::vector<double> s;
    for (size_t r = levels.size() - n; r < levels.size(); ++r) s.push_back(levels[r].S);
    std::nth_element(s.begin(), s.begin() + static_cast<ptrdiff_t>(n / 2), s.end());
    return s[n / 2];
  };

  // What the frames show.
  size_t frames = 0;
  std::vector<size_t> flaggedFrames;
  int64_t misfit = 0, rows = 0;
  double lowest = 1, highest = 0;
  for (size_t i = 0; i < strips.size(); ++i) {
    if (i >= fit.size() || !fit[i]) continue;
    ++frames;
    const double line = static_cast<double>(*fit[i]) / static_cast<double>(strips[i].rows());
    lowest = std::min(lowest, line);
    highest = std::max(highest, line);
    if (const auto& l = in.lines->lines[i]) {
      misfit += l->misfitRows;
      rows += l->rows;
      if (i < in.readings.size() && flagged(in.readings[i], l->share())) flaggedFrames.push_back(i);
    }
  }
  const bool clean =
      rows == 0 || static_cast<double>(misfit) <= kMaxMisfit * static_cast<double>(rows);
  if (frames < kMinFrames) {
    Reason& r = reason(ReasonKind::TooFewFrames);
    r.count = frames;
    r.of = kMinFrames;
  }
  if (!clean) {
    // Then the lines say little, nor whether the orbs are full or empty.
    reason(ReasonKind::RowsDoNotPart).points =
        100.0 * static_cast<double>(misfit) / static_cast<double>(rows);
  } else if (frames > 0 && lowest >= kFull) {
    reason(ReasonKind::AllFull);
  } else if (frames > 0 && highest <= kEmpty) {
    reason(ReasonKind::AllEmpty);
  } else if (frames > 1 && highest - lowest < kMinSpread) {
    Reason& r = reason(ReasonKind::FillsTooClose);
    r.points = 100 * (highest - lowest);
    r.low = 100 * lowest;
    r.high = 100 * highest;
  }
  if (!*in.suggestion) {
    // Without a frame to use, the reason above already says there is none.
    if (frames > 0) reason(ReasonKind::NoSuggestion);
    return t;
  }
  // Frames whose readings stand off their lines (an object over the strip, say) matter when
  // they move the suggestion: not when the suggestion from the others reads every frame as
  // this one does.
  const auto movedWithout = [&](std::span<const size_t> out) {
    std::vector<std::optional<int64_t>> rest(fit.begin(), fit.end());
    for (const size_t i : out) rest[i].reset();
    const auto other = suggestRange(strips, rest, forEach);
    if (!other) return true;
    for (size_t i = 0; i < strips.size() && i < in.readings.size(); ++i) {
      if (!fit[i] || !in.readings[i]) continue;
      const double d = readStrip(strips[i], other->range).value_or(0) - *in.readings[i];
      if (std::fabs(100 * d) > kLeaveOutPoints) return true;
    }
    return false;
  };
  if (flaggedFrames.size() >= 2 && flaggedFrames.size() * 10 > frames &&
      movedWithout(flaggedFrames)) {
    Reason& r = reason(ReasonKind::LinesDisagree);
    named(r, flaggedFrames);
    r.of = frames;
  }
  // Leaving out one frame at a time.
  if (frames >= 2) {
    std::vector<double> moved(strips.size(), 0), off(strips.size(), 0);
    const auto ranges = leaveOneOut(strips, fit, **in.suggestion, forEach);
    // How far a frame reads from its own line under the suggestion and under the range from
    // the others, the nearer of the two: far under both, no range the search finds reads it.
    forEachOf(forEach, strips.size(), [&](size_t i) {
      if (i >= in.readings.size() || !in.readings[i] || !in.lines->lines[i]) return;
      const double line = in.lines->lines[i]->share();
      double d = std::fabs(100 * (*in.readings[i] - line));
      if (ranges[i] && *ranges[i] != (*in.suggestion)->range)
        d = std::min(d, std::fabs(100 * (readStrip(strips[i], *ranges[i]).value_or(0) - line)));
      off[i] = d;
    });
    forEachOf(forEach, strips.size(), [&](size_t i) {
      if (!ranges[i] || i >= in.readings.size() || !in.readings[i]) return;
      if (*ranges[i] == (*in.suggestion)->range) return;  // the same range reads the same
      // How far the frame pulls the suggestion on the others: a frame that only the range
      // with it reads right carries what the others lack, and is no reason for doubt.
      for (size_t j = 0; j < strips.size() && j < in.readings.size(); ++j) {
        if (j == i || !in.readings[j] || j >= fit.size() || !fit[j]) continue;
        const double d = readStrip(strips[j], *ranges[i]).value_or(0) - *in.readings[j];
        moved[i] = std::max(moved[i], std::fabs(100 * d));
      }
    });
    // The frames no range the search finds reads with the others.
    std::vector<size_t> unread;
    for (size_t i = 0; i < off.size(); ++i) {
      if (off[i] > kUnreadPoints) unread.push_back(i);
    }
    if (!unread.empty()) {
      // Of those, the frames whose liquid is of another tone as a whole: its saturation (the
      // rows under the surface) outside what every other frame's shows. An object over part
      // of the strip leaves the rest of the liquid as it was, and is not named here.
      std::vector<std::optional<double>> tone(strips.size());
      forEachOf(forEach, strips.size(), [&](size_t i) { tone[i] = liquidSaturation(i); });
      std::erase_if(unread, [&](size_t i) {
        if (!tone[i]) return true;
        double lo = 255, hi = 0;
        for (size_t j = 0; j < tone.size(); ++j) {
          if (j == i || !tone[j]) continue;
          lo = std::min(lo, *tone[j]);
          hi = std::max(hi, *tone[j]);
        }
        return lo > hi || (*tone[i] >= lo - kToneMargin && *tone[i] <= hi + kToneMargin);
      });
    }
    // The frames a reason names, worst first (by `points`), so that the user can look at
    // them; no reason without one.
    const auto nameWorst = [&](ReasonKind kind, std::vector<size_t> which,
                               const std::vector<double>& points) {
      if (which.empty()) return;
      std::stable_sort(which.begin(), which.end(),
                       [&](size_t a, size_t b) { return points[a] > points[b]; });
      Reason& r = reason(kind);
      named(r, which);
      r.points = points[which[0]];
    };
    nameWorst(ReasonKind::NoRangeReads, unread, off);
    std::vector<size_t> movers;
    for (size_t i = 0; i < moved.size(); ++i) {
      if (moved[i] > kLeaveOutPoints) movers.push_back(i);
    }
    nameWorst(ReasonKind::LeavingOutMoves, movers, moved);
    // A range that rejects the liquid's brightest values reads a brighter frame to come short;
    // the frames without which it would not are the ones to look at.
    if (const auto upper = (*in.suggestion)->range.UpperV; upper < 255) {
      std::vector<size_t> cutters;
      for (size_t i = 0; i < ranges.size(); ++i) {
        if (ranges[i] && ranges[i]->UpperV == 255) cutters.push_back(i);
      }
      Reason& r = reason(ReasonKind::BrightCut);
      named(r, cutters);
      r.points = static_cast<double>(upper);
    }
  }
  t.trusted = t.reasons.empty();
  return t;
}

}  // namespace d2r::calibrate
