// capture_bench [--frames N] [--fps F] [--watch SECONDS --capture-exe PATH]
//
// The cost of watching the game: capture of a 1920x1080 screen under an Xvfb of its own, both
// orbs read and both fill lines found, as d2r-capture watch does a frame (the strips' rows
// read; the whole frame too, for comparison), against ffmpeg's
// x11grab grabbing the same screen to a null sink, in the same run. CPU time counts both
// sides: the reader's own and the X server's (the server makes the shared-memory copy).
// With --watch, d2r-capture watch runs that long on frames that change every tenth of a
// second, and its resident memory is read after one minute (or a sixth of the run) and at
// the end.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "d2r/capture/capture.h"
#include "d2r/gensample/frames.h"
#include "d2r/plugin/config.h"
#include "d2r/plugin/orbs.h"
#include "d2r/testing/xvfb.h"
#include "scene.h"

namespace {

using Clock = std::chrono::steady_clock;

double cpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// utime + stime of another process, in seconds.
double cpuOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string s;
  std::getline(in, s);
  const size_t close = s.rfind(')');
  if (close == std::string::npos) return 0;
  std::vector<std::string> f;
  std::string field;
  for (size_t i = close + 2; i <= s.size(); ++i) {
    if (i == s.size() || s[i] == ' ') {
      f.push_back(field);
      field.clear();
    } else {
      field += s[i];
    }
  }
  // Fields from the state on: utime and stime are the 12th and 13th.
  if (f.size() < 13) return 0;
  return static_cast<double>(std::stoll(f[11]) + std::stoll(f[12])) /
         static_cast<double>(sysconf(_SC_CLK_TCK));
}

long rssKiB(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return 0;
}

// Puts 8-bit RGB frames on the root window, as a game would show them.
class Painter {
 public:
  explicit Painter(const std::string& display) : c_(xcb_connect(display.c_str(), nullptr)) {
    screen_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
    gc_ = xcb_generate_id(c_);
    xcb_create_gc(c_, gc_, screen_->root, 0, nullptr);
  }
  ~Painter() { xcb_disconnect(c_); }
  static std::vector<uint8_t> bgrx(const d2r::image::Image& img) {
    const d2r::image::Rectangle r = img.bounds();
    std::vector<uint8_t> out(static_cast<size_t>(r.width() * r.height() * 4));
    std::vector<uint8_t> scratch(static_cast<size_t>(r.width()) * 3);
    for (int64_t y = 0; y < r.height(); ++y) {
      const uint8_t* p = img.rgb8Row(y, 0, r.width(), scratch.data());
      uint8_t* q = &out[static_cast<size_t>(y * r.width() * 4)];
      for (int64_t x = 0; x < r.width(); ++x, p += 3, q += 4)
        q[0] = p[2], q[1] = p[1], q[2] = p[0], q[3] = 0;
    }
    return out;
  }
  void show(const std::vector<uint8_t>& px, int w, int h) {
    const int band = 65536 / w;
    for (int y = 0; y < h; y += band) {
      const int n = std::min(band, h - y);
      xcb_put_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, screen_->root, gc_, static_cast<uint16_t>(w),
                    static_cast<uint16_t>(n), 0, static_cast<int16_t>(y), 0, 24,
                    static_cast<uint32_t>(n * w * 4), &px[static_cast<size_t>(y) * w * 4]);
    }
    std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
  }

 private:
  xcb_connection_t* c_;
  xcb_screen_t* screen_;
  xcb_gcontext_t gc_ = 0;
};

struct Figures {
  double fps = 0, clientMs = 0, serverMs = 0;
  double totalMs() const { return clientMs + serverMs; }
};

// The X server's own CPU time over as long as `frames` reads at fps take, with no reader: its
// timers and housekeeping, a frame's share of which every row above includes.
Figures idle(pid_t server, int frames, double fps) {
  const double srv0 = cpuOf(server);
  std::this_thread::sleep_for(std::chrono::duration<double>(frames / fps));
  Figures f;
  f.fps = fps;
  f.serverMs = (cpuOf(server) - srv0) * 1000 / frames;
  return f;
}

// frames reads as watch makes them, paced at fps (0: as fast as they come).
std::optional<Figures> ours(const std::string& display, pid_t server, int frames, double fps,
                            bool shm, bool whole = false) {
  auto cap = d2r::capture::Capture::open({display, std::nullopt, std::nullopt, shm});
  if (!cap.ok()) {
    std::fprintf(stderr, "capture_bench: %s\n", cap.status().message().c_str());
    return std::nullopt;
  }
  const d2r::Colors colors = d2r::DefaultConfig().Colors;
  capturetool::SceneMemory memory(256);
  double sink = 0;
  const double cpu0 = cpuSeconds(), srv0 = cpuOf(server);
  const auto t0 = Clock::now();
  auto next = t0;
  const auto period = std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(fps > 0 ? 1 / fps : 0));
  for (int i = 0; i < frames; ++i) {
    if (fps > 0) {
      std::this_thread::sleep_until(next);
      next += period;
    }
    // As watch reads: the strips' rows alone.
    const d2r::capture::Grab g =
        whole ? cap.value().grab()
              : cap.value().grab({capturetool::kStripsTop, capturetool::kStripsBottom});
    if (g.state != d2r::capture::GrabState::Ok) {
      std::fprintf(stderr, "capture_bench: %s\n", g.message.c_str());
      return std::nullopt;
    }
    const d2r::Orbs orbs = d2r::readOrbStrips(*g.frame, colors);
    capturetool::Look look = capturetool::lookOf(*g.frame);
    if (!memory.full() && memory.novel(look)) memory.keep(look);
    const auto h = memory.fill(capturetool::Orb::Health, look.health);
    const auto m = memory.fill(capturetool::Orb::Mana, look.mana);
    sink += orbs.health + orbs.mana + h.value_or(0) + m.value_or(0);
  }
  const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
  Figures f;
  f.fps = frames / wall;
  f.clientMs = (cpuSeconds() - cpu0) * 1000 / frames;
  f.serverMs = (cpuOf(server) - srv0) * 1000 / frames;
  if (sink < 0) std::puts("");  // keeps the reads
  return f;
}

std::optional<Figures> ffmpeg(const std::string& display, pid_t server, int frames, double fps) {
  const std::string rate = std::to_string(static_cast<int>(fps > 0 ? fps : 1000));
  std::vector<std::string> args{"/usr/bin/ffmpeg",
                                "-nostdin",
                                "-loglevel",
                                "error",
                                "-f",
                                "x11grab",
                                "-draw_mouse",
                                "0",
                                "-framerate",
                                rate,
                                "-video_size",
                                "1920x1080",
                                "-i",
                                display,
                                "-frames:v",
                                std::to_string(frames),
                                "-f",
                                "null",
                                "-"};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const double srv0 = cpuOf(server);
  const auto t0 = Clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  rusage ru{};
  if (pid < 0 || wait4(pid, &status, 0, &ru) != pid || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "capture_bench: ffmpeg failed (status %d)\n", WEXITSTATUS(status));
    return std::nullopt;
  }
  const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
  auto secs = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec * 1e-6; };
  Figures f;
  f.fps = frames / wall;
  f.clientMs = (secs(ru.ru_utime) + secs(ru.ru_stime)) * 1000 / frames;
  f.serverMs = (cpuOf(server) - srv0) * 1000 / frames;
  return f;
}

void row(const char* name, const Figures& f) {
  std::printf("%-28s %8.1f %12.3f %12.3f %12.3f\n", name, f.fps, f.clientMs, f.serverMs,
              f.totalMs());
}

}  // namespace

int main(int argc, char** argv) {
  int frames = 600;
  double fps = 60, watchSeconds = 0;
  std::string captureExe;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--frames") frames = std::atoi(argv[i + 1]);
    if (a == "--fps") fps = std::atof(argv[i + 1]);
    if (a == "--watch") watchSeconds = std::atof(argv[i + 1]);
    if (a == "--capture-exe") captureExe = argv[i + 1];
  }
  if (!d2r::testing::haveXvfb()) {
    std::puts("capture_bench: skipped: no /usr/bin/Xvfb (Debian's xvfb)");
    return 0;
  }
  d2r::testing::Xvfb x(1920, 1080, 24);
  if (!x.ok()) {
    std::fputs("capture_bench: Xvfb did not start\n", stderr);
    return 1;
  }
  Painter painter(x.display());
  const gensample::Frame sample = gensample::drawSample();
  painter.show(Painter::bgrx(*sample.image), 1920, 1080);

  std::printf("%d frames of a 1920x1080 screen; CPU time a frame in ms (reader, X server, both)\n",
              frames);
  std::printf("%-28s %8s %12s %12s %12s\n", "", "fps", "reader", "server", "both");
  int status = 0;
  const Figures quiet = idle(x.pid(), frames, fps);
  const auto paced = ours(x.display(), x.pid(), frames, fps, true);
  const auto pacedWhole = ours(x.display(), x.pid(), frames, fps, true, true);
  const auto grab = ffmpeg(x.display(), x.pid(), frames, fps);
  const auto fast = ours(x.display(), x.pid(), frames, 0, true);
  const auto fastGrab = ffmpeg(x.display(), x.pid(), frames, 0);
  const auto plain = ours(x.display(), x.pid(), std::max(1, frames / 10), 0, false);
  if (!paced || !pacedWhole || !grab || !fast || !fastGrab || !plain) return 1;
  const std::string at = std::to_string(static_cast<int>(fps)) + " fps";
  row(("X server alone, " + at).c_str(), quiet);
  row(("capture+orbs+lines, " + at).c_str(), *paced);
  row(("same, whole frames, " + at).c_str(), *pacedWhole);
  row(("ffmpeg x11grab, " + at).c_str(), *grab);
  row("capture+orbs+lines, flat out", *fast);
  row("ffmpeg x11grab, flat out", *fastGrab);
  row("same over GetImage, flat out", *plain);
  std::printf("ratio of CPU a frame (ours / ffmpeg) at %s: %.2f; flat out: %.2f\n", at.c_str(),
              paced->totalMs() / grab->totalMs(), fast->totalMs() / fastGrab->totalMs());
  // The reads' cost: the reader's CPU and what the server spent beyond its idle share.
  const double cost = paced->clientMs + std::max(0.0, paced->serverMs - quiet.serverMs);
  const double grabCost = grab->clientMs + std::max(0.0, grab->serverMs - quiet.serverMs);
  std::printf("beyond the idle server at %s: ours %.3f ms a frame, ffmpeg %.3f (ratio %.2f)\n",
              at.c_str(), cost, grabCost, cost / grabCost);
  const bool pass = cost <= 0.5;
  std::printf("goal: at most 0.5 ms of CPU a frame (%.3f ms, %.1f %% of a core at 60 fps): %s\n",
              cost, cost * 60 / 10, pass ? "PASS" : "FAIL");
  if (!pass) status = 1;

  if (watchSeconds > 0 && !captureExe.empty()) {
    // Twenty frames of different fills, one every tenth of a second, while watch runs.
    std::vector<std::vector<uint8_t>> shown;
    for (const auto& p : gensample::randomFrames(20, 3)) {
      shown.push_back(Painter::bgrx(*gensample::drawFrame(p, {240, 870, 1690, 1080}).image));
    }
    const std::string duration = std::to_string(watchSeconds);
    const pid_t pid = fork();
    if (pid == 0) {
      execl(captureExe.c_str(), captureExe.c_str(), "watch", "--display", x.display().c_str(),
            "--duration", duration.c_str(), "--log", "/dev/null", static_cast<char*>(nullptr));
      _exit(127);
    }
    const double early = std::min(60.0, watchSeconds / 6);
    const auto t0 = Clock::now();
    long rssEarly = 0, rssLate = 0;
    for (size_t i = 0;; ++i) {
      painter.show(shown[i % shown.size()], 1920, 1080);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      const double t = std::chrono::duration<double>(Clock::now() - t0).count();
      if (rssEarly == 0 && t >= early) rssEarly = rssKiB(pid);
      if (t >= watchSeconds - 2) {
        rssLate = rssKiB(pid);
        break;
      }
    }
    waitpid(pid, nullptr, 0);
    std::printf(
        "d2r-capture watch: resident %ld KiB after %.0f s, %ld KiB after %.0f s (%+.1f %%)\n",
        rssEarly, early, rssLate, watchSeconds - 2,
        rssEarly > 0
            ? 100.0 * static_cast<double>(rssLate - rssEarly) / static_cast<double>(rssEarly)
            : 0.0);
  }
  return status;
}
