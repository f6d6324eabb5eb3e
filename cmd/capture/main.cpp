// d2r-capture snap FILE.png | collect DIR | watch [--ranges FILE] [--log FILE] [--misreads DIR]
//
// Frames of the running game on X11 (the screen, or one window with --window or --window-id):
// one snapshot; a calibration set saved while playing, a frame kept whenever its strips show
// something the kept ones do not; or both orbs read live as the bot reads them, with the
// frames that the ranges misread saved for the next calibration. Exit statuses: options.h.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>

#include "d2r/base/escape.h"
#include "d2r/base/executor.h"
#include "d2r/base/file.h"
#include "d2r/capture/capture.h"
#include "d2r/image/png.h"
#include "d2r/plugin/orbs.h"
#include "d2r/plugin/regions.h"
#include "options.h"
#include "saver.h"
#include "scene.h"
#include "session_log.h"

namespace capturetool {
namespace {

using Clock = std::chrono::steady_clock;
using d2r::capture::GrabState;

std::atomic<int> gStopSignal{0};
extern "C" void onStopSignal(int sig) { gStopSignal.store(sig); }

void say(const std::string& message) {
  std::fprintf(stderr, "%s: %s\n", kName, d2r::base::printable(message).c_str());
}

// The status line: one line on a terminal redrawn in place, erased before any other line.
class StatusLine {
 public:
  explicit StatusLine(bool on) : on_(on) {}
  void show(const std::string& text) {
    if (!on_) return;
    std::fprintf(stderr, "\r\033[K%s", text.c_str());
    std::fflush(stderr);
    drawn_ = true;
  }
  void clear() {
    if (!drawn_) return;
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    drawn_ = false;
  }
  // A line of its own above the status line.
  void note(const std::string& message) {
    clear();
    say(message);
  }

 private:
  bool on_;
  bool drawn_ = false;
};

ExitStatus openFailure(const d2r::base::Status& s, const d2r::capture::Target& t) {
  say(s.message());
  if (s.code() == d2r::base::Code::IO) return ExitStatus::Display;
  const bool window = t.windowId || t.windowName;
  return window ? ExitStatus::Window : ExitStatus::Display;
}

ExitStatus grabFailure(const d2r::capture::Grab& g) {
  return g.state == GrabState::Closed || g.state == GrabState::Hidden ? ExitStatus::Window
                                                                      : ExitStatus::Display;
}

bool isGameSize(const d2r::image::Image& frame) {
  return frame.bounds() == d2r::image::Rectangle{0, 0, d2r::kFrameWidth, d2r::kFrameHeight};
}

std::string sizeOf(const d2r::image::Image& frame) {
  return std::to_string(frame.bounds().width()) + "x" + std::to_string(frame.bounds().height());
}

// The reads paced at fps, with the stop conditions every loop shares.
class Pace {
 public:
  Pace(double fps, double duration)
      : period_(
            std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1 / fps))),
        start_(Clock::now()),
        end_(duration > 0 ? start_ + std::chrono::duration_cast<Clock::duration>(
                                         std::chrono::duration<double>(duration))
                          : Clock::time_point::max()),
        next_(start_) {}
  // Waits for the next read; false once the run is to end.
  bool next() {
    if (gStopSignal.load() != 0) return false;
    const Clock::time_point now = Clock::now();
    if (now >= end_) return false;
    if (next_ > now) std::this_thread::sleep_until(std::min(next_, end_));
    next_ = std::max(next_ + period_, Clock::now());
    return gStopSignal.load() == 0 && Clock::now() < end_;
  }
  double seconds() const { return std::chrono::duration<double>(Clock::now() - start_).count(); }

 private:
  Clock::duration period_;
  Clock::time_point start_, end_, next_;
};

// Why a run ended, for the closing line.
std::string stopReason() {
  const int sig = gStopSignal.load();
  return sig == SIGINT ? "stopped (Ctrl-C)" : sig == SIGTERM ? "stopped (SIGTERM)" : "";
}

void installStopHandlers() {
  struct sigaction sa {};
  sa.sa_handler = onStopSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  // A file past the size limit fails its write (reported) instead of ending the run.
  std::signal(SIGXFSZ, SIG_IGN);
}

// Runs loop with the saver's encoder beside it, on the executor's two threads, and returns
// loop's result once both have ended. Without a second thread (none could be started), the
// queued frames are written when the loop ends.
template <class Loop>
ExitStatus withSaver(Saver& saver, Loop&& loop) {
  d2r::base::Workers workers(2);
  ExitStatus status = ExitStatus::Ok;
  if (workers.threads() < 2) {
    status = loop();
    saver.finish();
    saver.serve();
    return status;
  }
  workers.forEach(2, [&](size_t i) {
    if (i == 1) return saver.serve();
    try {
      status = loop();
    } catch (...) {
      saver.finish();  // the encoder ends too, and the loop's error goes on
      throw;
    }
    saver.finish();
  });
  return status;
}

// The first name "prefix-NNNN.png" free in dir from n on; n is left at its number, for the
// caller to step past once the name is taken.
std::string freeName(const std::string& dir, const char* prefix, size_t& n) {
  for (;; ++n) {
    char name[64];
    std::snprintf(name, sizeof name, "%s-%04zu.png", prefix, n);
    std::string path = d2r::base::joinPath(dir, name);
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) return path;
  }
}

// Paused while the target shows no 1920x1080 frame; says so once each way. A window just
// mapped again or resized back is read only after kSettle, once the game has drawn it again
// (until then it shows what the X server cleared it to).
class Pause {
 public:
  static constexpr auto kSettle = std::chrono::milliseconds(500);

  explicit Pause(StatusLine& status) : status_(status) {}
  void pause(const std::string& why) {
    if (why == why_) return;
    why_ = why;
    status_.note("paused: " + why + "; resumes when it is back");
  }
  // Whether the frame is to be read: false while settling.
  bool resume() {
    if (!why_.empty()) {
      why_.clear();
      status_.note("resumed");
      settled_ = Clock::now() + kSettle;
    }
    return Clock::now() >= settled_;
  }

 private:
  StatusLine& status_;
  std::string why_;
  Clock::time_point settled_{};
};

// The frame to read, or the exit status that ends the run; paused (the window hidden or
// not 1920x1080) when there is none to read.
struct Read {
  d2r::capture::Grab grab;
  std::optional<ExitStatus> exit;
  bool paused = false;
};

Read readGameFrame(d2r::capture::Capture& cap, Pause& pause, StatusLine& status,
                   d2r::capture::Rows rows = {}) {
  Read r{cap.grab(rows), std::nullopt, false};
  if (r.grab.state == GrabState::Hidden) {
    pause.pause(r.grab.message);
    r.paused = true;
  } else if (r.grab.state != GrabState::Ok) {
    status.note(r.grab.message);
    r.exit = grabFailure(r.grab);
  } else if (!isGameSize(*r.grab.frame)) {
    pause.pause(cap.describe() + " is " + sizeOf(*r.grab.frame) + ", not 1920x1080");
    r.paused = true;
  } else {
    r.paused = !pause.resume();
  }
  return r;
}

std::string bandsText(const Bands& b) {
  std::string s;
  for (size_t i = 0; i < kBands; ++i) s += b.test(i) ? '#' : '.';
  return s;
}

constexpr d2r::capture::Rows kStrips{kStripsTop, kStripsBottom};

// Both orbs read as the bot reads them, and their fill lines under the strips seen so far
// (a strip joins them when it shows something new).
LogEntry readFrame(const d2r::image::Image& frame, const d2r::Colors& colors, SceneMemory& memory) {
  const d2r::Orbs orbs = d2r::readOrbStrips(frame, colors);
  Look look = lookOf(frame);
  if (!memory.full() && memory.novel(look)) memory.keep(look);
  LogEntry e;
  e.reading = {orbs.health, orbs.mana};
  for (const Orb orb : {Orb::Health, Orb::Mana}) {
    e.fillLine[orb] = memory.fill(orb, look[orb]);
    e.misread[orb] = memory.size() >= kMisreadScenes && e.fillLine[orb] &&
                     std::abs(e.reading[orb] - *e.fillLine[orb]) * 100 > kMisreadPoints;
  }
  return e;
}

ExitStatus snap(const Options& o) {
  auto cap = d2r::capture::Capture::open(o.target);
  if (!cap.ok()) return openFailure(cap.status(), o.target);
  const d2r::capture::Grab g = cap.value().grab();
  if (g.state != GrabState::Ok) {
    say(g.message);
    return grabFailure(g);
  }
  auto png = d2r::image::encodePng(*g.frame);
  d2r::base::Status s = png.status();
  if (s.ok()) s = d2r::base::replaceFile(o.path, png.value());
  if (!s.ok()) {
    say(s.message());
    return ExitStatus::Failed;
  }
  std::printf("%s: %s of %s\n", d2r::base::printable(o.path).c_str(), sizeOf(*g.frame).c_str(),
              d2r::base::printable(cap.value().describe()).c_str());
  return ExitStatus::Ok;
}

ExitStatus collect(const Options& o) {
  if (auto s = d2r::base::makeDirs(o.path, 0777); !s.ok()) {
    say(s.message());
    return ExitStatus::Failed;
  }
  auto opened = d2r::capture::Capture::open(o.target);
  if (!opened.ok()) return openFailure(opened.status(), o.target);
  d2r::capture::Capture& cap = opened.value();
  installStopHandlers();
  StatusLine status(isatty(STDERR_FILENO) != 0);
  Pause pause(status);
  SceneMemory memory(o.frames);
  Saver saver(3);
  size_t reads = 0, nameIndex = 1;
  PerOrb<Bands> bands;
  bool covered = false;
  const ExitStatus loopStatus = withSaver(saver, [&] {
    Pace pace(o.fps, o.duration);
    while (pace.next()) {
      if (!saver.failure().ok()) return ExitStatus::Failed;
      // The strips' rows alone, and the whole frame only for a scene to keep.
      Read r = readGameFrame(cap, pause, status, kStrips);
      if (r.exit) return *r.exit;
      if (r.paused) continue;
      ++reads;
      if (memory.novel(lookOf(*r.grab.frame))) {
        Read whole = readGameFrame(cap, pause, status);
        if (whole.exit) return *whole.exit;
        Look look;
        if (!whole.paused) look = lookOf(*whole.grab.frame);
        if (!whole.paused && memory.novel(look) &&
            saver.offer(*whole.grab.frame, whole.grab.pixels,
                        freeName(o.path, "frame", nameIndex))) {
          ++nameIndex;
          memory.keep(std::move(look));
          bands = memory.bands();
          covered = bands.health.all() && bands.mana.all();
        }
      }
      status.show("health [" + bandsText(bands.health) + "] mana [" + bandsText(bands.mana) + "] " +
                  std::to_string(memory.size()) + "/" + std::to_string(o.frames) +
                  " frames kept, " + std::to_string(reads) + " read");
      if (memory.full() || covered) break;
    }
    return ExitStatus::Ok;
  });
  status.clear();
  if (const d2r::base::Status f = saver.failure(); !f.ok()) {
    say(f.message());
    say("stopped: " + std::to_string(saver.written()) + " frames saved whole in " + o.path);
    return ExitStatus::Failed;
  }
  const std::string why = !stopReason().empty() ? stopReason()
                          : covered             ? "every fill band of both orbs covered"
                          : memory.full()       ? std::to_string(o.frames) + " frames kept"
                                                : "";
  if (!why.empty()) say(why);
  std::printf(
      "%zu frames saved in %s (of %zu read); fill bands covered: health %zu/10, mana %zu/10\n",
      saver.written(), d2r::base::printable(o.path).c_str(), reads, bands.health.count(),
      bands.mana.count());
  if (saver.written() > 0) {
    std::printf("Next: d2r-calibrate %s\n", d2r::base::printable(o.path).c_str());
  }
  return loopStatus;
}

ExitStatus watch(const Options& o) {
  if (!o.misreads.empty()) {
    if (auto s = d2r::base::makeDirs(o.misreads, 0777); !s.ok()) {
      say(s.message());
      return ExitStatus::Failed;
    }
  }
  std::optional<SessionLog> log;
  if (!o.log.empty()) {
    auto l = SessionLog::create(o.log);
    if (!l.ok()) {
      say(l.status().message());
      return ExitStatus::Failed;
    }
    log.emplace(std::move(l.value()));
  }
  auto opened = d2r::capture::Capture::open(o.target);
  if (!opened.ok()) return openFailure(opened.status(), o.target);
  d2r::capture::Capture& cap = opened.value();
  installStopHandlers();
  StatusLine status(isatty(STDERR_FILENO) != 0);
  Pause pause(status);
  SceneMemory memory(kWatchMemory);
  Saver saver(3);
  SessionRecord record;
  size_t reads = 0, nameIndex = 1, misreads = 0;
  double lastSaved = -1e9;
  d2r::base::Status logFailure;
  const ExitStatus loopStatus = withSaver(saver, [&] {
    Pace pace(o.fps, o.duration);
    double fpsSince = 0;
    size_t fpsReads = 0;
    double fps = 0;
    while (pace.next()) {
      // The strips' rows alone; the whole frame only for a misread to save.
      Read r = readGameFrame(cap, pause, status, kStrips);
      if (r.exit) return *r.exit;
      if (r.paused) continue;
      const double t = pace.seconds();
      LogEntry e = readFrame(*r.grab.frame, o.colors, memory);
      e.t = t;
      e.frame = ++reads;
      if ((e.misread.health || e.misread.mana) && !o.misreads.empty() &&
          t - lastSaved >= kMisreadSpacing) {
        // Read again whole, and saved when that frame misreads too: the frame saved is the
        // one its log line tells of.
        Read whole = readGameFrame(cap, pause, status);
        if (whole.exit) return *whole.exit;
        if (whole.paused) continue;
        LogEntry again = readFrame(*whole.grab.frame, o.colors, memory);
        if (again.misread.health || again.misread.mana) {
          std::string path = freeName(o.misreads, "misread", nameIndex);
          if (saver.offer(*whole.grab.frame, whole.grab.pixels, path)) {
            ++nameIndex;
            again.t = t, again.frame = e.frame;
            e = std::move(again);
            e.saved = path;
            lastSaved = t;
            ++misreads;
          }
        }
      }
      const d2r::Orbs orbs{e.reading.health, e.reading.mana};
      if (log) {
        if (auto s = log->write(e); !s.ok()) {
          logFailure = s;
          return ExitStatus::Failed;
        }
      }
      if (!o.html.empty()) record.add(e);
      if (!saver.failure().ok()) return ExitStatus::Failed;
      ++fpsReads;
      if (t - fpsSince >= 1) {
        fps = static_cast<double>(fpsReads) / (t - fpsSince);
        fpsSince = t, fpsReads = 0;
      }
      char line[200];
      auto fill = [](const std::optional<double>& f) {
        char b[16];
        std::snprintf(b, sizeof b, f ? "%.1f" : "-", f ? *f * 100 : 0.0);
        return std::string(b);
      };
      std::snprintf(
          line, sizeof line,
          "health %5.1f%% (line %s)  mana %5.1f%% (line %s)  %.0f fps  %zu misreads saved",
          orbs.health * 100, fill(e.fillLine.health).c_str(), orbs.mana * 100,
          fill(e.fillLine.mana).c_str(), fps, misreads);
      status.show(line);
    }
    return ExitStatus::Ok;
  });
  status.clear();
  ExitStatus result = loopStatus;
  if (!logFailure.ok()) say(logFailure.message() + " (the log holds every line before it whole)");
  if (const d2r::base::Status f = saver.failure(); !f.ok()) {
    say(f.message());
    result = ExitStatus::Failed;
  }
  if (!o.html.empty()) {
    if (auto s = writeSessionPage(record, o.html); !s.ok()) {
      say(s.message());
      result = ExitStatus::Failed;
    }
  }
  if (!stopReason().empty()) say(stopReason());
  std::printf("%zu frames read; %zu misread frames saved%s%s\n", reads, saver.written(),
              o.misreads.empty() ? "" : " in ", d2r::base::printable(o.misreads).c_str());
  if (saver.written() > 0) {
    std::printf("Next: d2r-calibrate DIR-of-the-set %s\n",
                d2r::base::printable(o.misreads).c_str());
  }
  return result;
}

}  // namespace
}  // namespace capturetool

int main(int argc, char** argv) {
  using namespace capturetool;
  const ParsedOptions parsed = parseOptions(argc, argv);
  if (!parsed.options) return static_cast<int>(parsed.exit);
  const Options& o = *parsed.options;
  switch (o.command) {
    case Command::Snap:
      return static_cast<int>(snap(o));
    case Command::Collect:
      return static_cast<int>(collect(o));
    case Command::Watch:
      return static_cast<int>(watch(o));
  }
  return 1;
}
