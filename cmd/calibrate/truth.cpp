/*
 * Turns a tab-separated table of true fills into rows, then assigns those rows to a list of
 * frames. parseTruth stops at the first problem and reports it in error, so its rows may be used
 * only when error is empty. matchTruth takes percents and gives fractions from 0 to 1. It works in
 * two passes that share the used and settled flags: whole paths first, then bare file names. What
 * neither pass settles ends as a note.
 */
#include "truth.h"

#include <charconv>
#include <cmath>
#include <map>

namespace calibrator {
namespace {

// Empty fields are kept, so a field's index stays that of its column: "a", tab, tab, "b" gives
// three pieces. A text that ends in the separator gives an empty last piece, and an empty text
// gives one empty piece. The views point into line's characters, which must outlive them.
std::vector<std::string_view> split(std::string_view line, char sep) {
  std::vector<std::string_view> out;
  for (size_t start = 0;;) {
    const size_t end = line.find(sep, start);
    out.push_back(line.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) return out;
    start = end + 1;
  }
}

// The whole text must be one number: from_chars stops at the first character it cannot use, so
// "50%" leaves end short of the text's end and is refused. It does parse "nan", which would pass
// both range comparisons, so isfinite has to turn it away.
std::optional<double> percentOf(std::string_view text) {
  double v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(v) || v < 0 ||
      v > 100) {
    return std::nullopt;
  }
  return v;
}

std::string fileName(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

ParsedTruth parseTruth(std::string_view text) {
  ParsedTruth out;
  // Spreadsheets saving UTF-8 text often put a byte-order mark before the header.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  std::vector<std::string_view> lines = split(text, '\n');
  for (auto& l : lines) {
    if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
  }
  if (lines.empty() || lines.front().empty()) {
    out.error = "line 1: no header (it names the columns file, health and mana)";
    return out;
  }
  const std::vector<std::string_view> header = split(lines.front(), '\t');
  std::map<std::string_view, size_t> column;
  // emplace keeps the first of two columns with the same name.
  for (size_t i = 0; i < header.size(); ++i) column.emplace(header[i], i);
  for (const char* name : {"file", "health", "mana"}) {
    if (!column.contains(name)) {
      out.error = std::string("line 1: the header names no column \"") + name +
                  "\" (it needs file, health and mana, tab-separated)";
      return out;
    }
  }
  // Rows may be shorter than the header as long as the three columns are there: with these at 0, 1
  // and 2 and a fourth column after them, need is 3.
  const size_t need = std::max({column["file"], column["health"], column["mana"]}) + 1;
  for (size_t n = 1; n < lines.size(); ++n) {
    // A blank line is skipped, but n still counts it, so messages keep the file's own line
    // numbers.
    if (lines[n].empty()) continue;
    const std::vector<std::string_view> f = split(lines[n], '\t');
    const std::string where = "line " + std::to_string(n + 1) + ": ";
    if (f.size() < need) {
      out.error = where + std::to_string(f.size()) + " field" + (f.size() == 1 ? "" : "s") +
                  ", too few for the header's columns";
      return out;
    }
    TruthRow row;
    row.file = std::string(f[column["file"]]);
    row.line = n + 1;
    for (const auto& [name, to] :
         {std::pair{"health", &row.health}, std::pair{"mana", &row.mana}}) {
      const std::string_view v = f[column[name]];
      const auto p = percentOf(v);
      if (!p) {
        out.error = where + name + " \"" + std::string(v) + "\" is not a number from 0 to 100";
        return out;
      }
      *to = *p;
    }
    out.rows.push_back(std::move(row));
  }
  return out;
}

MatchedTruth matchTruth(const std::vector<TruthRow>& rows, const std::vector<std::string>& frames) {
  MatchedTruth out;
  out.truth.resize(frames.size());
  std::vector<bool> used(rows.size());
  std::vector<bool> settled(frames.size());  // matched, or named in an ambiguity note
  const auto take = [&](size_t frame, size_t row) {
    used[row] = true;
    settled[frame] = true;
    out.truth[frame] = FrameTruth{rows[row].health / 100, rows[row].mana / 100};
  };
  // The row naming the frame's path wins over any row naming only its file name.
  for (size_t i = 0; i < frames.size(); ++i) {
    for (size_t r = 0; r < rows.size() && !settled[i]; ++r) {
      if (rows[r].file == frames[i]) take(i, r);
    }
  }
  // A row naming no folder applies to the one frame of that name left; matching frames of
  // several folders (gensample's names repeat between sets), it could be any of them.
  for (size_t r = 0; r < rows.size(); ++r) {
    if (rows[r].file.find('/') != std::string::npos) continue;
    std::vector<size_t> candidates;
    for (size_t i = 0; i < frames.size(); ++i) {
      if (!settled[i] && fileName(frames[i]) == rows[r].file) candidates.push_back(i);
    }
    if (candidates.size() == 1) {
      take(candidates[0], r);
    } else if (candidates.size() > 1) {
      // Marking the row used and its frames settled keeps the two loops below from adding a second
      // note about them.
      used[r] = true;
      std::string list;
      for (size_t i : candidates) {
        settled[i] = true;
        if (!list.empty()) list += ", ";
        list += frames[i];
      }
      out.notes.push_back("line " + std::to_string(rows[r].line) + ": " + rows[r].file +
                          " matches " + std::to_string(candidates.size()) + " frames (" + list +
                          "); give the path");
    }
  }
  for (size_t i = 0; i < frames.size(); ++i) {
    if (!settled[i]) out.notes.push_back("no truth for " + frames[i]);
  }
  for (size_t r = 0; r < rows.size(); ++r) {
    if (!used[r]) {
      out.notes.push_back("line " + std::to_string(rows[r].line) + ": no frame " + rows[r].file +
                          " is given");
    }
  }
  return out;
}

}  // namespace calibrator
