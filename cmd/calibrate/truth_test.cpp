/*
 * Checks parseTruth on whole table texts, and matchTruth on the rows parsed from such texts, so
 * the matching tests go through the parser too. They first require an empty error, since rows are
 * of use only then. Expected fills are percents in parsed rows and fractions in matched frames.
 */
#include "truth.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using calibrator::matchTruth;
using calibrator::parseTruth;
using ::testing::HasSubstr;

// Also after the byte-order mark a spreadsheet may write before the header.
TEST(Truth, ReadsTheNamedColumnsInAnyOrderIgnoringOthers) {
  for (const std::string bom : {"", "\xEF\xBB\xBF"}) {
    const auto t = parseTruth(
        bom + "brightness\tmana\tfile\thealth\r\n0.9\t40\ta.png\t70.5\n\n1\t0\tb/c.png\t100\n");
    ASSERT_EQ(t.error, "") << bom.size();
    ASSERT_EQ(t.rows.size(), 2u);
    EXPECT_EQ(t.rows[0].file, "a.png");
    EXPECT_DOUBLE_EQ(t.rows[0].health, 70.5);
    EXPECT_DOUBLE_EQ(t.rows[0].mana, 40);
    EXPECT_EQ(t.rows[1].file, "b/c.png");
    EXPECT_EQ(t.rows[1].line, 4u);
  }
}

TEST(Truth, FilesThatCannotBeUsedSayWhyAndWhere) {
  struct Case {
    const char* text;
    const char* error;
  };
  // An empty field still counts as a field, so the last case is refused for its number and not for
  // too few fields.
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
  };
  for (const Case& c : cases) {
    const auto t = parseTruth(c.text);
    EXPECT_THAT(t.error, HasSubstr(c.error)) << c.text;
  }
}

TEST(Truth, FramesMatchByPathOrFileNameAndTheRestIsNamed) {
  const auto t = parseTruth(
      "file\thealth\tmana\n"
      "f1.png\t10\t20\n"
      "shots/f2.png\t30\t40\n"
      "other/f2.png\t50\t60\n"
      "gone.png\t0\t0\n");
  ASSERT_EQ(t.error, "");
  // No row has the path shots/f1.png, so the bare f1.png reaches it and its 10 percent becomes
  // 0.1. The row other/f2.png names a folder, so it is not tried by file name.
  const auto m = matchTruth(t.rows, {"shots/f1.png", "shots/f2.png", "shots/f3.png"});
  ASSERT_EQ(m.truth.size(), 3u);
  ASSERT_TRUE(m.truth[0]);
  EXPECT_DOUBLE_EQ(m.truth[0]->health, 0.1);
  ASSERT_TRUE(m.truth[1]);
  EXPECT_DOUBLE_EQ(m.truth[1]->mana, 0.4) << "the row with the frame's own path";
  EXPECT_FALSE(m.truth[2]);
  EXPECT_THAT(m.notes, ::testing::UnorderedElementsAre("no truth for shots/f3.png",
                                                       "line 4: no frame other/f2.png is given",
                                                       "line 5: no frame gone.png is given"));
}

TEST(Truth, ABareNameOfSeveralFramesIsAppliedToNoneUnlessAPathSettlesIt) {
  const auto t = parseTruth(
      "file\thealth\tmana\n"
      "f1.png\t10\t20\n"
      "c/f1.png\t30\t40\n"
      "f2.png\t50\t60\n");
  ASSERT_EQ(t.error, "");
  // c/f1.png is settled by its path before bare names are tried, which leaves f1.png two
  // candidates and not three. The four frames without a truth get no note of their own, because
  // the ambiguity notes already list them.
  const auto m = matchTruth(t.rows, {"a/f1.png", "b/f1.png", "a/f2.png", "b/f2.png", "c/f1.png"});
  EXPECT_FALSE(m.truth[0]);
  EXPECT_FALSE(m.truth[1]);
  EXPECT_FALSE(m.truth[2]);
  EXPECT_FALSE(m.truth[3]);
  ASSERT_TRUE(m.truth[4]);
  EXPECT_DOUBLE_EQ(m.truth[4]->health, 0.3) << "the exact path wins";
  EXPECT_THAT(m.notes, ::testing::UnorderedElementsAre(
                           "line 2: f1.png matches 2 frames (a/f1.png, b/f1.png); give the path",
                           "line 4: f2.png matches 2 frames (a/f2.png, b/f2.png); give the path"));
}

}  // namespace
