#include "d2r/calibrate/calibrate_frames.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "d2r/calibrate/frame_stats.h"
#include "d2r/gensample/frames.h"
#include "d2r/plugin/calibration.h"
#include "d2r/plugin/config.h"
#include "d2r/testing/image_testing.h"

namespace {

using d2r::calibrate::Orb;

constexpr d2r::image::Rectangle kOrbs = {240, 870, 1690, 1080};  // all the calibrator reads

// The frames' stats; frame `bolt` (if any) with an opaque spell bolt of hue 195 (the mana
// liquid's lie about 205-261) across the mana strip's upper rows, where its glass is.
std::vector<d2r::calibrate::FrameStats> measure(const std::vector<gensample::FrameParams>& set,
                                                int bolt = -1) {
  const auto config = d2r::configuredRanges(d2r::DefaultConfig().Colors);
  std::vector<d2r::calibrate::FrameStats> out;
  for (size_t k = 0; k < set.size(); ++k) {
    const gensample::Frame f = gensample::drawFrame(set[k], kOrbs);
    if (!f.image) continue;
    std::unique_ptr<d2r::image::StoredImage> img;
    if (static_cast<int>(k) == bolt) {
      d2r::image::StoredImage::Layout l;
      l.format = {d2r::image::ColorType::RGB, 8};
      l.rect = kOrbs;
      const d2r::image::StoredImage& src = *f.image;
      img = d2r::image::testing::makeStored(l, [&](int64_t x, int64_t y, int i) {
        if (x >= 1500 && x < 1520 && y >= 930 && y < 950)
          return uint8_t(i == 0 ? 48 : i == 1 ? 194 : 242);
        return src.row(y)[static_cast<size_t>(x - src.bounds().x0) * 3 + static_cast<size_t>(i)];
      });
    }
    out.push_back(d2r::calibrate::measureFrame(img ? *img : *f.image, d2r::orbRegions(), config,
                                               {.globes = false}));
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

// Copies of the frames, `times` each.
std::vector<gensample::FrameParams> copied(const std::vector<gensample::FrameParams>& set,
                                           int times) {
  std::vector<gensample::FrameParams> out;
  for (int i = 0; i < times; ++i) out.insert(out.end(), set.begin(), set.end());
  return out;
}

// The verdict on one orb of a set, through the whole calibration (copies counted once):
// trusted on good sets, not on sets that cannot carry a suggestion, with the reason named.
TEST(Trust, GoodSetsAreTrustedPoorOnesNotWithTheReason) {
  // Calibration frames none of which is dark (the set's only dark frame brightened).
  std::vector<gensample::FrameParams> noDark = gensample::spreadFrames(10, 691, true);
  for (auto& p : noDark) p.brightness = std::max(p.brightness, 0.95);
  struct Case {
    const char* name;
    std::vector<gensample::FrameParams> set;
    Orb orb;
    bool trusted;
    std::string reason;     // a part of the reasons' words
    int nearHueFrame = -1;  // this frame gets a spell bolt of a hue near the mana liquid's
  };
  const Case cases[] = {
      {"plain, empty to full", gensample::spreadFrames(10, 1), Orb::Health, true, ""},
      {"realistic, empty to full", gensample::spreadFrames(10, 5, true), Orb::Health, true, ""},
      {"realistic, mana", gensample::spreadFrames(10, 3, true), Orb::Mana, true, ""},
      {"no dark frame", noDark, Orb::Health, true, ""},
      // The suggestion's hue span stays on the liquid's own arc and leaves the bolt out: the
      // frame reads as without it.
      {"near-hue spell bolt over the glass", gensample::spreadFrames(10, 3, true), Orb::Mana, true,
       "", 1},
      // Nothing to use: said once, not as "only 0 frames" beside "there is no suggestion".
      {"no frame",
       {},
       Orb::Health,
       false,
       "no frame could be used for the health suggestion; at least 5 are needed; "},
      {"one frame", {gensample::spreadFrames(3, 1)[1]}, Orb::Health, false, "only 1 frame carries"},
      {"two screenshots, each three times", copied(gensample::spreadFrames(2, 4, true), 3),
       Orb::Health, false, "only 2 frames carry"},
      // Rows of liquid alone, learnt as two kinds, part into no glass-over-liquid picture.
      {"full only", withFills(gensample::spreadFrames(8, 2), 1, 1), Orb::Health, false,
       "do not part cleanly into glass above and liquid below"},
      {"empty only", withFills(gensample::spreadFrames(8, 3), 0, 0), Orb::Health, false, ""},
      {"narrow fills", withFills(gensample::spreadFrames(8, 4), 0.4, 0.5), Orb::Health, false,
       "within 10 points"},
  };
  for (const Case& c : cases) {
    const auto stats = measure(c.set, c.nearHueFrame);
    std::vector<d2r::calibrate::SetFrame> frames;
    for (const auto& s : stats) {
      d2r::calibrate::SetFrame f;
      f.stats = &s;
      f.name = "f";  // not "f" + ...: g++ 12 warns falsely (-Wrestrict) on that
      f.name += std::to_string(frames.size());
      frames.push_back(std::move(f));
    }
    const d2r::calibrate::Trust t = d2r::calibrate::calibrateFrames(frames).trust[c.orb];
    std::string all;
    for (const auto& r : t.reasons) all += r.text() + "; ";
    EXPECT_EQ(t.trusted, c.trusted) << c.name << ": " << all;
    EXPECT_EQ(t.reasons.empty(), c.trusted) << c.name;
    EXPECT_NE(all.find(c.reason), std::string::npos) << c.name << ": " << all;
    if (c.set.empty()) {
      EXPECT_EQ(all, c.reason) << c.name;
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
