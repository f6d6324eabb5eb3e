// The game plugin's configuration record and its compiled-in defaults.
#pragma once

#include <cstdint>

namespace d2r {

// Inclusive bounds in the engine's HSV units; an UpperH above 360 wraps past 360.
struct HSVRange {
  int64_t LowerH = 0;
  int64_t LowerS = 0;
  int64_t LowerV = 0;
  int64_t UpperH = 0;
  int64_t UpperS = 0;
  int64_t UpperV = 0;
  friend bool operator==(const HSVRange&, const HSVRange&) = default;
};

struct Colors {
  HSVRange HealthFilled;
  HSVRange ManaFilled;
  HSVRange ItemUnique;
  HSVRange ItemSet;
  HSVRange ItemRare;
  HSVRange ItemRuneword;
  HSVRange PortalBlue;
};

// Milliseconds.
struct Timings {
  int64_t LoadingScreenMaxMs = 0;
  int64_t TownPortalCastMs = 0;
  int64_t TeleportDelayMs = 0;
  int64_t PotionCooldownMs = 0;
  int64_t PickupDelayMs = 0;
};

struct Config {
  d2r::Colors Colors;
  d2r::Timings Timings;
  bool PickupUniques = false;
  bool PickupSets = false;
  bool PickupRares = false;
  bool PickupRunes = false;
  int64_t MinRuneTier = 0;
  bool PickupGems = false;
  double HealthPotionThreshold = 0;
  double ManaPotionThreshold = 0;
  double ChickenThreshold = 0;
};

// A fresh copy of the defaults on every call.
Config DefaultConfig();

}  // namespace d2r
