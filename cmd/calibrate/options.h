// d2r-calibrate's command line: what it accepts (options.cpp declares every option in one
// place and checks them in another), and how a run ends.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "d2r/calibrate/frame_stats.h"

namespace calibratetool {

inline constexpr char kName[] = "d2r-calibrate";

// The exit status of a run.
enum class ExitStatus : int {
  Ok = 0,
  // Some frame or folder could not be read (the others are reported), or the page or the
  // report could not be written, or memory ran out.
  Failed = 1,
  // A usage error, or no frames at all.
  Usage = 2,
};

// The status of a run of which a is one part's and b another's: the worse of the two.
[[nodiscard]] constexpr ExitStatus worse(ExitStatus a, ExitStatus b) {
  return static_cast<int>(a) >= static_cast<int>(b) ? a : b;
}

// A checked command line.
struct Options {
  bool json = false;                 // one JSON document instead of the text report
  unsigned threads = 1;              // worker threads that decode frames
  std::string html;                  // where the page goes; empty for none
  std::string truth;                 // a TSV of the frames' true fills; empty for none
  std::string saveRanges;            // where the suggested ranges go; empty for none
  std::string rangesFile;            // the ranges file the checked ranges come from, if any
  std::optional<uint64_t> memory;    // the decoding's memory budget in bytes, when given
  d2r::calibrate::OrbRanges ranges;  // to check: the configured ones unless given
  // Where each checked range comes from: the ranges file, or the option giving it; empty for
  // the configured (shipped) one.
  d2r::calibrate::PerOrb<std::string> from;
  std::vector<std::string> paths;  // frames and folders of them, as given
};

// What the command line asks for: options to run with, or a run that ends here with exit,
// its text already printed (--help and --version on standard output with status Ok; a
// usage error on standard error, "d2r-calibrate: ...", with status Usage). Refused as usage
// errors beyond the parser's own: an empty value (as an unset shell variable gives), a word
// that looks like an option but is none ("-x.png"), and an --html or --save-ranges naming a
// PNG image, standard output or standard error, the other output, or a file the run reads
// (the --ranges file, the --truth table, a frame), or one its folder would refuse.
struct ParsedOptions {
  std::optional<Options> options;
  ExitStatus exit = ExitStatus::Ok;
};

// configured: the ranges checked when no --health-range or --mana-range is given.
[[nodiscard]] ParsedOptions parseOptions(int argc, char** argv,
                                         const d2r::calibrate::OrbRanges& configured);

}  // namespace calibratetool
