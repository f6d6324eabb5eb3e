// d2r-capture and the capture library under an X server of the test's own (Xvfb), reading a
// test window that shows known frames, and once a window of a Debian X client.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <xcb/xcb.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "d2r/capture/capture.h"
#include "d2r/gensample/frames.h"
#include "d2r/image/image_file.h"
#include "d2r/image/png.h"
#include "d2r/testing/image_testing.h"
#include "d2r/testing/sandbox.h"
#include "d2r/testing/xvfb.h"
#include "scene.h"

namespace {

namespace fs = std::filesystem;
using d2r::image::Image;
using d2r::image::Rectangle;
using d2r::image::testing::comparePixels;
using d2r::image::testing::PixelDiff;
using d2r::testing::Captured;
using d2r::testing::Sandbox;
using d2r::testing::Xvfb;
using testing::HasSubstr;

// A macro and not a function because GTEST_SKIP returns from the function it stands in, which has
// to be the test itself. In CI nothing is skipped: the test goes on, and its check of x.ok()
// decides, so a server that cannot start shows as a failure there.
#define NEED_XVFB()                                                                       \
  do {                                                                                    \
    if (!d2r::testing::haveXvfb() && !d2r::testing::inCI()) {                             \
      GTEST_SKIP() << "no " << d2r::testing::kXvfb << " (Debian's xvfb; make deps-test)"; \
    }                                                                                     \
  } while (0)

// Returns nothing because ASSERT can only be used in a void function. A failure ends this helper
// alone and the calling test goes on.
void savePng(const Image& img, const fs::path& path) {
  auto png = d2r::image::encodePng(img);
  ASSERT_TRUE(png.ok()) << png.status().message();
  ASSERT_TRUE(d2r::testing::writeFile(path, std::string(png.value().begin(), png.value().end())));
}

// Gives null when the file does not decode. The failure is recorded with EXPECT, which unlike
// ASSERT may stand in a function that returns a value.
std::unique_ptr<Image> load(const fs::path& p) {
  auto img = d2r::image::loadImage(p.string());
  EXPECT_TRUE(img.ok()) << p << ": " << img.status().message();
  return img.ok() ? std::move(img.value()) : nullptr;
}

// A running d2r-test-window (or any X client that prints nothing), ended when it goes.
class Client {
 public:
  // Starts argv; with waitForId, reads the window id the test window prints.
  Client(std::vector<std::string> argv, bool waitForId) {
    // O_CLOEXEC makes execv close both ends in the child. Only the copy that dup2 puts on its
    // stdout stays open, because dup2 does not copy the flag.
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    // execv wants a null-terminated array of writable pointers. They point into argv, which the
    // constructor holds by value, so they stay valid up to the fork, and the child then has its
    // own copy of that memory.
    std::vector<char*> args;
    for (std::string& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      dup2(fds[1], 1);
      const int null = open("/dev/null", O_RDWR);
      dup2(null, 0);
      execv(args[0], args.data());
      // Reached only if execv failed. _exit is used because exit would run the test process's exit
      // handlers and flush its copied buffers a second time in the child.
      _exit(127);
    }
    // The child now holds the only write end. If it dies before printing an id, read returns 0 and
    // the loop below ends at once, where an end left open here would make poll wait for its full
    // 20 seconds.
    close(fds[1]);
    if (waitForId) {
      std::string got;
      pollfd p{fds[0], POLLIN, 0};
      char buf[32];
      // The id may arrive in pieces, so reading goes on until the newline. The 20 seconds are
      // counted anew for each piece.
      while (got.find('\n') == std::string::npos && poll(&p, 1, 20000) > 0) {
        const ssize_t n = read(fds[0], buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, static_cast<size_t>(n));
      }
      // stoul stops at the newline after the digits. Without a whole line id_ stays 0, which
      // showFrames reports as a window that did not start.
      if (got.find('\n') != std::string::npos) id_ = static_cast<uint32_t>(std::stoul(got));
    }
    // Nobody reads the child's stdout after this, and writing to it would raise SIGPIPE. That is
    // why a client started without waitForId has to be one that prints nothing.
    close(fds[0]);
  }
  // Two copies would both try to end the same process.
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;
  ~Client() { stop(); }
  uint32_t id() const { return id_; }
  // May be called more than once: waitpid reaps the child, and pid_ = -1 makes later calls, the
  // destructor's included, do nothing. The test at the top also covers a failed fork or pipe,
  // since kill with -1 would signal every process it may reach.
  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  uint32_t id_ = 0;
};

// Returns once the window's id has been read or the start has failed. The frame files must exist
// before the call. The window lives only as long as the returned Client, so callers keep it in a
// variable even when they never use it again.
std::unique_ptr<Client> showFrames(const std::string& display, const std::vector<fs::path>& frames,
                                   const std::string& title, int x, int y, int intervalMs = 100,
                                   bool loop = false) {
  std::vector<std::string> argv{D2R_TEST_WINDOW_EXE,
                                "--display",
                                display,
                                "--title",
                                title,
                                "--at",
                                std::to_string(x) + "," + std::to_string(y),
                                "--interval",
                                std::to_string(intervalMs)};
  if (loop) argv.push_back("--loop");
  for (const fs::path& f : frames) argv.push_back(f.string());
  auto c = std::make_unique<Client>(argv, true);
  EXPECT_NE(c->id(), 0u) << "the test window did not start";
  return c;
}

// d2r-capture with args in the sandbox, started at once; run() waits for its end.
Captured runCapture(const Sandbox& box, std::vector<std::string> args,
                    std::vector<std::pair<int, rlim_t>> limits = {}) {
  d2r::testing::Run job;
  job.argv = {D2R_CAPTURE_EXE};
  job.argv.insert(job.argv.end(), args.begin(), args.end());
  job.limits = std::move(limits);
  // Longer than the longest --duration passed in these tests, 20 seconds, so a run that ends by
  // itself is not cut short.
  job.timeout = std::chrono::seconds(30);
  return box.run(job);
}

// A 1920x1080 frame whose every pixel differs from its neighbours: an offset, a swapped
// channel or a wrong stride shows everywhere.
std::unique_ptr<Image> noiseFrame(uint32_t seed) {
  // Three different bytes of one hash become the channels: 0x11223344 gives red 0x33, green 0x22
  // and blue 0x11. Using the seed in the hash gives each seed a picture of its own.
  return d2r::image::testing::makeRGB({0, 0, 1920, 1080}, [seed](int64_t x, int64_t y) {
    const uint32_t h = d2r::image::testing::pixelHash(x, y, static_cast<int>(seed));
    return d2r::image::testing::RGB{static_cast<uint8_t>(h >> 8), static_cast<uint8_t>(h >> 16),
                                    static_cast<uint8_t>(h >> 24)};
  });
}

// Calibration frames with the orbs at known fills (only the globes drawn, the rest black).
std::vector<fs::path> orbFrames(const Sandbox& box, int count, uint64_t seed) {
  // The files go into the sandbox as shown-0.png, shown-1.png and so on. Tests use them three
  // ways: shown in the window, loaded for comparison and given to the calibrator.
  std::vector<fs::path> out;
  int i = 0;
  for (const auto& p : gensample::spreadFrames(count, seed)) {
    const gensample::Frame f = gensample::drawFrame(p, {240, 870, 1690, 1080});
    out.push_back(box.at("shown-" + std::to_string(i++) + ".png"));
    savePng(*f.image, out.back());
  }
  return out;
}

// Lists every entry and not just PNG files, which is how expectWholePngs can find leftover
// temporary ones. A folder that does not exist yet gives an empty list, so a test may poll before
// the run has created it. Sorting is needed because directory_iterator has no fixed order.
std::vector<fs::path> pngsIn(const fs::path& dir) {
  std::vector<fs::path> out;
  if (!fs::is_directory(dir)) return out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path());
  std::sort(out.begin(), out.end());
  return out;
}

// Which of the shown frames img is, pixel for pixel; -1 for none.
int whichFrame(const Image& img, const std::vector<std::unique_ptr<Image>>& shown) {
  // A default PixelDiff stands for no difference at all. The first match is returned, so two equal
  // frames in shown would both give the lower index; the collect test, which counts a repeated
  // index as a failure, needs its scenes to differ.
  for (size_t i = 0; i < shown.size(); ++i) {
    if (comparePixels(*shown[i], shown[i]->bounds(), img) == PixelDiff{}) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

// Every file in dir is a PNG that decodes whole and none is a leftover temporary file.
void expectWholePngs(const fs::path& dir) {
  // An empty or missing folder passes, as there is nothing to check, so a test that expects files
  // has to count them itself.
  for (const fs::path& p : pngsIn(dir)) {
    EXPECT_EQ(p.extension(), ".png") << p << " left behind";
    EXPECT_NE(load(p), nullptr);
  }
}

TEST(Capture, ScreenAndWindowAtAnOffsetAreTheShownPixelsBitForBit) {
  NEED_XVFB();
  // The same checks run against a server with the MIT-SHM extension and one started without it,
  // because pixels take a different way to the client in each. Each pass shows a noise picture of
  // its own.
  for (const bool shm : {true, false}) {
    SCOPED_TRACE(shm ? "MIT-SHM on" : "server without MIT-SHM");
    // The screen is large enough for the whole window at its offset: 130 + 1920 = 2050 of 2200
    // columns and 70 + 1080 = 1150 of 1300 rows.
    Xvfb x(2200, 1300, 24,
           shm ? std::vector<std::string>{} : std::vector<std::string>{"-extension", "MIT-SHM"});
    ASSERT_TRUE(x.ok());
    Sandbox box(D2R_CAPTURE_EXE);
    const auto shown = noiseFrame(shm ? 1 : 2);
    savePng(*shown, box.at("shown.png"));
    auto win = showFrames(x.display(), {box.at("shown.png")}, "offset window", 130, 70);

    // The library: a window by id, through shared memory when the server has it.
    auto cap = d2r::capture::Capture::open({x.display(), win->id(), std::nullopt, true});
    ASSERT_TRUE(cap.ok()) << cap.status().message();
    // Shared memory is asked for in both passes, so the answer has to follow the server: false
    // where the extension is off, with the grab below still working.
    EXPECT_EQ(cap.value().sharedMemory(), shm);
    const d2r::capture::Grab g = cap.value().grab();
    ASSERT_EQ(g.state, d2r::capture::GrabState::Ok) << g.message;
    EXPECT_EQ(g.frame->bounds(), (Rectangle{0, 0, 1920, 1080}));
    EXPECT_EQ(comparePixels(*shown, shown->bounds(), *g.frame), PixelDiff{});
    // A band of rows as the first grab of a capture: in its place, in the window's
    // coordinates.
    {
      // A new capture is opened because cap has already grabbed a whole frame. Only a fresh one
      // can show that a band comes out right with no earlier pixels to rely on.
      auto mine = d2r::capture::Capture::open({x.display(), win->id(), std::nullopt, true});
      ASSERT_TRUE(mine.ok());
      const d2r::capture::Grab band = mine.value().grab({915, 1060});
      ASSERT_EQ(band.state, d2r::capture::GrabState::Ok) << band.message;
      // Only the rows in fresh were read by this grab, so the comparison below is limited to them.
      // The end row is exclusive: 915 to 1060 is 145 rows.
      EXPECT_EQ(band.fresh, (Rectangle{0, 915, 1920, 1060}));
      EXPECT_EQ(comparePixels(*shown, band.fresh, *band.frame), PixelDiff{});
    }

    // The program: the window by title and by id, with and without shared memory, and the
    // screen, where the window lies at its offset.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--window", "offset window"},
          {"--window-id", std::to_string(win->id()), "--no-shm"}}) {
      std::vector<std::string> argv{"snap", "w.png", "--display", x.display()};
      argv.insert(argv.end(), args.begin(), args.end());
      // w.png is written again for each way of naming the window, so its status has to be checked
      // before the file is loaded, or an older picture could be compared.
      const Captured r = runCapture(box, argv);
      ASSERT_EQ(r.status, 0) << r.err;
      const auto got = load(box.at("w.png"));
      ASSERT_NE(got, nullptr);
      EXPECT_EQ(got->bounds(), shown->bounds());
      EXPECT_EQ(comparePixels(*shown, shown->bounds(), *got), PixelDiff{});
    }
    const Captured r = runCapture(box, {"snap", "s.png", "--display", x.display()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("2200x1300 of the screen of " + x.display()));
    const auto screen = load(box.at("s.png"));
    ASSERT_NE(screen, nullptr);
    // The shift takes the screen's pixel (130, 70), where the window's corner lies, to the frame's
    // (0, 0).
    EXPECT_EQ(comparePixels(*shown, shown->bounds(), *screen, -130, -70), PixelDiff{});
  }
}

// The XWD file's pixels (32-bit ZPixmap, as xwd writes a 24-bit window) as an image.
std::unique_ptr<Image> readXwd(const fs::path& p) {
  // The header is a run of 32-bit words, read here with the highest byte first whatever the
  // machine's own order; be32(i) gives word i, not byte i. After the header come ncolors entries
  // of 12 bytes each, then the rows, bpl bytes apart, which may be more than w * 4.
  const std::string bytes = d2r::testing::slurp(p);
  auto be32 = [&](size_t i) {
    const auto* b = reinterpret_cast<const uint8_t*>(bytes.data()) + i * 4;
    return uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3];
  };
  // 100 bytes hold 25 words, so every index read below, up to 19, is inside the file.
  if (bytes.size() < 100) return nullptr;
  const uint32_t headerSize = be32(0), format = be32(2), w = be32(4), h = be32(5),
                 byteOrder = be32(7), bpp = be32(11), bpl = be32(12), ncolors = be32(19);
  EXPECT_EQ(format, 2u);  // ZPixmap
  EXPECT_EQ(bpp, 32u);
  const size_t data = headerSize + ncolors * 12;
  // EXPECT only records a wrong format, so it is tested again here to stop before pixels are read
  // in a layout they do not have. Widening bpl to size_t keeps the product from overflowing 32
  // bits.
  if (format != 2 || bpp != 32 || bytes.size() < data + size_t{bpl} * h) return nullptr;
  return d2r::image::testing::makeRGB(
      {0, 0, w, h}, [&](int64_t x, int64_t y) -> d2r::image::testing::RGB {
        const auto* q = reinterpret_cast<const uint8_t*>(bytes.data()) + data +
                        static_cast<size_t>(y) * bpl + static_cast<size_t>(x) * 4;
        // LSBFirst: blue, green, red, pad; MSBFirst: pad, red, green, blue.
        return byteOrder == 0 ? d2r::image::testing::RGB{q[2], q[1], q[0]}
                              : d2r::image::testing::RGB{q[1], q[2], q[3]};
      });
}

TEST(Capture, AWindowOfADebianClientIsWhatXwdGives) {
  NEED_XVFB();
  if (access("/usr/bin/xlogo", X_OK) != 0 || access("/usr/bin/xwd", X_OK) != 0) {
    // FAIL leaves the test just as GTEST_SKIP does, so nothing below runs without the two
    // programs. In CI their absence counts as an error rather than a skip.
    if (d2r::testing::inCI()) FAIL() << "no xlogo or xwd: make deps-test installs x11-apps";
    GTEST_SKIP() << "no xlogo or xwd (Debian's x11-apps; make deps-test)";
  }
  Xvfb x(1024, 768, 24);
  ASSERT_TRUE(x.ok());
  Sandbox box(D2R_CAPTURE_EXE);
  Client xlogo({"/usr/bin/xlogo", "-display", x.display(), "-geometry", "300x200+57+33", "-render",
                "-fg", "orange", "-bg", "navy"},
               false);
  // xlogo's window is found once it is mapped; it draws on its first expose.
  Captured r;
  // Tries for up to 100 rounds with 50 ms between them. A status other than 0 is expected while
  // the window is not there yet.
  for (int i = 0; i < 100; ++i) {
    r = runCapture(box, {"snap", "logo.png", "--display", x.display(), "--window", "xlogo"});
    if (r.status == 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_EQ(r.status, 0) << r.err;
  // The first success shows only that the window is mapped. The pause gives xlogo time to draw,
  // and the picture taken after it is the one compared, so both programs read a finished window.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  r = runCapture(box, {"snap", "logo.png", "--display", x.display(), "--window", "xlogo"});
  ASSERT_EQ(r.status, 0) << r.err;
  const size_t at = r.out.find("window 0x");
  ASSERT_NE(at, std::string::npos) << r.out;
  // Seven characters, "window ", are stepped over and the id runs to the next space: "window
  // 0x400001 " gives 0x400001. xwd then reads exactly the window that was captured, not one looked
  // up by name again.
  const std::string id = r.out.substr(at + 7, r.out.find(' ', at + 7) - at - 7);
  d2r::testing::Run xwd;
  // -nobdrs leaves the window's border out, so that xwd's picture has the same 300x200 pixels as
  // the capture.
  xwd.argv = {"/usr/bin/xwd", "-display", x.display(),
              "-id",          id,         "-nobdrs",
              "-silent",      "-out",     box.at("logo.xwd").string()};
  xwd.timeout = std::chrono::seconds(20);
  ASSERT_EQ(d2r::testing::runProcess(xwd).status, 0);
  const auto want = readXwd(box.at("logo.xwd"));
  const auto got = load(box.at("logo.png"));
  ASSERT_NE(want, nullptr);
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(got->bounds(), (Rectangle{0, 0, 300, 200}));
  EXPECT_EQ(comparePixels(*want, want->bounds(), *got), PixelDiff{});
  // Not one colour: the logo is there.
  std::set<uint32_t> colours;
  // Packs each colour into one number, so the set counts distinct colours. Without this check two
  // equally blank pictures would pass the comparison above.
  d2r::image::forEachRGB8(*got, got->bounds(),
                          [&](int64_t, int64_t, uint8_t cr, uint8_t cg, uint8_t cb) {
                            colours.insert(cr << 16 | cg << 8 | cb);
                          });
  EXPECT_GE(colours.size(), 2u);
}

TEST(Capture, WhatCannotBeReadEndsWithAClearMessageAndItsStatus) {
  NEED_XVFB();
  Sandbox box(D2R_CAPTURE_EXE);
  Xvfb x(1920, 1080, 24);
  // A server whose screen is 16 bits deep, for the case that has to be refused because of its
  // depth.
  Xvfb shallow(640, 480, 16);
  ASSERT_TRUE(x.ok());
  ASSERT_TRUE(shallow.ok());
  const auto shown = noiseFrame(3);
  savePng(*shown, box.at("shown.png"));
  // Two windows with one title. They overlap completely, which does not matter here, as only the
  // search by title is tested with them.
  auto a = showFrames(x.display(), {box.at("shown.png")}, "twin", 0, 0);
  auto b = showFrames(x.display(), {box.at("shown.png")}, "twin", 0, 0);
  struct Case {
    // The whole command with the program first, unlike the arguments of runCapture, because the
    // first case has to start through env to take DISPLAY out of the environment.
    std::vector<std::string> args;
    int status;
    std::string says;
  } cases[] = {
      {{"/usr/bin/env", "-u", "DISPLAY", D2R_CAPTURE_EXE, "snap", "o.png"},
       3,
       "DISPLAY is not set"},
      {{D2R_CAPTURE_EXE, "snap", "o.png", "--display", ":4999"}, 3, "cannot open display :4999"},
      {{D2R_CAPTURE_EXE, "snap", "o.png", "--display", shallow.display()}, 3, "depth 16"},
      {{D2R_CAPTURE_EXE, "snap", "o.png", "--display", x.display(), "--window", "no such"},
       4,
       "no window on " + x.display() + " has a title holding \"no such\""},
      {{D2R_CAPTURE_EXE, "snap", "o.png", "--display", x.display(), "--window", "twin"},
       4,
       "2 windows match \"twin\""},
      {{D2R_CAPTURE_EXE, "snap", "o.png", "--display", x.display(), "--window-id", "0x7ffffff"},
       4,
       "no window 0x7ffffff"},
      {{D2R_CAPTURE_EXE, "snap", "o.png", "--window-id", "abc"}, 2, "--window-id wants"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    d2r::testing::Run job;
    job.argv = c.args;
    const Captured r = box.run(job);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_THAT(r.err, HasSubstr(c.says));
    // No output file may be left after a failure, not even an empty one.
    EXPECT_FALSE(fs::exists(box.at("o.png")));
  }
  // The ambiguous title lists both windows, to pick one by id.
  const Captured r =
      runCapture(box, {"snap", "o.png", "--display", x.display(), "--window", "twin"});
  char ids[2][16];
  // The message gives ids in hexadecimal. At most ten characters and the null are needed, which
  // fit in 16.
  std::snprintf(ids[0], sizeof ids[0], "0x%x", a->id());
  std::snprintf(ids[1], sizeof ids[1], "0x%x", b->id());
  EXPECT_THAT(r.err, HasSubstr(ids[0]));
  EXPECT_THAT(r.err, HasSubstr(ids[1]));
}

TEST(Capture, CollectKeepsEachSceneOnceAndCoversTheBands) {
  NEED_XVFB();
  Xvfb x(1920, 1080, 24);
  ASSERT_TRUE(x.ok());
  Sandbox box(D2R_CAPTURE_EXE);
  const std::vector<fs::path> frames = orbFrames(box, 10, 5);
  std::vector<std::unique_ptr<Image>> shown;
  for (const fs::path& f : frames) shown.push_back(load(f));
  {
    // Ten scenes, shown in turn again and again: each kept once, whole, none torn.
    auto win = showFrames(x.display(), frames, "game", 0, 0, 120, true);
    // Ten scenes of 120 ms make a round of 1.2 seconds, so 3 seconds show two and a half rounds.
    // At 25 frames a second a scene is grabbed about three times on each showing, and all those
    // repeats must be dropped.
    const Captured r = runCapture(
        box, {"collect", "set", "--display", x.display(), "--duration", "3", "--fps", "25"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("Next: d2r-calibrate set"));
    std::set<int> seen;
    for (const fs::path& p : pngsIn(box.at("set"))) {
      const auto got = load(p);
      ASSERT_NE(got, nullptr);
      // -1 here means a picture mixed from two scenes or otherwise changed. A failed insert means
      // that a scene was kept twice.
      const int i = whichFrame(*got, shown);
      EXPECT_GE(i, 0) << p << " is none of the frames shown";
      EXPECT_TRUE(seen.insert(i).second) << p << " shows frame " << i << " again";
    }
    // Each of the ten scenes is shown for 120 ms in every 1.2 s; a slow machine may miss one.
    EXPECT_GE(seen.size(), frames.size() - 2) << r.out;
    // The status says which bands the fill lines cover: all but a few of the ten.
    int health = 0, mana = 0;
    // sscanf gives 2 only if the text matches up to the second number, so this checks the wording
    // of the status as well as reading the counts.
    ASSERT_EQ(std::sscanf(r.out.substr(r.out.find("health ")).c_str(), "health %d/10, mana %d/10",
                          &health, &mana),
              2)
        << r.out;
    EXPECT_GE(health, 7) << r.out;
    EXPECT_GE(mana, 7) << r.out;
  }
  {
    // A still scene for a second and a half: one frame.
    auto win = showFrames(x.display(), {frames[3]}, "game", 0, 0);
    // About 45 grabs of the same pixels, 1.5 seconds at 30 a second, must leave one file.
    const Captured r = runCapture(
        box, {"collect", "still", "--display", x.display(), "--duration", "1.5", "--fps", "30"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(pngsIn(box.at("still")).size(), 1u) << r.out;
  }
  {
    // --frames 3 stops at three.
    auto win = showFrames(x.display(), frames, "game", 0, 0, 60, true);
    // A round of ten scenes takes 0.6 seconds here, so the limit of three frames is met long
    // before the 10 seconds are over.
    const Captured r = runCapture(
        box, {"collect", "three", "--display", x.display(), "--frames", "3", "--duration", "10"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(pngsIn(box.at("three")).size(), 3u) << r.out;
    EXPECT_THAT(r.err, HasSubstr("3 frames kept"));
  }
}

// The log's lines as JSON; a line that does not parse fails the test.
std::vector<nlohmann::json> logLines(const fs::path& p) {
  // With exceptions turned off, parse gives a discarded value for a bad line, which is reported
  // and left out of the result. waitFor also calls this on a log still being written, where a
  // half-written line would fail the test too.
  std::vector<nlohmann::json> out;
  std::istringstream in(d2r::testing::slurp(p));
  std::string line;
  while (std::getline(in, line)) {
    auto j = nlohmann::json::parse(line, nullptr, false);
    EXPECT_FALSE(j.is_discarded()) << "not JSON: " << line;
    if (!j.is_discarded()) out.push_back(j);
  }
  return out;
}

TEST(Capture, WatchReadsWhatTheCalibratorReadsOnTheSameFrames) {
  NEED_XVFB();
  Xvfb x(2100, 1200, 24);
  ASSERT_TRUE(x.ok());
  Sandbox box(D2R_CAPTURE_EXE);
  const std::vector<fs::path> frames = orbFrames(box, 6, 9);
  // Shown at an offset, yet wholly on the screen: 90 + 1920 = 2010 of 2100 and 60 + 1080 = 1140 of
  // 1200.
  auto win = showFrames(x.display(), frames, "game", 90, 60, 100, true);
  const Captured r = runCapture(box, {"watch", "--display", x.display(), "--window", "game",
                                      "--duration", "2", "--log", "log.jsonl"});
  ASSERT_EQ(r.status, 0) << r.err;
  d2r::testing::Run calibrate;
  // The calibrator reads the same files from disk that the window shows. Neither program is given
  // a range, so the watcher's readings have to equal the calibrator's current ones.
  calibrate.argv = {D2R_CALIBRATE_EXE, "--json"};
  for (const fs::path& f : frames) calibrate.argv.push_back(f.string());
  const Captured c = box.run(calibrate);
  ASSERT_EQ(c.status, 0) << c.err;
  const auto doc = nlohmann::json::parse(c.out);
  std::vector<std::pair<double, double>> want;
  for (const auto& f : doc["frames"]) {
    want.emplace_back(f["health"]["current"].get<double>(), f["mana"]["current"].get<double>());
  }
  const auto lines = logLines(box.at("log.jsonl"));
  ASSERT_GE(lines.size(), 20u);
  std::set<size_t> matched;
  for (const auto& l : lines) {
    const double h = l["health"]["reading"].get<double>(), m = l["mana"]["reading"].get<double>();
    size_t i = 0;
    // Looks for one frame that gives both readings, so a health value from one scene beside a mana
    // value from another does not pass. The tolerance of 1e-9 leaves room only for rounding. If
    // nothing fits, i ends at want.size().
    while (i < want.size() &&
           !(std::abs(want[i].first - h) < 1e-9 && std::abs(want[i].second - m) < 1e-9))
      ++i;
    EXPECT_LT(i, want.size()) << "read " << h << ", " << m << ", which no frame shown gives";
    matched.insert(i);
    EXPECT_TRUE(l.contains("t") && l.contains("frame") && l["health"].contains("fillLine") &&
                l["mana"].contains("misread"))
        << l.dump();
  }
  // A round of six frames takes 0.6 seconds, so each is shown about three times in the 2 seconds.
  // Asking for four of the six leaves room for a slow machine.
  EXPECT_GE(matched.size(), 4u);
}

TEST(Capture, WatchSavesALastingMisreadAFewTimesNotEveryFrame) {
  NEED_XVFB();
  Xvfb x(1920, 1080, 24);
  ASSERT_TRUE(x.ok());
  Sandbox box(D2R_CAPTURE_EXE);
  // Ranges that read no pixel: every frame with liquid in its strips misreads.
  box.write(
      "none.json",
      std::string(
          R"({"HealthFilled": {"LowerH": 100, "LowerS": 255, "LowerV": 255, "UpperH": 100, "UpperS": 255, "UpperV": 255},)") +
          R"("ManaFilled": {"LowerH": 100, "LowerS": 255, "LowerV": 255, "UpperH": 100, "UpperS": 255, "UpperV": 255}})");
  const std::vector<fs::path> frames = orbFrames(box, 6, 4);
  auto win = showFrames(x.display(), frames, "game", 0, 0, 100, true);
  const Captured r = runCapture(
      box, {"watch", "--display", x.display(), "--ranges", "none.json", "--duration", "3.5",
            "--log", "log.jsonl", "--misreads", "misreads", "--html", "session.html"});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto saved = pngsIn(box.at("misreads"));
  // The misreads last for the whole 3.5 seconds, yet only one or two pictures may be saved. At
  // least 50 log lines must be flagged over the same time, which shows that saving is held back
  // and not that misreads were rare.
  EXPECT_GE(saved.size(), 1u);
  EXPECT_LE(saved.size(), 2u);
  std::vector<std::unique_ptr<Image>> shown;
  for (const fs::path& f : frames) shown.push_back(load(f));
  for (const fs::path& p : saved) {
    const auto got = load(p);
    ASSERT_NE(got, nullptr);
    EXPECT_GE(whichFrame(*got, shown), 0) << p;
  }
  size_t flagged = 0, naming = 0;
  for (const auto& l : logLines(box.at("log.jsonl"))) {
    // The condition adds 0 or 1, so a line on which both orbs misread counts once.
    flagged += l["health"]["misread"].get<bool>() || l["mana"]["misread"].get<bool>();
    naming += l.contains("saved");
  }
  EXPECT_GE(flagged, 50u);
  // As many log lines name a saved picture as there are pictures in the folder.
  EXPECT_EQ(naming, saved.size());
  // The opening brace after the bracket shows that the page's list holds at least one point.
  EXPECT_THAT(d2r::testing::slurp(box.at("session.html")), HasSubstr("const points = [{"));
}

// Moves or resizes a window of another client, or unmaps and maps it again.
class Remote {
 public:
  explicit Remote(const std::string& display) : c_(xcb_connect(display.c_str(), nullptr)) {}
  ~Remote() { xcb_disconnect(c_); }
  void resize(uint32_t w, uint32_t width, uint32_t height) {
    // xcb takes the values in the order of their mask bits, lowest first, so width has to come
    // before height.
    const uint32_t v[] = {width, height};
    xcb_configure_window(c_, w, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, v);
    sync();
  }
  void move(uint32_t w, int32_t x, int32_t y) {
    // xcb passes values as unsigned words. The cast keeps the bits of a negative coordinate, which
    // the server reads as signed again.
    const uint32_t v[] = {static_cast<uint32_t>(x), static_cast<uint32_t>(y)};
    xcb_configure_window(c_, w, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, v);
    sync();
  }
  void map(uint32_t w, bool on) {
    on ? xcb_map_window(c_, w) : xcb_unmap_window(c_, w);
    sync();
  }

 private:
  // xcb only queues a request, so a change might otherwise wait in the buffer. Asking for a reply
  // sends the queue, and since the server handles a client's requests in order, the change has
  // been processed once the reply is here. The caller owns the reply and frees it.
  void sync() { std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }
  xcb_connection_t* c_;
};

// d2r-capture started in the background: ends on its own or by signal.
class Background {
 public:
  // The thread keeps a reference to box, which must outlive it, but has its own copies of args and
  // limits. wait() has to be called before the object goes, because destroying a thread that was
  // not joined ends the whole test program.
  Background(const Sandbox& box, std::vector<std::string> args,
             std::vector<std::pair<int, rlim_t>> limits = {})
      : thread_([this, &box, args, limits] { result_ = runCapture(box, args, limits); }) {}
  // result_ is read only after the join, so it needs no lock. A thread can be joined once, so this
  // may be called only once.
  Captured wait() {
    thread_.join();
    return result_;
  }
  // The child's pid, found through /proc: the one d2r-capture whose parent is this process.
  static pid_t child() {
    // The stat file starts with the pid, the name in parentheses, the state and the parent's pid.
    // A process that ended since the listing fails to read and is passed over, and a name with a
    // space in it puts the fields out of step and does not match. The first match is returned, so
    // only one d2r-capture may be running.
    for (const auto& e : fs::directory_iterator("/proc")) {
      const std::string name = e.path().filename();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::ifstream stat(e.path() / "stat");
      std::string pid, comm, state;
      pid_t ppid = 0;
      if (stat >> pid >> comm >> state >> ppid && ppid == getpid() && comm == "(d2r-capture)") {
        return std::stoi(pid);
      }
    }
    return -1;
  }

 private:
  // Has to stay above thread_: members are initialised in the order they are declared, and the
  // thread may write here as soon as it starts.
  Captured result_;
  std::thread thread_;
};

// Says nothing when the time runs out: it just returns, and the checks after the call report what
// is missing. f is called from the test's own thread, at least once, and then about every 20 ms.
void waitFor(const std::function<bool()>& f,
             std::chrono::milliseconds most = std::chrono::seconds(10)) {
  const auto end = std::chrono::steady_clock::now() + most;
  while (!f() && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

TEST(Capture, SurroundingsMidRunEndWithEveryFileWhole) {
  NEED_XVFB();
  Sandbox box(D2R_CAPTURE_EXE);
  const std::vector<fs::path> frames = orbFrames(box, 6, 11);
  {
    SCOPED_TRACE("resized, moved off the screen and minimised, then back; then closed");
    Xvfb x(2100, 1200, 24);
    ASSERT_TRUE(x.ok());
    // A window at an offset on a larger screen.
    auto win = showFrames(x.display(), frames, "game", 60, 40, 100, true);
    Background run(box, {"collect", "closed", "--display", x.display(), "--window", "game",
                         "--duration", "20"});
    // The window is disturbed only after two frames were kept, so the changes fall in the middle
    // of a run that is known to work.
    waitFor([&] { return pngsIn(box.at("closed")).size() >= 2; });
    // Each change held until the run has said it saw it.
    const auto said = [&](const std::string& words) {
      const std::string err = d2r::testing::slurp(box.stderrPath());
      size_t n = 0;
      // Counts every occurrence so far rather than looking for one, so that a wait can ask for a
      // message beyond those already printed.
      for (size_t at = err.find(words); at != std::string::npos; at = err.find(words, at + 1)) ++n;
      return n;
    };
    Remote remote(x.display());
    remote.resize(win->id(), 800, 600);
    waitFor([&] { return said("is 800x600, not 1920x1080") > 0; });
    remote.resize(win->id(), 1920, 1080);
    // Moved partly off the screen (where this X server keeps no pixels of it), then back.
    remote.move(win->id(), 200, 100);
    // At 200 the right edge lies at 200 + 1920 = 2120, 20 columns past the screen's 2100, while
    // the bottom at 1180 still fits in 1200.
    waitFor([&] { return said("is not wholly on the screen") > 0; });
    remote.move(win->id(), 60, 40);
    remote.map(win->id(), false);
    waitFor([&] { return said("is minimised or unmapped") > 0; });
    // Counted before the window is mapped, because the run may already have said this after the
    // earlier changes. The wait below needs one more.
    const size_t resumed = said("resumed");
    remote.map(win->id(), true);
    waitFor([&] { return said("resumed") > resumed; });
    // Ending the test window's process closes its window. The run must notice and stop long before
    // its 20 seconds, with 4, the status also given for a window that cannot be found.
    win->stop();
    const Captured r = run.wait();
    EXPECT_EQ(r.status, 4) << r.err;
    EXPECT_THAT(r.err, HasSubstr("is 800x600, not 1920x1080; resumes when it is back"));
    EXPECT_THAT(r.err, HasSubstr("is minimised or unmapped"));
    EXPECT_THAT(r.err, HasSubstr("is not wholly on the screen"));
    EXPECT_THAT(r.err, HasSubstr("resumed"));
    EXPECT_THAT(r.err, HasSubstr("\"game\" was closed"));
    EXPECT_GE(pngsIn(box.at("closed")).size(), 2u);
    expectWholePngs(box.at("closed"));
    // What was kept of the window at its offset: frames shown, pixel for pixel.
    std::vector<std::unique_ptr<Image>> shown;
    for (const fs::path& f : frames) shown.push_back(load(f));
    for (const fs::path& p : pngsIn(box.at("closed"))) {
      const auto got = load(p);
      ASSERT_NE(got, nullptr);
      EXPECT_GE(whichFrame(*got, shown), 0) << p;
    }
  }
  {
    SCOPED_TRACE("the X server killed");
    Xvfb x(1920, 1080, 24);
    ASSERT_TRUE(x.ok());
    auto win = showFrames(x.display(), frames, "game", 0, 0, 100, true);
    Background run(box,
                   {"watch", "--display", x.display(), "--duration", "20", "--log", "gone.jsonl"});
    // Ten lines show that the log is well under way before the server goes.
    waitFor([&] { return logLines(box.at("gone.jsonl")).size() >= 10; });
    x.stop();
    const Captured r = run.wait();
    // The status is the one given for a display that cannot be opened, and differs from that of a
    // closed window.
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_THAT(r.err, HasSubstr("display " + x.display() + " closed the connection"));
    const std::string log = d2r::testing::slurp(box.at("gone.jsonl"));
    // The log has to end with a newline: losing the server must not leave its last line cut.
    EXPECT_TRUE(!log.empty() && log.back() == '\n');
    // Called only for its own check that each line parses.
    logLines(box.at("gone.jsonl"));
  }
  for (const int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig == SIGINT ? "SIGINT" : "SIGTERM");
    Xvfb x(1920, 1080, 24);
    ASSERT_TRUE(x.ok());
    auto win = showFrames(x.display(), frames, "game", 0, 0, 100, true);
    const std::string dir = sig == SIGINT ? "int" : "term";
    Background run(box, {"collect", dir, "--display", x.display(), "--duration", "20"});
    waitFor([&] { return pngsIn(box.at(dir)).size() >= 2; });
    // The run was started from another thread, which does not hand out the pid, so it is looked
    // up. Two frames are already kept by then, so the program is past its start.
    const pid_t pid = Background::child();
    ASSERT_GT(pid, 0);
    kill(pid, sig);
    const Captured r = run.wait();
    // Being stopped by a signal is a normal end: the status is 0, and the summary with the next
    // step is still printed.
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.err, HasSubstr(sig == SIGINT ? "stopped (Ctrl-C)" : "stopped (SIGTERM)"));
    EXPECT_THAT(r.out, HasSubstr("Next: d2r-calibrate " + dir));
    expectWholePngs(box.at(dir));
  }
  {
    SCOPED_TRACE("a full disk (a file size limit stands in for it)");
    Xvfb x(1920, 1080, 24);
    ASSERT_TRUE(x.ok());
    auto win = showFrames(x.display(), frames, "game", 0, 0, 100, true);
    // The limit holds for each file the program writes, and 20000 bytes are too few for a frame. A
    // write past it raises SIGXFSZ, which by default kills the process, so an exit with status 1
    // shows that the program got as far as reporting the failed write.
    const Captured r =
        runCapture(box, {"collect", "full", "--display", x.display(), "--duration", "10"},
                   {{RLIMIT_FSIZE, 20000}});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_THAT(r.err, HasSubstr("write "));
    EXPECT_THAT(r.err, HasSubstr("frames saved whole in full"));
    // pngsIn lists every file, so this rules out a leftover temporary file as well as a cut PNG.
    EXPECT_TRUE(pngsIn(box.at("full")).empty());
  }
}

}  // namespace
