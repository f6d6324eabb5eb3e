#include "d2r/plugin/ranges_file.h"

#include <array>
#include <cmath>
#include <nlohmann/json.hpp>
#include <set>
#include <variant>
#include <vector>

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

namespace {

using Json = nlohmann::json;

// Deeper than any ranges file (an object of objects of numbers) is ever nested, and shallow
// enough for any code that walks a value by recursion.
constexpr int kMaxDepth = 16;
// The most of a name or of a text value a message shows.
constexpr size_t kMaxShown = 40;

// text as a JSON string, its control characters escaped, cut after kMaxShown bytes.
std::string quoted(const std::string& text) {
  const bool cut = text.size() > kMaxShown;
  const Json s = cut ? text.substr(0, kMaxShown) : text;
  // A cut may split a character: shown replaced rather than refused.
  return s.dump(-1, ' ', false, Json::error_handler_t::replace) + (cut ? "..." : "");
}

// A value for a message, never more than a line: its kind for an array or an object, a
// bounded prefix for a text.
std::string shown(const Json& v) {
  if (v.is_array()) return "an array";
  if (v.is_object()) return "an object";
  if (v.is_string()) return quoted(v.get<std::string>());
  return v.dump();
}

// Where text breaks what parsing assumes of a ranges file, before it is parsed: a NUL byte
// (which would end the text for some readers), or nesting past kMaxDepth (a value nested
// 100,000 deep is a few hundred KB). Strings are skipped with their escapes.
std::optional<std::string> prescan(std::string_view text) {
  int depth = 0;
  bool inString = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\0') return "a NUL byte at byte " + std::to_string(i) + ", not text";
    if (inString) {
      if (c == '\\') {
        ++i;
        if (i < text.size() && text[i] == '\0') {
          return "a NUL byte at byte " + std::to_string(i) + ", not text";
        }
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxDepth) {
        return "nested deeper than " + std::to_string(kMaxDepth) + " levels at byte " +
               std::to_string(i);
      }
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return std::nullopt;
}

// The bound's value, or why it is not one on the scale's integers.
std::variant<int64_t, std::string> integerOf(const Json& v, const char* bound) {
  // The most a bound may be: any number past it is refused as above it.
  const int64_t most = std::string_view(bound) == "LowerH"   ? 360
                       : std::string_view(bound) == "UpperH" ? 720
                                                             : 255;
  if (v.is_number_unsigned() && v.get<uint64_t>() > uint64_t(INT64_MAX)) {
    return v.dump() + ", above " + std::to_string(most);
  }
  if (v.is_number_integer()) return v.get<int64_t>();
  // An integer past 64 bits is read as a floating-point number.
  if (v.is_number_float() && std::isfinite(v.get<double>()) &&
      std::floor(v.get<double>()) == v.get<double>() && std::fabs(v.get<double>()) >= 0x1p63) {
    return v.dump() + (v.get<double>() < 0 ? ", below 0" : ", above " + std::to_string(most));
  }
  return shown(v) + ", not an integer";
}

}  // namespace

base::Result<Colors> parseColors(std::string_view text, const std::string& name) {
  const auto fail = [&](const std::string& why) {
    return base::Status(base::Code::Damaged, name + ": " + why);
  };
  if (const auto why = prescan(text)) return fail(*why);
  // Names given twice in one object: the parser would keep the last one silently.
  struct Level {
    std::set<std::string> keys;
    std::string key;  // the last key read, naming the value being read
  };
  std::vector<Level> objects;
  std::string twice;
  const Json::parser_callback_t noteKeys = [&](int, Json::parse_event_t event, Json& parsed) {
    if (event == Json::parse_event_t::object_start) objects.emplace_back();
    if (event == Json::parse_event_t::object_end && !objects.empty()) objects.pop_back();
    if (event == Json::parse_event_t::key && !objects.empty() && twice.empty()) {
      const std::string key = parsed.get<std::string>();
      if (!objects.back().keys.insert(key).second) {
        for (size_t i = 0; i + 1 < objects.size(); ++i) twice += objects[i].key + ".";
        twice = twice.empty() ? quoted(key) : quoted(twice + key);
      }
      objects.back().key = key;
    }
    return true;
  };
  const Json doc = Json::parse(text, noteKeys, /*allow_exceptions=*/false);
  if (doc.is_discarded()) return fail("not JSON");
  if (!twice.empty()) return fail(twice + " is given twice");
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
      return fail("unknown range " + quoted(key) + " (the ranges are " + names + ")");
    }
    if (!value.is_object()) return fail(key + " is not an object of six bounds");
    HSVRange range;
    for (const auto& [bound, field] : kBounds) {
      const auto it = value.find(bound);
      if (it == value.end()) return fail(key + " has no " + bound);
      const auto v = integerOf(*it, bound);
      if (const auto* why = std::get_if<std::string>(&v)) {
        return fail(key + "." + bound + " is " + *why);
      }
      range.*field = std::get<int64_t>(v);
    }
    for (const auto& [bound, unused] : value.items()) {
      bool isBound = false;
      for (const auto& b : kBounds) isBound = isBound || bound == b.name;
      if (!isBound) return fail(key + " has an unknown bound " + quoted(bound));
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
  D2R_ASSIGN_OR_RETURN(const base::FileContent file, base::readFile(path, kMaxRangesFileBytes));
  const auto bytes = file.bytes();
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
