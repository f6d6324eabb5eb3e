// d2r-calibrate [--json] [--threads N] [--html PATH] FRAME_OR_FOLDER...
//
// Reads every frame, suggests one range per orb under which the engine's slice reading is
// the true fill on all of them, and prints the readings with the configured and the
// suggested ranges, and the paste lines. Exit 0 when every frame was read, 1 when some could
// not be (the others are reported), 2 on a usage error or when there are no frames at all.
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <new>
#include <string>

#include "batch.h"
#include "checks.h"
#include "d2r/base/escape.h"
#include "d2r/base/file.h"
#include "d2r/base/memory_budget.h"
#include "d2r/calibrate/truth_table.h"
#include "d2r/plugin/calibration.h"
#include "d2r/plugin/config.h"
#include "d2r/plugin/ranges_file.h"
#include "d2r/plugin/regions.h"
#include "inputs.h"
#include "options.h"
#include "output.h"
#include "page/page_writer.h"
#include "page_input.h"
#include "progress.h"

namespace calibratetool {
namespace {

// Prints one message line on stderr, escaped so that no name in it can drive the terminal.
void say(const std::string& message) {
  std::fprintf(stderr, "%s: %s\n", kName, d2r::base::printable(message).c_str());
}

d2r::HSVRange bounds(const d2r::vision::ColorRange& r) {
  return {r.LowerH, r.LowerS, r.LowerV, r.UpperH, r.UpperS, r.UpperV};
}

// Why the suggestions may not go into a ranges file; empty when both may. The bot would
// read every frame by a suggestion the frames cannot carry, with nothing to say so.
std::string untrusted(const Calibration& c) {
  std::string why;
  for (const auto orb : d2r::calibrate::kOrbs) {
    const d2r::calibrate::Trust& t = c.trust[orb];
    if (t.trusted) continue;
    why += std::string(why.empty() ? "" : " and ") + "the " + d2r::calibrate::orbName(orb) +
           " suggestion is not trusted";
    if (!t.reasons.empty()) why += " (" + t.reasons.front().text() + ")";
  }
  return why;
}

// The suggested ranges as a ranges file at path, written whole or not at all; not at all
// when either is missing or not trusted.
d2r::base::Status saveRanges(const Calibration& c, const std::string& path) {
  const char* missing = !c.suggested.health ? "health" : !c.suggested.mana ? "mana" : nullptr;
  if (missing) {
    return {d2r::base::Code::InvalidArgument,
            "--save-ranges " + path + ": not written: no " + missing + " suggestion"};
  }
  if (const std::string why = untrusted(c); !why.empty()) {
    return {d2r::base::Code::InvalidArgument, "--save-ranges " + path + ": not written: " + why};
  }
  const std::string text =
      d2r::rangesJson(bounds(c.suggested.health->range), bounds(c.suggested.mana->range));
  return d2r::base::replaceFile(path, text);
}

// The frames the paths stand for, with what was wrong with some of them said; a run that
// ends here (Usage) when there are none.
std::optional<Inputs> gatherFrames(const Options& opt, ExitStatus& status) {
  Inputs inputs = expandInputs(opt.paths, opt.truth);
  for (const std::string& p : inputs.problems) say(p);
  for (const std::string& n : inputs.notes) say(n);
  if (inputs.frames.empty()) {
    say("no frames to read");
    status = worse(status, ExitStatus::Usage);
    return std::nullopt;
  }
  if (!inputs.problems.empty()) status = worse(status, ExitStatus::Failed);
  return inputs;
}

// Whether an output would replace a frame found in a folder (one given by name is checked
// with the options), before any is read.
bool outputsSpareTheFrames(const Options& opt, const Inputs& inputs) {
  for (const auto& [path, flag] :
       {std::pair{&opt.html, "--html"}, std::pair{&opt.saveRanges, "--save-ranges"}}) {
    if (path->empty()) continue;
    const FileIdentity out = identify(*path);
    for (size_t i = 0; i < inputs.frames.size(); ++i) {
      if (!inputs.named[i] && sameFile(out, identify(inputs.frames[i]))) {
        say(std::string(flag) + " " + *path + ": that is the frame " + inputs.frames[i] +
            ", which it would replace");
        return false;
      }
    }
  }
  return true;
}

// Each frame's truth from the --truth table, its notes said; nothing when the table cannot be
// used, which ends the run (Usage).
std::optional<std::vector<std::optional<FrameTruth>>> readTruth(const Options& opt,
                                                                const Inputs& inputs) {
  auto file = d2r::base::readFile(opt.truth, d2r::calibrate::kMaxTruthBytes);
  if (!file.ok()) {
    say("--truth: " + file.status().message());
    return std::nullopt;
  }
  const auto bytes = file.value().bytes();
  std::error_code ec;
  const std::string cwd = std::filesystem::current_path(ec).string();
  d2r::calibrate::MatchedTruth matched = d2r::calibrate::matchTruth(
      {reinterpret_cast<const char*>(bytes.data()), bytes.size()}, inputs.frames, cwd);
  if (!matched.error.empty()) {
    say("--truth " + opt.truth + ": " + matched.error);
    return std::nullopt;
  }
  for (const std::string& n : matched.notes) say("--truth " + opt.truth + ": " + n);
  return std::move(matched.truth);
}

// The page's frames, encoded as they are read, each by the task that read it, and their
// pixels freed: the page itself is then only written out.
struct PageFrames {
  std::vector<std::optional<d2r::base::Result<EncodedFrame>>> encoded;
  std::atomic<bool> outOfMemory{false};
};

// The frames read and measured, and the suggestion made, with the page's frames encoded on
// the way when there is a page.
Calibration calibrate(const Options& opt, const Inputs& inputs,
                      std::vector<std::optional<FrameTruth>> truth, PageFrames& page) {
  BatchOptions options;
  options.truth = std::move(truth);
  options.regions = d2r::orbRegions();
  options.frameWidth = d2r::kFrameWidth;
  options.frameHeight = d2r::kFrameHeight;
  options.current = opt.ranges;
  options.threads = opt.threads;
  options.memory = opt.memory ? *opt.memory : d2r::base::defaultMemoryBudget(opt.threads);
  options.named = inputs.named;
  // Text shows no globe shares: without JSON or the page, the globes need not be kept.
  // The page needs the globes' colours, only the JSON their counts.
  options.keep = {
      .globes = opt.json || !opt.html.empty(), .rgb = !opt.html.empty(), .globeCounts = opt.json};
  ProgressBar bar(stderr, isatty(STDERR_FILENO) == 1 && inputs.frames.size() > 8);
  options.progress = [&](size_t done, size_t total) { bar.show(done, total); };
  if (!opt.html.empty()) {
    page.encoded.resize(inputs.frames.size());
    options.afterRead = [&](size_t i, FrameResult& f) {
      try {
        PageFrame regions = pageRegions(f);
        page.encoded[i] = encodeFrame(regions);
      } catch (const std::bad_alloc&) {
        page.outOfMemory = true;
      }
    };
  }
  Calibration result = calibrateFiles(inputs.frames, options);
  bar.clear();
  result.from = opt.from;
  return result;
}

// What became of an output: the report's line about it, and the message said when it failed.
struct Written {
  std::string line;
  std::string error;  // empty when written (or not asked for)
};

// The ranges file, when asked for; otherwise the hint to save the ranges, when they may be.
// Each path is escaped whole in the line: a line break in it would start a line of the
// report's own.
Written writeRanges(const Options& opt, const Calibration& result) {
  if (opt.saveRanges.empty()) {
    if (result.suggested.health && result.suggested.mana && untrusted(result).empty()) {
      // Checking a ranges file, the hint does not name that file: the suggestion would go
      // over the ranges being checked.
      const bool checked = std::filesystem::path(opt.rangesFile).filename() == "ranges.json";
      return {std::string("Save them for the bot: d2r-calibrate --save-ranges ") +
                  (checked ? "ranges-new.json" : "ranges.json") + " FRAMES...\n",
              ""};
    }
    return {};
  }
  const d2r::base::Status err = saveRanges(result, opt.saveRanges);
  if (!err.ok()) {
    return {"Ranges not written: " + d2r::base::printable(err.message()) + "\n", err.message()};
  }
  std::string line = "Ranges saved to " + d2r::base::printable(opt.saveRanges);
  // Saved, yet the run fails: say why beside it.
  if (const size_t failed = result.failed(); failed > 0) {
    line += "; the exit status is 1 all the same: " + std::to_string(failed) +
            (failed == 1 ? " frame" : " frames") + " could not be read or used (listed above)";
  }
  return {line + "\n", ""};
}

// The page, when asked for (the 8-bit colours moved out of result into it); otherwise the
// hint to make one.
Written writeThePage(const Options& opt, Calibration& result, PageFrames& frames) {
  if (opt.html.empty()) {
    return {"Interactive page: d2r-calibrate --html calibration.html FRAMES...", ""};
  }
  d2r::base::Status err;
  try {
    if (frames.outOfMemory) throw std::bad_alloc();
    PageInput page = pageInput(result);
    for (size_t i = 0; i < frames.encoded.size(); ++i) {
      if (!frames.encoded[i]) continue;
      if (!frames.encoded[i]->ok()) {
        err = frames.encoded[i]->status();
        break;
      }
      page.frames[i].encoded = std::move(frames.encoded[i]->value());
    }
    if (err.ok()) err = writePage(std::move(page), opt.html);
  } catch (const std::bad_alloc&) {
    // Every region's pixels of every frame at once: many frames may not fit.
    err = d2r::base::Status{d2r::base::Code::OutOfMemory, "write " + opt.html + ": out of memory"};
  }
  if (!err.ok()) {
    return {"Interactive page not written: " + d2r::base::printable(err.message()), err.message()};
  }
  return {"Interactive page: " + d2r::base::printable(opt.html), ""};
}

// The report on standard output, after the messages of what failed; Failed when it could not
// be written.
ExitStatus report(const Options& opt, const Calibration& result, const Written& ranges,
                  const Written& page) {
  const std::string out =
      opt.json ? jsonReport(result) : textReport(result, ranges.line + page.line);
  // Said once the report is made, so that a shortage of memory making it is the one line.
  for (const FrameResult& f : result.frames) {
    if (!f.error.ok()) say(f.file + ": " + f.error.message());
  }
  if (!ranges.error.empty()) say(ranges.error);
  if (!page.error.empty()) say(page.error);
  // Straight to the descriptor, waiting while a non-blocking one is full, as stdio would not.
  // A reader that went away (SIGPIPE ignored) stopped reading on purpose: not a failure.
  const int err = d2r::base::writeAll(STDOUT_FILENO,
                                      {reinterpret_cast<const uint8_t*>(out.data()), out.size()});
  if (err != 0 && err != EPIPE) {
    say("write standard output: " + d2r::base::systemReason(err));
    return ExitStatus::Failed;
  }
  return ExitStatus::Ok;
}

// A run with checked options, step by step: the frames found and the outputs checked against
// them, the truth read, the frames read and measured, the ranges file and the page written
// (first, since the report's last lines say where they went), and the report. Each step's
// status is merged into the run's, the worst winning.
ExitStatus run(const Options& opt) {
  ExitStatus status = ExitStatus::Ok;
  const std::optional<Inputs> inputs = gatherFrames(opt, status);
  if (!inputs) return status;
  if (!outputsSpareTheFrames(opt, *inputs)) return worse(status, ExitStatus::Usage);
  std::vector<std::optional<FrameTruth>> truth;
  if (!opt.truth.empty()) {
    auto read = readTruth(opt, *inputs);
    if (!read) return worse(status, ExitStatus::Usage);
    truth = std::move(*read);
  }
  PageFrames frames;
  Calibration result = calibrate(opt, *inputs, std::move(truth), frames);
  if (result.failed() > 0) status = worse(status, ExitStatus::Failed);
  const Written ranges = writeRanges(opt, result);
  const Written page = writeThePage(opt, result, frames);
  if (!ranges.error.empty() || !page.error.empty()) status = worse(status, ExitStatus::Failed);
  return worse(status, report(opt, result, ranges, page));
}

}  // namespace
}  // namespace calibratetool

int main(int argc, char** argv) {
  // Past a file-size limit the page's or the report's write fails ("file too large") and is
  // reported, instead of the signal ending the run with the page cut off.
  std::signal(SIGXFSZ, SIG_IGN);
  try {
    const auto parsed =
        calibratetool::parseOptions(argc, argv, d2r::configuredRanges(d2r::DefaultConfig().Colors));
    if (!parsed.options) return static_cast<int>(parsed.exit);
    return static_cast<int>(calibratetool::run(*parsed.options));
  } catch (const std::bad_alloc&) {
    // What every frame keeps, the suggestion or the report did not fit.
    std::fputs("d2r-calibrate: out of memory\n", stderr);
    return static_cast<int>(calibratetool::ExitStatus::Failed);
  }
}
