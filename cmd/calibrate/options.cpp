#include "options.h"

#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <thread>
#include <tuple>

#include "checks.h"
#include "d2r/base/escape.h"
#include "d2r/base/file.h"
#include "d2r/image/png.h"
#include "d2r/plugin/calibration.h"
#include "d2r/plugin/ranges_file.h"

#ifndef D2R_VERSION
#error "D2R_VERSION comes from the project's version in CMake"
#endif

namespace calibratetool {
namespace {

// The command line as given, before its checks.
struct Given {
  Options options;
  std::string threads, healthRange, manaRange, memory;
};

constexpr unsigned kMaxThreads = 1024;

// Every option d2r-calibrate takes.
void declare(CLI::App& app, Given& g) {
  app.set_version_flag("--version", std::string(kName) + " " + D2R_VERSION);
  app.add_flag("--json", g.options.json, "Print one JSON document instead of the text report");
  // Read as text, so that "--threads abc" gets a message of its own (check()).
  app.add_option("--threads", g.threads, "Worker threads that decode frames (default: the cores)")
      ->type_name("N");
  app.add_option("--memory", g.memory,
                 "Memory the frames being decoded may hold together, as bytes or with K, M, G "
                 "or T (default: half of the physical memory or of the process's limit)")
      ->type_name("SIZE");
  app.add_option("--html", g.options.html, "Also write the interactive calibration page to PATH")
      ->type_name("PATH");
  app.add_option("--save-ranges", g.options.saveRanges,
                 "Also write the suggested ranges to FILE, a ranges file the bot loads "
                 "(d2r::loadColors); not written when either suggestion is not trusted")
      ->type_name("FILE");
  app.add_option("--ranges", g.options.rangesFile,
                 "Check the ranges of this ranges file instead of the configured ones")
      ->type_name("FILE");
  app.add_option("--health-range", g.healthRange,
                 "Check this health range (LowerH,LowerS,LowerV,UpperH,UpperS,UpperV) instead of "
                 "the configured one")
      ->type_name("L,S,V,U,S,V");
  app.add_option("--mana-range", g.manaRange, "Likewise for mana")->type_name("L,S,V,U,S,V");
  app.add_option("--truth", g.options.truth,
                 "The frames' true fills: a TSV with the columns file, health and mana (percent); "
                 "shows each reading's error, and the suggestion fits them")
      ->type_name("FILE");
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

// "512M", "2G", "1048576": bytes, or K, M, G or T of them (powers of 1024); above zero.
std::optional<uint64_t> parseSize(const std::string& text) {
  uint64_t v = 0;
  const char* end = text.data() + text.size();
  const auto [p, ec] = std::from_chars(text.data(), end, v);
  if (ec != std::errc() || v == 0) return std::nullopt;
  if (p == end) return v;
  static constexpr char kUnits[] = "KMGT";
  const char* unit =
      *p == '\0' ? nullptr : std::strchr(kUnits, std::toupper(static_cast<unsigned char>(*p)));
  if (p + 1 != end || unit == nullptr) return std::nullopt;
  const int shift = 10 * static_cast<int>(unit - kUnits + 1);
  if (v > (UINT64_MAX >> shift)) return std::nullopt;
  return v << shift;
}

// Whether path names the file of an open descriptor: a page written there would land in the
// report (standard output) or among the messages (standard error). /dev/null takes anything
// without mixing it.
bool sameFileAs(const std::string& path, int fd) {
  struct stat named {};
  struct stat open {};
  struct stat null {};
  if (::stat(path.c_str(), &named) != 0 || ::fstat(fd, &open) != 0) return false;
  if (S_ISCHR(named.st_mode) && ::stat("/dev/null", &null) == 0 && named.st_rdev == null.st_rdev) {
    return false;
  }
  return named.st_dev == open.st_dev && named.st_ino == open.st_ino;
}

// Every option's long name, for the nearest one to a mistyped name.
std::vector<std::string> optionNames(const CLI::App& app) {
  std::vector<std::string> names;
  for (const CLI::Option* o : app.get_options()) {
    for (const std::string& n : o->get_lnames()) names.push_back("--" + n);
  }
  return names;
}

// A word before "--" that looks like an option but is none ("-x.png", which the parser
// would take for a missing frame): the usage error naming it, with the way to give a frame
// of that name.
std::optional<std::string> unknownOption(const CLI::App& app, int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--") break;
    if (a.size() < 2 || a[0] != '-') continue;
    const CLI::Option* opt = app.get_option_no_throw(a.substr(0, a.find('=')));
    if (opt == nullptr && a != "-h" && a != "--help" && a != "--version") {
      // A typo of an option gets that option; anything else may be a frame's name.
      const std::string name = a.substr(0, a.find('='));
      if (const auto near = nearest(name, optionNames(app))) {
        return "unknown option " + name + ": did you mean " + *near + "?";
      }
      return "unknown option " + a + " (a frame of that name: ./" + a + ")";
    }
    // A flag (--json) takes no value: the word after it is read for itself.
    if (opt != nullptr && opt->get_expected_max() > 0 && a.find('=') == std::string::npos) ++i;
  }
  return std::nullopt;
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

// Why the outputs cannot be written as asked, before any work: each on its own (a frame, the
// report or the messages would be lost under it; its folder would refuse it), then against
// each other and against every file the run reads, compared as files rather than as names
// ("./p.html" is "p.html", as is a symlink to it).
std::optional<std::string> checkOutputs(const Options& o) {
  struct Output {
    const std::string& path;
    const char* flag;
    const char* what;
  };
  const Output outputs[] = {{o.html, "--html", "the page"},
                            {o.saveRanges, "--save-ranges", "the ranges file"}};
  for (const Output& out : outputs) {
    if (out.path.empty()) continue;
    const std::string named = std::string(out.flag) + " " + out.path + ": ";
    if (holdsPng(out.path)) {
      return named + "a PNG image is there, which " + out.what + " would replace";
    }
    if (sameFileAs(out.path, STDOUT_FILENO)) {
      return named + "that is standard output, where " + out.what + " would mix with the report";
    }
    if (sameFileAs(out.path, STDERR_FILENO)) {
      return named + "that is standard error, where " + out.what + " would mix with the messages";
    }
  }
  if (!o.html.empty() && !o.saveRanges.empty() &&
      sameFile(identify(o.html), identify(o.saveRanges))) {
    return "--save-ranges " + o.saveRanges + ": the page goes there too (--html)";
  }
  struct Input {
    const std::string& path;
    std::string what;
  };
  std::vector<Input> inputs;
  if (!o.rangesFile.empty()) inputs.push_back({o.rangesFile, "the --ranges file"});
  if (!o.truth.empty()) inputs.push_back({o.truth, "the --truth table"});
  for (const std::string& p : o.paths) {
    std::error_code ec;
    if (!std::filesystem::is_directory(p, ec)) inputs.push_back({p, "a frame given"});
  }
  for (const Output& out : outputs) {
    if (out.path.empty()) continue;
    const FileIdentity id = identify(out.path);
    for (const Input& in : inputs) {
      if (sameFile(id, identify(in.path))) {
        return std::string(out.flag) + " " + out.path + ": that is " + in.what + ", which " +
               out.what + " would replace";
      }
    }
  }
  for (const Output& out : outputs) {
    if (out.path.empty()) continue;
    if (const auto why = unwritable(out.path)) {
      return std::string(out.flag) + " " + out.path + ": " + *why;
    }
  }
  return std::nullopt;
}

// What the parser cannot check: the usage error, or none with g.options complete. Everything
// that can fail before the frames are read fails here, so that a long run never ends in it.
std::optional<std::string> check(const CLI::App& app, Given& g) {
  // An empty value is a mistake (an unset variable), not "not given".
  for (const char* flag : {"--html", "--health-range", "--mana-range", "--memory", "--threads",
                           "--save-ranges", "--ranges"}) {
    if (app.count(flag) > 0 && app[flag]->as<std::string>().empty()) {
      return std::string(flag) + " wants a value, not an empty one";
    }
  }
  if (!g.threads.empty()) {
    unsigned n = 0;
    const char* end = g.threads.data() + g.threads.size();
    const auto [p, ec] = std::from_chars(g.threads.data(), end, n);
    if (ec != std::errc() || p != end || n < 1 || n > kMaxThreads) {
      return "--threads wants a whole number from 1 to " + std::to_string(kMaxThreads) +
             ", not \"" + g.threads + "\"";
    }
    g.options.threads = n;
  }
  if (!g.options.rangesFile.empty()) {
    const auto colors = d2r::loadColors(g.options.rangesFile);
    if (!colors.ok()) return "--ranges: " + colors.status().message();
    g.options.ranges = d2r::configuredRanges(colors.value());
    g.options.from = {g.options.rangesFile, g.options.rangesFile};
  }
  for (auto [text, range, flag] :
       {std::tuple{&g.healthRange, &g.options.ranges.health, "--health-range"},
        std::tuple{&g.manaRange, &g.options.ranges.mana, "--mana-range"}}) {
    if (text->empty()) continue;
    const auto r = parseRange(*text);
    if (!r) return std::string(flag) + " wants six integers L,S,V,U,S,V, not \"" + *text + "\"";
    // The one scale of the options, the ranges file and the page.
    const d2r::HSVRange bounds{r->LowerH, r->LowerS, r->LowerV, r->UpperH, r->UpperS, r->UpperV};
    if (const auto why = d2r::checkRange(bounds)) {
      return std::string(flag) + " " + *text + ": " + *why;
    }
    *range = *r;
    (range == &g.options.ranges.health ? g.options.from.health : g.options.from.mana) = flag;
  }
  if (!g.memory.empty()) {
    g.options.memory = parseSize(g.memory);
    if (!g.options.memory) {
      return "--memory wants a size such as 512M or 2G, not \"" + g.memory + "\"";
    }
  }
  return checkOutputs(g.options);
}

constexpr char kHelpLine[] = "Run with --help for usage.\n";

// The message escaped (a value or a name in it may hold control characters); `more` lines
// after it as they are.
ParsedOptions usageError(const std::string& message, const char* more = "") {
  std::fprintf(stderr, "%s: %s\n%s", kName, d2r::base::printable(message).c_str(), more);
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
  if (auto unknown = unknownOption(app, argc, argv)) {
    return usageError(*unknown, kHelpLine);
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return {std::nullopt, static_cast<ExitStatus>(app.exit(e))};
  } catch (const CLI::CallForVersion& e) {
    return {std::nullopt, static_cast<ExitStatus>(app.exit(e))};
  } catch (const CLI::ParseError& e) {
    return usageError(e.what(), kHelpLine);
  }
  if (auto problem = check(app, g)) return usageError(*problem);
  return {std::move(g.options), ExitStatus::Ok};
}

}  // namespace calibratetool
