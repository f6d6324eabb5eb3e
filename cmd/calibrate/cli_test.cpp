// The real d2r-calibrate on folders of generated frames and on hostile inputs: exit codes,
// what goes to stdout and stderr, the JSON document's shape, and the same output whatever
// the number of threads.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "d2r/gensample/frames.h"
#include "d2r/image/image_file.h"
#include "d2r/image/png.h"
#include "d2r/plugin/config.h"
#include "d2r/testing/files.h"
#include "d2r/testing/image_testing.h"
#include "d2r/testing/png_testing.h"
#include "d2r/testing/process.h"

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

using Result = d2r::testing::Captured;

// Runs the program in dir with args; stdout and stderr go to files in the work folder.
Result run(const d2r::image::testing::TempDir& box, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {D2R_CALIBRATE_EXE};
  argv.insert(argv.end(), args.begin(), args.end());
  Result r = d2r::testing::runCaptured(std::move(argv), box.path());
  EXPECT_TRUE(r.exited) << "killed by signal " << r.signal << r.error;
  return r;
}

nlohmann::json parse(const std::string& s) {
  auto j = nlohmann::json::parse(s, nullptr, false);
  EXPECT_FALSE(j.is_discarded()) << "not JSON:\n" << s;
  return j;
}

// "f0.png", "f1.png", ...
std::string frameName(size_t i) {
  char name[24];
  std::snprintf(name, sizeof name, "f%zu.png", i);
  return name;
}

void save(const d2r::image::Image& img, const fs::path& p) {
  ASSERT_TRUE(d2r::image::saveImage(img, p.string()).ok()) << p;
}

// Four frames from empty to full with their truth, drawn only around the orbs (the rest is
// black) to stay quick; written once for the whole suite.
class CalibrateCli : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new d2r::image::testing::TempDir;
    truth_ = new std::vector<gensample::Truth>;
    fs::create_directory(frames());
    size_t i = 0;
    for (const auto& p : gensample::spreadFrames(4, 7)) {
      const gensample::Frame f = gensample::drawFrame(p, {240, 870, 1690, 1080});
      ASSERT_TRUE(f.image);
      save(*f.image, frames() / frameName(i++));
      truth_->push_back(f.truth);
    }
  }
  static void TearDownTestSuite() {
    delete dir_;
    delete truth_;
  }
  static fs::path frames() { return fs::path(dir_->path()) / "frames"; }
  static const std::vector<gensample::Truth>& truth() { return *truth_; }

  d2r::image::testing::TempDir box_;  // each test's working directory

 private:
  static d2r::image::testing::TempDir* dir_;
  static std::vector<gensample::Truth>* truth_;
};
d2r::image::testing::TempDir* CalibrateCli::dir_ = nullptr;
std::vector<gensample::Truth>* CalibrateCli::truth_ = nullptr;

TEST_F(CalibrateCli, JsonHasEveryFrameInOrderWithReadingsAndBothRanges) {
  const Result r = run(box_, {"--json", frames().string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const nlohmann::json j = parse(r.out);
  ASSERT_EQ(j["frames"].size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    const auto& f = j["frames"][i];
    EXPECT_EQ(f["file"], (frames() / frameName(i)).string());
    EXPECT_EQ(f["width"], 1920);
    EXPECT_EQ(f["height"], 1080);
    EXPECT_NEAR(f["health"]["suggested"].get<double>(), 100 * truth()[i].health, 1.0);
    EXPECT_NEAR(f["mana"]["suggested"].get<double>(), 100 * truth()[i].mana, 1.0);
    for (const char* orb : {"health", "mana"}) {
      for (const char* k : {"current", "suggested", "globeCurrent", "globeSuggested"}) {
        EXPECT_TRUE(f[orb][k].is_number_float()) << orb << "." << k;
        EXPECT_GE(f[orb][k].get<double>(), 0.0);
        EXPECT_LE(f[orb][k].get<double>(), 100.0);
      }
    }
  }
  const d2r::Colors shipped = d2r::DefaultConfig().Colors;
  const auto& h = shipped.HealthFilled;
  const nlohmann::json defaultHealth = {{"LowerH", h.LowerH}, {"LowerS", h.LowerS},
                                        {"LowerV", h.LowerV}, {"UpperH", h.UpperH},
                                        {"UpperS", h.UpperS}, {"UpperV", h.UpperV}};
  EXPECT_EQ(j["current"]["health"], defaultHealth);
  EXPECT_EQ(j["current"]["mana"]["LowerH"], shipped.ManaFilled.LowerH);
  for (const char* orb : {"health", "mana"}) {
    for (const char* k : {"LowerH", "LowerS", "LowerV", "UpperH", "UpperS", "UpperV"}) {
      EXPECT_TRUE(j["suggested"][orb][k].is_number_integer()) << orb << "." << k;
    }
  }
  EXPECT_GT(j["suggested"]["health"]["UpperH"].get<int>(), 360) << "red wraps past 360";
  // Each frame's fill line stands at its truth; the suggested readings are on it.
  for (size_t i = 0; i < 4; ++i) {
    const auto& f = j["frames"][i];
    EXPECT_NEAR(f["health"]["fillLine"].get<double>(), 100 * truth()[i].health, 2.0);
    EXPECT_NEAR(f["mana"]["fillLine"].get<double>(), 100 * truth()[i].mana, 2.0);
    EXPECT_EQ(f["health"]["flagged"], false);
    EXPECT_FALSE(f["health"].contains("truth")) << "no --truth";
  }
  EXPECT_EQ(j["trust"]["health"]["trusted"], false) << "four frames are too few";
  EXPECT_THAT(j["trust"]["mana"]["reasons"][0].get<std::string>(),
              HasSubstr("only 4 frames carry the mana suggestion"));
}

TEST_F(CalibrateCli, TextHasTheTableTheRangesAndThePasteLines) {
  const Result r = run(box_, {frames().string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, StartsWith("Calibrating 4 frames: 4 read, 0 could not be read\n"));
  EXPECT_THAT(r.out, HasSubstr((frames() / "f3.png").string()));
  const d2r::HSVRange& h = d2r::DefaultConfig().Colors.HealthFilled;
  EXPECT_THAT(r.out, HasSubstr("Configured health range: H[" + std::to_string(h.LowerH) + "-" +
                               std::to_string(h.UpperH) + "] S[" + std::to_string(h.LowerS) + "-" +
                               std::to_string(h.UpperS) + "] V[" + std::to_string(h.LowerV) + "-" +
                               std::to_string(h.UpperV) + "]\n"));
  EXPECT_THAT(r.out, HasSubstr("Suggested health range: H["));
  EXPECT_THAT(r.out, HasSubstr("current  suggest      line"));
  // Four frames carry no suggestion: the paste lines are there, commented out with the reason.
  EXPECT_THAT(r.out, HasSubstr("\nHealth suggestion: not trusted: only 4 frames carry"));
  EXPECT_THAT(r.out, HasSubstr("\n// not trusted: only 4 frames carry the health suggestion; at "
                               "least 5 are needed\n// .HealthFilled = {"));
  EXPECT_THAT(r.out, HasSubstr("\n// .ManaFilled = {"));
  EXPECT_THAT(r.out, ::testing::EndsWith(
                         "\nInteractive page: d2r-calibrate --html calibration.html FRAMES...\n"));
}

// --truth: each reading's truth and error in the JSON, the worst and mean error in the text;
// rows for frames not given and frames without a row named on stderr; a file that cannot be
// used is a usage error naming what is wrong.
TEST_F(CalibrateCli, TruthGivesEveryReadingItsErrorAndNamesWhatDoesNotMatch) {
  const fs::path tsv = fs::path(box_.path()) / "truth.tsv";
  std::string rows = "file\tnote\thealth\tmana\n";
  for (size_t i = 0; i < 3; ++i) {
    rows += frameName(i) + "\tx\t" + std::to_string(100 * truth()[i].health) + "\t" +
            std::to_string(100 * truth()[i].mana) + "\n";
  }
  rows += "elsewhere.png\tx\t50\t50\n";
  ASSERT_TRUE(d2r::testing::writeFile(tsv, rows));
  const Result r = run(box_, {"--json", "--truth", tsv.string(), frames().string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("no truth for " + (frames() / frameName(3)).string()));
  EXPECT_THAT(r.err, HasSubstr("line 5: no frame elsewhere.png is given"));
  const auto j = nlohmann::json::parse(r.out);
  for (size_t i = 0; i < 4; ++i) {
    const auto& h = j["frames"][i]["health"];
    if (i == 3) {
      EXPECT_TRUE(h["truth"].is_null());
      EXPECT_TRUE(h["error"]["suggested"].is_null());
      continue;
    }
    EXPECT_NEAR(h["truth"].get<double>(), 100 * truth()[i].health, 1e-3);
    EXPECT_NEAR(h["error"]["current"].get<double>(),
                h["current"].get<double>() - h["truth"].get<double>(), 1e-9);
    EXPECT_NEAR(h["error"]["suggested"].get<double>(), 0, 1.0);
  }
  const Result text = run(box_, {"--truth", tsv.string(), frames().string()});
  EXPECT_THAT(text.out, HasSubstr("  truth"));
  EXPECT_THAT(text.out, HasSubstr("Error against the truth, suggested health range: worst "));
  EXPECT_THAT(text.out, HasSubstr("mean"));

  struct Bad {
    const char* text;
    const char* error;
  };
  const Bad bad[] = {
      {"file\thealth\n", "names no column \"mana\""},
      {"file\thealth\tmana\nf0.png\tfull\t3\n", "line 2: health \"full\" is not a number"},
  };
  for (const Bad& b : bad) {
    ASSERT_TRUE(d2r::testing::writeFile(tsv, b.text));
    const Result e = run(box_, {"--truth", tsv.string(), frames().string()});
    EXPECT_EQ(e.status, 2) << b.text;
    EXPECT_THAT(e.err, HasSubstr("--truth " + tsv.string() + ": ")) << b.text;
    EXPECT_THAT(e.err, HasSubstr(b.error)) << b.text;
    EXPECT_EQ(e.out, "");
  }
  const Result missing = run(box_, {"--truth", "no/such.tsv", frames().string()});
  EXPECT_EQ(missing.status, 2);
  EXPECT_THAT(missing.err, HasSubstr("no/such.tsv"));
}

TEST_F(CalibrateCli, OutputIsTheSameWhateverTheNumberOfThreads) {
  for (const bool json : {false, true}) {
    std::vector<std::string> args = {frames().string(), (frames() / "f1.png").string()};
    if (json) args.insert(args.begin(), "--json");
    auto with = [&](const char* n) {
      std::vector<std::string> a = {"--threads", n};
      a.insert(a.end(), args.begin(), args.end());
      return run(box_, a);
    };
    const Result one = with("1"), four = with("4");
    EXPECT_EQ(one.status, 0);
    EXPECT_EQ(one.out, four.out);
  }
  // The page too, whose frames are encoded on the threads as they are read.
  std::string pages[2];
  for (const int k : {0, 1}) {
    const std::string page =
        (fs::path(box_.path()) / ("page" + std::to_string(k) + ".html")).string();
    EXPECT_EQ(run(box_, {"--threads", k ? "4" : "1", "--html", page, frames().string()}).status, 0);
    pages[k] = d2r::testing::slurp(page);
  }
  EXPECT_FALSE(pages[0].empty());
  EXPECT_EQ(pages[0], pages[1]);
}

TEST_F(CalibrateCli, UnreadableFramesAreReportedAndTheOthersGoOn) {
  const fs::path dir = fs::path(box_.path()) / "mixed";
  fs::copy(frames(), dir);
  const std::string good = d2r::testing::slurp(dir / "f1.png");
  ASSERT_TRUE(d2r::testing::writeFile(dir / "b_text.png", "not a png\n"));
  ASSERT_TRUE(d2r::testing::writeFile(dir / "c_cut.png", good.substr(0, good.size() / 2)));
  fs::create_directory(dir / "d_folder.png");     // a folder named like a frame is not one
  fs::copy(dir / "f1.png", dir / "g_upper.PNG");  // as some capture tools name them
  for (const char* other : {"shot.jpg", "notes.txt", ".hidden.txt"}) {
    ASSERT_TRUE(d2r::testing::writeFile(dir / other, "x"));
  }
  ASSERT_TRUE(d2r::testing::writeFile(dir / "truth.tsv", "file\thealth\tmana\n"));
  const Result r = run(box_, {"--json", dir.string(), "missing.png"});
  EXPECT_EQ(r.status, 1);
  const nlohmann::json j = parse(r.out);
  ASSERT_EQ(j["frames"].size(), 8u);
  std::vector<std::string> files;
  for (const auto& f : j["frames"]) files.push_back(f["file"]);
  EXPECT_THAT(files, ::testing::ElementsAre(dir / "b_text.png", dir / "c_cut.png", dir / "f0.png",
                                            dir / "f1.png", dir / "f2.png", dir / "f3.png",
                                            dir / "g_upper.PNG", "missing.png"));
  EXPECT_EQ(j["frames"][0]["error"], "image: unknown format");
  EXPECT_THAT(j["frames"][1]["error"].get<std::string>(), StartsWith("png: "));
  EXPECT_EQ(j["frames"][7]["error"], "no such file or directory");
  for (size_t i = 2; i < 7; ++i) EXPECT_FALSE(j["frames"][i].contains("error"));
  // The suggestion is the one the good frames alone give.
  const nlohmann::json alone =
      parse(run(box_, {"--json", frames().string(), (dir / "g_upper.PNG").string()}).out);
  EXPECT_EQ(j["suggested"], alone["suggested"]);
  // Each failure on stderr, naming its file.
  EXPECT_THAT(r.err, HasSubstr((dir / "b_text.png").string() + ": image: unknown format\n"));
  EXPECT_THAT(r.err, HasSubstr((dir / "c_cut.png").string() + ": png: "));
  EXPECT_THAT(r.err, HasSubstr("d2r-calibrate: missing.png: no such file or directory\n"));
  // The files not taken, counted in one line (no dotfile, no folder).
  EXPECT_THAT(
      r.err, HasSubstr(dir.string() + ": skipped 2 files that are not PNG: notes.txt, shot.jpg\n"));
  // A table is no frame either: named with how to use it, unless it is the truth given.
  const std::string table = (dir / "truth.tsv").string();
  EXPECT_THAT(r.err, HasSubstr(dir.string() + ": truth.tsv is a table, not a frame: --truth " +
                               table + " checks the readings against it\n"));
  EXPECT_THAT(run(box_, {"--json", "--truth", table, dir.string()}).err,
              Not(HasSubstr("is a table")));

  const Result text = run(box_, {dir.string()});
  EXPECT_EQ(text.status, 1);
  EXPECT_THAT(text.out, StartsWith("Calibrating 7 frames: 5 read, 2 could not be read\n"));
  EXPECT_THAT(text.out, HasSubstr("\nCould not read 2 frames:\n  " + (dir / "b_text.png").string() +
                                  ": image: unknown format\n"));
}

TEST_F(CalibrateCli, UsageErrorsAndNoFramesExitWith2) {
  fs::create_directory(fs::path(box_.path()) / "empty");
  ASSERT_TRUE(d2r::testing::writeFile(fs::path(box_.path()) / "empty" / "notes.txt", "x"));
  struct Case {
    std::vector<std::string> args;
    const char* err;
  };
  const Case cases[] = {
      {{}, "FRAME_OR_FOLDER is required"},
      {{"--threads", "0", "a.png"}, "--threads"},
      {{"--bogus", "a.png"}, "--bogus"},
      {{"--health-range", "1,2,3", "a.png"}, "--health-range wants six integers"},
      {{"--mana-range", "1,2,3,4,5,6,7", "a.png"}, "--mana-range wants six integers"},
      {{"empty"}, "empty: no PNG files in this folder, only 1 file that is not PNG: notes.txt\n"},
      // An empty value (an unset variable) is no "not given".
      {{"--html", "", "a.png"}, "--html wants a value, not an empty one\n"},
      {{"--health-range", "", "a.png"}, "--health-range wants a value, not an empty one\n"},
      {{"--memory", "", "a.png"}, "--memory wants a value, not an empty one\n"},
      {{"--memory", "lots", "a.png"}, "--memory wants a size such as 512M or 2G, not \"lots\""},
      {{"--memory", "0", "a.png"}, "--memory wants a size"},
      // A frame named like an option is an unknown option, with the way to name such a frame.
      {{"-x.png"}, "unknown option -x.png (a frame of that name: ./-x.png)\n"},
      // A flag takes no value: the word after it is read for itself.
      {{"--json", "-x.png"}, "unknown option -x.png (a frame of that name: ./-x.png)\n"},
      {{"--json", "--threads", "-1", "a.png"},
       "--threads wants a whole number from 1 to 1024, not \"-1\"\n"},
      {{"--json", "--html", "-x.html", "--threads", "0", "a.png"}, "--threads wants"},
  };
  for (const Case& c : cases) {
    const Result r = run(box_, c.args);
    EXPECT_EQ(r.status, 2) << testing::PrintToString(c.args);
    EXPECT_THAT(r.err, HasSubstr(c.err)) << testing::PrintToString(c.args);
    EXPECT_EQ(r.out, "") << testing::PrintToString(c.args);
  }
  // Among frames, a folder without any is reported and the run fails, after the others.
  const Result r = run(box_, {"--json", "empty", (frames() / "f0.png").string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, HasSubstr("empty: no PNG files in this folder, only 1 file"));
  EXPECT_EQ(parse(r.out)["frames"].size(), 1u);

  const Result help = run(box_, {"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_THAT(help.out, HasSubstr("--threads"));
  const Result version = run(box_, {"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_THAT(version.out, StartsWith("d2r-calibrate "));
}

TEST_F(CalibrateCli, AGivenRangeReplacesTheConfiguredOne) {
  const Result r = run(box_, {"--json", "--health-range", "0,0,0,360,255,255", "--mana-range",
                              "226,100,20,240,255,255", (frames() / "f2.png").string()});
  ASSERT_EQ(r.status, 0) << r.err;
  const nlohmann::json j = parse(r.out);
  EXPECT_EQ(j["current"]["health"]["UpperH"], 360);
  EXPECT_EQ(j["current"]["health"]["LowerS"], 0);
  // Every pixel is inside 0-360 with S and V from 0.
  EXPECT_EQ(j["frames"][0]["health"]["current"], 100.0);
  EXPECT_EQ(j["frames"][0]["health"]["globeCurrent"], 100.0);
}

TEST_F(CalibrateCli, SmallScreensAreRefusedAndOddNamesSurvive) {
  // A 1600x1000 screen, whose regions would be cut at its edges and miss the orbs; and a name
  // that is not UTF-8, which the JSON document must survive.
  const auto small = d2r::image::testing::makeRGB({0, 0, 1600, 1000}, [](int64_t x, int64_t y) {
    return y >= 980 && x < 800 ? d2r::image::testing::RGB{220, 10, 10}
                               : d2r::image::testing::RGB{5, 5, 5};
  });
  save(*small, fs::path(box_.path()) / "small.png");
  fs::copy_file(frames() / "f0.png", fs::path(box_.path()) / "odd\xff.png");
  const Result json = run(box_, {"--json", "small.png", "odd\xff.png"});
  EXPECT_EQ(json.status, 1) << json.err;
  const nlohmann::json j = parse(json.out);
  EXPECT_THAT(j["frames"][0]["error"].get<std::string>(), StartsWith("1600x1000, not 1920x1080: "));
  EXPECT_FALSE(j["frames"][0].contains("width"));
  EXPECT_EQ(j["frames"][1]["file"], "odd\xef\xbf\xbd.png");
  EXPECT_EQ(j["frames"][1]["width"], 1920);
  // The bytes themselves, escaped, so the name still opens the file.
  EXPECT_EQ(j["frames"][1]["fileBytes"], "odd\\xff.png");
  EXPECT_FALSE(j["frames"][0].contains("fileBytes"));
}

// Refused before any frame is read, so that a long run does not end in it.
TEST_F(CalibrateCli, APageThatCannotBeWrittenIsAnErrorNamingItsPath) {
  const std::string page = (frames() / "f0.png" / "page.html").string();
  const Result r = run(box_, {"--html", page, frames().string()});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "d2r-calibrate: --html " + page + ": " + (frames() / "f0.png").string() +
                       ": not a folder\n");
  EXPECT_EQ(r.out, "");
}

// Standard output that is a full non-blocking pipe still gets the whole report; one that
// cannot take it is an error that says so.
TEST_F(CalibrateCli, StandardOutputFullOrFailing) {
  const Result plain = run(box_, {"--json", frames().string()});
  ASSERT_EQ(plain.status, 0) << plain.err;
  d2r::testing::Run job;
  job.argv = {D2R_CALIBRATE_EXE, "--json", frames().string()};
  job.stderrPath = box_.path() + "/.stderr";
  std::string out;
  const d2r::testing::Outcome o = d2r::testing::runProcessPiped(job, {}, out);
  EXPECT_EQ(o.status, 0) << d2r::testing::slurp(job.stderrPath);
  EXPECT_EQ(out, plain.out);

  job.stdoutPath = "/dev/full";
  EXPECT_EQ(d2r::testing::runProcess(job).status, 1);
  EXPECT_EQ(d2r::testing::slurp(job.stderrPath),
            "d2r-calibrate: write standard output: no space left on device\n");
}

// "--html frames/*.png" takes the first frame for the page's path: it is refused, not
// overwritten.
TEST_F(CalibrateCli, APageNeverReplacesAFrame) {
  const fs::path frame = fs::path(box_.path()) / "f0.png";
  fs::copy_file(frames() / "f0.png", frame);
  const std::string before = d2r::testing::slurp(frame);
  const Result r = run(box_, {"--html", "f0.png", (frames() / "f1.png").string()});
  EXPECT_EQ(r.status, 2);
  EXPECT_THAT(r.err, HasSubstr("--html f0.png: a PNG image is there"));
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(d2r::testing::slurp(frame), before);
}

// Threads under a stack limit that would give each 256 MiB and an address-space limit of
// 1 GiB do the same work: the workers' stacks are their own size, and fewer threads than
// asked, when no more can be had, go on with those there are.
TEST_F(CalibrateCli, ThreadsThatCannotBeStartedAreDoneWithout) {
  if (d2r::image::testing::kAddressSanitizer || d2r::image::testing::kThreadSanitizer)
    GTEST_SKIP() << "needs RLIMIT_AS, which the sanitizers cannot run under";
  const Result plain = run(box_, {"--json", frames().string()});
  ASSERT_EQ(plain.status, 0) << plain.err;
  d2r::testing::Run job;
  job.argv = {D2R_CALIBRATE_EXE, "--json", "--threads", "16", frames().string()};
  job.stdoutPath = box_.path() + "/.stdout";
  job.stderrPath = box_.path() + "/.stderr";
  job.limits = {{RLIMIT_STACK, rlim_t{256} << 20}, {RLIMIT_AS, rlim_t{1} << 30}};
  const d2r::testing::Outcome o = d2r::testing::runProcess(job);
  ASSERT_TRUE(o.exited) << "killed by signal " << o.signal;
  EXPECT_EQ(o.status, 0) << d2r::testing::slurp(job.stderrPath);
  EXPECT_EQ(d2r::testing::slurp(job.stdoutPath), plain.out);
}

// Short of memory anywhere (decoding, measuring, the page, the report), a run ends in an
// ordinary error, never an abort: swept over address-space limits from too small to start
// (exit 127) to enough.
TEST_F(CalibrateCli, ShortOfMemoryIsAnErrorNotAnAbort) {
  if (d2r::image::testing::kAddressSanitizer || d2r::image::testing::kThreadSanitizer)
    GTEST_SKIP() << "needs RLIMIT_AS, which the sanitizers cannot run under";
  d2r::testing::Run job;
  job.argv = {D2R_CALIBRATE_EXE, "--json",    "--threads",      "4",
              "--html",          "page.html", frames().string()};
  job.dir = box_.path();
  job.stderrPath = box_.path() + "/.stderr";
  int shortOfMemory = 0;  // limits under which the run got far enough to run out
  for (rlim_t mib = 24; mib <= 152; mib += 16) {
    job.limits = {{RLIMIT_AS, mib << 20}};
    const d2r::testing::Outcome o = d2r::testing::runProcess(job);
    ASSERT_TRUE(o.exited) << mib << " MiB: killed by signal " << o.signal << "\n"
                          << d2r::testing::slurp(job.stderrPath);
    if (o.status == 0 || o.status == 127) continue;
    ++shortOfMemory;
    EXPECT_EQ(o.status, 1) << mib << " MiB";
    EXPECT_THAT(d2r::testing::slurp(job.stderrPath), HasSubstr("out of memory")) << mib << " MiB";
  }
  EXPECT_GT(shortOfMemory, 0) << "no limit reached the out-of-memory path";
}

// On a terminal, a bar redrawn in place on stderr and erased at the end; stdout as ever.
TEST_F(CalibrateCli, ProgressBarOnlyOnATerminal) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  std::vector<std::string> args = {D2R_CALIBRATE_EXE, "--threads", "2"};
  for (const char* copy : {"a", "b", "c"}) {  // 12 frames (a folder given twice is read once)
    fs::copy(frames(), fs::path(box_.path()) / copy);
    args.push_back((fs::path(box_.path()) / copy).string());
  }
  d2r::testing::Run job;
  job.argv = args;
  job.stdoutPath = box_.path() + "/.stdout";
  job.stderrFd = slave;
  const d2r::testing::Outcome o = d2r::testing::runProcess(job);
  close(slave);
  EXPECT_EQ(o.status, 0);
  std::string bar;
  char buf[4096];
  fcntl(master, F_SETFL, O_NONBLOCK);
  for (ssize_t n; (n = read(master, buf, sizeof buf)) > 0;) bar.append(buf, static_cast<size_t>(n));
  close(master);
  EXPECT_THAT(bar, HasSubstr("] 12/12 frames"));
  EXPECT_THAT(bar, ::testing::EndsWith("\r\033[K"));
  EXPECT_THAT(d2r::testing::slurp(job.stdoutPath), StartsWith("Calibrating 12 frames"));
}

// A thousand tiny frames: every one read and reported, each refused for its size (not a
// terminal, so no progress bar), no suggestion since no frame could be used.
TEST_F(CalibrateCli, AThousandTinyFramesInAFolder) {
  const fs::path dir = fs::path(box_.path()) / "many";
  fs::create_directory(dir);
  const auto tiny = d2r::image::testing::solid({0, 0, 8, 8}, {200, 30, 30});
  const auto png = d2r::image::encodePng(*tiny);
  ASSERT_TRUE(png.ok());
  const std::string bytes(png.value().begin(), png.value().end());
  for (int i = 0; i < 1000; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "%04d.png", i);
    ASSERT_TRUE(d2r::testing::writeFile(dir / name, bytes));
  }
  const Result r = run(box_, {"--json", "--threads", "4", "many"});
  ASSERT_EQ(r.status, 1);
  EXPECT_THAT(r.err, HasSubstr("d2r-calibrate: many/0999.png: 8x8, not 1920x1080: "));
  EXPECT_THAT(r.err, Not(HasSubstr("\r")));
  const nlohmann::json j = parse(r.out);
  ASSERT_EQ(j["frames"].size(), 1000u);
  EXPECT_EQ(j["frames"][999]["file"], "many/0999.png");
  EXPECT_THAT(j["frames"][0]["error"].get<std::string>(), StartsWith("8x8, not 1920x1080: "));
  EXPECT_TRUE(j["suggested"]["health"].is_null());
  const Result text = run(box_, {"many"});
  EXPECT_THAT(text.out, HasSubstr("No health suggestion: none of the frames could be used\n"));
}

// Grey strips have pixels, but none of them liquid: the text says which it is. A frame of
// one flat colour (a blank capture) is no game frame: named and left out.
TEST_F(CalibrateCli, GreyStripsGiveNoSuggestionAndSaySo) {
  save(*d2r::image::testing::makeRGB({0, 0, 1920, 1080},
                                     [](int64_t, int64_t y) {
                                       const auto v = static_cast<uint8_t>(60 + y % 64);
                                       return d2r::image::testing::RGB{v, v, v};
                                     }),
       fs::path(box_.path()) / "grey.png");
  const Result r = run(box_, {"grey.png"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("No health suggestion: the health strips' 1450 pixels show no "
                               "coloured liquid\n"));
  EXPECT_THAT(r.out, HasSubstr("No mana suggestion: the mana strips' 1450 pixels show no "
                               "coloured liquid\n"));
  save(*d2r::image::testing::solid({0, 0, 1920, 1080}, {128, 128, 128}),
       fs::path(box_.path()) / "flat.png");
  const Result flat = run(box_, {"flat.png"});
  EXPECT_EQ(flat.status, 1);
  EXPECT_THAT(flat.out, HasSubstr("flat.png: shows one flat colour where the orbs are"));
}

}  // namespace
