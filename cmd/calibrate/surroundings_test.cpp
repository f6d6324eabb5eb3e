// The real d2r-calibrate in hostile surroundings: special files among the frames, endless
// image data, file-size and address-space limits, signals while the page is written, names
// made to drive a terminal, outputs that would land on each other. Each row says how the run
// must end: exit status, what stderr says, lines of stdout, and the files left behind.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "d2r/gensample/frames.h"
#include "d2r/image/image_file.h"
#include "d2r/image/png.h"
#include "d2r/testing/endless_png.h"
#include "d2r/testing/files.h"
#include "d2r/testing/image_testing.h"
#include "d2r/testing/png_testing.h"
#include "d2r/testing/process.h"

namespace {

namespace fs = std::filesystem;
using d2r::testing::slurp;
using ::testing::HasSubstr;

constexpr uint64_t kMiB = uint64_t{1} << 20;
constexpr char kOldPage[] = "the old page, whole\n";

// Whatever a row's setup must keep alive during the run (a FIFO's writer).
using Held = std::shared_ptr<void>;

// The lines of text, without their newlines.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> v;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) v.push_back(l);
  return v;
}

// The names in dir, sorted; hidden ones (a page's temporary file) included.
std::vector<std::string> listing(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// Four generated frames, drawn around the orbs only, written once for the suite.
class CalibrateSurroundings : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new d2r::image::testing::TempDir;
    fs::create_directory(frames());
    const char* names[] = {"f0.png", "f1.png", "f2.png", "f3.png"};
    const auto* name = names;
    for (const auto& p : gensample::spreadFrames(4, 7)) {
      const gensample::Frame f = gensample::drawFrame(p, {240, 870, 1690, 1080});
      ASSERT_TRUE(f.image);
      ASSERT_TRUE(d2r::image::saveImage(*f.image, (frames() / *name++).string()).ok());
    }
  }
  static void TearDownTestSuite() { delete dir_; }
  static fs::path frames() { return fs::path(dir_->path()) / "frames"; }

  // A fresh working directory with the frames copied into frames/.
  static void copyFrames(const fs::path& work) { fs::copy(frames(), work / "frames"); }

 private:
  static d2r::image::testing::TempDir* dir_;
};
d2r::image::testing::TempDir* CalibrateSurroundings::dir_ = nullptr;

struct Row {
  const char* name;
  std::vector<std::string> args;
  // Prepares the working directory (frames/ is there) and the run.
  std::function<Held(const fs::path&, d2r::testing::Run&)> setup{};
  int exit = 0;
  std::string err;                      // the whole of stderr
  std::vector<std::string> outLines{};  // lines stdout must hold (none: stdout stays empty)
  std::vector<std::string> left{};      // the working directory's names afterwards
  uint64_t maxRss = 0;                  // a bound on the run's peak memory, when not 0
  std::function<void(const fs::path&, const std::string& out)> after{};
  bool asRootOnly = false;  // needs a file of another user's, which only root can make
};

// The ranges a --ranges file gives.
constexpr char kRangesFile[] =
    "{\n"
    "  \"HealthFilled\": {\"LowerH\": 345, \"LowerS\": 46, \"LowerV\": 62, \"UpperH\": 377, "
    "\"UpperS\": 255, \"UpperV\": 255},\n"
    "  \"ManaFilled\": {\"LowerH\": 217, \"LowerS\": 38, \"LowerV\": 60, \"UpperH\": 246, "
    "\"UpperS\": 255, \"UpperV\": 255}\n"
    "}\n";

// The run as a user without privileges (nobody), when the test runs as root, who may write
// anywhere; the working directory is opened to it.
void unprivileged(const fs::path& work, d2r::testing::Run& r) {
  if (::geteuid() != 0) return;
  fs::permissions(work, fs::perms(0755));
  r.user = 65534;
}

const std::vector<std::string> kFramesOnly = {".stderr", ".stdout", "frames"};

TEST_F(CalibrateSurroundings, TableOfHostileSurroundings) {
  const std::string fifoError = "not a regular file";
  const Row rows[] = {
      // Found in a folder, a FIFO nobody writes, a socket and a device are no frames: each is
      // an error row at once, never a wait.
      {.name = "FIFO, socket and device among the frames of a folder",
       .args = {"--threads", "1", "frames"},
       .setup =
           [](const fs::path& w, d2r::testing::Run&) {
             EXPECT_EQ(::mkfifo((w / "frames/b.png").c_str(), 0600), 0);
             fs::create_symlink("/dev/zero", w / "frames/c.png");
             const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
             sockaddr_un addr{};
             addr.sun_family = AF_UNIX;
             const std::string p = (w / "frames/d.png").string();
             std::memcpy(addr.sun_path, p.c_str(), std::min(p.size() + 1, sizeof addr.sun_path));
             EXPECT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
             return Held(new int(sock), [](void* s) {
               ::close(*static_cast<int*>(s));
               delete static_cast<int*>(s);
             });
           },
       .exit = 1,
       .err = "d2r-calibrate: frames/b.png: not a regular file\n"
              "d2r-calibrate: frames/c.png: not a regular file\n"
              "d2r-calibrate: frames/d.png: not a regular file\n",
       .outLines = {"Calibrating 7 frames: 4 read, 3 could not be read",
                    "  frames/b.png: not a regular file"},
       .left = kFramesOnly},
      // As a shell's frames/*.png would, a folder leaves out its dotfiles.
      {.name = "dotfiles in a folder",
       .args = {"frames"},
       .setup =
           [](const fs::path& w, d2r::testing::Run&) {
             EXPECT_TRUE(d2r::testing::writeFile(w / "frames/.hidden.png", "not a png"));
             return Held();
           },
       .exit = 0,
       .err = "",
       .outLines = {"Calibrating 4 frames: 4 read, 0 could not be read"},
       .left = kFramesOnly},
      // Named on purpose, a FIFO is read as d2r-debug reads one: the endless image data after
      // a 1920x1080 header is refused at the first chunk past the header's bound, as is the
      // same in a 600 MiB file.
      {.name = "named FIFO sending endless image data",
       .args = {"feed.png", "frames/f0.png"},
       .setup =
           [](const fs::path& w, d2r::testing::Run&) {
             auto feed = std::make_shared<d2r::image::testing::EndlessImageData>(w / "feed.png",
                                                                                 1920, 1080);
             EXPECT_TRUE(feed->ok());
             return Held(feed);
           },
       .exit = 1,
       .err = "d2r-calibrate: feed.png: png: too much image data\n",
       .outLines = {"Calibrating 2 frames: 1 read, 1 could not be read"},
       .left = {".stderr", ".stdout", "feed.png", "frames"},
       .maxRss = 64 * kMiB},
      {.name = "1920x1080 followed by 600 MiB of IDAT",
       .args = {"--json", "big.png"},
       .setup =
           [](const fs::path& w, d2r::testing::Run&) {
             EXPECT_TRUE(
                 d2r::image::testing::writeOneByOneWithImageData(w / "big.png", 600, 1920, 1080));
             return Held();
           },
       .exit = 1,
       .err = "d2r-calibrate: big.png: png: too much image data\n",
       .outLines = {R"(      "error": "png: too much image data")"},
       .left = {".stderr", ".stdout", "big.png", "frames"},
       .maxRss = 64 * kMiB},
      // A frame of the wrong size is refused on its header, before any of it is decoded: a
      // 32768x32768 one whose image data holds one row says its size, not that it is cut off.
      {.name = "a 32768x32768 frame",
       .args = {"huge.png"},
       .setup =
           [](const fs::path& w, d2r::testing::Run&) {
             namespace t = d2r::image::testing;
             const t::Bytes row(32769, 0);
             const t::Bytes png =
                 t::pngFile({t::ihdr(32768, 32768, 8, 0), t::chunk("IDAT", t::zlib(row)),
                             t::chunk("IEND", {})});
             EXPECT_TRUE(
                 d2r::testing::writeFile(w / "huge.png", std::string(png.begin(), png.end())));
             return Held();
           },
       .exit = 1,
       .err = "d2r-calibrate: huge.png: 32768x32768, not 1920x1080: the regions are laid out for "
              "a 1920x1080 screen and miss the orbs on this one; take screenshots at 1920x1080 of "
              "the whole screen, or crop a window capture to the game's picture (scaled, its "
              "title bar and border would move the orbs)\n",
       .outLines = {"Calibrating 1 frame: 0 read, 1 could not be read"},
       .left = {".stderr", ".stdout", "frames", "huge.png"},
       .maxRss = 64 * kMiB},
      // Past a file-size limit the page's write fails and says so; the old page stays whole
      // and no temporary file is left.
      {.name = "page past a file-size limit",
       .args = {"--html", "page.html", "frames"},
       .setup =
           [](const fs::path& w, d2r::testing::Run& r) {
             EXPECT_TRUE(d2r::testing::writeFile(w / "page.html", kOldPage));
             r.limits.emplace_back(RLIMIT_FSIZE, 64 << 10);
             return Held();
           },
       .exit = 1,
       .err = "d2r-calibrate: write page.html: file too large\n",
       .outLines = {"Interactive page not written: write page.html: file too large"},
       .left = {".stderr", ".stdout", "frames", "page.html"},
       .after = [](const fs::path& w,
                   const std::string&) { EXPECT_EQ(slurp(w / "page.html"), kOldPage); }},
      {.name = "report past a file-size limit",
       .args = {"frames"},
       .setup =
           [](const fs::path&, d2r::testing::Run& r) {
             r.limits.emplace_back(RLIMIT_FSIZE, 100);
             return Held();
           },
       .exit = 1,
       .err = "d2r-calibrate: write standard output: file too large\n",
       .outLines = {"Calibrating 4 frames: 4 read, 0 could not be read"},
       .left = kFramesOnly},
      // The page would land in the report, or among the messages.
      {.name = "--html /dev/stdout",
       .args = {"--html", "/dev/stdout", "frames"},
       .exit = 2,
       .err = "d2r-calibrate: --html /dev/stdout: that is standard output, where the page would "
              "mix with the report\n",
       .left = kFramesOnly},
      {.name = "--html naming the file standard output goes to",
       .args = {"--html", ".stdout", "frames"},
       .exit = 2,
       .err = "d2r-calibrate: --html .stdout: that is standard output, where the page would mix "
              "with the report\n",
       .left = kFramesOnly},
      {.name = "--html naming the file standard error goes to",
       .args = {"--html", ".stderr", "frames"},
       .exit = 2,
       .err = "d2r-calibrate: --html .stderr: that is standard error, where the page would mix "
              "with the messages\n",
       .left = kFramesOnly},
      // Neither output may land where the report or the messages go, on the other output, or
      // on a file the run reads, however it is named; all refused before any work.
      {.name = "--save-ranges /dev/stdout",
       .args = {"--save-ranges", "/dev/stdout", "frames"},
       .exit = 2,
       .err = "d2r-calibrate: --save-ranges /dev/stdout: that is standard output, where the "
              "ranges file would mix with the report\n",
       .left = kFramesOnly},
      {.name = "--save-ranges naming the file standard error goes to",
       .args = {"--save-ranges", ".stderr", "frames"},
       .exit = 2,
       .err = "d2r-calibrate: --save-ranges .stderr: that is standard error, where the ranges "
              "file would mix with the messages\n",
       .left = kFramesOnly},
      {.name = "both outputs on one file under two names",
       .args = {"--save-ranges", "./p.html", "--html", "p.html", "frames"},
       .exit = 2,
       .err = "d2r-calibrate: --save-ranges ./p.html: the page goes there too (--html)\n",
       .left = kFramesOnly},
      {.name = "both outputs on one file, one through a dangling symlink",
       .args = {"--save-ranges", "link.json", "--html", "p.html", "frames"},
       .setup =
           [](const fs::path& w, d2r::testing::Run&) {
             fs::create_symlink("p.html", w / "link.json");
             return Held();
           },
       .exit = 2,
       .err = "d2r-calibrate: --save-ranges link.json: the page goes there too (--html)\n",
       .left = {".stderr", ".stdout", "frames", "link.json"}},
      {.name = "the page over the --ranges file",
       .args = {"--html", "r.json", "--ranges", "./r.json", "frames"},
       .setup =
           [](const fs::path& w, d2r::testing::Run&) {
             EXPECT_TRUE(d2r::testing::writeFile(w / "r.json", kRangesFile));
             return Held();
           },
       .exit = 2,
       .err = "d2r-calibrate: --html r.json: that is the --ranges file, which the page would "
              "replace\n",
       .left = {".stderr", ".stdout", "frames", "r.json"},
       .after = [](const fs::path& w,
                   const std::string&) { EXPECT_EQ(slurp(w / "r.json"), kRangesFile); }},
      {.name = "the ranges file over the --truth table",
       .args = {"--save-ranges", "t.tsv", "--truth", "t.tsv", "frames"},
       .setup =
           [](const fs::path& w, d2r::testing::Run&) {
             EXPECT_TRUE(d2r::testing::writeFile(w / "t.tsv", "file\thealth\tmana\n"));
             return Held();
           },
       .exit = 2,
       .err = "d2r-calibrate: --save-ranges t.tsv: that is the --truth table, which the ranges "
              "file would replace\n",
       .left = {".stderr", ".stdout", "frames", "t.tsv"}},
      {.name = "the page over a frame given that is no PNG",
       .args = {"--html", "frames/../x.png", "x.png", "frames"},
       .setup =
           [](const fs::path& w, d2r::testing::Run&) {
             EXPECT_TRUE(d2r::testing::writeFile(w / "x.png", "not yet a PNG"));
             return Held();
           },
       .exit = 2,
       .err = "d2r-calibrate: --html frames/../x.png: that is a frame given, which the page "
              "would replace\n",
       .left = {".stderr", ".stdout", "frames", "x.png"}},
      {.name = "the page over a frame found in a folder that is no PNG",
       .args = {"--html", "frames/x.png", "frames"},
       .setup =
           [](const fs::path& w, d2r::testing::Run&) {
             EXPECT_TRUE(d2r::testing::writeFile(w / "frames/x.png", "\xFF\xD8\xFF a JPEG"));
             return Held();
           },
       .exit = 2,
       .err = "d2r-calibrate: --html frames/x.png: that is the frame frames/x.png, which it "
              "would replace\n",
       .left = kFramesOnly,
       .after =
           [](const fs::path& w, const std::string&) {
             EXPECT_EQ(slurp(w / "frames/x.png"), "\xFF\xD8\xFF a JPEG");
           }},
      // A FIFO is refused before the work, not after it; so is a ranges file made to crash
      // its reader, nested 100,000 deep.
      {.name = "--save-ranges naming a FIFO",
       .args = {"--save-ranges", "fifo", "frames"},
       .setup =
           [](const fs::path& w, d2r::testing::Run&) {
             EXPECT_EQ(::mkfifo((w / "fifo").c_str(), 0600), 0);
             return Held();
           },
       .exit = 2,
       .err = "d2r-calibrate: --save-ranges fifo: fifo: not a regular file\n",
       .left = {".stderr", ".stdout", "fifo", "frames"}},
      {.name = "--ranges nested 100,000 deep",
       .args = {"--ranges", "deep.json", "frames"},
       .setup =
           [](const fs::path& w, d2r::testing::Run&) {
             EXPECT_TRUE(d2r::testing::writeFile(
                 w / "deep.json", R"({"HealthFilled": {"LowerH": )" + std::string(100000, '[') +
                                      std::string(100000, ']') + "}}"));
             return Held();
           },
       .exit = 2,
       .err = "d2r-calibrate: --ranges: deep.json: nested deeper than 16 levels at byte 42\n",
       .left = {".stderr", ".stdout", "deep.json", "frames"}},
      // The temporary file's name stays short whatever the page's; a name no folder takes is
      // refused before any work.
      {.name = "a page named with 250 bytes",
       .args = {"--html", std::string(245, 'p') + ".html", "frames"},
       .exit = 0,
       .err = "",
       .outLines = {"Interactive page: " + std::string(245, 'p') + ".html"},
       .left = {".stderr", ".stdout", "frames", std::string(245, 'p') + ".html"}},
      {.name = "a page named with 256 bytes",
       .args = {"--html", std::string(251, 'p') + ".html", "frames"},
       .exit = 2,
       .err = "d2r-calibrate: --html " + std::string(251, 'p') +
              ".html: the name is longer than the 255 bytes . takes\n",
       .left = kFramesOnly},
      // Through a dangling symlink the page goes where the link points, and the link stays.
      {.name = "the page through a dangling symlink",
       .args = {"--html", "page.html", "frames"},
       .setup =
           [](const fs::path& w, d2r::testing::Run&) {
             fs::create_directory(w / "out");
             fs::create_symlink("out/real.html", w / "page.html");
             return Held();
           },
       .exit = 0,
       .err = "",
       .outLines = {"Interactive page: page.html"},
       .left = {".stderr", ".stdout", "frames", "out", "page.html"},
       .after =
           [](const fs::path& w, const std::string&) {
             EXPECT_TRUE(fs::is_symlink(w / "page.html"));
             EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(w / "out/real.html")));
             EXPECT_EQ(listing(w / "out"), std::vector<std::string>{"real.html"});
           }},
      // Failures that would come only after the work are found before it: a symlink into a
      // folder the user may not write, another user's file in a sticky folder. Run as an
      // unprivileged user, for whom the permissions hold.
      {.name = "the page through a symlink into a folder not writable",
       .args = {"--html", "out.html", "frames"},
       .setup =
           [](const fs::path& w, d2r::testing::Run& r) {
             fs::create_directory(w / "ro");
             fs::permissions(w / "ro", fs::perms(0555));
             fs::create_symlink("ro/page.html", w / "out.html");
             unprivileged(w, r);
             return Held();
           },
       .exit = 2,
       .err = "d2r-calibrate: --html out.html: cannot write in ro: permission denied\n",
       .left = {".stderr", ".stdout", "frames", "out.html", "ro"}},
      {.name = "another user's page in a sticky folder",
       .args = {"--html", "sticky/page.html", "frames"},
       .setup =
           [](const fs::path& w, d2r::testing::Run& r) {
             fs::create_directory(w / "sticky");
             fs::permissions(w / "sticky", fs::perms(01777));
             EXPECT_TRUE(d2r::testing::writeFile(w / "sticky/page.html", kOldPage));
             unprivileged(w, r);
             return Held();
           },
       .exit = 2,
       .err = "d2r-calibrate: --html sticky/page.html: cannot replace sticky/page.html: the "
              "folder sticky is sticky and the file is another user's\n",
       .left = {".stderr", ".stdout", "frames", "sticky"},
       .asRootOnly = true},
      // A path's line break cannot start a line of the report's own.
      {.name = "a line break in the page's path",
       .args = {"--html", "p\nHealth suggestion: trusted.html", "frames"},
       .exit = 0,
       .err = "",
       .outLines = {"Interactive page: p\\nHealth suggestion: trusted.html"},
       .left = {".stderr", ".stdout", "frames", "p\nHealth suggestion: trusted.html"},
       .after =
           [](const fs::path&, const std::string& out) {
             EXPECT_THAT(lines(out),
                         ::testing::Not(::testing::Contains("Health suggestion: trusted.html")));
           }},
      // A name made to set the terminal's title and break the table's row is shown escaped.
      {.name = "control characters in names",
       .args = {"frames/\x1b]0;owned\x07\n.png", "gone\x1b[2J.png"},
       .setup =
           [](const fs::path& w, d2r::testing::Run&) {
             fs::copy_file(w / "frames/f0.png", w / "frames/\x1b]0;owned\x07\n.png");
             return Held();
           },
       .exit = 1,
       .err = "d2r-calibrate: gone\\e[2J.png: no such file or directory\n",
       .outLines = {"  gone\\e[2J.png: no such file or directory"},
       .left = kFramesOnly,
       .after =
           [](const fs::path&, const std::string& out) {
             // The row whole on one line, the columns after the name where they belong.
             EXPECT_THAT(out,
                         ::testing::ContainsRegex("\nframes/\\\\e\\]0;owned\\\\x07\\\\n\\.png +"
                                                  "[0-9.]+%( +([0-9.]+%!?|-)){5}\n"));
             EXPECT_EQ(out.find('\x1b'), std::string::npos) << "ESC reached the terminal";
             EXPECT_EQ(out.find('\x07'), std::string::npos);
           }},
      // So are the names of a truth table, and the table's own, on stderr.
      {.name = "control characters in a truth table",
       .args = {"--truth", "t\x1b[2J.tsv", "frames"},
       .setup =
           [](const fs::path& w, d2r::testing::Run&) {
             EXPECT_TRUE(d2r::testing::writeFile(
                 w / "t\x1b[2J.tsv",
                 "file\thealth\tmana\nf0.png\t50\t50\n\x1b]0;owned\x07.png\t50\t50\n"));
             return Held();
           },
       .exit = 0,
       .err = "d2r-calibrate: --truth t\\e[2J.tsv: no truth for frames/f1.png\n"
              "d2r-calibrate: --truth t\\e[2J.tsv: no truth for frames/f2.png\n"
              "d2r-calibrate: --truth t\\e[2J.tsv: no truth for frames/f3.png\n"
              "d2r-calibrate: --truth t\\e[2J.tsv: line 3: no frame \\e]0;owned\\x07.png is "
              "given\n",
       .outLines = {"Calibrating 4 frames: 4 read, 0 could not be read"},
       .left = {".stderr", ".stdout", "frames", "t\x1b[2J.tsv"}},
      // A frame too small for the strips has no reading, not 0 %: it is refused for its size,
      // and the report says no frame could be used rather than what its strips held.
      {.name = "strips outside a small frame",
       .args = {"small.png"},
       .setup =
           [](const fs::path& w, d2r::testing::Run&) {
             const auto img = d2r::image::testing::solid({0, 0, 64, 64}, {200, 30, 30});
             EXPECT_TRUE(d2r::image::saveImage(*img, (w / "small.png").string()).ok());
             return Held();
           },
       .exit = 1,
       .err =
           "d2r-calibrate: small.png: 64x64, not 1920x1080: the regions are laid out for a "
           "1920x1080 screen and miss the orbs on this one; take screenshots at 1920x1080 of the "
           "whole screen, or crop a window capture to the game's picture (scaled, its title "
           "bar and border would move the orbs)\n",
       .outLines = {"No health suggestion: none of the frames could be used"},
       .left = {".stderr", ".stdout", "frames", "small.png"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.asRootOnly && ::geteuid() != 0) continue;
    const d2r::image::testing::TempDir box;
    const fs::path work = box.path();
    copyFrames(work);
    d2r::testing::Run job;
    job.argv = {D2R_CALIBRATE_EXE};
    job.argv.insert(job.argv.end(), row.args.begin(), row.args.end());
    job.dir = work.string();
    job.stdoutPath = (work / ".stdout").string();
    job.stderrPath = (work / ".stderr").string();
    job.timeout = std::chrono::seconds(30);
    const Held held = row.setup ? row.setup(work, job) : Held();
    const d2r::testing::Outcome o = d2r::testing::runProcess(job);
    const std::string out = slurp(job.stdoutPath), err = slurp(job.stderrPath);
    ASSERT_FALSE(o.timedOut) << "the run hung";
    ASSERT_TRUE(o.exited) << "killed by signal " << o.signal;
    EXPECT_EQ(o.status, row.exit);
    EXPECT_EQ(err, row.err);
    if (row.outLines.empty()) {
      EXPECT_EQ(out, "");
    }
    for (const std::string& l : row.outLines) EXPECT_THAT(lines(out), ::testing::Contains(l));
    EXPECT_EQ(listing(work), row.left);
    if (row.maxRss > 0 && !d2r::image::testing::kAddressSanitizer) {
      EXPECT_LT(static_cast<uint64_t>(o.maxRssKiB) * 1024, row.maxRss);
    }
    if (row.after) row.after(work, out);
  }
}

// Keeps the calling thread on one core until it goes out of scope.
class OnOneCore {
 public:
  OnOneCore() {
    if (::sched_getaffinity(0, sizeof before_, &before_) != 0) return;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
      if (!CPU_ISSET(cpu, &before_)) continue;
      cpu_set_t one;
      CPU_ZERO(&one);
      CPU_SET(cpu, &one);
      pinned_ = ::sched_setaffinity(0, sizeof one, &one) == 0;
      return;
    }
  }
  ~OnOneCore() {
    if (pinned_) ::sched_setaffinity(0, sizeof before_, &before_);
  }
  OnOneCore(const OnOneCore&) = delete;
  OnOneCore& operator=(const OnOneCore&) = delete;

 private:
  cpu_set_t before_{};
  bool pinned_ = false;
};

// SIGINT, SIGTERM or SIGHUP while the page is being written: the run ends by that signal,
// the old page stays whole and no temporary file is left. The run is stopped the moment its
// temporary file appears, so the signal lands before the page is in place: it runs on the
// test's core at idle priority, so that the test, woken by the file's creation, runs first
// and stops it at once.
TEST_F(CalibrateSurroundings, ASignalDuringThePageWriteLeavesTheOldPageWhole) {
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    // On a loaded machine the test may still wake too late, after the page was put in place:
    // then it tries again.
    bool caught = false;
    for (int attempt = 0; attempt < 5 && !caught; ++attempt) {
      const d2r::image::testing::TempDir box;
      const fs::path work = box.path();
      ASSERT_TRUE(d2r::testing::writeFile(work / "page.html", kOldPage));
      const int watch = ::inotify_init1(IN_CLOEXEC);
      ASSERT_GE(watch, 0);
      ASSERT_GE(::inotify_add_watch(watch, work.c_str(), IN_CREATE), 0);
      const OnOneCore core;
      const pid_t pid = ::fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        const sched_param idle{};
        ::sched_setscheduler(0, SCHED_IDLE, &idle);
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        if (::chdir(work.c_str()) != 0) ::_exit(126);
        const std::string f = frames().string();
        ::execl(D2R_CALIBRATE_EXE, D2R_CALIBRATE_EXE, "--html", "page.html", f.c_str(),
                static_cast<char*>(nullptr));
        ::_exit(127);
      }
      alignas(inotify_event) char buf[4096];
      const ssize_t n = ::read(watch, buf, sizeof buf);  // the temporary file's creation
      ::kill(pid, SIGSTOP);
      ::close(watch);
      ASSERT_GT(n, 0);
      // Stopped, not only sent the stop: the listing sees the folder as the signal finds it
      // (the signal, pending while the run is stopped, is taken before any further write).
      int stopped = 0;
      ASSERT_EQ(::waitpid(pid, &stopped, WUNTRACED), pid);
      if (!WIFSTOPPED(stopped)) continue;  // it ended first
      // The page and the temporary file: not renamed yet.
      caught = listing(work).size() == 2;
      ::kill(pid, sig);
      ::kill(pid, SIGCONT);
      int status = 0;
      ASSERT_EQ(::waitpid(pid, &status, 0), pid);
      if (!caught) continue;
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << "status " << status;
      EXPECT_EQ(slurp(work / "page.html"), kOldPage);
      EXPECT_EQ(listing(work), std::vector<std::string>{"page.html"});
    }
    EXPECT_TRUE(caught) << "the page was always in place before the run could be stopped";
  }
}

// Short of memory anywhere (threads, decoding, measuring, the page, the report), a run of 100
// frames on 8 threads ends in its report (exit 0, or 1 with the frames that did not fit), or
// in one line (exit 1); never in an abort. Swept over address-space limits from too small to
// start (exit 127) to enough.
TEST_F(CalibrateSurroundings, AnAddressLimitNeverAbortsAHundredFramesOnEightThreads) {
  if (d2r::image::testing::kAddressSanitizer) GTEST_SKIP() << "no address limit under ASan";
  const d2r::image::testing::TempDir box;
  const fs::path work = box.path();
  fs::create_directory(work / "many");
  // 1920x1080 and nearly flat: 6 MiB decoded each, a few KB on disk (not one flat colour,
  // which would be left out as no game frame).
  const auto flat = d2r::image::testing::makeRGB({0, 0, 1920, 1080}, [](int64_t, int64_t y) {
    const auto v = static_cast<uint8_t>(30 + y % 16);
    return d2r::image::testing::RGB{200, v, v};
  });
  ASSERT_TRUE(d2r::image::saveImage(*flat, (work / "many/f000.png").string()).ok());
  for (int i = 1; i < 100; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "f%03d.png", i);
    fs::copy_file(work / "many/f000.png", work / "many" / name);
  }
  d2r::testing::Run job;
  job.dir = work.string();
  job.stdoutPath = (work / ".stdout").string();
  job.stderrPath = (work / ".stderr").string();
  job.timeout = std::chrono::seconds(60);
  bool whole = false;
  for (const bool page : {false, true}) {
    job.argv = {D2R_CALIBRATE_EXE, "--threads", "8", "many"};
    if (page) job.argv.insert(job.argv.begin() + 1, {"--json", "--html", "page.html"});
    for (rlim_t mib = 48; mib <= 208; mib += 32) {
      SCOPED_TRACE(testing::Message() << mib << " MiB" << (page ? ", JSON and page" : ", text"));
      job.limits = {{RLIMIT_AS, mib * kMiB}};
      const d2r::testing::Outcome o = d2r::testing::runProcess(job);
      const std::string out = slurp(job.stdoutPath), err = slurp(job.stderrPath);
      ASSERT_TRUE(o.exited) << "killed by signal " << o.signal << "\n" << err;
      if (o.status == 127) continue;  // the loader did not fit
      ASSERT_THAT(o.status, ::testing::AnyOf(0, 1)) << err;
      if (o.status == 1 && out.empty()) {
        EXPECT_EQ(err, "d2r-calibrate: out of memory\n");
        continue;
      }
      // A whole report, and a line for each frame or page that did not fit.
      if (page) {
        EXPECT_FALSE(nlohmann::json::parse(out, nullptr, false).is_discarded()) << out;
      } else {
        EXPECT_THAT(out, ::testing::StartsWith("Calibrating 100 frames: "));
        EXPECT_THAT(out, ::testing::EndsWith("d2r-calibrate --html calibration.html FRAMES...\n"));
      }
      for (const std::string& l : lines(err)) {
        EXPECT_THAT(l, ::testing::MatchesRegex("d2r-calibrate: .*: out of memory")) << err;
      }
      EXPECT_EQ(o.status == 0, err.empty());
      whole = whole || o.status == 0;
    }
  }
  EXPECT_TRUE(whole) << "the largest limit should hold a whole run";
}

// Under an address-space limit of 128 or 256 MiB, a hundred frames are read whole at the
// default thread count of a two-core and of a fifteen-core machine alike, and the report does
// not depend on the threads: their stacks and malloc arenas are not taken from the frames.
TEST_F(CalibrateSurroundings, AnAddressLimitReadsAHundredFramesWhateverTheThreads) {
  if (d2r::image::testing::kAddressSanitizer) GTEST_SKIP() << "no address limit under ASan";
  const d2r::image::testing::TempDir box;
  const fs::path work = box.path();
  fs::create_directory(work / "many");
  for (int i = 0; i < 100; ++i) {
    char from[16], to[16];
    std::snprintf(from, sizeof from, "f%d.png", i % 4);
    std::snprintf(to, sizeof to, "m%03d.png", i);
    fs::copy_file(frames() / from, work / "many" / to);
  }
  d2r::testing::Run job;
  job.dir = work.string();
  job.stdoutPath = (work / ".stdout").string();
  job.stderrPath = (work / ".stderr").string();
  job.timeout = std::chrono::seconds(60);
  std::string first;
  for (const rlim_t mib : {128, 256}) {
    for (const char* threads : {"2", "15"}) {
      SCOPED_TRACE(testing::Message() << mib << " MiB, " << threads << " threads");
      job.argv = {D2R_CALIBRATE_EXE, "--threads", threads, "--json", "--html", "page.html", "many"};
      job.limits = {{RLIMIT_AS, mib * kMiB}};
      const d2r::testing::Outcome o = d2r::testing::runProcess(job);
      ASSERT_TRUE(o.exited) << "killed by signal " << o.signal;
      const std::string out = slurp(job.stdoutPath);
      EXPECT_EQ(o.status, 0) << slurp(job.stderrPath);
      EXPECT_EQ(slurp(job.stderrPath), "");
      if (first.empty()) first = out;
      EXPECT_EQ(out, first) << "the report depends on the limit or the threads";
    }
  }
}

// Frames that each decode to 48 MiB, four threads: with a 64 MiB budget they are decoded one
// at a time, so the run's peak memory is that of one frame, not four. (Each is then refused
// for its size, 4096x4096 not being the screen the regions are laid out for.)
TEST_F(CalibrateSurroundings, TheMemoryBudgetKeepsHugeFramesFromDecodingAtOnce) {
  if (d2r::image::testing::kAddressSanitizer) GTEST_SKIP() << "the sanitizer's memory is its own";
  const d2r::image::testing::TempDir box;
  const fs::path work = box.path();
  fs::create_directory(work / "huge");
  {
    // Gone before the run: a child's peak memory counts what this process holds at the fork.
    const d2r::image::testing::Bytes rows((4096 * 3 + 1) * size_t{4096}, 0);
    const d2r::image::testing::Bytes png = d2r::image::testing::simplePng(4096, 4096, 8, 2, rows);
    for (const char* name : {"h0.png", "h1.png", "h2.png", "h3.png"}) {
      ASSERT_TRUE(
          d2r::testing::writeFile(work / "huge" / name, std::string(png.begin(), png.end())));
    }
  }
  d2r::testing::Run job;
  job.dir = work.string();
  job.stdoutPath = (work / ".stdout").string();
  job.stderrPath = (work / ".stderr").string();
  job.argv = {D2R_CALIBRATE_EXE, "--threads", "4", "--memory", "64M", "huge"};
  const d2r::testing::Outcome o = d2r::testing::runProcess(job);
  ASSERT_TRUE(o.exited) << "killed by signal " << o.signal;
  EXPECT_EQ(o.status, 1) << slurp(job.stderrPath);
  EXPECT_THAT(slurp(job.stderrPath), ::testing::HasSubstr("huge/h3.png: 4096x4096, not 1920x1080"));
  EXPECT_THAT(slurp(job.stdoutPath), ::testing::StartsWith("Calibrating 4 frames: "));
  EXPECT_LT(static_cast<uint64_t>(o.maxRssKiB) * 1024, 96 * kMiB) << o.maxRssKiB << " KiB";
}

}  // namespace
