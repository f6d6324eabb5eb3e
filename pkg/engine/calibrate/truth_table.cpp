/*
 * Reads tables of known health and mana fills, pairs their rows with a list of frames, and writes
 * such tables back out. Reading is split in two: one function walks the text and hands over row by
 * row, the other collects those rows and decides which frame each belongs to. Matching needs two
 * passes, because a row giving a bare file name can only be placed once it is known which frames
 * have a row with their own path. Fills are percentages from 0 to 100 in the text and fractions
 * from 0 to 1 in the matched result.
 */
#include "d2r/calibrate/truth_table.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <tuple>
#include <unordered_map>

namespace d2r::calibrate {
namespace {

// The index'th tab-separated field of line (index < fields).
std::string_view field(std::string_view line, size_t index) {
  // Each step moves past one tab: in "a\tb\tc" index 1 starts at 2 and ends at 3, giving "b". With
  // too few tabs find gives npos, and adding 1 wraps to 0, so callers must check the field count
  // first.
  size_t start = 0;
  for (size_t i = 0; i < index; ++i) start = line.find('\t', start) + 1;
  const size_t end = line.find('\t', start);
  return line.substr(start, end == std::string_view::npos ? end : end - start);
}

// The number must fill the whole text, so "", "50%" and " 50" give nothing. from_chars does accept
// "nan" and "inf", hence the separate finite check.
std::optional<double> percentOf(std::string_view text) {
  double v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(v) || v < 0 ||
      v > 100) {
    return std::nullopt;
  }
  return v;
}

std::string_view fileName(std::string_view path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The path as one file has it however written: "./a/../b.png" is "b.png"; relative paths are
// taken against dir, when given.
std::string pathKey(std::string_view path, std::string_view dir) {
  namespace fs = std::filesystem;
  // The path is worked out from its text alone, without touching the disk, so links are not
  // followed. With dir "/home/u", "./shots/f1.png" becomes "/home/u/shots/f1.png" and meets the
  // same file given absolutely; with no dir a relative and an absolute path never meet.
  const fs::path p(path);
  return (p.is_absolute() || dir.empty() ? p : fs::path(dir) / p).lexically_normal().string();
}

std::string lineOf(size_t line) { return "line " + std::to_string(line) + ": "; }

}  // namespace

// Rows reach onRow as they are read, so those above a bad line have been delivered by the time the
// error comes back; a caller must look at the result before using them. The row's file is a view
// into text and lasts only as long as text does.
std::optional<std::string> readTruthRows(std::string_view text,
                                         const std::function<void(const TruthRow&)>& onRow) {
  // Spreadsheets saving UTF-8 text often put a byte-order mark before the header.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  size_t at = 0, number = 0;
  const auto nextLine = [&]() -> std::optional<std::string_view> {
    // A last line without a line break sets at to size + 1, which ends the walk. Text ending in a
    // break yields one more, empty line, which the row loop skips.
    if (at > text.size()) return std::nullopt;
    const size_t end = std::min(text.find('\n', at), text.size());
    std::string_view l = text.substr(at, end - at);
    at = end + 1;
    // Blank lines count too, so reported numbers agree with what an editor shows.
    ++number;
    if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
    return l;
  };
  const auto header = nextLine();
  if (!header || header->empty()) {
    return "line 1: no header (it names the columns file, health and mana)";
  }
  std::map<std::string_view, size_t> column;
  const size_t columns = static_cast<size_t>(std::count(header->begin(), header->end(), '\t')) + 1;
  // emplace keeps the first of two columns with the same name.
  for (size_t i = 0; i < columns; ++i) column.emplace(field(*header, i), i);
  for (const char* name : {"file", "health", "mana"}) {
    if (!column.contains(name)) {
      return std::string("line 1: the header names no column \"") + name +
             "\" (it needs file, health and mana, tab-separated)";
    }
  }
  const size_t file = column["file"], health = column["health"], mana = column["mana"];
  // Rows need only reach the rightmost of the three columns: with brightness, mana, file, health
  // that is 4 fields, and columns after it may be missing.
  const size_t need = std::max({file, health, mana}) + 1;
  while (const auto line = nextLine()) {
    if (line->empty()) continue;
    const size_t fields = static_cast<size_t>(std::count(line->begin(), line->end(), '\t')) + 1;
    if (fields < need) {
      return lineOf(number) + std::to_string(fields) + " field" + (fields == 1 ? "" : "s") +
             ", too few for the header's columns";
    }
    TruthRow row{.file = field(*line, file), .line = number};
    for (const auto& [name, index, to] :
         {std::tuple{"health", health, &row.health}, std::tuple{"mana", mana, &row.mana}}) {
      const std::string_view v = field(*line, index);
      const auto p = percentOf(v);
      if (!p) {
        return lineOf(number) + name + " \"" + std::string(v) + "\" is not a number from 0 to 100";
      }
      *to = *p;
    }
    onRow(row);
  }
  return std::nullopt;
}

// Entry i of truth belongs to frames[i] and stays empty when no row settles it. On an error the
// truth is left all empty and no notes are written.
MatchedTruth matchTruth(std::string_view text, const std::vector<std::string>& frames,
                        std::string_view workingDir) {
  MatchedTruth out;
  out.truth.resize(frames.size());
  // The frames by path, and by file name for rows that name none.
  std::unordered_map<std::string, std::vector<size_t>> byPath, byName;
  for (size_t i = 0; i < frames.size(); ++i) {
    byPath[pathKey(frames[i], workingDir)].push_back(i);
    byName[std::string(fileName(frames[i]))].push_back(i);
  }
  struct Taken {
    std::string file;
    double health, mana;
    size_t line;
  };
  std::vector<std::optional<Taken>> exact(frames.size());  // the row naming the frame's path
  std::vector<Taken> bare;                                 // rows by file name, in line order
  // Holds positions in bare rather than pointers, since bare may move its rows as it grows.
  std::unordered_map<std::string, size_t> bareAt;
  // Rows that name no frame: the first few kept to be named, the rest counted.
  constexpr size_t kNamed = 10;
  std::vector<std::pair<size_t, std::string>> unused;
  size_t unusedCount = 0;
  const auto noFrame = [&](size_t line, std::string_view file) {
    if (unused.size() < kNamed) unused.emplace_back(line, std::string(file));
    ++unusedCount;
  };
  // A second row for what an earlier one gave: the same fills are the same row again.
  const auto again = [&](const Taken& first, const TruthRow& row) {
    if (first.health == row.health && first.mana == row.mana) return;
    // Only the first conflict is kept, though reading goes on; an error in the table's form found
    // further down replaces it.
    if (out.error.empty()) {
      out.error = lineOf(row.line) + std::string(row.file) + " is given other fills than on line " +
                  std::to_string(first.line) + " (" + first.file + ")";
    }
  };
  const auto error = readTruthRows(text, [&](const TruthRow& row) {
    const Taken taken{std::string(row.file), row.health, row.mana, row.line};
    // The path is tried before the name, so a row "f1.png" is an exact match when a frame is
    // itself given as "f1.png". One path can stand for several entries if the caller lists a frame
    // twice, and each gets the row.
    if (const auto it = byPath.find(pathKey(row.file, workingDir)); it != byPath.end()) {
      for (const size_t i : it->second) {
        if (exact[i]) {
          again(*exact[i], row);
        } else {
          exact[i] = taken;
        }
      }
      return;
    }
    // Only a row without a folder may fall back to the file name; "other/f2.png" must not be taken
    // for "shots/f2.png".
    if (row.file.find('/') == std::string_view::npos && byName.contains(std::string(row.file))) {
      const auto [it, first] = bareAt.emplace(std::string(row.file), bare.size());
      if (first) {
        bare.push_back(taken);
      } else {
        again(bare[it->second], row);
      }
      return;
    }
    noFrame(row.line, row.file);
  });
  if (error) out.error = *error;
  if (!out.error.empty()) return out;

  std::vector<bool> settled(frames.size());  // matched, or named in an ambiguity note
  for (size_t i = 0; i < frames.size(); ++i) {
    if (!exact[i]) continue;
    settled[i] = true;
    out.truth[i] = PerOrb<double>{exact[i]->health / 100, exact[i]->mana / 100};
  }
  // A row naming no folder applies to the one frame of that name left; matching frames of
  // several folders (gensample's names repeat between sets), it could be any of them.
  for (const Taken& row : bare) {
    std::vector<size_t> candidates;
    for (const size_t i : byName[row.file]) {
      // Frames with a row of their own are out of the running: with a/f1.png settled by path, a
      // bare "f1.png" goes to b/f1.png without doubt.
      if (!exact[i]) candidates.push_back(i);
    }
    if (candidates.empty()) {
      noFrame(row.line, row.file);
    } else if (candidates.size() == 1) {
      settled[candidates[0]] = true;
      out.truth[candidates[0]] = PerOrb<double>{row.health / 100, row.mana / 100};
    } else {
      std::string list;
      for (const size_t i : candidates) {
        settled[i] = true;
        if (!list.empty()) list += ", ";
        list += frames[i];
      }
      out.notes.push_back(lineOf(row.line) + row.file + " matches " +
                          std::to_string(candidates.size()) + " frames (" + list +
                          "); give the path");
    }
  }
  for (size_t i = 0; i < frames.size(); ++i) {
    if (!settled[i]) out.notes.push_back("no truth for " + frames[i]);
  }
  // Bare rows left without a candidate were added after reading had ended, so the kept rows may be
  // out of line order until sorted.
  std::sort(unused.begin(), unused.end());
  for (size_t k = 0; k < std::min(unused.size(), kNamed); ++k) {
    out.notes.push_back(lineOf(unused[k].first) + "no frame " + unused[k].second + " is given");
  }
  if (unusedCount > kNamed) {
    out.notes.push_back(std::to_string(unusedCount - kNamed) + " more rows name no frame given");
  }
  return out;
}

// The fixed columns come first, so an extra column that is also called "mana" cannot displace the
// real one when the table is read back. Extra values are placed by position and must follow the
// order of extraColumns.
base::Result<std::string> truthTableText(const std::vector<std::string>& extraColumns,
                                         const std::vector<TruthLine>& rows) {
  // The format has no quoting, so a tab would shift the later fields and a line break would split
  // the row. Such text is refused rather than altered.
  const auto breaks = [](const std::string& s) {
    return s.find_first_of("\t\r\n") != std::string::npos;
  };
  std::string text = "file\thealth\tmana";
  for (const std::string& c : extraColumns) {
    if (breaks(c))
      return base::Status(base::Code::InvalidArgument,
                          "a column's name holds a tab or a line break");
    text += "\t" + c;
  }
  text += "\n";
  for (const TruthLine& r : rows) {
    if (breaks(r.file)) {
      return base::Status(base::Code::InvalidArgument,
                          "the name " + r.file + " holds a tab or a line break");
    }
    char fills[64];
    // Four decimals are kept: 33.33333 is written as 33.3333. Two percentages up to 100.0000 take
    // 18 characters with their tabs, well within the buffer.
    std::snprintf(fills, sizeof fills, "\t%.4f\t%.4f", r.health, r.mana);
    text += r.file;
    text += fills;
    for (const std::string& v : r.extra) {
      if (breaks(v))
        return base::Status(base::Code::InvalidArgument,
                            "a value of " + r.file + " holds a tab or a line break");
      text += "\t" + v;
    }
    text += "\n";
  }
  return text;
}

}  // namespace d2r::calibrate
