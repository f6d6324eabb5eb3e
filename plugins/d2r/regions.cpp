#include "d2r/plugin/regions.h"

namespace d2r {

Regions buildRegions() {
  return {
      {"health_globe", {240, 870, 600, 1080}},   {"mana_globe", {1330, 870, 1690, 1080}},
      {"health_slice", {415, 915, 425, 1060}},   {"mana_slice", {1505, 915, 1515, 1060}},
      {"health_orb", {240, 870, 600, 1080}},     {"mana_orb", {1330, 870, 1690, 1080}},
      {"xp_bar", {0, 1058, 1920, 1080}},         {"belt", {500, 990, 900, 1040}},
      {"minimap", {1600, 0, 1920, 320}},         {"inventory", {960, 330, 1490, 770}},
      {"stash", {430, 330, 960, 770}},           {"skill_left", {200, 1030, 250, 1078}},
      {"skill_right", {1670, 1030, 1730, 1078}},
  };
}

}  // namespace d2r
