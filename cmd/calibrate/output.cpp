#include "output.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "d2r/base/escape.h"
#include "d2r/base/file.h"
#include "d2r/base/text.h"
#include "d2r/plugin/regions.h"

namespace calibratetool {

using d2r::calibrate::Orb;
using d2r::calibrate::Trust;
namespace {

using Json = nlohmann::ordered_json;

using d2r::base::format;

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

using d2r::calibrate::orbName;

std::string suggestionText(const Calibration& c, d2r::calibrate::Orb o) {
  const auto& s = c.suggested[o];
  const char* pad = o == d2r::calibrate::Orb::Health ? "" : "  ";
  if (!s) {
    // Every frame failed or was refused: say so, not what their pixels would have shown.
    if (std::none_of(c.frames.begin(), c.frames.end(),
                     [](const FrameResult& f) { return f.stats.has_value(); })) {
      return format("No %s suggestion: none of the frames could be used\n", orbName(o));
    }
    int64_t pixels = 0;
    for (const FrameResult& f : c.frames) {
      if (f.stats) pixels += (*f.stats)[o].strip.hsv.total();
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
                orbName(o), pad, rangeText(s->range).c_str(), s->liquid, s->pixels,
                s->acceptedMeanS, s->acceptedMeanV, s->rejectedMeanS, s->rejectedMeanV, s->arcLow,
                s->arcHigh);
}

// A range as the JSON report gives it: an object of its six bounds by name.
Json rangeObject(const d2r::vision::ColorRange& r) {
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

Json readingsJson(const Readings& r, bool withTruth, bool checked) {
  Json j = {{"current", optionalPercent(r.current)},
            {"suggested", optionalPercent(r.suggested)},
            {"globeCurrent", optionalPercent(r.globeCurrent)},
            {"globeSuggested", optionalPercent(r.globeSuggested)},
            {"fillLine", optionalPercent(r.fillLine)},
            {"flagged", r.flagged}};
  if (checked) j["currentFlagged"] = r.currentFlagged;
  if (withTruth) {
    j["truth"] = optionalPercent(r.truth);
    j["error"] = {{"current", optionalPoints(errorOf(r.current, r.truth))},
                  {"suggested", optionalPoints(errorOf(r.suggested, r.truth))}};
  }
  return j;
}

Json fromJson(const std::string& from) { return from.empty() ? "configured" : from; }

// "configured health range", or "checked health range (ranges.json)".
std::string rangeName(const Calibration& c, Orb o) {
  const std::string& from = c.from[o];
  return from.empty()
             ? std::string("configured ") + orbName(o) + " range"
             : std::string("checked ") + orbName(o) + " range (" + d2r::base::printable(from) + ")";
}

// The flag's reach in words: "1.5 points".
std::string flagReach() { return format("%g points", d2r::calibrate::kFlagPoints); }

// How many frames a checked range reads too far from their fill lines.
std::string checkedText(const Calibration& c, Orb o) {
  size_t lined = 0;
  std::vector<size_t> off;
  double worst = 0;
  for (size_t i = 0; i < c.frames.size(); ++i) {
    const Readings& r = c.frames[i].readings[o];
    if (!c.frames[i].stats || !r.current || !r.fillLine) continue;
    ++lined;
    if (!r.currentFlagged) continue;
    off.push_back(i);
    worst = std::max(worst, std::fabs(100 * (*r.current - *r.fillLine)));
  }
  if (lined == 0) return "";
  if (off.empty()) {
    return format("  within %s of the fill line on all %zu frame%s\n", flagReach().c_str(), lined,
                  lined == 1 ? "" : "s");
  }
  std::vector<std::string> shown;
  for (size_t k = 0; k < off.size() && k < 3; ++k) {
    shown.push_back(d2r::base::printable(c.frames[off[k]].file));
  }
  const std::string names = d2r::base::someOf(shown, off.size());
  return format("  more than %s from the fill line on %zu of %zu frame%s, worst %.1f: ",
                flagReach().c_str(), off.size(), lined, lined == 1 ? "" : "s", worst) +
         names + "\n";
}

// The reasons in words, and beside them as data: the kind, its numbers, the frames it names.
Json trustJson(const Trust& t) {
  Json why = Json::array();
  for (const d2r::calibrate::Reason& r : t.reasons) {
    Json one = {{"kind", d2r::calibrate::kindName(r.kind)}};
    for (const auto& [name, value] : r.values()) one[std::string(name)] = value;
    if (!r.frames.empty()) one["frames"] = r.frames;
    why.push_back(std::move(one));
  }
  return {{"trusted", t.trusted}, {"reasons", t.words()}, {"why", std::move(why)}};
}

bool anyTruth(const Calibration& c) {
  return std::any_of(c.frames.begin(), c.frames.end(), [](const FrameResult& f) {
    return f.readings.health.truth || f.readings.mana.truth;
  });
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
        const Readings& r = f.readings[o];
        const auto e = errorOf(suggested ? r.suggested : r.current, r.truth);
        if (!e) continue;
        worst = std::max(worst, std::fabs(*e));
        sum += std::fabs(*e);
        ++n;
      }
      if (n == 0) continue;
      out += format("Error against the truth, %s: worst %.2f points, mean %.2f (%zu frame%s)\n",
                    suggested ? (std::string("suggested ") + orbName(o) + " range").c_str()
                              : rangeName(c, o).c_str(),
                    worst, sum / static_cast<double>(n), n, n == 1 ? "" : "s");
    }
  }
  return out;
}

std::string trustText(const Calibration& c, Orb o) {
  if (!c.suggested[o]) return "";
  const Trust& t = c.trust[o];
  std::string name = orbName(o);
  name[0] = static_cast<char>(name[0] - 'a' + 'A');
  if (t.trusted) return name + " suggestion: trusted\n";
  // Reasons name frames: escaped as the table's names are.
  std::string out = name + " suggestion: not trusted:";
  for (size_t i = 0; i < t.reasons.size(); ++i) {
    out += i ? "; " : " ";
    out += d2r::base::printable(t.reasons[i].text());
  }
  return out + "\n";
}

// The paste line, commented out with the first reason when the suggestion is not trusted. The
// reason is escaped: a frame's name in it must not end the comment and add a line of code.
std::string pasteText(const Calibration& c, Orb o) {
  const std::string line =
      pasteLine(o == Orb::Health ? "HealthFilled" : "ManaFilled", c.suggested[o]->range);
  const Trust& t = c.trust[o];
  if (t.trusted) return line + "\n";
  return "// not trusted: " +
         (t.reasons.empty() ? std::string("no reason given")
                            : d2r::base::printable(t.reasons.front().text())) +
         "\n// " + line + "\n";
}

Json suggestionJson(const std::optional<d2r::calibrate::Suggestion>& s) {
  return s ? rangeObject(s->range) : Json(nullptr);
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

std::string textReport(const Calibration& c, const std::string& tail) {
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
    // suggested reading too far from the fill line (kFlagPoints).
    const bool truth = anyTruth(c);
    // A checked range's current readings carry their own "!" too.
    const auto headOf = [&](Orb o) {
      std::string head = c.from[o].empty() ? format("%8s %9s %8s", "current", "suggest ", "line")
                                           : format("%9s %9s %8s", "current ", "suggest ", "line");
      if (truth) head += format(" %7s", "truth");
      return head;
    };
    auto orbCells = [&](const Readings& r, Orb o) {
      const std::string current =
          c.from[o].empty()
              ? format("%8s", percent(r.current).c_str())
              : format("%9s", (percent(r.current) + (r.currentFlagged ? "!" : " ")).c_str());
      std::string cells =
          current + format(" %9s %8s", (percent(r.suggested) + (r.flagged ? "!" : " ")).c_str(),
                           percent(r.fillLine).c_str());
      if (truth) cells += format(" %7s", percent(r.truth).c_str());
      return cells;
    };
    const std::string healthHead = headOf(Orb::Health), manaHead = headOf(Orb::Mana);
    out += '\n';
    out += padded("", fileWidth);
    out += format("  %*s  %*s\n", static_cast<int>(healthHead.size()), "health",
                  static_cast<int>(manaHead.size()), "mana");
    out += padded("frame", fileWidth);
    out += format("  %s  %s\n", healthHead.c_str(), manaHead.c_str());
    size_t flagged = 0, currentFlagged = 0;
    for (size_t i = 0; i < c.frames.size(); ++i) {
      const FrameResult& f = c.frames[i];
      if (!f.stats) continue;
      for (const Orb o : {Orb::Health, Orb::Mana}) {
        flagged += f.readings[o].flagged ? 1 : 0;
        currentFlagged += !c.from[o].empty() && f.readings[o].currentFlagged ? 1 : 0;
      }
      out += padded(names[i], fileWidth);
      out += format("  %s  %s", orbCells(f.readings.health, Orb::Health).c_str(),
                    orbCells(f.readings.mana, Orb::Mana).c_str());
      // A copy counts once towards the suggestion and its verdict.
      if (f.sameAs) out += "  same as " + names[*f.sameAs];
      out += '\n';
    }
    const bool checking = !c.from.health.empty() || !c.from.mana.empty();
    if (currentFlagged > 0) {
      out += format(
          "! %zu reading%s of the checked range%s (current) more than %s from the frame's "
          "fill line: look at %s\n",
          currentFlagged, currentFlagged == 1 ? "" : "s",
          !c.from.health.empty() && !c.from.mana.empty() ? "s" : "", flagReach().c_str(),
          currentFlagged == 1 ? "that frame" : "those frames");
    }
    if (flagged > 0) {
      out +=
          format("! %zu reading%s%s more than %s from the frame's fill line: look at %s\n", flagged,
                 flagged == 1 ? "" : "s", checking ? " of the suggestion (suggest)" : "",
                 flagReach().c_str(), flagged == 1 ? "that frame" : "those frames");
    }
  }
  if (c.failed() > 0) {
    out += format("\nCould not read %zu frame%s:\n", c.failed(), c.failed() == 1 ? "" : "s");
    for (size_t i = 0; i < c.frames.size(); ++i) {
      const FrameResult& f = c.frames[i];
      if (f.error.ok()) continue;
      out += "  ";
      out += names[i];
      out += ": ";
      out += d2r::base::printable(f.error.message());
      out += '\n';
    }
  }
  out += '\n';
  for (const Orb o : {Orb::Health, Orb::Mana}) {
    std::string name = rangeName(c, o);
    name[0] = static_cast<char>(name[0] - 'a' + 'A');
    const char* pad = o == Orb::Mana && c.from.health == c.from.mana ? "  " : "";
    out += name + ":" + pad + " " + rangeText(c.current[o]) + "\n";
    if (!c.from[o].empty()) out += checkedText(c, o);
  }
  out += suggestionText(c, d2r::calibrate::Orb::Health);
  out += suggestionText(c, d2r::calibrate::Orb::Mana);
  out += trustText(c, d2r::calibrate::Orb::Health);
  out += trustText(c, d2r::calibrate::Orb::Mana);
  out += errorSummary(c);
  if (c.suggested.health || c.suggested.mana) {
    out += "\nPaste into DefaultConfig in plugins/d2r/config.cpp:\n";
    if (c.suggested.health) out += pasteText(c, Orb::Health);
    if (c.suggested.mana) out += pasteText(c, Orb::Mana);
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
      frame["error"] = f.error.message();
      frames.push_back(std::move(frame));
      continue;
    }
    frame["width"] = f.stats->width;
    frame["height"] = f.stats->height;
    if (f.sameAs) frame["sameAs"] = c.frames[*f.sameAs].file;
    frame["health"] = readingsJson(f.readings.health, truth, !c.from.health.empty());
    frame["mana"] = readingsJson(f.readings.mana, truth, !c.from.mana.empty());
    frames.push_back(std::move(frame));
  }
  const Json doc = {
      {"frames", std::move(frames)},
      {"current",
       {{"health", rangeObject(c.current.health)}, {"mana", rangeObject(c.current.mana)}}},
      {"suggested",
       {{"health", suggestionJson(c.suggested.health)},
        {"mana", suggestionJson(c.suggested.mana)}}},
      {"trust", {{"health", trustJson(c.trust.health)}, {"mana", trustJson(c.trust.mana)}}},
      {"currentFrom", {{"health", fromJson(c.from.health)}, {"mana", fromJson(c.from.mana)}}},
  };
  return doc.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

}  // namespace calibratetool
