// Whether a set of frames can carry the range suggested from it, and why not: the verdict and
// its reasons, as data (a kind, its numbers, the frames it names) worded here once for every
// report. A set cannot carry a suggestion when its frames do not show glass above liquid over
// a spread of fills, when there are too few of them, when the rows do not part cleanly into
// the two, when the readings under the suggestion disagree with the fill lines on many
// frames, when leaving out any one frame moves the suggestion so far that the others read
// differently, or when the range cuts off the liquid's brightest values (for frames with a
// bright object of its hue), which brighter frames to come will show, or when some frames are
// read far off their fill lines both under the suggestion and under the range from the others
// (a capture of another tone, something over the strip): no single range reads them.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "d2r/calibrate/fill_line.h"
#include "d2r/calibrate/for_each.h"
#include "d2r/calibrate/suggest.h"

namespace d2r::calibrate {

enum class ReasonKind {
  TooFewFrames,     // count frames carry it, needed more
  RowsDoNotPart,    // points: the share of rows on the wrong side of their line, %
  AllFull,          // every line at the top
  AllEmpty,         // every line at the bottom
  FillsTooClose,    // low..high: the fills, %; points: their spread
  NoSuggestion,     // no range could be suggested
  LinesDisagree,    // count of `of` frames read off their fill line; frames: those
  LeavingOutMoves,  // frames: those whose leaving out moves it, worst first; points: the most
  BrightCut,        // points: the UpperV below 255; frames: those without which it is 255
  NoRangeReads,     // frames: read far off their fill line by every range tried, worst first;
                    // points: the most
};

// The kind's name in the JSON ("too-few-frames").
[[nodiscard]] std::string_view kindName(ReasonKind k);

struct Reason {
  ReasonKind kind = ReasonKind::NoSuggestion;
  std::string orb;  // "health"
  size_t count = 0;
  size_t of = 0;  // TooFewFrames: the frames needed
  double points = 0;
  double low = 0, high = 0;
  std::vector<std::string> frames;  // named, worst first (the words name three)

  // In words, for every report ("only 4 frames carry the health suggestion; ...").
  [[nodiscard]] std::string text() const;
  // The numbers that go with the kind, by name, for machine-readable output.
  [[nodiscard]] std::vector<std::pair<std::string_view, double>> values() const;
};

struct Trust {
  bool trusted = false;
  std::vector<Reason> reasons;  // why not, when not
  [[nodiscard]] std::vector<std::string> words() const;
};

// What the verdict weighs of one orb's calibration, per strip.
struct TrustInput {
  std::string_view orb;
  std::span<const StripView> strips;
  const FillLines* lines = nullptr;             // from the frames themselves
  std::span<const std::optional<int64_t>> fit;  // the liquid rows the suggestion fits
  const std::optional<Suggestion>* suggestion = nullptr;
  std::span<const std::optional<double>> readings;  // under the suggestion, 0..1
  // Names the frames in the reasons (may be empty: "frame N" counts from 1).
  std::span<const std::string> names;
};

[[nodiscard]] Trust judge(const TrustInput& in, const ForEach& forEach = {});

}  // namespace d2r::calibrate
