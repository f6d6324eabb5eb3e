// The truth table: the true fills of frames, as a TSV whose header names the columns file,
// health and mana (percent of fill; other columns are ignored and may be written), such as
// the truth.tsv that gensample writes beside its frames and the page downloads. Read, matched
// to frames and written here as text; the callers read and write the files.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "d2r/base/status.h"
#include "d2r/calibrate/frame_stats.h"

namespace d2r::calibrate {

// The largest truth table read: a line a frame, so far more than any set of frames needs.
inline constexpr uint64_t kMaxTruthBytes = uint64_t{64} << 20;

// One row as read: its file as written, its fills in percent, its line from 1.
struct TruthRow {
  std::string_view file;
  double health = 0;
  double mana = 0;
  size_t line = 0;
};

// Calls onRow for each row of text in order (after the header; empty lines skipped; a
// spreadsheet's byte-order mark and CRLF line ends taken). Returns what is wrong with the text
// (a missing column, a row of too few fields, a fill that is not a number from 0 to 100),
// naming the line, or nothing; rows before the fault have been given.
[[nodiscard]] std::optional<std::string> readTruthRows(
    std::string_view text, const std::function<void(const TruthRow&)>& onRow);

// Each frame's truth (0..1), a note for every row that matches no frame (the first ten, then
// how many more), every bare name that matches several frames (applied to none of them) and
// every other frame without a row; or the error that makes the table unusable (as
// readTruthRows's, or two rows for one frame with other fills). A row matches a frame by its
// path, however it is written ("./in/f.png", or absolute against workingDir, are "in/f.png"),
// or by file name when it names no folder and only one frame that no path matched has that
// name. Rows giving one frame the same fills twice are taken as one. Costs memory for the
// frames and the rows that match them, not for the rest of the table.
struct MatchedTruth {
  std::vector<std::optional<PerOrb<double>>> truth;  // per frame
  std::vector<std::string> notes;
  std::string error;  // not empty: the table cannot be used
};
[[nodiscard]] MatchedTruth matchTruth(std::string_view text, const std::vector<std::string>& frames,
                                      std::string_view workingDir = {});

// A truth table's text: the header (file, health, mana, then the extra columns' names) and a
// line a row, fills in percent to four places ("50.0000") and the extra values as given.
// Refused (InvalidArgument) when a name or value holds a tab or a line break, which would
// break the table.
struct TruthLine {
  std::string file;
  double health = 0;  // percent
  double mana = 0;
  std::vector<std::string> extra;  // one a column of extraColumns
};
[[nodiscard]] base::Result<std::string> truthTableText(const std::vector<std::string>& extraColumns,
                                                       const std::vector<TruthLine>& rows);

}  // namespace d2r::calibrate
