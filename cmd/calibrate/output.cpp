#include "output.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "d2r/base/file.h"
#include "d2r/plugin/regions.h"

namespace calibrator {

using d2r::calibrate::Orb;
using d2r::calibrate::Trust;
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
                " V %" PRId64 "); the liquid's hues in %" PRId64 "-%" PRId64 " before the margin\n",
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

// A reading's error against the truth, in points; none without either.
std::optional<double> errorOf(const std::optional<double>& reading,
                              const std::optional<double>& truth) {
  if (!reading || !truth) return std::nullopt;
  return 100 * (*reading - *truth);
}

Json optionalPoints(const std::optional<double>& v) { return v ? Json(*v) : Json(nullptr); }

Json readingsJson(const Readings& r, bool withTruth) {
  Json j = {{"current", optionalPercent(r.current)},
            {"suggested", optionalPercent(r.suggested)},
            {"globeCurrent", optionalPercent(r.globeCurrent)},
            {"globeSuggested", optionalPercent(r.globeSuggested)},
            {"fillLine", optionalPercent(r.fillLine)},
            {"flagged", r.flagged}};
  if (withTruth) {
    j["truth"] = optionalPercent(r.truth);
    j["error"] = {{"current", optionalPoints(errorOf(r.current, r.truth))},
                  {"suggested", optionalPoints(errorOf(r.suggested, r.truth))}};
  }
  return j;
}

Json trustJson(const Trust& t) { return {{"trusted", t.trusted}, {"reasons", t.reasons}}; }

bool anyTruth(const Calibration& c) {
  return std::any_of(c.frames.begin(), c.frames.end(),
                     [](const FrameResult& f) { return f.health.truth || f.mana.truth; });
}

// The worst and mean error of the configured and the suggested readings over the frames
// with truth.
std::string errorSummary(const Calibration& c) {
  std::string out;
  for (const Orb o : {Orb::Health, Orb::Mana}) {
    for (const bool suggested : {false, true}) {
      double worst = 0, sum = 0;
      size_t n = 0;
      for (const FrameResult& f : c.frames) {
        if (!f.stats) continue;
        const Readings& r = f.readings(o);
        const auto e = errorOf(suggested ? r.suggested : r.current, r.truth);
        if (!e) continue;
        worst = std::max(worst, std::fabs(*e));
        sum += std::fabs(*e);
        ++n;
      }
      if (n == 0) continue;
      out += format(
          "Error against the truth, %s %s range: worst %.2f points, mean %.2f (%zu frame%s)\n",
          suggested ? "suggested" : "configured", orbName(o), worst, sum / static_cast<double>(n),
          n, n == 1 ? "" : "s");
    }
  }
  return out;
}

std::string trustText(const Calibration& c, Orb o) {
  if (!c.suggestion(o)) return "";
  const Trust& t = c.trust(o);
  std::string name = orbName(o);
  name[0] = static_cast<char>(name[0] - 'a' + 'A');
  if (t.trusted) return name + " suggestion: trusted\n";
  std::string out = name + " suggestion: not trusted:";
  for (size_t i = 0; i < t.reasons.size(); ++i) out += (i ? "; " : " ") + t.reasons[i];
  return out + "\n";
}

// The paste line, commented out with the first reason when the suggestion is not trusted.
std::string pasteText(const Calibration& c, Orb o) {
  const std::string line =
      pasteLine(o == Orb::Health ? "HealthFilled" : "ManaFilled", c.suggestion(o)->range);
  const Trust& t = c.trust(o);
  if (t.trusted) return line + "\n";
  return "// not trusted: " +
         (t.reasons.empty() ? std::string("no reason given") : t.reasons.front()) + "\n// " + line +
         "\n";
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
    // Per orb: the readings, the frame's fill line, and with truth the truth; "!" marks a
    // suggested reading over 2 points from the fill line.
    const bool truth = anyTruth(c);
    const int ow = truth ? 35 : 27;
    auto orbCells = [&](const Readings& r) {
      std::string cells = format("%8s %9s %8s", percent(r.current).c_str(),
                                 (percent(r.suggested) + (r.flagged ? "!" : " ")).c_str(),
                                 percent(r.fillLine).c_str());
      if (truth) cells += format(" %7s", percent(r.truth).c_str());
      return cells;
    };
    std::string head = format("%8s %9s %8s", "current", "suggest ", "line");
    if (truth) head += format(" %7s", "truth");
    out += '\n';
    out += padded("", fileWidth);
    out += format("  %*s  %*s\n", ow, "health", ow, "mana");
    out += padded("frame", fileWidth);
    out += format("  %s  %s\n", head.c_str(), head.c_str());
    size_t flagged = 0;
    for (size_t i = 0; i < c.frames.size(); ++i) {
      const FrameResult& f = c.frames[i];
      if (!f.stats) continue;
      flagged += (f.health.flagged ? 1 : 0) + (f.mana.flagged ? 1 : 0);
      out += padded(names[i], fileWidth);
      out += format("  %s  %s\n", orbCells(f.health).c_str(), orbCells(f.mana).c_str());
    }
    if (flagged > 0) {
      out += format("! %zu reading%s more than 2 points from the frame's fill line: look at %s\n",
                    flagged, flagged == 1 ? "" : "s", flagged == 1 ? "that frame" : "those frames");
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
  out += trustText(c, d2r::calibrate::Orb::Health);
  out += trustText(c, d2r::calibrate::Orb::Mana);
  out += errorSummary(c);
  if (c.health || c.mana) {
    out += "\nPaste into DefaultConfig in plugins/d2r/config.cpp:\n";
    if (c.health) out += pasteText(c, Orb::Health);
    if (c.mana) out += pasteText(c, Orb::Mana);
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
  const bool truth = anyTruth(c);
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
    frame["health"] = readingsJson(f.health, truth);
    frame["mana"] = readingsJson(f.mana, truth);
    frames.push_back(std::move(frame));
  }
  const Json doc = {
      {"frames", std::move(frames)},
      {"current", {{"health", rangeJson(c.current.health)}, {"mana", rangeJson(c.current.mana)}}},
      {"suggested", {{"health", suggestionJson(c.health)}, {"mana", suggestionJson(c.mana)}}},
      {"trust", {{"health", trustJson(c.healthTrust)}, {"mana", trustJson(c.manaTrust)}}},
  };
  return doc.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

}  // namespace calibrator
