#include "options.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <thread>
#include <tuple>

#include "d2r/base/file.h"
#include "d2r/image/png.h"

#ifndef D2R_VERSION
#error "D2R_VERSION comes from the project's version in CMake"
#endif

namespace calibrator {
namespace {

// The command line as given, before its checks.
struct Given {
  Options options;
  std::string healthRange, manaRange;
};

// Every option d2r-calibrate takes.
void declare(CLI::App& app, Given& g) {
  app.set_version_flag("--version", std::string(kName) + " " + D2R_VERSION);
  app.add_flag("--json", g.options.json, "Print one JSON document instead of the text report");
  app.add_option("--threads", g.options.threads,
                 "Worker threads that decode frames (default: the cores)")
      ->check(CLI::Range(1u, 1024u))
      ->type_name("N");
  app.add_option("--html", g.options.html, "Also write the interactive calibration page to PATH")
      ->type_name("PATH");
  app.add_option("--health-range", g.healthRange,
                 "Check this health range (LowerH,LowerS,LowerV,UpperH,UpperS,UpperV) instead of "
                 "the configured one")
      ->type_name("L,S,V,U,S,V");
  app.add_option("--mana-range", g.manaRange, "Likewise for mana")->type_name("L,S,V,U,S,V");
  app.add_option("FRAME_OR_FOLDER", g.options.paths, "PNG screenshots, or folders of them (*.png)")
      ->required()
      ->type_name("");
}

// "L,S,V,U,S,V": six integers in the field order of the plugin's ranges.
std::optional<d2r::vision::ColorRange> parseRange(const std::string& text) {
  int64_t v[6];
  const char* p = text.data();
  const char* end = text.data() + text.size();
  for (int i = 0; i < 6; ++i) {
    const auto [next, ec] = std::from_chars(p, end, v[i]);
    if (ec != std::errc()) return std::nullopt;
    p = next;
    if (i < 5) {
      if (p == end || *p != ',') return std::nullopt;
      ++p;
    }
  }
  if (p != end) return std::nullopt;
  return d2r::vision::ColorRange{v[0], v[1], v[2], v[3], v[4], v[5]};
}

// Whether path holds a PNG image: a page written there would destroy a frame, as when
// "--html frames/*.png" hands the first frame to --html.
bool holdsPng(const std::string& path) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return false;
  auto file = d2r::base::InputFile::open(path);
  if (!file.ok()) return false;
  uint8_t head[8];
  const auto n = file.value().read(head);
  return n.ok() && d2r::image::hasPngSignature({head, n.value()});
}

// What the parser cannot check: the usage error, or none with g.options complete.
std::optional<std::string> check(Given& g) {
  for (auto [text, range, flag] :
       {std::tuple{&g.healthRange, &g.options.ranges.health, "--health-range"},
        std::tuple{&g.manaRange, &g.options.ranges.mana, "--mana-range"}}) {
    if (text->empty()) continue;
    const auto r = parseRange(*text);
    if (!r) return std::string(flag) + " wants six integers L,S,V,U,S,V, not \"" + *text + "\"";
    *range = *r;
  }
  if (!g.options.html.empty() && holdsPng(g.options.html)) {
    return "--html " + g.options.html + ": a PNG image is there, which the page would replace";
  }
  return std::nullopt;
}

ParsedOptions usageError(const std::string& message) {
  std::fprintf(stderr, "%s: %s\n", kName, message.c_str());
  return {std::nullopt, ExitStatus::Usage};
}

}  // namespace

ParsedOptions parseOptions(int argc, char** argv, const d2r::calibrate::OrbRanges& configured) {
  CLI::App app{
      "Suggests the orb ranges under which the engine's slice reading is the true fill "
      "on every frame, and shows the readings with the configured and suggested ranges.",
      kName};
  Given g;
  g.options.threads = std::max(1u, std::thread::hardware_concurrency());
  g.options.ranges = configured;
  declare(app, g);
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return {std::nullopt, static_cast<ExitStatus>(app.exit(e))};
  } catch (const CLI::CallForVersion& e) {
    return {std::nullopt, static_cast<ExitStatus>(app.exit(e))};
  } catch (const CLI::ParseError& e) {
    return usageError(std::string(e.what()) + "\nRun with --help for usage.");
  }
  if (auto problem = check(g)) return usageError(*problem);
  return {std::move(g.options), ExitStatus::Ok};
}

}  // namespace calibrator
