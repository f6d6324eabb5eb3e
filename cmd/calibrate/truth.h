// --truth FILE: the true fills of some frames, as a TSV whose header names the columns
// file, health and mana (percent of fill; other columns are ignored), such as the truth.tsv
// that gensample writes. Frames are matched by path, or by file name when the row names no
// folder and only one given frame (not matched by path) has that name.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "batch.h"

namespace calibrator {

struct TruthRow {
  std::string file;
  double health = 0;  // percent
  double mana = 0;
  size_t line = 0;  // in the file, from 1
};

// The rows, or what is wrong with the text (a missing column, a row of too few fields, a
// fill that is not a number from 0 to 100), naming the line.
struct ParsedTruth {
  std::vector<TruthRow> rows;
  std::string error;  // not empty: the file cannot be used
};
[[nodiscard]] ParsedTruth parseTruth(std::string_view text);

// The largest truth table read: a line a frame, so far more than any set of frames needs.
inline constexpr uint64_t kMaxTruthBytes = uint64_t{64} << 20;

// Each frame's truth (0..1), and a note for every row that matches no frame, every bare
// name that matches several frames (applied to none of them), and every other frame
// without a row.
struct MatchedTruth {
  std::vector<std::optional<FrameTruth>> truth;  // per frame
  std::vector<std::string> notes;
};
[[nodiscard]] MatchedTruth matchTruth(const std::vector<TruthRow>& rows,
                                      const std::vector<std::string>& frames);

}  // namespace calibrator
