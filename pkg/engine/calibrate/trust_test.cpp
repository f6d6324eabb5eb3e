#include "d2r/calibrate/calibrate_frames.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "d2r/calibrate/frame_stats.h"
#include "d2r/gensample/frames.h"
#include "d2r/plugin/calibration.h"
#include "d2r/plugin/config.h"

namespace {

using d2r::calibrate::Orb;

std::vector<d2r::calibrate::FrameStats> measure(const std::vector<gensample::FrameParams>& set) {
  const auto config = d2r::configuredRanges(d2r::DefaultConfig().Colors);
  std::vector<d2r::calibrate::FrameStats> out;
  for (const auto& p : set) {
    const gensample::Frame f = gensample::drawFrame(p, {240, 870, 1690, 1080});
    if (f.image)
      out.push_back(
          d2r::calibrate::measureFrame(*f.image, d2r::orbRegions(), config, {.globes = false}));
  }
  return out;
}

std::vector<gensample::FrameParams> withFills(std::vector<gensample::FrameParams> set, double lo,
                                              double hi) {
  for (size_t i = 0; i < set.size(); ++i) {
    const double t =
        set.size() > 1 ? static_cast<double>(i) / static_cast<double>(set.size() - 1) : 0;
    set[i].healthFill = lo + (hi - lo) * t;
  }
  return set;
}

// The verdict on the health orb: trusted on good sets, not on sets that cannot carry a
// suggestion, with the reason named.
TEST(Trust, GoodSetsAreTrustedPoorOnesNotWithTheReason) {
  struct Case {
    const char* name;
    std::vector<gensample::FrameParams> set;
    bool trusted;
    std::string reason;  // a part of the first reason
  };
  const Case cases[] = {
      {"plain, empty to full", gensample::spreadFrames(10, 1), true, ""},
      {"realistic, empty to full", gensample::spreadFrames(10, 5, true), true, ""},
      {"one frame", {gensample::spreadFrames(3, 1)[1]}, false, "only 1 frame carries"},
      // Rows of liquid alone, learnt as two kinds, part into no glass-over-liquid picture.
      {"full only", withFills(gensample::spreadFrames(8, 2), 1, 1), false,
       "do not part cleanly into glass above and liquid below"},
      {"empty only", withFills(gensample::spreadFrames(8, 3), 0, 0), false, ""},
      {"narrow fills", withFills(gensample::spreadFrames(8, 4), 0.4, 0.5), false,
       "within 10 points"},
  };
  for (const Case& c : cases) {
    const auto stats = measure(c.set);
    std::vector<d2r::calibrate::StripView> strips;
    for (const auto& s : stats) strips.push_back(s.health.stripView());
    const d2r::calibrate::OrbCalibration oc = d2r::calibrate::calibrateOrb("health", strips);
    EXPECT_EQ(oc.trust.trusted, c.trusted) << c.name;
    EXPECT_EQ(oc.trust.reasons.empty(), c.trusted) << c.name;
    if (!c.reason.empty()) {
      ASSERT_FALSE(oc.trust.reasons.empty()) << c.name;
      std::string all;
      for (const auto& r : oc.trust.reasons) all += r.text() + "; ";
      EXPECT_NE(all.find(c.reason), std::string::npos) << c.name << ": " << all;
    }
  }
}

// The frames behind a reason are named, so that the user can look at them: the frame whose
// leaving out moves the suggestion for the others (the seventh of the set, its only full and
// bright mana orb), by its name or, without names, by its place.
TEST(Trust, TheReasonsNameTheirFrames) {
  const auto stats = measure(gensample::spreadFrames(10, 8, true));
  std::vector<d2r::calibrate::StripView> strips;
  std::vector<std::string> names;
  for (const auto& s : stats) {
    strips.push_back(s.mana.stripView());
    names.push_back("shots/f" + std::to_string(names.size()) + ".png");
  }
  for (const bool named : {true, false}) {
    const auto oc = d2r::calibrate::calibrateOrb(
        "mana", strips, {}, {},
        named ? std::span<const std::string>(names) : std::span<const std::string>());
    std::string all;
    for (const auto& r : oc.trust.reasons) all += r.text() + "; ";
    EXPECT_NE(all.find(named ? "leaving out shots/f6.png moves the mana suggestion"
                             : "leaving out frame 7 moves"),
              std::string::npos)
        << all;
  }
}

// A reason is data: its kind, numbers and frames, worded once; the words name three frames
// and count the rest.
TEST(Trust, AReasonIsWordedFromItsData) {
  d2r::calibrate::Reason r;
  r.kind = d2r::calibrate::ReasonKind::LinesDisagree;
  r.orb = "mana";
  r.count = 4;
  r.of = 12;
  r.frames = {"a.png", "b.png", "c.png", "d.png"};
  EXPECT_EQ(r.text(),
            "the readings and the fill lines disagree on 4 of 12 frames (a.png, b.png, c.png and 1 "
            "more), and leaving them out moves the suggestion: look at them, and leave out those "
            "with something over the strip");
  EXPECT_EQ(d2r::calibrate::kindName(r.kind), "lines-disagree");
  ASSERT_EQ(r.values().size(), 2u);
  EXPECT_EQ(r.values()[0].first, "frames");
  EXPECT_EQ(r.values()[0].second, 4);
}

}  // namespace
