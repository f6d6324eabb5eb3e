/*
 * Holds the range checks and the ranges file's reader and writer to their exact results and
 * messages. Tables of inputs go through checkRange and parseColors and the whole message is
 * compared, so rewording one in ranges_file.cpp means changing it here too. The writer is tied to
 * the reader by a round trip, and to the documentation by comparing its output with the example
 * there. Only the tests of loadColors itself touch a ranges file on disk; the rest pass text
 * straight to parseColors.
 */
#include "d2r/plugin/ranges_file.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "d2r/testing/files.h"
#include "d2r/testing/image_testing.h"

namespace d2r {
namespace {

TEST(CheckRange, TheScaleSharedByTheOptionsTheFileAndThePage) {
  struct Case {
    HSVRange r;
    const char* why;  // nullptr: on the scale
  };
  // The first four rows sit on the edges that still pass: a hue range wrapping past 360, all
  // zeros, the highest hues (360 to 720), and a full turn (10 to 370) with equal lower and upper S
  // and V. The row starting at 400 breaks several rules at once and expects only LowerH, because
  // checkRange stops at its first finding and looks at hue before S and V.
  const Case cases[] = {
      {{350, 60, 20, 370, 255, 255}, nullptr},
      {{0, 0, 0, 0, 0, 0}, nullptr},
      {{360, 0, 0, 720, 255, 255}, nullptr},
      {{10, 5, 5, 370, 5, 5}, nullptr},
      {{-1, 0, 0, 10, 255, 255}, "LowerH is -1, below 0"},
      {{361, 0, 0, 400, 255, 255}, "LowerH is 361, above 360"},
      {{400, 300, -5, 10, 999, 255}, "LowerH is 400, above 360"},
      {{20, 0, 0, 10, 255, 255}, "UpperH is 10, below LowerH 20"},
      {{10, 0, 0, 371, 255, 255}, "UpperH is 371, above LowerH + 360 = 370"},
      {{0, -5, 0, 10, 255, 255}, "LowerS is -5, below 0"},
      {{0, 0, 0, 10, 300, 255}, "UpperS is 300, above 255"},
      {{0, 0, 256, 10, 255, 255}, "LowerV is 256, above 255"},
      {{0, 0, 0, 10, 255, -1}, "UpperV is -1, below 0"},
      {{0, 200, 0, 10, 100, 255}, "LowerS 200 is above UpperS 100"},
      {{0, 0, 90, 10, 255, 80}, "LowerV 90 is above UpperV 80"},
  };
  for (const Case& c : cases) {
    const auto why = checkRange(c.r);
    // A null why is swapped for text first, as a string can't be compared with a null pointer. The
    // six bounds are printed because the rows have no names.
    EXPECT_EQ(why.value_or("on the scale"), c.why ? c.why : "on the scale")
        << c.r.LowerH << "," << c.r.LowerS << "," << c.r.LowerV << "," << c.r.UpperH << ","
        << c.r.UpperS << "," << c.r.UpperV;
  }
}

// Ranges and bounds are deliberately out of the struct's order, HealthFilled's fully reversed, so
// reading by position instead of by name would fail. PortalBlue's 1 to 6 are all different, which
// shows up any two bounds that get swapped.
constexpr char kGood[] =
    R"({"ManaFilled": {"LowerH": 217, "LowerS": 38, "LowerV": 60, "UpperH": 246, "UpperS": 255, "UpperV": 255},
        "HealthFilled": {"UpperV": 255, "UpperS": 255, "UpperH": 377, "LowerV": 62, "LowerS": 46, "LowerH": 345},
        "PortalBlue": {"LowerH": 1, "LowerS": 2, "LowerV": 3, "UpperH": 4, "UpperS": 5, "UpperV": 6}})";

TEST(LoadColors, TheFilesRangesOverTheDefaults) {
  image::testing::TempDir dir;
  const std::filesystem::path path = std::filesystem::path(dir.path()) / "ranges.json";
  ASSERT_TRUE(testing::writeFile(path, kGood));
  const auto got = loadColors(path.string());
  ASSERT_TRUE(got.ok()) << got.status().message();
  Colors want = DefaultConfig().Colors;
  want.HealthFilled = {345, 46, 62, 377, 255, 255};
  want.ManaFilled = {217, 38, 60, 246, 255, 255};
  want.PortalBlue = {1, 2, 3, 4, 5, 6};
  EXPECT_EQ(got.value().HealthFilled, want.HealthFilled);
  EXPECT_EQ(got.value().ManaFilled, want.ManaFilled);
  EXPECT_EQ(got.value().PortalBlue, want.PortalBlue);
  // The file has no ItemRare, so this one must still be the default.
  EXPECT_EQ(got.value().ItemRare, want.ItemRare);
}

TEST(LoadColors, WhatTheCalibratorWritesReadsBack) {
  const HSVRange health{345, 46, 62, 377, 255, 255}, mana{217, 38, 60, 246, 255, 255};
  const std::string text = rangesJson(health, mana);
  // The text is compared byte for byte: HealthFilled comes first with a comma, ManaFilled last
  // without one, and a newline ends the file.
  EXPECT_EQ(text,
            "{\n"
            "  \"HealthFilled\": {\"LowerH\": 345, \"LowerS\": 46, \"LowerV\": 62, \"UpperH\": "
            "377, \"UpperS\": 255, \"UpperV\": 255},\n"
            "  \"ManaFilled\": {\"LowerH\": 217, \"LowerS\": 38, \"LowerV\": 60, \"UpperH\": 246, "
            "\"UpperS\": 255, \"UpperV\": 255}\n"
            "}\n");
  const auto back = parseColors(text, "r.json");
  ASSERT_TRUE(back.ok()) << back.status().message();
  EXPECT_EQ(back.value().HealthFilled, health);
  EXPECT_EQ(back.value().ManaFilled, mana);
}

// Each row spoils one thing in an otherwise acceptable file, where h and m are good entries to
// build from. The unknown name "Helth" is refused before its empty value is looked at, and a
// missing required range is reported only after the ranges present have passed.
TEST(LoadColors, BadFilesAreRefusedNamingWhatIsWrong) {
  const std::string h =
      R"("HealthFilled": {"LowerH": 345, "LowerS": 46, "LowerV": 62, "UpperH": 377, "UpperS": 255, "UpperV": 255})";
  const std::string m =
      R"("ManaFilled": {"LowerH": 217, "LowerS": 38, "LowerV": 60, "UpperH": 246, "UpperS": 255, "UpperV": 255})";
  struct Case {
    std::string text, error;
  };
  const Case cases[] = {
      {"", "r.json: not JSON"},
      {"{\"HealthFilled\": ", "r.json: not JSON"},
      {"[1, 2]", "r.json: not a JSON object of ranges"},
      {"{" + h + "}", "r.json: no ManaFilled"},
      {"{" + m + "}", "r.json: no HealthFilled"},
      {"{" + h + "," + m + R"(, "Helth": {}})",
       "r.json: unknown range \"Helth\" (the ranges are HealthFilled, ManaFilled, ItemUnique, "
       "ItemSet, ItemRare, ItemRuneword, PortalBlue)"},
      {"{" + m + R"(, "HealthFilled": [345, 46, 62, 377, 255, 255]})",
       "r.json: HealthFilled is not an object of six bounds"},
      {"{" + m +
           R"(, "HealthFilled": {"LowerH": 345, "LowerS": 46, "LowerV": 62, "UpperH": 377, "UpperS": 255}})",
       "r.json: HealthFilled has no UpperV"},
      {"{" + m +
           R"(, "HealthFilled": {"LowerH": 345, "LowerS": 46, "LowerV": 62, "UpperH": 377, "UpperS": 255, "UpperV": 2.5}})",
       "r.json: HealthFilled.UpperV is 2.5, not an integer"},
      {"{" + m +
           R"(, "HealthFilled": {"LowerH": 345, "LowerS": 46, "LowerV": 62, "UpperH": 377, "UpperS": "255", "UpperV": 255}})",
       "r.json: HealthFilled.UpperS is \"255\", not an integer"},
      {"{" + m +
           R"(, "HealthFilled": {"LowerH": 345, "LowerS": 46, "LowerV": 62, "UpperH": 377, "UpperS": 255, "UpperV": 255, "Hue": 3}})",
       "r.json: HealthFilled has an unknown bound \"Hue\""},
      {"{" + m +
           R"(, "HealthFilled": {"LowerH": 345, "LowerS": 46, "LowerV": 62, "UpperH": 377, "UpperS": 300, "UpperV": 255}})",
       "r.json: HealthFilled.UpperS is 300, above 255"},
      {"{" + h +
           R"(, "ManaFilled": {"LowerH": 217, "LowerS": 200, "LowerV": 60, "UpperH": 246, "UpperS": 100, "UpperV": 255}})",
       "r.json: ManaFilled.LowerS 200 is above UpperS 100"},
  };
  for (const Case& c : cases) {
    const auto got = parseColors(c.text, "r.json");
    // The assertion ends the whole test at the first text that is accepted, so later rows don't
    // run.
    ASSERT_FALSE(got.ok()) << c.text;
    EXPECT_EQ(got.status().message(), c.error) << c.text;
  }
  // What a file made to crash the reader or to flood its messages gives: a refusal of one
  // short line.
  const auto bounds = [&](const std::string& upperV) {
    // Puts any text in the place of HealthFilled's UpperV. That value starts at byte 205 of the
    // result, which the expected nesting position below depends on.
    return "{" + m +
           R"(, "HealthFilled": {"LowerH": 345, "LowerS": 46, "LowerV": 62, "UpperH": 377, "UpperS": 255, "UpperV": )" +
           upperV + "}}";
  };
  // The two enclosing objects already count as levels 1 and 2, so the fifteenth bracket is level
  // 17, at byte 205 + 14 = 219.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  // Fourteen arrays inside two objects make exactly 16 levels, the deepest that prescan lets
  // through; the value then fails as an array.
  const std::string sixteen = std::string(14, '[') + std::string(14, ']');
  // Built by appending: GCC 12 warns falsely (-Wrestrict) on "text" + a temporary string.
  std::string longText = "\"", longShown = "r.json: HealthFilled.UpperV is \"";
  // Half a MiB of text, of which the message may show 40 characters. The dots follow the closing
  // quote because quoted adds them after the cut text is dumped.
  longText.append(1 << 19, 'x').append("\"");
  longShown.append(40, 'x').append("\"..., not an integer");
  // The numbers take different ways through integerOf: 18446744073709551615 fits only an unsigned
  // 64-bit value and is refused before conversion to a signed one, while -100000000000000000000
  // fits neither and arrives as the double -1e+20. 1e400 is too big even for a double, so parsing
  // itself fails. A repeated name is refused even when one of its values is good, and the NUL is
  // found at byte 209, just past the closing brace, before any parsing.
  const Case hostile[] = {
      {bounds(deep), "r.json: nested deeper than 16 levels at byte 219"},
      {bounds(sixteen), "r.json: HealthFilled.UpperV is an array, not an integer"},
      {bounds(R"({"a": 1})"), "r.json: HealthFilled.UpperV is an object, not an integer"},
      {bounds(longText), longShown},
      {bounds(R"("\u001b]0;x\u0007")"),
       "r.json: HealthFilled.UpperV is \"\\u001b]0;x\\u0007\", not an integer"},
      {bounds("18446744073709551615"),
       "r.json: HealthFilled.UpperV is 18446744073709551615, above 255"},
      {bounds("-100000000000000000000"), "r.json: HealthFilled.UpperV is -1e+20, below 0"},
      {bounds("1e400"), "r.json: not JSON"},
      {bounds("255, \"UpperV\": 0"), "r.json: \"HealthFilled.UpperV\" is given twice"},
      {"{" + h + "," + h + "," + m + "}", "r.json: \"HealthFilled\" is given twice"},
      {"{" + h + "," + m + "}" + std::string(1, '\0') + "garbage",
       "r.json: a NUL byte at byte 209, not text"},
      {"{" + h + "," + m + R"(, ")" + std::string(1000, 'y') + R"(": 1})",
       "r.json: unknown range \"" + std::string(40, 'y') +
           "\"... (the ranges are HealthFilled, ManaFilled, ItemUnique, ItemSet, ItemRare, "
           "ItemRuneword, PortalBlue)"},
  };
  for (const Case& c : hostile) {
    const auto got = parseColors(c.text, "r.json");
    // Only the first 300 bytes are printed, as some of these texts run to hundreds of thousands.
    ASSERT_FALSE(got.ok()) << c.text.substr(0, 300);
    EXPECT_EQ(got.status().message(), c.error) << c.text.substr(0, 300);
  }
  const auto missing = loadColors("/nonexistent/ranges.json");
  ASSERT_FALSE(missing.ok());
  // A failed read keeps its own message, without the "name: " prefix parseColors puts on its
  // refusals.
  EXPECT_EQ(missing.status().message(), "open /nonexistent/ranges.json: no such file or directory");
}

// The example in docs/ranges-file.md is a file loadColors takes, and what the calibrator writes.
TEST(LoadColors, TheDocumentedExampleIsAValidFile) {
  const std::string doc = testing::slurp(D2R_SOURCE_DIR "/docs/ranges-file.md");
  const size_t at = doc.find("```json\n");
  ASSERT_NE(at, std::string::npos) << "docs/ranges-file.md has no json block";
  // 8 is the length of the opening fence with its newline. The example runs up to the closing
  // fence and so keeps its last newline, which rangesJson writes too.
  const size_t from = at + 8, to = doc.find("```", from);
  const std::string example = doc.substr(from, to - from);
  const auto got = parseColors(example, "docs/ranges-file.md");
  ASSERT_TRUE(got.ok()) << got.status().message();
  // Equality of text, not just of values: a change to rangesJson's spacing or order has to be made
  // in the document as well, and the example can hold only the two orb ranges.
  EXPECT_EQ(example, rangesJson(got.value().HealthFilled, got.value().ManaFilled));
}

}  // namespace
}  // namespace d2r
