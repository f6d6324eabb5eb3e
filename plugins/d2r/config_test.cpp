/*
 * Pins what DefaultConfig returns, so a changed item or portal range, timing, pickup switch or
 * threshold fails here until the expected value is changed with it. The orb ranges are checked
 * only for well-ordered bounds, and a last test shows that editing one returned Config leaves the
 * next one untouched.
 */
#include "d2r/plugin/config.h"

#include <gtest/gtest.h>

namespace d2r {
namespace {

// The orb ranges are held by Golden.BundledSampleReport alone, against the ranges the golden
// report was recorded with: a calibrated range pasted into DefaultConfig fails there, once.
TEST(DefaultConfig, ColorRanges) {
  const Colors c = DefaultConfig().Colors;
  struct Case {
    const char* name;
    HSVRange got, want;
  };
  const Case cases[] = {
      {"ItemUnique", c.ItemUnique, {15, 100, 180, 30, 255, 255}},
      {"ItemSet", c.ItemSet, {35, 100, 150, 55, 255, 255}},
      {"ItemRare", c.ItemRare, {15, 50, 200, 25, 150, 255}},
      {"ItemRuneword", c.ItemRuneword, {15, 100, 180, 30, 255, 255}},
      {"PortalBlue", c.PortalBlue, {90, 150, 150, 120, 255, 255}},
  };
  for (const Case& k : cases) {
    // Names the row in a failure, since all rows share one EXPECT_EQ.
    SCOPED_TRACE(k.name);
    EXPECT_EQ(k.got, k.want);
  }
  // Field order is the paste line's order: LowerH, LowerS, LowerV, UpperH, UpperS, UpperV.
  const HSVRange r{1, 2, 3, 4, 5, 6};
  EXPECT_EQ(r.LowerS, 2);
  EXPECT_EQ(r.UpperH, 4);
  // A range through red passes because its upper hue is written past 360: 350 <= 370 holds, where
  // 350 to 10 would fail.
  for (const HSVRange& orb : {c.HealthFilled, c.ManaFilled}) {
    EXPECT_LE(orb.LowerH, orb.UpperH);
    EXPECT_LE(orb.LowerS, orb.UpperS);
    EXPECT_LE(orb.LowerV, orb.UpperV);
  }
}

TEST(DefaultConfig, TimingsPickupAndThresholds) {
  const Config c = DefaultConfig();
  EXPECT_EQ(c.Timings.LoadingScreenMaxMs, 15000);
  EXPECT_EQ(c.Timings.TownPortalCastMs, 3500);
  EXPECT_EQ(c.Timings.TeleportDelayMs, 150);
  EXPECT_EQ(c.Timings.PotionCooldownMs, 1000);
  EXPECT_EQ(c.Timings.PickupDelayMs, 300);
  EXPECT_TRUE(c.PickupUniques);
  EXPECT_TRUE(c.PickupSets);
  EXPECT_TRUE(c.PickupRares);
  EXPECT_TRUE(c.PickupRunes);
  EXPECT_EQ(c.MinRuneTier, 10);
  EXPECT_FALSE(c.PickupGems);
  // Exact comparison of doubles works here because both sides come from the same literal, with no
  // arithmetic in between.
  EXPECT_EQ(c.HealthPotionThreshold, 0.5);
  EXPECT_EQ(c.ManaPotionThreshold, 0.3);
  EXPECT_EQ(c.ChickenThreshold, 0.2);
}

TEST(DefaultConfig, EachCallIsAFreshCopy) {
  const HSVRange shipped = DefaultConfig().Colors.HealthFilled;
  Config first = DefaultConfig();
  // One above the shipped bound, so the edit differs from the default whatever range is calibrated
  // in.
  first.Colors.HealthFilled.LowerH = shipped.LowerH + 1;
  first.Timings.PickupDelayMs = 1;
  first.PickupGems = true;
  const Config second = DefaultConfig();
  EXPECT_NE(first.Colors.HealthFilled, second.Colors.HealthFilled);
  EXPECT_EQ(second.Colors.HealthFilled, shipped);
  EXPECT_EQ(second.Timings.PickupDelayMs, 300);
  EXPECT_FALSE(second.PickupGems);
}

}  // namespace
}  // namespace d2r
