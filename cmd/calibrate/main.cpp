// d2r-calibrate [--json] [--threads N] [--html PATH] FRAME_OR_FOLDER...
//
// Reads every frame, suggests one range per orb under which the engine's slice reading is
// the true fill on all of them, and prints the readings with the configured and the
// suggested ranges, and the paste lines. Exit 0 when every frame was read, 1 when some could
// not be (the others are reported), 2 on a usage error or when there are no frames at all.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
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
  std::string html, healthText, manaText;
  std::vector<std::string> paths;
  app.set_version_flag("--version", std::string(kName) + " 0.1.0");
  app.add_flag("--json", json, "Print one JSON document instead of the text report");
  app.add_option("--threads", threads, "Worker threads that decode frames (default: the cores)")
      ->check(CLI::Range(1u, 1024u))
      ->type_name("N");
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
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    std::fprintf(stderr, "%s: %s\nRun with --help for usage.\n", kName, e.what());
    return 2;
  }

  calibrate::BatchOptions options;
  options.current = calibrate::configuredRanges(d2r::DefaultConfig().Colors);
  for (auto [text, range, flag] :
       {std::tuple{&healthText, &options.current.health, "--health-range"},
        std::tuple{&manaText, &options.current.mana, "--mana-range"}}) {
    if (text->empty()) continue;
    const auto r = parseRange(*text);
    if (!r) {
      std::fprintf(stderr, "%s: %s wants six integers L,S,V,U,S,V, not \"%s\"\n", kName, flag,
                   text->c_str());
      return 2;
    }
    *range = *r;
  }

  if (!html.empty() && holdsPng(html)) {
    std::fprintf(stderr, "%s: --html %s: a PNG image is there, which the page would replace\n",
                 kName, html.c_str());
    return 2;
  }

  const calibrate::Inputs inputs = calibrate::expandInputs(paths);
  for (const std::string& p : inputs.problems) std::fprintf(stderr, "%s: %s\n", kName, p.c_str());
  if (inputs.frames.empty()) {
    std::fprintf(stderr, "%s: no frames to read\n", kName);
    return 2;
  }

  options.threads = threads;
  // Text shows no globe shares: without JSON or the page, the globes need not be kept.
  options.keep = {.globes = json || !html.empty(), .rgb = !html.empty()};
  calibrate::ProgressBar bar(stderr, isatty(STDERR_FILENO) == 1 && inputs.frames.size() > 8);
  options.progress = [&](size_t done, size_t total) { bar.show(done, total); };
  calibrate::Calibration result = calibrate::calibrateFiles(inputs.frames, options);
  bar.clear();

  for (const calibrate::FrameResult& f : result.frames) {
    if (!f.error.empty())
      std::fprintf(stderr, "%s: %s: %s\n", kName, f.file.c_str(), f.error.c_str());
  }
  int status = result.failed() > 0 || !inputs.problems.empty() ? 1 : 0;

  // The page goes first: the text report's last line says where it went.
  std::string tail = "Interactive page: d2r-calibrate --html calibration.html FRAMES...";
  if (!html.empty()) {
    image::Status err;
    try {
      err = calibrate::writePage(calibrate::pageInput(result), html, threads);
    } catch (const std::bad_alloc&) {
      // Every region's pixels of every frame at once: many frames may not fit.
      err = image::Error{"write " + html + ": out of memory"};
    }
    if (err) {
      std::fprintf(stderr, "%s: %s\n", kName, err->message.c_str());
      tail = "Interactive page not written: " + err->message;
      status = 1;
    } else {
      tail = "Interactive page: " + html;
    }
  }
  const std::string out =
      json ? calibrate::jsonReport(result) : calibrate::textReport(result, tail);
  // Straight to the descriptor, waiting while a non-blocking one is full, as stdio would not.
  // A reader that went away (SIGPIPE ignored) stopped reading on purpose: not a failure.
  const int err =
      image::writeAll(STDOUT_FILENO, {reinterpret_cast<const uint8_t*>(out.data()), out.size()});
  if (err != 0 && err != EPIPE) {
    std::fprintf(stderr, "%s: write standard output: %s\n", kName,
                 image::systemReason(err).c_str());
    return 1;
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::bad_alloc&) {
    // What every frame keeps, the suggestion or the report did not fit.
    std::fputs("d2r-calibrate: out of memory\n", stderr);
    return 1;
  }
}
