/*
 * Builds the compiled-in settings, whose colours parseColors in ranges_file.cpp starts from before
 * it lays a file's ranges over them.
 */
#include "d2r/plugin/config.h"

namespace d2r {

Config DefaultConfig() {
  // Designators have to stay in the order config.h declares the fields, or this doesn't compile. A
  // field left out still compiles and takes zero or false from its struct, so a new setting needs
  // a line here to start as anything else.
  return Config{
      .Colors =
          {
              // Red hues either side of 0: UpperH above 360 makes the range wrap.
              .HealthFilled = {350, 60, 20, 370, 255, 255},
              .ManaFilled = {226, 100, 20, 240, 255, 255},
              .ItemUnique = {15, 100, 180, 30, 255, 255},
              .ItemSet = {35, 100, 150, 55, 255, 255},
              .ItemRare = {15, 50, 200, 25, 150, 255},
              .ItemRuneword = {15, 100, 180, 30, 255, 255},
              .PortalBlue = {90, 150, 150, 120, 255, 255},
          },
      .Timings =
          {
              .LoadingScreenMaxMs = 15000,
              .TownPortalCastMs = 3500,
              .TeleportDelayMs = 150,
              .PotionCooldownMs = 1000,
              .PickupDelayMs = 300,
          },
      .PickupUniques = true,
      .PickupSets = true,
      .PickupRares = true,
      .PickupRunes = true,
      .MinRuneTier = 10,
      .PickupGems = false,
      .HealthPotionThreshold = 0.5,
      .ManaPotionThreshold = 0.3,
      .ChickenThreshold = 0.2,
  };
}

}  // namespace d2r
