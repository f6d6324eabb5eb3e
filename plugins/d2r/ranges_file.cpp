#include "d2r/plugin/ranges_file.h"

#include <array>
#include <nlohmann/json.hpp>

#include "d2r/base/file.h"

namespace d2r {
namespace {

using Bound = int64_t HSVRange::*;
struct BoundName {
  const char* name;
  Bound field;
};
constexpr std::array<BoundName, 6> kBounds{{
    {"LowerH", &HSVRange::LowerH},
    {"LowerS", &HSVRange::LowerS},
    {"LowerV", &HSVRange::LowerV},
    {"UpperH", &HSVRange::UpperH},
    {"UpperS", &HSVRange::UpperS},
    {"UpperV", &HSVRange::UpperV},
}};

using Member = HSVRange Colors::*;
struct RangeName {
  const char* name;
  Member field;
  bool required;
};
constexpr std::array<RangeName, 7> kRanges{{
    {"HealthFilled", &Colors::HealthFilled, true},
    {"ManaFilled", &Colors::ManaFilled, true},
    {"ItemUnique", &Colors::ItemUnique, false},
    {"ItemSet", &Colors::ItemSet, false},
    {"ItemRare", &Colors::ItemRare, false},
    {"ItemRuneword", &Colors::ItemRuneword, false},
    {"PortalBlue", &Colors::PortalBlue, false},
}};

std::string outside(const char* bound, int64_t v, int64_t lo, int64_t hi) {
  return std::string(bound) + " is " + std::to_string(v) + ", " +
         (v < lo ? "below " + std::to_string(lo) : "above " + std::to_string(hi));
}

}  // namespace

std::optional<std::string> checkRange(const HSVRange& r) {
  if (r.LowerH < 0 || r.LowerH > 360) return outside("LowerH", r.LowerH, 0, 360);
  if (r.UpperH < r.LowerH) {
    return "UpperH is " + std::to_string(r.UpperH) + ", below LowerH " + std::to_string(r.LowerH);
  }
  if (r.UpperH > r.LowerH + 360) {
    return "UpperH is " + std::to_string(r.UpperH) +
           ", above LowerH + 360 = " + std::to_string(r.LowerH + 360);
  }
  for (const auto& [name, field] :
       {BoundName{"LowerS", &HSVRange::LowerS}, BoundName{"UpperS", &HSVRange::UpperS},
        BoundName{"LowerV", &HSVRange::LowerV}, BoundName{"UpperV", &HSVRange::UpperV}}) {
    const int64_t v = r.*field;
    if (v < 0 || v > 255) return outside(name, v, 0, 255);
  }
  if (r.LowerS > r.UpperS) {
    return "LowerS " + std::to_string(r.LowerS) + " is above UpperS " + std::to_string(r.UpperS);
  }
  if (r.LowerV > r.UpperV) {
    return "LowerV " + std::to_string(r.LowerV) + " is above UpperV " + std::to_string(r.UpperV);
  }
  return std::nullopt;
}

base::Result<Colors> parseColors(std::string_view text, const std::string& name) {
  const auto fail = [&](const std::string& why) {
    return base::Status(base::Code::Damaged, name + ": " + why);
  };
  const nlohmann::json doc = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded()) return fail("not JSON");
  if (!doc.is_object()) return fail("not a JSON object of ranges");
  Colors colors = DefaultConfig().Colors;
  for (const auto& [key, value] : doc.items()) {
    const RangeName* known = nullptr;
    for (const RangeName& r : kRanges) {
      if (key == r.name) known = &r;
    }
    if (!known) {
      std::string names;
      for (const RangeName& r : kRanges) names += std::string(names.empty() ? "" : ", ") + r.name;
      return fail("unknown range \"" + key + "\" (the ranges are " + names + ")");
    }
    if (!value.is_object()) return fail(key + " is not an object of six bounds");
    HSVRange range;
    for (const auto& [bound, field] : kBounds) {
      const auto it = value.find(bound);
      if (it == value.end()) return fail(key + " has no " + bound);
      if (!it->is_number_integer()) {
        return fail(key + "." + bound + " is " + it->dump() + ", not an integer");
      }
      range.*field = it->get<int64_t>();
    }
    for (const auto& [bound, unused] : value.items()) {
      bool isBound = false;
      for (const auto& b : kBounds) isBound = isBound || bound == b.name;
      if (!isBound) return fail(key + " has an unknown bound \"" + bound + "\"");
    }
    if (const auto why = checkRange(range)) return fail(key + "." + *why);
    colors.*(known->field) = range;
  }
  for (const RangeName& r : kRanges) {
    if (r.required && !doc.contains(r.name)) return fail(std::string("no ") + r.name);
  }
  return colors;
}

base::Result<Colors> loadColors(const std::string& path) {
  const auto file = base::readFile(path, kMaxRangesFileBytes);
  if (!file.ok()) return file.status();
  const auto bytes = file.value().bytes();
  return parseColors({reinterpret_cast<const char*>(bytes.data()), bytes.size()}, path);
}

std::string rangesJson(const HSVRange& health, const HSVRange& mana) {
  const auto line = [](const char* name, const HSVRange& r, const char* end) {
    std::string s = std::string("  \"") + name + "\": {";
    for (size_t i = 0; i < kBounds.size(); ++i) {
      s += std::string(i ? ", " : "") + "\"" + kBounds[i].name +
           "\": " + std::to_string(r.*(kBounds[i].field));
    }
    return s + "}" + end + "\n";
  };
  return "{\n" + line("HealthFilled", health, ",") + line("ManaFilled", mana, "") + "}\n";
}

}  // namespace d2r
