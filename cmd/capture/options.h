// d2r-capture's command line, checked into a config, and its exit statuses.
#pragma once

#include <optional>
#include <string>

#include "d2r/capture/capture.h"
#include "d2r/plugin/config.h"

namespace capturetool {

inline constexpr char kName[] = "d2r-capture";

enum class ExitStatus : int {
  Ok = 0,       // done, or stopped by --frames, --duration, Ctrl-C or SIGTERM
  Failed = 1,   // a file could not be written (a full disk among the reasons)
  Usage = 2,    // a usage error
  Display = 3,  // no display, one that cannot be opened or read, or one gone mid-run
  Window = 4,   // no window matches, several do, or the window was closed mid-run
};

enum class Command { Snap, Collect, Watch };

struct Options {
  Command command = Command::Snap;
  d2r::capture::Target target;
  std::string path;        // snap: the PNG; collect: the folder
  size_t frames = 40;      // collect: stop once this many are kept
  double duration = 0;     // seconds; 0: no limit
  double fps = 30;         // reads a second at most
  d2r::Colors colors;      // watch: the ranges read with
  std::string rangesFile;  // where they came from; empty: the shipped defaults
  std::string log;         // watch --log
  std::string misreads;    // watch --misreads
  std::string html;        // watch --html
};

struct ParsedOptions {
  std::optional<Options> options;  // when the run is to go ahead
  ExitStatus exit = ExitStatus::Ok;
};

[[nodiscard]] ParsedOptions parseOptions(int argc, char** argv);

}  // namespace capturetool
