// d2r-calibrate [--json] [--threads N] [--html PATH] FRAME_OR_FOLDER...
//
// Reads every frame, suggests one range per orb under which the engine's slice reading is
// the true fill on all of them, and prints the readings with the configured and the
// suggested ranges, and the paste lines. Exit 0 when every frame was read, 1 when some could
// not be (the others are reported), 2 on a usage error or when there are no frames at all.
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "batch.h"
#include "d2r/image/file.h"
#include "d2r/image/png.h"
#include "d2r/plugin/config.h"
#include "inputs.h"
#include "output.h"
#include "page/page_writer.h"
#include "page_input.h"
#include "progress.h"

namespace {

constexpr char kName[] = "d2r-calibrate";

// "L,S,V,U,S,V": six integers in the field order of the plugin's ranges.
std::optional<vision::ColorRange> parseRange(const std::string& text) {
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
  return vision::ColorRange{v[0], v[1], v[2], v[3], v[4], v[5]};
}

// "512M", "2G", "1048576": bytes, or K, M, G or T of them (powers of 1024); above zero.
std::optional<uint64_t> parseSize(const std::string& text) {
  uint64_t v = 0;
  const char* end = text.data() + text.size();
  const auto [p, ec] = std::from_chars(text.data(), end, v);
  if (ec != std::errc() || v == 0) return std::nullopt;
  if (p == end) return v;
  if (p + 1 != end) return std::nullopt;
  static constexpr char kUnits[] = "KMGT";
  const char* unit = std::strchr(kUnits, std::toupper(static_cast<unsigned char>(*p)));
  if (unit == nullptr || *p == '\0') return std::nullopt;
  const int shift = 10 * static_cast<int>(unit - kUnits + 1);
  if (v > (UINT64_MAX >> shift)) return std::nullopt;
  return v << shift;
}

// Whether path names the file of an open descriptor: a page written there would land in the
// report (standard output) or among the messages (standard error).
// /dev/null takes anything without mixing it.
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

// Prints one message line on stderr, escaped so that no name in it can drive the terminal.
void say(const std::string& message) {
  std::fprintf(stderr, "%s: %s\n", kName, image::printable(message).c_str());
}

// Whether path holds a PNG image: a page written there would destroy a frame, as when
// "--html frames/*.png" hands the first frame to --html.
bool holdsPng(const std::string& path) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return false;
  auto file = image::InputFile::open(path);
  if (!file.ok()) return false;
  uint8_t head[8];
  const auto n = file.value().read(head);
  return n.ok() && image::hasPngSignature({head, n.value()});
}

// The whole run; main only adds what to say when memory runs out.
int run(int argc, char** argv) {
  CLI::App app{
      "Suggests the orb ranges under which the engine's slice reading is the true fill "
      "on every frame, and shows the readings with the configured and suggested ranges.",
      kName};
  bool json = false;
  unsigned threads = std::max(1u, std::thread::hardware_concurrency());
  std::string html, healthText, manaText, memoryText;
  std::vector<std::string> paths;
  app.set_version_flag("--version", std::string(kName) + " 0.1.0");
  app.add_flag("--json", json, "Print one JSON document instead of the text report");
  app.add_option("--threads", threads, "Worker threads that decode frames (default: the cores)")
      ->check(CLI::Range(1u, 1024u))
      ->type_name("N");
  app.add_option("--memory", memoryText,
                 "Memory the frames being decoded may hold together, as bytes or with K, M, G "
                 "or T (default: half of the physical memory or of the process's limit)")
      ->type_name("SIZE");
  app.add_option("--html", html, "Also write the interactive calibration page to PATH")
      ->type_name("PATH");
  app.add_option("--health-range", healthText,
                 "Check this health range (LowerH,LowerS,LowerV,UpperH,UpperS,UpperV) instead of "
                 "the configured one")
      ->type_name("L,S,V,U,S,V");
  app.add_option("--mana-range", manaText, "Likewise for mana")->type_name("L,S,V,U,S,V");
  app.add_option("FRAME_OR_FOLDER", paths, "PNG screenshots, or folders of them (*.png)")
      ->required()
      ->type_name("");
  const auto usage = [](const std::string& what) {
    std::fprintf(stderr, "%s: %s\nRun with --help for usage.\n", kName,
                 image::printable(what).c_str());
    return 2;
  };
  // A word that looks like an option but is none ("-x.png") is named as such, not taken
  // for a missing frame; with the way to give a frame of that name.
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--") break;
    if (a.size() < 2 || a[0] != '-') continue;
    const CLI::Option* opt = app.get_option_no_throw(a.substr(0, a.find('=')));
    if (opt == nullptr && a != "-h" && a != "--help" && a != "--version") {
      return usage("unknown option " + a + " (a frame of that name: ./" + a + ")");
    }
    if (opt != nullptr && opt->get_type_size() > 0 && a.find('=') == std::string::npos) ++i;
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    return usage(e.what());
  }
  // An empty value is a mistake (an unset variable), not "not given".
  for (const char* flag : {"--html", "--health-range", "--mana-range", "--memory"}) {
    if (app.count(flag) > 0 && app[flag]->as<std::string>().empty()) {
      return usage(std::string(flag) + " wants a value, not an empty one");
    }
  }

  calibrate::BatchOptions options;
  options.current = calibrate::configuredRanges(d2r::DefaultConfig().Colors);
  for (auto [text, range, flag] :
       {std::tuple{&healthText, &options.current.health, "--health-range"},
        std::tuple{&manaText, &options.current.mana, "--mana-range"}}) {
    if (text->empty()) continue;
    const auto r = parseRange(*text);
    if (!r)
      return usage(std::string(flag) + " wants six integers L,S,V,U,S,V, not \"" + *text + "\"");
    *range = *r;
  }
  options.memory = calibrate::defaultMemoryBudget();
  if (!memoryText.empty()) {
    const auto m = parseSize(memoryText);
    if (!m) return usage("--memory wants a size such as 512M or 2G, not \"" + memoryText + "\"");
    options.memory = *m;
  }

  if (!html.empty()) {
    if (holdsPng(html)) {
      say("--html " + html + ": a PNG image is there, which the page would replace");
      return 2;
    }
    for (const auto& [fd, stream] : {std::pair{STDOUT_FILENO, "standard output"},
                                     std::pair{STDERR_FILENO, "standard error"}}) {
      if (sameFileAs(html, fd)) {
        say("--html " + html + ": that is " + stream + ", where the page would mix with " +
            (fd == STDOUT_FILENO ? "the report" : "the messages"));
        return 2;
      }
    }
  }

  const calibrate::Inputs inputs = calibrate::expandInputs(paths);
  for (const std::string& p : inputs.problems) say(p);
  if (inputs.frames.empty()) {
    say("no frames to read");
    return 2;
  }

  options.threads = threads;
  options.named = inputs.named;
  // Text shows no globe shares: without JSON or the page, the globes need not be kept.
  options.keep = {.globes = json || !html.empty(), .rgb = !html.empty()};
  calibrate::ProgressBar bar(stderr, isatty(STDERR_FILENO) == 1 && inputs.frames.size() > 8);
  options.progress = [&](size_t done, size_t total) { bar.show(done, total); };
  calibrate::Calibration result = calibrate::calibrateFiles(inputs.frames, options);
  bar.clear();

  int status = result.failed() > 0 || !inputs.problems.empty() ? 1 : 0;
  // The page goes first: the text report's last line says where it went.
  std::string tail = "Interactive page: d2r-calibrate --html calibration.html FRAMES...";
  std::string pageError;
  if (!html.empty()) {
    image::Status err;
    try {
      err = calibrate::writePage(calibrate::pageInput(result), html);
    } catch (const std::bad_alloc&) {
      // Every region's pixels of every frame at once: many frames may not fit.
      err = image::Error{"write " + html + ": out of memory"};
    }
    if (err) {
      pageError = err->message;
      tail = "Interactive page not written: " + err->message;
      status = 1;
    } else {
      tail = "Interactive page: " + html;
    }
  }
  const std::string out =
      json ? calibrate::jsonReport(result) : calibrate::textReport(result, tail);
  // Said once the report is made, so that a shortage of memory making it is the one line.
  for (const calibrate::FrameResult& f : result.frames) {
    if (!f.error.empty()) say(f.file + ": " + f.error);
  }
  if (!pageError.empty()) say(pageError);
  // Straight to the descriptor, waiting while a non-blocking one is full, as stdio would not.
  // A reader that went away (SIGPIPE ignored) stopped reading on purpose: not a failure.
  const int err =
      image::writeAll(STDOUT_FILENO, {reinterpret_cast<const uint8_t*>(out.data()), out.size()});
  if (err != 0 && err != EPIPE) {
    say("write standard output: " + image::systemReason(err));
    return 1;
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  // Past a file-size limit the page's or the report's write fails ("file too large") and is
  // reported, instead of the signal ending the run with the page cut off.
  std::signal(SIGXFSZ, SIG_IGN);
  try {
    return run(argc, argv);
  } catch (const std::bad_alloc&) {
    // What every frame keeps, the suggestion or the report did not fit.
    std::fputs("d2r-calibrate: out of memory\n", stderr);
    return 1;
  }
}
