#include "output.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "d2r/base/file.h"
#include "d2r/plugin/regions.h"

namespace calibrator {
namespace {

using Json = nlohmann::ordered_json;

std::string format(const char* fmt, auto... args) {
  const int n = std::snprintf(nullptr, 0, fmt, args...);
  std::string s(static_cast<size_t>(std::max(n, 0)), '\0');
  std::snprintf(s.data(), s.size() + 1, fmt, args...);
  return s;
}

std::string percent(const std::optional<double>& share) {
  return share ? format("%.1f%%", 100 * *share) : std::string("-");
}

// Characters a terminal shows for text that is printable UTF-8: its bytes less the
// continuation bytes.
size_t shownWidth(const std::string& text) {
  size_t n = 0;
  for (const char c : text) n += (static_cast<uint8_t>(c) & 0xc0) != 0x80 ? 1 : 0;
  return n;
}

// Text padded with spaces to `width` characters as shown.
std::string padded(const std::string& text, size_t width) {
  std::string out = text;
  const size_t shown = shownWidth(text);
  if (shown < width) out.append(width - shown, ' ');
  return out;
}

const char* orbName(d2r::calibrate::Orb o) {
  return o == d2r::calibrate::Orb::Health ? "health" : "mana";
}

std::string suggestionText(const Calibration& c, d2r::calibrate::Orb o) {
  const auto& s = c.suggestion(o);
  const char* pad = o == d2r::calibrate::Orb::Health ? "" : "  ";
  if (!s) {
    // Every frame failed or was refused: say so, not what their pixels would have shown.
    if (std::none_of(c.frames.begin(), c.frames.end(),
                     [](const FrameResult& f) { return f.stats.has_value(); })) {
      return format("No %s suggestion: none of the frames could be used\n", orbName(o));
    }
    int64_t pixels = 0;
    for (const FrameResult& f : c.frames) {
      if (f.stats) pixels += (*f.stats)[o].slice.hsv.total();
    }
    // Strips of grey (or all dark) pixels are there, but hold nothing to take for liquid.
    if (pixels > 0) {
      return format("No %s suggestion: the %s strips' %" PRId64 " pixels show no coloured liquid\n",
                    orbName(o), orbName(o), pixels);
    }
    return format("No %s suggestion: no frame has pixels in the %s strip\n", orbName(o),
                  orbName(o));
  }
  return format("Suggested %s range:%s %s\n  %" PRId64 " of %" PRId64
                " strip pixels liquid, mean S %" PRId64 " V %" PRId64 " (the others S %" PRId64
                " V %" PRId64 "); 99.5%% of their hues in %" PRId64 "-%" PRId64 "\n",
                orbName(o), pad, rangeText(s->range).c_str(), s->liquid, s->pixels, s->lightMeanS,
                s->lightMeanV, s->darkMeanS, s->darkMeanV, s->arcLow, s->arcHigh);
}

Json rangeJson(const d2r::vision::ColorRange& r) {
  return {{"LowerH", r.LowerH}, {"LowerS", r.LowerS}, {"LowerV", r.LowerV},
          {"UpperH", r.UpperH}, {"UpperS", r.UpperS}, {"UpperV", r.UpperV}};
}

Json optionalPercent(const std::optional<double>& share) {
  return share ? Json(100 * *share) : Json(nullptr);
}

Json readingsJson(const Readings& r) {
  return {{"current", optionalPercent(r.current)},
          {"suggested", optionalPercent(r.suggested)},
          {"globeCurrent", optionalPercent(r.globeCurrent)},
          {"globeSuggested", optionalPercent(r.globeSuggested)}};
}

Json suggestionJson(const std::optional<d2r::calibrate::Suggestion>& s) {
  return s ? rangeJson(s->range) : Json(nullptr);
}

}  // namespace

std::string rangeText(const d2r::vision::ColorRange& r) {
  return format("H[%" PRId64 "-%" PRId64 "] S[%" PRId64 "-%" PRId64 "] V[%" PRId64 "-%" PRId64 "]",
                r.LowerH, r.UpperH, r.LowerS, r.UpperS, r.LowerV, r.UpperV);
}

std::string pasteLine(const char* field, const d2r::vision::ColorRange& r) {
  return format(".%s = {%" PRId64 ", %" PRId64 ", %" PRId64 ", %" PRId64 ", %" PRId64 ", %" PRId64
                "},",
                field, r.LowerH, r.LowerS, r.LowerV, r.UpperH, r.UpperS, r.UpperV);
}

std::string textReport(const Calibration& c, const std::string& tail,
                       const std::string& rangesFile) {
  const size_t read = c.frames.size() - c.failed();
  std::string out = format("Calibrating %zu frame%s: %zu read, %zu could not be read\n",
                           c.frames.size(), c.frames.size() == 1 ? "" : "s", read, c.failed());
  // Names as a terminal may show them: no control character reaches it or breaks a row.
  std::vector<std::string> names;
  names.reserve(c.frames.size());
  for (const FrameResult& f : c.frames) names.push_back(d2r::base::printable(f.file));
  // Every frame measured is 1920x1080 (others are refused), so no column for the size.
  size_t fileWidth = 5;
  for (size_t i = 0; i < c.frames.size(); ++i) {
    if (c.frames[i].stats) fileWidth = std::max(fileWidth, shownWidth(names[i]));
  }
  if (read > 0) {
    out += '\n';
    out += padded("", fileWidth);
    out += format("  %17s  %17s\n", "health", "mana");
    out += padded("frame", fileWidth);
    out += format("  %8s %8s  %8s %8s\n", "current", "suggest", "current", "suggest");
    for (size_t i = 0; i < c.frames.size(); ++i) {
      const FrameResult& f = c.frames[i];
      if (!f.stats) continue;
      out += padded(names[i], fileWidth);
      out += format("  %8s %8s  %8s %8s\n", percent(f.health.current).c_str(),
                    percent(f.health.suggested).c_str(), percent(f.mana.current).c_str(),
                    percent(f.mana.suggested).c_str());
    }
  }
  if (c.failed() > 0) {
    out += format("\nCould not read %zu frame%s:\n", c.failed(), c.failed() == 1 ? "" : "s");
    for (size_t i = 0; i < c.frames.size(); ++i) {
      const FrameResult& f = c.frames[i];
      if (f.error.empty()) continue;
      out += "  ";
      out += names[i];
      out += ": ";
      out += d2r::base::printable(f.error);
      out += '\n';
    }
  }
  if (rangesFile.empty()) {
    out += "\nConfigured health range: " + rangeText(c.current.health) + "\n";
    out += "Configured mana range:   " + rangeText(c.current.mana) + "\n";
  } else {
    const std::string from = d2r::base::printable(rangesFile);
    out += format("\nChecked health range (%s): %s\n", from.c_str(),
                  rangeText(c.current.health).c_str());
    out +=
        format("Checked mana range (%s):   %s\n", from.c_str(), rangeText(c.current.mana).c_str());
  }
  out += suggestionText(c, d2r::calibrate::Orb::Health);
  out += suggestionText(c, d2r::calibrate::Orb::Mana);
  if (c.health || c.mana) {
    out += "\nPaste into DefaultConfig in plugins/d2r/config.cpp:\n";
    if (c.health) out += pasteLine("HealthFilled", c.health->range) + "\n";
    if (c.mana) out += pasteLine("ManaFilled", c.mana->range) + "\n";
  }
  out += '\n';
  // Line by line: the lines' own ends are no control characters to escape.
  for (size_t at = 0; at <= tail.size();) {
    const size_t end = std::min(tail.find('\n', at), tail.size());
    out += d2r::base::printable(tail.substr(at, end - at));
    out += '\n';
    at = end + 1;
  }
  return out;
}

std::string jsonReport(const Calibration& c) {
  Json frames = nlohmann::ordered_json::array();
  for (const FrameResult& f : c.frames) {
    // A name that is not UTF-8 shows with U+FFFD in "file"; "fileBytes" has its bytes.
    Json frame = {{"file", f.file}};
    if (!d2r::base::isUtf8(f.file)) frame["fileBytes"] = d2r::base::escapedBytes(f.file);
    if (!f.stats) {
      frame["error"] = f.error;
      frames.push_back(std::move(frame));
      continue;
    }
    frame["width"] = f.stats->width;
    frame["height"] = f.stats->height;
    frame["health"] = readingsJson(f.health);
    frame["mana"] = readingsJson(f.mana);
    frames.push_back(std::move(frame));
  }
  const Json doc = {
      {"frames", std::move(frames)},
      {"current", {{"health", rangeJson(c.current.health)}, {"mana", rangeJson(c.current.mana)}}},
      {"suggested", {{"health", suggestionJson(c.health)}, {"mana", suggestionJson(c.mana)}}},
  };
  return doc.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

}  // namespace calibrator
