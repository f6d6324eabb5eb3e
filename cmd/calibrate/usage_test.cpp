// d2r-calibrate as a new user meets it: frames of another size or format, ranges off the
// scale, the same input twice, output paths that cannot be written, mistyped options, and the
// ranges file from --save-ranges to --ranges and loadColors.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "d2r/gensample/frames.h"
#include "d2r/image/image_file.h"
#include "d2r/plugin/ranges_file.h"
#include "d2r/testing/files.h"
#include "d2r/testing/image_testing.h"
#include "d2r/testing/process.h"

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

// Six frames from empty to full (enough for a trusted suggestion), drawn only around the
// orbs, kept for the suite.
class Usage : public ::testing::Test {
 protected:
  // Drawn once, because every test here only reads them. dir_ has to be set first, since frames()
  // builds its path from it. The files are f0.png to f5.png in the order spreadFrames gives, and
  // tests below count on f0 having the empty health orb and f5 the full one.
  static void SetUpTestSuite() {
    dir_ = new d2r::image::testing::TempDir;
    fs::create_directory(frames());
    int i = 0;
    for (const auto& p : gensample::spreadFrames(6, 11)) {
      const gensample::Frame f = gensample::drawFrame(p, {240, 870, 1690, 1080});
      ASSERT_TRUE(f.image);
      const fs::path path = frames() / std::string("f").append(std::to_string(i++)).append(".png");
      ASSERT_TRUE(d2r::image::saveImage(*f.image, path.string()).ok());
    }
  }
  static void TearDownTestSuite() { delete dir_; }

 public:
  // Public because Box, which does not derive from Usage, links to this folder. It may be called
  // only after SetUpTestSuite has set dir_.
  static fs::path frames() { return fs::path(dir_->path()) / "frames"; }

 private:
  static d2r::image::testing::TempDir* dir_;
};
d2r::image::testing::TempDir* Usage::dir_ = nullptr;

// A fresh working folder whose frames/ links to the suite's frames.
class Box {
 public:
  // The link lets a run name its input simply as frames, while its output lands in this box's own
  // folder. A file written under frames/ would end up in the folder all tests share, so tests put
  // their extra files beside it.
  Box() { fs::create_directory_symlink(Usage::frames(), at("frames")); }
  fs::path at(const std::string& rel) const { return fs::path(dir_.path()) / rel; }
  // A failed ASSERT ends only this method, not the test that called it: the failure is recorded
  // and the test goes on.
  void write(const std::string& rel, const std::string& bytes) const {
    ASSERT_TRUE(d2r::testing::writeFile(at(rel), bytes)) << rel;
  }
  // The casts keep the low eight bits, so the colours repeat every 256 pixels: x = 300 gives red
  // 44. The size cases need only the dimensions, not orbs.
  void writeImage(const std::string& rel, int64_t w, int64_t h) const {
    const auto img = d2r::image::testing::makeRGB({0, 0, w, h}, [](int64_t x, int64_t y) {
      return d2r::image::testing::RGB{static_cast<uint8_t>(x), static_cast<uint8_t>(y), 40};
    });
    ASSERT_TRUE(d2r::image::saveImage(*img, at(rel).string()).ok()) << rel;
  }
  // The program works in the box's folder, so relative paths in args, and the same paths in the
  // messages expected back, are relative to it. Being killed by a signal fails the test here,
  // while the exit status is left for the caller to judge.
  d2r::testing::Captured run(const std::vector<std::string>& args) const {
    std::vector<std::string> argv = {D2R_CALIBRATE_EXE};
    argv.insert(argv.end(), args.begin(), args.end());
    d2r::testing::Captured r = d2r::testing::runCaptured(std::move(argv), dir_.path());
    EXPECT_TRUE(r.exited) << "killed by signal " << r.signal << r.error;
    return r;
  }

 private:
  d2r::image::testing::TempDir dir_;
};

// Holds zero bytes, at which a string made from the bare pointer would be cut. Users therefore
// pass the length as well, as sizeof kJpeg - 1, because sizeof also counts the null that ends the
// literal.
const char kJpeg[] = "\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00";

// Each case prepares a box, runs the program once and compares its status and pieces of its
// output. The statuses expected are 0 for a run that went well, 1 where a frame could not be used
// or a suggestion was not saved, and 2 where the run is refused and prints nothing on stdout.
TEST_F(Usage, TableOfRuns) {
  struct Case {
    const char* name;
    // Left as {} in cases that need no files beyond the suite's frames.
    std::function<void(const Box&)> setup;
    std::vector<std::string> args;
    int status;
    std::vector<std::string> err;  // each on stderr
    std::vector<std::string> out;  // each on stdout; empty: stdout stays empty
    // May be left out of a case, which then forbids nothing on stdout.
    std::vector<std::string> notOut{};
  };
  // Only the 1440p case checks this advice word for word; the 720p one stops at the sizes.
  const std::string scale =
      "the regions are laid out for a 1920x1080 screen and miss the orbs on this one; take "
      "screenshots at 1920x1080, or scale a whole screen of another 16:9 resolution first, for "
      "example `convert big.png -resize 1920x1080! big-1080p.png`, then move big.png away from "
      "the frames";
  // Texts are looked for anywhere in the output, but one that starts with the program's name and
  // ends in a newline pins down its whole line. In the hue case the upper bound may pass 360 to
  // wrap round the circle, though by no more than a full turn above the lower one: from 350 that
  // is 710, so 711 is refused by one.
  const Case cases[] = {
      {"a 1440p frame among good ones is refused, naming its size",
       [](const Box& u) { u.writeImage("big.png", 2560, 1440); },
       {"frames", "big.png"},
       1,
       {"d2r-calibrate: big.png: 2560x1440, not 1920x1080: " + scale + "\n"},
       {"Calibrating 7 frames: 6 read, 1 could not be read\n",
        "  big.png: 2560x1440, not 1920x1080: ", "Suggested health range: H["},
       {"(clipped)", "big.png  "}},
      {"a 720p frame alone gives no suggestion, and says why",
       [](const Box& u) { u.writeImage("small.png", 1280, 720); },
       {"small.png"},
       1,
       {"d2r-calibrate: small.png: 1280x720, not 1920x1080: "},
       {"No health suggestion: none of the frames could be used\n",
        "No mana suggestion: none of the frames could be used\n"},
       {"no frame has pixels", "(clipped)", "Paste into"}},
      {"a JPEG says what it is and how to convert it",
       [](const Box& u) { u.write("shot.jpg", std::string(kJpeg, sizeof kJpeg - 1)); },
       {"shot.jpg"},
       1,
       {"d2r-calibrate: shot.jpg: a JPEG image, not a PNG: convert it first, for example "
        "`convert shot.jpg shot.png` (convert is in Debian's imagemagick package)\n"},
       {"No health suggestion: none of the frames could be used\n"},
       {"no frame has pixels"}},
      {"a JPEG named .png is converted to another name, the original moved away",
       [](const Box& u) { u.write("shot.png", std::string(kJpeg, sizeof kJpeg - 1)); },
       {"shot.png"},
       1,
       {"d2r-calibrate: shot.png: a JPEG image, not a PNG: convert it first, for example "
        "`convert shot.png shot-converted.png`, then move shot.png away from the frames "
        "(convert is in Debian's imagemagick package)\n"},
       {"No health suggestion: none of the frames could be used\n"}},
      {"a JPEG in a folder is refused as it is when named, the folder's frames read",
       [](const Box& u) {
         // The JPEG found in the folder counts as a frame that could not be read, so the run
         // reports 2 frames with 1 read, and must not call the other file skipped.
         fs::create_directory(u.at("shots"));
         u.write("shots/shot.jpg", std::string(kJpeg, sizeof kJpeg - 1));
         u.writeImage("shots/good.png", 1920, 1080);
       },
       {"shots"},
       1,
       {"d2r-calibrate: shots/shot.jpg: a JPEG image, not a PNG: convert it first, for example "
        "`convert shots/shot.jpg shots/shot.png` (convert is in Debian's imagemagick package)\n"},
       {"Calibrating 2 frames: 1 read, 1 could not be read\n"},
       {"skipped"}},
      {"a folder holding only a folder names it",
       [](const Box& u) {
         // The only image lies one level further down. The run does not read it from there but
         // names the folder to give instead.
         fs::create_directories(u.at("session/day1"));
         u.writeImage("session/day1/a.png", 1920, 1080);
       },
       {"session"},
       2,
       {"d2r-calibrate: session: no PNG files in this folder; its folder day1 may hold them: give "
        "session/day1 instead\n"},
       {}},
      {"a health range off the scale names the bound",
       {},
       {"--health-range", "400,300,-5,10,999,255", "frames"},
       2,
       {"d2r-calibrate: --health-range 400,300,-5,10,999,255: LowerH is 400, above 360\n"},
       {}},
      {"a lower bound above its upper one",
       {},
       {"--mana-range", "226,200,20,240,100,255", "frames"},
       2,
       {"d2r-calibrate: --mana-range 226,200,20,240,100,255: LowerS 200 is above UpperS 100\n"},
       {}},
      {"a wrapping hue past the circle",
       {},
       {"--health-range", "350,60,20,711,255,255", "frames"},
       2,
       {"--health-range 350,60,20,711,255,255: UpperH is 711, above LowerH + 360 = 710\n"},
       {}},
      {"the same folder twice, and a frame of it, are read once",
       {},
       {"frames", "frames/", "frames/f1.png", "./frames/f1.png"},
       0,
       {},
       {"Calibrating 6 frames: 6 read, 0 could not be read\n"}},
      {"a page that cannot be written is refused before any frame is read",
       {},
       {"--html", "no/such/folder/page.html", "frames"},
       2,
       {"d2r-calibrate: --html no/such/folder/page.html: no such folder: no/such/folder\n"},
       {}},
      {"a page path that is a folder",
       {},
       {"--html", "frames", "frames"},
       2,
       {"d2r-calibrate: --html frames: frames: is a folder\n"},
       {}},
      {"a ranges file that cannot be written",
       {},
       {"--save-ranges", "gone/ranges.json", "frames"},
       2,
       {"d2r-calibrate: --save-ranges gone/ranges.json: no such folder: gone\n"},
       {}},
      {"an untrusted suggestion is not saved, and the run says why",
       {},
       {"--save-ranges", "r.json", "frames/f0.png", "frames/f5.png"},
       1,
       {"d2r-calibrate: --save-ranges r.json: not written: the health suggestion is not trusted "
        "(only 2 frames carry the health suggestion; at least 5 are needed) and the mana "
        "suggestion is not trusted (only 2 frames carry the mana suggestion; at least 5 are "
        "needed)\n"},
       {"\nRanges not written: --save-ranges r.json: not written: the health suggestion",
        "// not trusted: "},
       {"Save them for the bot"}},
      {"a mistyped option gets the nearest one",
       {},
       {"--jsn", "frames"},
       2,
       {"d2r-calibrate: unknown option --jsn: did you mean --json?\n"},
       {}},
      {"a mistyped option with its value",
       {},
       {"--save-range", "r.json", "frames"},
       2,
       {"unknown option --save-range: did you mean --save-ranges?\n"},
       {}},
      {"threads that are no number",
       {},
       {"--threads", "abc", "frames"},
       2,
       {"d2r-calibrate: --threads wants a whole number from 1 to 1024, not \"abc\"\n"},
       {}},
      {"a ranges file to check that is not there",
       {},
       {"--ranges", "nothere.json", "frames"},
       2,
       {"d2r-calibrate: --ranges: open nothere.json: no such file or directory\n"},
       {}},
      {"a ranges file to check with a bound off the scale",
       [](const Box& u) {
         // Only HealthFilled.UpperS is out of range, at 256 against a limit of 255, so the message
         // has to name exactly that field.
         u.write(
             "bad.json",
             R"({"HealthFilled": {"LowerH": 0, "LowerS": 0, "LowerV": 0, "UpperH": 10, "UpperS": 256, "UpperV": 255},
                     "ManaFilled": {"LowerH": 0, "LowerS": 0, "LowerV": 0, "UpperH": 10, "UpperS": 255, "UpperV": 255}})");
       },
       {"--ranges", "bad.json", "frames"},
       2,
       {"d2r-calibrate: --ranges: bad.json: HealthFilled.UpperS is 256, above 255\n"},
       {}},
      // Endless files are read no further than a bound, not until memory runs out.
      {"an endless ranges file",
       {},
       {"--ranges", "/dev/zero", "frames"},
       2,
       {"d2r-calibrate: --ranges: read /dev/zero: more than 1 MiB\n"},
       {}},
      {"an endless truth table",
       {},
       {"--truth", "/dev/zero", "frames"},
       2,
       {"d2r-calibrate: --truth: read /dev/zero: more than 64 MiB\n"},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new box for each case, so a file left by one run can neither satisfy nor disturb the
    // checks of the next.
    const Box box;
    // A setup given as {} is an empty std::function, and calling one throws.
    if (c.setup) c.setup(box);
    const auto r = box.run(c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    for (const std::string& e : c.err) EXPECT_THAT(r.err, HasSubstr(e));
    if (c.out.empty()) {
      EXPECT_EQ(r.out, "");
    }
    for (const std::string& o : c.out) EXPECT_THAT(r.out, HasSubstr(o));
    for (const std::string& o : c.notOut) EXPECT_THAT(r.out, Not(HasSubstr(o)));
    // Nothing written where a run was refused or failed.
    if (c.status != 0) {
      EXPECT_FALSE(fs::exists(box.at("calibration.html")));
      // The untrusted case and the mistyped --save-range case both name r.json, so for them this
      // shows that no ranges were saved.
      EXPECT_FALSE(fs::exists(box.at("r.json")));
    }
  }
}

// --save-ranges writes the suggestion; loadColors reads it back; --ranges checks it on frames
// and reads them as the suggestion did.
TEST_F(Usage, SavedRangesAreTheSuggestionAndReadTheFramesAsItDid) {
  // All the runs share this box: later ones read the ranges.json that the first one saves, so
  // their order matters.
  const Box box;
  const auto saved = box.run({"--json", "--save-ranges", "ranges.json", "frames"});
  ASSERT_EQ(saved.status, 0) << saved.err;
  // parse throws on anything that is not one JSON document, so this also checks that --save-ranges
  // adds no text to stdout beside --json.
  const auto doc = nlohmann::json::parse(saved.out);
  const auto colors = d2r::loadColors(box.at("ranges.json").string());
  ASSERT_TRUE(colors.ok()) << colors.status().message();
  const auto& h = colors.value().HealthFilled;
  EXPECT_EQ(doc["suggested"]["health"], nlohmann::json({{"LowerH", h.LowerH},
                                                        {"LowerS", h.LowerS},
                                                        {"LowerV", h.LowerV},
                                                        {"UpperH", h.UpperH},
                                                        {"UpperS", h.UpperS},
                                                        {"UpperV", h.UpperV}}));
  // One mana bound is enough to show that the mana range comes from its own entry, after all six
  // bounds were compared for health.
  EXPECT_EQ(doc["suggested"]["mana"]["LowerV"], colors.value().ManaFilled.LowerV);

  const auto checked = box.run({"--json", "--ranges", "ranges.json", "frames"});
  ASSERT_EQ(checked.status, 0) << checked.err;
  const auto again = nlohmann::json::parse(checked.out);
  // Ranges given with --ranges are reported as current. What the first run called suggested must
  // therefore come back under that name, both as bounds here and as each frame's reading below.
  EXPECT_EQ(again["current"], doc["suggested"]);
  // Frames are paired by index, which works because both runs are given the same folder and
  // nothing in it changes between them.
  for (size_t i = 0; i < doc["frames"].size(); ++i) {
    for (const char* orb : {"health", "mana"}) {
      EXPECT_EQ(again["frames"][i][orb]["current"], doc["frames"][i][orb]["suggested"]) << i;
    }
  }
  // Checks one ranges file and saves another in the same run. What is saved is the new suggestion,
  // not the range that was checked.
  const auto text = box.run({"--ranges", "ranges.json", "--save-ranges", "again.json", "frames"});
  EXPECT_THAT(text.out, HasSubstr("Checked health range (ranges.json): H["));
  EXPECT_THAT(text.out, HasSubstr("\nRanges saved to again.json\n"));
  // Checking ranges.json, the hint does not offer to write over it.
  const auto hint = box.run({"--ranges", "ranges.json", "frames"});
  EXPECT_THAT(hint.out, HasSubstr("\nSave them for the bot: d2r-calibrate --save-ranges "
                                  "ranges-new.json FRAMES...\n"));
  // Saved beside a frame that could not be read: the exit status 1 is explained.
  box.write("broken.png", "not a png");
  // The six good frames are enough for a trusted suggestion, so it is saved although broken.png
  // makes the status 1. The output has to explain both at once.
  const auto failing = box.run({"--save-ranges", "third.json", "frames", "broken.png"});
  EXPECT_EQ(failing.status, 1);
  EXPECT_THAT(failing.out, HasSubstr("\nRanges saved to third.json; the exit status is 1 all the "
                                     "same: 1 frame could not be read or used (listed above)\n"));
  // The suggestion follows from the frames and not from the range being checked, so the run that
  // checked ranges.json saves the very same bytes again.
  EXPECT_EQ(d2r::testing::slurp(box.at("again.json")), d2r::testing::slurp(box.at("ranges.json")));
}

// A checked range is judged as the suggestion is: its readings far from the fill line are
// flagged, and the error lines name where it came from.
TEST_F(Usage, ACheckedRangeIsJudgedAndNamedByWhereItCameFrom) {
  const Box box;
  // Gives a truth for three of the six frames, by bare file name, which works because each name
  // occurs once among the frames. Mana falls as health rises, from 0 and 100 in f0.
  box.write("t.tsv", "file\thealth\tmana\nf0.png\t0\t100\nf1.png\t20\t80\nf2.png\t40\t60\n");
  // This range spans the whole scale of hue, saturation and value, so it takes every pixel and
  // reads each health orb as full, whatever it holds. That makes the wrong readings easy to
  // predict.
  const std::vector<std::string> args = {"--health-range", "0,0,0,360,255,255", "--truth", "t.tsv",
                                         "frames"};
  const auto text = box.run(args);
  ASSERT_EQ(text.status, 0) << text.err;
  EXPECT_THAT(text.out, HasSubstr("Checked health range (--health-range): H[0-360]"));
  // Only health was given a range, so mana keeps the configured one and has to be labelled that
  // way.
  EXPECT_THAT(text.out, HasSubstr("\nConfigured mana range: H["));
  EXPECT_THAT(text.out, HasSubstr("100.0%! "));  // an empty orb read full
  EXPECT_THAT(text.out, HasSubstr("of the checked range (current) more than 1.5 points"));
  // A reading of 100 percent is right only for the full orb of f5, so the other five frames are
  // flagged.
  EXPECT_THAT(text.out, HasSubstr("  more than 1.5 points from the fill line on 5 of 6 frames"));
  EXPECT_THAT(text.out,
              HasSubstr("Error against the truth, checked health range (--health-range)"));
  EXPECT_THAT(text.out, HasSubstr("Error against the truth, configured mana range"));

  std::vector<std::string> json = args;
  // The arguments are otherwise the same, so the JSON describes the run whose text was just
  // checked.
  json.insert(json.begin(), "--json");
  const auto doc = nlohmann::json::parse(box.run(json).out);
  EXPECT_EQ(doc["currentFrom"],
            nlohmann::json({{"health", "--health-range"}, {"mana", "configured"}}));
  // The empty orb of f0 is read as full, which is as far from its fill line as a reading can be.
  EXPECT_EQ(doc["frames"][0]["health"]["currentFlagged"], true);
  EXPECT_EQ(doc["frames"][5]["health"]["currentFlagged"], false);  // full, read full
  // The key has to be missing, not false: only a range given for checking is judged, and mana has
  // none here.
  EXPECT_FALSE(doc["frames"][0]["mana"].contains("currentFlagged")) << "the configured one";
}

// Without a suggestion there is nothing to save: the run says so, and no file is written.
TEST_F(Usage, NoSuggestionNoRangesFile) {
  const Box box;
  // A frame of the right size, so its dimensions do not get it refused, but one even grey has no
  // saturation and so no liquid colour to build a range from.
  const auto grey = d2r::image::testing::solid({0, 0, 1920, 1080}, {128, 128, 128});
  ASSERT_TRUE(d2r::image::saveImage(*grey, box.at("grey.png").string()).ok());
  const auto r = box.run({"--save-ranges", "ranges.json", "grey.png"});
  EXPECT_EQ(r.status, 1);
  // Checks only the health half of the message, which comes first.
  EXPECT_THAT(r.err, HasSubstr("--save-ranges ranges.json: not written: no health suggestion"));
  EXPECT_FALSE(fs::exists(box.at("ranges.json")));
}

}  // namespace
