// The ranges file: calibrated ranges a bot takes into use without editing DefaultConfig, and
// the one scale every range is checked on (docs/ranges-file.md).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "d2r/base/status.h"
#include "d2r/plugin/config.h"

namespace d2r {

// Why r is off the engine's scale, naming the bound ("UpperS is 300, above 255"); nothing
// when it is on it: LowerH 0 to 360, UpperH LowerH to LowerH + 360, S and V 0 to 255, each
// lower bound at most its upper one.
[[nodiscard]] std::optional<std::string> checkRange(const HSVRange& r);

// DefaultConfig's colours with the ranges of the file at path in place of theirs. The file
// must give HealthFilled and ManaFilled; it may give the other ranges of Colors. Every failure
// names the file: "ranges.json: no ManaFilled", "ranges.json: HealthFilled has no UpperV",
// "ranges.json: HealthFilled.UpperS is 300, above 255". A file of more than
// kMaxRangesFileBytes is refused unread past the bound ("read ranges.json: more than 1 MiB").
inline constexpr uint64_t kMaxRangesFileBytes = uint64_t{1} << 20;
[[nodiscard]] base::Result<Colors> loadColors(const std::string& path);

// The same from a ranges file's text; name stands for the file in messages.
[[nodiscard]] base::Result<Colors> parseColors(std::string_view text, const std::string& name);

// A ranges file holding the two orb ranges, one range a line, ending in a newline.
[[nodiscard]] std::string rangesJson(const HSVRange& health, const HSVRange& mana);

}  // namespace d2r
