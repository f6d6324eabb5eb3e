/*
 * Checks the reading, matching and writing of truth tables on small tables held in strings; no
 * image files are opened. Tests of the form of a table look at rows or at a part of the error
 * text, while tests of matching compare the complete list of notes, so both their wording and
 * their order are fixed here. The last test sends a written table through the matcher, tying the
 * writer to the reader.
 */
#include "d2r/calibrate/truth_table.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace d2r::calibrate {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Collects rows as they are delivered, including those before an error. Each row's file still
// points into text, so the caller must keep text alive while using the rows.
std::vector<TruthRow> rowsOf(std::string_view text, std::optional<std::string>* error = nullptr) {
  std::vector<TruthRow> rows;
  const auto e = readTruthRows(text, [&](const TruthRow& r) { rows.push_back(r); });
  if (error) *error = e;
  return rows;
}

// Also after the byte-order mark a spreadsheet may write before the header.
TEST(TruthTable, ReadsTheNamedColumnsInAnyOrderIgnoringOthers) {
  for (const std::string bom : {"", "\xEF\xBB\xBF"}) {
    // The header ends in "\r\n" with health last, so the column is found only if the carriage
    // return is dropped. The table also has a blank line before its second row.
    const std::string text =
        bom + "brightness\tmana\tfile\thealth\r\n0.9\t40\ta.png\t70.5\n\n1\t0\tb/c.png\t100\n";
    std::optional<std::string> error;
    const auto rows = rowsOf(text, &error);
    ASSERT_EQ(error.value_or(""), "") << bom.size();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].file, "a.png");
    EXPECT_DOUBLE_EQ(rows[0].health, 70.5);
    EXPECT_DOUBLE_EQ(rows[0].mana, 40);
    EXPECT_EQ(rows[1].file, "b/c.png");
    EXPECT_EQ(rows[1].line, 4u);
  }
}

// Every table goes through the matcher, not just the row reader, because the two conflicts at the
// end are only noticed when rows are assigned to frames. The expected texts are parts of the
// message.
TEST(TruthTable, TablesThatCannotBeUsedSayWhyAndWhere) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {"", "line 1: no header"},
      {"file\thealth\n", "names no column \"mana\""},
      {"file health mana\na 1 2\n", "names no column \"file\""},  // not tab-separated
      {"file\thealth\tmana\na.png\t50\n", "line 2: 2 fields, too few"},
      {"file\thealth\tmana\na.png\t50\tlots\n", "line 2: mana \"lots\" is not a number"},
      {"file\thealth\tmana\na.png\t50\t40\nb.png\t101\t0\n", "line 3: health \"101\""},
      {"file\thealth\tmana\na.png\t-1\t0\n", "health \"-1\""},
      {"file\thealth\tmana\na.png\tnan\t0\n", "health \"nan\""},
      {"file\thealth\tmana\na.png\t\t0\n", "health \"\""},
      // Two rows for one frame, however its path is written, with other fills.
      {"file\thealth\tmana\nshots/f1.png\t50\t40\n./shots/f1.png\t50\t41\n",
       "line 3: ./shots/f1.png is given other fills than on line 2 (shots/f1.png)"},
      {"file\thealth\tmana\nf1.png\t50\t40\nf1.png\t10\t40\n",
       "line 3: f1.png is given other fills than on line 2 (f1.png)"},
  };
  for (const Case& c : cases) {
    const MatchedTruth m = matchTruth(c.text, {"shots/f1.png"}, "/home/u");
    EXPECT_THAT(m.error, HasSubstr(c.error)) << c.text;
  }
}

// The second row reaches shots/f2.png once its path is normalised, while other/f2.png shares only
// the file name and is turned down because it names a folder. The fills differ, so a wrong pairing
// would show: 40 percent must arrive as 0.4, not 0.6.
TEST(TruthTable, FramesMatchByPathOrFileNameAndTheRestIsNamed) {
  const MatchedTruth m = matchTruth(
      "file\thealth\tmana\n"
      "f1.png\t10\t20\n"
      "./shots/../shots/f2.png\t30\t40\n"
      "other/f2.png\t50\t60\n"
      "gone.png\t0\t0\n"
      "/home/u/shots/f4.png\t70\t80\n"
      "/home/u/shots/f4.png\t70\t80\n",  // the same row again: taken once
      {"shots/f1.png", "shots/f2.png", "shots/f3.png", "shots/f4.png"}, "/home/u");
  ASSERT_EQ(m.error, "");
  ASSERT_EQ(m.truth.size(), 4u);
  ASSERT_TRUE(m.truth[0]);
  EXPECT_DOUBLE_EQ(m.truth[0]->health, 0.1);
  ASSERT_TRUE(m.truth[1]);
  EXPECT_DOUBLE_EQ(m.truth[1]->mana, 0.4) << "the row with the frame's own path";
  EXPECT_FALSE(m.truth[2]);
  ASSERT_TRUE(m.truth[3]) << "an absolute path";
  EXPECT_DOUBLE_EQ(m.truth[3]->health, 0.7);
  // Frames without truth are named first, in the order given, then the rows that found no frame,
  // by line.
  EXPECT_THAT(m.notes,
              ElementsAre("no truth for shots/f3.png", "line 4: no frame other/f2.png is given",
                          "line 5: no frame gone.png is given"));
}

// The row for c/f1.png comes after the bare f1.png, yet it still takes that frame out of the
// choice. Two frames called f1.png remain, so the bare row stays ambiguous and neither gets its
// fills.
TEST(TruthTable, ABareNameOfSeveralFramesIsAppliedToNoneUnlessAPathSettlesIt) {
  const MatchedTruth m = matchTruth(
      "file\thealth\tmana\n"
      "f1.png\t10\t20\n"
      "c/f1.png\t30\t40\n"
      "f2.png\t50\t60\n",
      {"a/f1.png", "b/f1.png", "a/f2.png", "b/f2.png", "c/f1.png"});
  ASSERT_EQ(m.error, "");
  EXPECT_FALSE(m.truth[0]);
  EXPECT_FALSE(m.truth[1]);
  EXPECT_FALSE(m.truth[2]);
  EXPECT_FALSE(m.truth[3]);
  ASSERT_TRUE(m.truth[4]);
  EXPECT_DOUBLE_EQ(m.truth[4]->health, 0.3) << "the exact path wins";
  // The four undecided frames get no further "no truth for" note, as the ambiguity notes already
  // name them.
  EXPECT_THAT(m.notes,
              ElementsAre("line 2: f1.png matches 2 frames (a/f1.png, b/f1.png); give the path",
                          "line 4: f2.png matches 2 frames (a/f2.png, b/f2.png); give the path"));
}

// A table of a million rows for three frames: ten rows named, the rest counted.
TEST(TruthTable, ManyRowsNamingNoFrameAreCounted) {
  std::string text = "file\thealth\tmana\n";
  for (int i = 0; i < 1000000; ++i) text += std::to_string(i) + "\t0\t0\n";
  const MatchedTruth m = matchTruth(text, {"f.png"});
  ASSERT_EQ(m.error, "");
  ASSERT_EQ(m.notes.size(), 12u);
  EXPECT_EQ(m.notes[0], "no truth for f.png");
  EXPECT_EQ(m.notes[1], "line 2: no frame 0 is given");
  EXPECT_EQ(m.notes[10], "line 11: no frame 9 is given");
  EXPECT_EQ(m.notes[11], "999990 more rows name no frame given");
}

TEST(TruthTable, WhatIsWrittenReadsBack) {
  const auto text = truthTableText(
      {"brightness", "lossy"},
      {{"frame_000.png", 12.5, 100, {"0.900", "no"}}, {"a b.png", 0, 33.33333, {"1.000", "yes"}}});
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(text.value(),
            "file\thealth\tmana\tbrightness\tlossy\n"
            "frame_000.png\t12.5000\t100.0000\t0.900\tno\n"
            "a b.png\t0.0000\t33.3333\t1.000\tyes\n");
  // The frames are listed in the opposite order to the rows, so the results must follow the
  // frames: entry 0 is the second row written.
  const MatchedTruth m = matchTruth(text.value(), {"a b.png", "frame_000.png"});
  ASSERT_EQ(m.error, "");
  ASSERT_TRUE(m.truth[0] && m.truth[1]);
  // 33.33333 was rounded to 33.3333 in the text, and a hundredth of that comes back.
  EXPECT_DOUBLE_EQ(m.truth[0]->mana, 0.333333);
  EXPECT_DOUBLE_EQ(m.truth[1]->health, 0.125);
  // With no extra columns or values, the name is the only thing that can be refused. A lone
  // carriage return counts as a line break as well.
  for (const std::string bad : {"a\tb.png", "a\nb.png", "a\rb.png"}) {
    EXPECT_FALSE(truthTableText({}, {{bad, 0, 0, {}}}).ok()) << bad;
  }
}

}  // namespace
}  // namespace d2r::calibrate
