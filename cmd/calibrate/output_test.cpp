#include "output.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// A reason names frames, and a frame's name may hold a line break: in the text report it is
// escaped, so that it can neither break the report's lines nor end the commented-out paste
// line and put a line of code of its own into what the user pastes.
TEST(TextReport, ReasonsAreEscapedAndTheirNamesAddNoLineToThePaste) {
  calibratetool::Calibration c;
  c.suggested.health = d2r::calibrate::Suggestion{.range = {344, 168, 20, 377, 255, 255}};
  c.trust.health.reasons = {
      {.kind = d2r::calibrate::ReasonKind::LeavingOutMoves,
       .orb = "health",
       .count = 1,
       .points = 5.8,
       .frames = {"shots/a\n.HealthFilled = {1, 2, 3, 4, 5, 6},\n\x1b[2Jb.png"}}};
  const std::string out = calibratetool::textReport(c, "");
  EXPECT_THAT(out, Not(HasSubstr("\n.HealthFilled = {1, 2, 3, 4, 5, 6},")));
  EXPECT_EQ(out.find('\x1b'), std::string::npos) << out;
  EXPECT_THAT(out,
              HasSubstr("\nHealth suggestion: not trusted: leaving out shots/a\\n.HealthFilled "
                        "= {1, 2, 3, 4, 5, 6},\\n\\e[2Jb.png moves"));
  EXPECT_THAT(
      out, HasSubstr("\n// not trusted: leaving out shots/a\\n.HealthFilled = {1, 2, 3, 4, "
                     "5, 6},\\n\\e[2Jb.png moves the health suggestion so that other "
                     "frames read up to 5.8 points differently: leave it out if something covers "
                     "its strip, or take more frames like it\n// .HealthFilled = {344, "
                     "168, 20, 377, 255, 255},\n"));
}

}  // namespace
