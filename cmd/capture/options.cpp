/*
 * Turns the command line into an Options value to run with, or an exit status to leave with. The
 * three subcommands bind their flags to one shared Options and a few local strings, and CLI11
 * fills these during the parse. The checks that need more than one flag, or more than CLI11's
 * validators, run afterwards and report through one usage helper. A result without options means
 * the caller should stop with the status given.
 */
#include "options.h"

#include <CLI/CLI.hpp>
#include <cstdio>

#include "d2r/base/escape.h"
#include "d2r/base/file.h"
#include "d2r/plugin/ranges_file.h"

namespace capturetool {
namespace {

// Called once per subcommand with the same variables. CLI11 keeps the references and writes
// through them during the parse, so they must outlive it. The window name and id land in plain
// strings because they are checked against each other later.
void addTarget(CLI::App& app, d2r::capture::Target& t, std::string& windowName,
               std::string& windowId, bool& noShm) {
  app.add_option("--display", t.display, "The X display to read (default: $DISPLAY)");
  app.add_option("--window", windowName,
                 "Read the window whose title is NAME (or holds it) instead of the screen")
      ->type_name("NAME");
  app.add_option("--window-id", windowId, "Read the window with this X id (0x1e00007 or decimal)")
      ->type_name("ID");
  app.add_flag("--no-shm", noShm, "Read with plain GetImage, without shared memory");
}

}  // namespace

ParsedOptions parseOptions(int argc, char** argv) {
  CLI::App app{
      "Frames of the running game on X11: one snapshot, a calibration set collected "
      "while playing, or the orbs' readings watched live.",
      kName};
  app.set_version_flag("--version", std::string(kName) + " " + D2R_VERSION);
  // Exactly one subcommand, so the shared variables are filled from a single one, and the command
  // choice below can take watch as what remains.
  app.require_subcommand(1);
  Options o;
  std::string windowName, windowId, ranges;
  bool noShm = false;

  CLI::App* snap =
      app.add_subcommand("snap", "Write one frame of the screen or window to FILE.png");
  snap->add_option("FILE", o.path, "The PNG to write")->required();
  addTarget(*snap, o.target, windowName, windowId, noShm);

  CLI::App* collect = app.add_subcommand(
      "collect", "Save the frames that make a calibration set into DIR while you play");
  collect->add_option("DIR", o.path, "The folder for the frames (created when missing)")
      ->required();
  collect->add_option("--frames", o.frames, "Stop once N frames are kept (default 40)")
      ->check(CLI::Range(1, 100000));
  collect->add_option("--duration", o.duration, "Stop after SECONDS")->check(CLI::PositiveNumber);
  collect->add_option("--fps", o.fps, "Frames read a second at most (default 30)")
      ->check(CLI::Range(0.1, 1000.0));
  addTarget(*collect, o.target, windowName, windowId, noShm);

  CLI::App* watch = app.add_subcommand("watch", "Read both orbs live, as the bot does");
  watch->add_option("--ranges", ranges,
                    "The ranges file to read with (default: the shipped ranges)");
  watch->add_option("--duration", o.duration, "Stop after SECONDS")->check(CLI::PositiveNumber);
  watch->add_option("--fps", o.fps, "Frames read a second at most (default 60)")
      ->check(CLI::Range(0.1, 1000.0));
  watch->add_option("--log", o.log, "Write one JSON line per frame read to FILE");
  watch->add_option("--misreads", o.misreads,
                    "Save frames read more than 2 points from their fill line into DIR");
  watch->add_option("--html", o.html, "Write a page plotting the session to PAGE at the end");
  addTarget(*watch, o.target, windowName, windowId, noShm);

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // --help and --version also arrive here as exceptions. exit() prints their text or the error
    // message and returns 0 for those two, hence Ok without options.
    const int code = app.exit(e);
    return {std::nullopt, code == 0 ? ExitStatus::Ok : ExitStatus::Usage};
  }
  auto usage = [](const std::string& m) {
    std::fprintf(stderr, "%s: %s\nRun with --help for usage.\n", kName,
                 d2r::base::printable(m).c_str());
    return ParsedOptions{std::nullopt, ExitStatus::Usage};
  };
  o.command = snap->parsed()      ? Command::Snap
              : collect->parsed() ? Command::Collect
                                  : Command::Watch;
  // The member default of 30 is collect's. Counting the flag, not comparing the value, lets an
  // explicit "watch --fps 30" stay at 30.
  if (o.command == Command::Watch && watch->count("--fps") == 0) o.fps = 60;
  if (!windowName.empty() && !windowId.empty())
    return usage("give --window or --window-id, not both");
  if (!windowName.empty()) o.target.windowName = windowName;
  if (!windowId.empty()) {
    char* end = nullptr;
    // Base 0 reads 0x1e00007 as hex and 31457287 as the same id in decimal. Text such as "12x"
    // leaves end on the x and is refused. The upper bound keeps the cast from cutting a 64-bit
    // value: 0x100000001 would otherwise become window 1.
    const unsigned long id = std::strtoul(windowId.c_str(), &end, 0);
    if (windowId.empty() || *end != '\0' || id == 0 || id > 0xffffffffUL) {
      return usage("--window-id wants an X window id such as 0x1e00007, not \"" + windowId + "\"");
    }
    o.target.windowId = static_cast<uint32_t>(id);
  }
  o.target.sharedMemory = !noShm;
  // Defaults first, so colors is filled for each command. rangesFile is set only after a
  // successful load, which keeps "empty" meaning the defaults.
  o.colors = d2r::DefaultConfig().Colors;
  if (!ranges.empty()) {
    auto colors = d2r::loadColors(ranges);
    if (!colors.ok()) return usage("--ranges: " + colors.status().message());
    o.colors = colors.value();
    o.rangesFile = ranges;
  }
  return {o, ExitStatus::Ok};
}

}  // namespace capturetool
