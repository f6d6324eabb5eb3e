// The real executable, each run in a fresh directory holding testdata/d2r_1080p.png as the
// test made it, with stdout, stderr, exit status and peak memory captured.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "d2r/base/file.h"
#include "d2r/image/image.h"
#include "d2r/image/png.h"
#include "d2r/testing/files.h"
#include "d2r/testing/image_testing.h"
#include "d2r/testing/png_testing.h"
#include "d2r/testing/process.h"
#include "tool_testing.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using d2r::testing::slurp;
using ::testing::HasSubstr;
using ::testing::StartsWith;

using Outcome = d2r::testing::Captured;
using tool_testing::expectCropsEqual;
using tool_testing::kClosing;
using tool_testing::kCrops;
using tool_testing::kOpening;
using tool_testing::kShot;
using tool_testing::Sandbox;

// PNG bytes by hand, for files the encoder would never write: d2r::image::testing::simplePng.
using d2r::image::testing::simplePng;

// ---- Images through the project's own encoder ----

// A w x h StoredImage of format f whose bytes come from fill(x, y, byte within pixel).
std::unique_ptr<d2r::image::StoredImage> storedImage(
    d2r::image::PixelFormat f, int64_t w, int64_t h, std::vector<d2r::image::PaletteEntry> palette,
    const std::function<uint8_t(int64_t, int64_t, int)>& fill) {
  d2r::image::StoredImage::Layout l;
  l.format = f;
  l.rect = {0, 0, w, h};
  l.palette = std::move(palette);
  return d2r::image::testing::makeStored(std::move(l), fill);
}

Bytes encode(const d2r::image::Image& img) {
  auto r = d2r::image::encodePng(img);
  EXPECT_TRUE(r.ok()) << r.status().message();
  return r.ok() ? r.value() : Bytes{};
}

uint8_t hash(int64_t x, int64_t y, int i) {
  return static_cast<uint8_t>(d2r::image::testing::pixelHash(x, y, i) >> 15);
}

bool inside(const d2r::image::Rectangle& r, int64_t x, int64_t y) { return r.contains(x, y); }

// An opaque 8-bit RGB 1920x1080 frame: red health globe, blue mana globe, noise elsewhere.
Bytes plainFrame() {
  const auto img =
      storedImage({d2r::image::ColorType::RGB, 8}, 1920, 1080, {}, [](int64_t x, int64_t y, int i) {
        if (inside(kCrops[0].rect, x, y)) return static_cast<uint8_t>(i == 0 ? 200 : 20);
        if (inside(kCrops[1].rect, x, y)) return static_cast<uint8_t>(i == 2 ? 200 : 30);
        return hash(x, y, i);
      });
  return encode(*img);
}

// ---- What every failed load and every whole run looks like: tool_testing.h ----

using tool_testing::expectFullRun;
using tool_testing::loadFailure;

// Any argument is refused, whatever it is: nothing read, nothing written, exit 2.
TEST(Cli, ArgumentsAreRefused) {
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"myshot.png"}, {"--help"}, {"-h"}, {""}, {kShot, "extra"}}) {
    SCOPED_TRACE(args[0]);
    const Sandbox box;
    box.write(kShot, plainFrame());
    d2r::testing::Run job;
    job.argv = {D2R_DEBUG_EXE};
    job.argv.insert(job.argv.end(), args.begin(), args.end());
    const Outcome o = box.run(std::move(job));
    EXPECT_TRUE(o.exited);
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "d2r-debug takes no arguments (given \"" + args[0] +
                         "\"): it reads testdata/d2r_1080p.png in the current folder.\n"
                         "For another screenshot run d2r-calibrate FILE, or copy it to "
                         "testdata/d2r_1080p.png in a folder of its own and run d2r-debug there "
                         "(make check SHOT=FILE does that).\n");
    EXPECT_FALSE(fs::exists(box.at("testdata/debug")));
  }
}

TEST(Cli, UnloadableScreenshotsFailWithOneLineAndStatus1) {
  struct Case {
    const char* name;
    std::function<void(const Sandbox&)> setup;
    const char* message;
  };
  const Case cases[] = {
      {"missing", [](const Sandbox&) {}, "open testdata/d2r_1080p.png: no such file or directory"},
      {"directory", [](const Sandbox& b) { fs::create_directory(b.at(kShot)); },
       "read testdata/d2r_1080p.png: is a directory"},
      {"empty", [](const Sandbox& b) { b.write(kShot, std::string()); }, "image: unknown format"},
      {"jpeg",
       [](const Sandbox& b) {
         // The start of a JFIF file: SOI, an APP0 segment, EOI.
         static constexpr char jpeg[] =
             "\xff\xd8\xff\xe0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00\xff\xd9";
         b.write(kShot, std::string(jpeg, sizeof jpeg - 1));
       },
       "image: unknown format"},
      {"text", [](const Sandbox& b) { b.write(kShot, std::string("not a screenshot\n")); },
       "image: unknown format"},
      // Seven of the eight signature bytes are not enough.
      {"signature only",
       [](const Sandbox& b) { b.write(kShot, std::string("\x89PNG\r\n\x1a", 7)); },
       "image: unknown format"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Sandbox box;
    c.setup(box);
    EXPECT_EQ(loadFailure(box, box.run()), c.message);
  }
}

TEST(Cli, DamagedPngSuiteFilesFailCleanly) {
  const fs::path dir = fs::path(D2R_SHARED_DIR) / "pngsuite" / "png";
  if (!fs::is_directory(dir)) GTEST_SKIP() << d2r::testing::noPngSuite(dir);
  int seen = 0;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (name.size() < 5 || name[0] != 'x' || e.path().extension() != ".png") continue;
    SCOPED_TRACE(name);
    ++seen;
    const Sandbox box;
    const std::string bytes = slurp(e.path());
    box.write(kShot, bytes);
    const std::string msg = loadFailure(box, box.run());
    // A broken signature is not recognised as PNG at all; anything else is the decoder's.
    if (bytes.compare(0, 8, "\x89PNG\r\n\x1a\n", 8) == 0) {
      EXPECT_THAT(msg, StartsWith("png: "));
    } else {
      EXPECT_EQ(msg, "image: unknown format");
    }
  }
  EXPECT_GT(seen, 0);
}

TEST(Cli, HugeHeaderIsRefusedBeforeAllocating) {
  struct Case {
    const char* name;
    uint8_t depth, colorType;
  };
  for (const Case c : {Case{"RGB 8", 8, 2}, Case{"grey 1", 1, 0}}) {
    SCOPED_TRACE(c.name);
    const Sandbox box;
    box.write(kShot, simplePng(100000, 100000, c.depth, c.colorType, Bytes(4096, 0)));
    const Outcome o = box.run();
    EXPECT_THAT(loadFailure(box, o), AllOf(StartsWith("png: "), HasSubstr("100000x100000")));
    EXPECT_LT(o.maxRssKiB, 64 * 1024);
  }
}

TEST(Cli, AllocationFailureUnderAddressLimitIsAnOrdinaryError) {
  // A sanitized executable reserves terabytes of shadow memory and cannot start in 1 GiB.
  if (d2r::image::testing::kAddressSanitizer)
    GTEST_SKIP() << "needs RLIMIT_AS, which AddressSanitizer cannot run under";
  // 16384 x 16384 RGBA at 8 bits needs 1 GiB, the most the decoder allows, and the process
  // gets 512 MiB of address space. The rows are noise so that the image data is long enough
  // to be believed (deflate makes at most 1032 bytes of one).
  const Sandbox box;
  Bytes rows(1100 * 1024);
  for (size_t i = 0; i < rows.size(); ++i) rows[i] = hash(static_cast<int64_t>(i), 0, 0);
  box.write(kShot, simplePng(16384, 16384, 8, 6, rows));
  EXPECT_EQ(loadFailure(box, box.run(rlim_t{512} << 20)), "png: out of memory");
}

TEST(Cli, StructurallyBrokenPngsAreRefused) {
  // 4x4 RGB: each row is a filter byte and 12 samples.
  Bytes row(13, 0x40);
  row[0] = 0;  // filter None
  Bytes four, eight;
  for (int i = 0; i < 4; ++i) four.insert(four.end(), row.begin(), row.end());
  for (int i = 0; i < 8; ++i) eight.insert(eight.end(), row.begin(), row.end());
  const Bytes frame = plainFrame();
  struct Case {
    const char* name;
    Bytes bytes;
  };
  const Case cases[] = {
      {"IDAT holds twice the image", simplePng(4, 4, 8, 2, eight)},
      {"IDAT holds half the image", simplePng(4, 4, 8, 2, Bytes(four.begin(), four.begin() + 26))},
      {"truncated mid-IDAT",
       Bytes(frame.begin(), frame.begin() + static_cast<long>(frame.size() / 2))},
      {"IEND cut off", Bytes(frame.begin(), frame.end() - 12)},
  };
  {
    SCOPED_TRACE("the well-formed 4x4 control loads");
    const Sandbox box;
    box.write(kShot, simplePng(4, 4, 8, 2, four));
    expectFullRun(box.run(), "4x4");
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Sandbox box;
    box.write(kShot, c.bytes);
    EXPECT_THAT(loadFailure(box, box.run()), StartsWith("png: "));
  }
}

// The regions are laid out for 1920x1080 and read as they are on any other screen: the report
// goes through as ever (the calibrator is the one that refuses such frames).
TEST(Cli, OtherScreenSizesAreReadWithTheSameRegions) {
  const auto frame = [](int64_t w, int64_t h) {
    return encode(*storedImage({d2r::image::ColorType::RGB, 8}, w, h, {},
                               [](int64_t x, int64_t y, int i) { return hash(x, y, i); }));
  };
  {
    const Sandbox box;
    const Bytes big = frame(2560, 1440);
    box.write(kShot, big);
    expectFullRun(box.run(), "2560x1440");
    auto shot = d2r::image::decode(big);
    ASSERT_TRUE(shot.ok());
    expectCropsEqual(box, *shot.value());
  }
  const Sandbox box;
  box.write(kShot, frame(1280, 720));
  const Outcome o = box.run();
  expectFullRun(o, "1280x720");
  EXPECT_THAT(o.out, HasSubstr("--- health_globe ---\nRegion: (240,870) -> (600,1080) [360x210]\n"
                               "ERROR: Region is outside image bounds!\n"));
}

TEST(Cli, OnePixelScreenshotRunsToTheEndWithoutCrops) {
  const Sandbox box;
  box.write(kShot, simplePng(1, 1, 8, 2, {0, 255, 0, 0}));
  const Outcome o = box.run();
  expectFullRun(o, "1x1");
  for (const auto& c : kCrops) {
    SCOPED_TRACE(c.name);
    EXPECT_THAT(o.out, HasSubstr(std::string("\n--- ") + c.name + " ---\n"));
  }
  size_t outside = 0;
  for (size_t p = 0;
       (p = o.out.find("ERROR: Region is outside image bounds!\n", p)) != std::string::npos; ++p) {
    ++outside;
  }
  EXPECT_EQ(outside, 4u);
  EXPECT_TRUE(fs::is_directory(box.at("testdata/debug")));
  EXPECT_TRUE(fs::is_empty(box.at("testdata/debug")));
}

TEST(Cli, UnusualFormatsGoThroughTheWholeReport) {
  struct Case {
    const char* name;
    std::unique_ptr<d2r::image::StoredImage> img;
  };
  std::vector<Case> cases;
  // 16-bit RGBA: straight alpha, with transparent and half-transparent pixels sprinkled in.
  cases.push_back(
      {"RGBA 16", storedImage({d2r::image::ColorType::RGBA, 16}, 1920, 1080, {},
                              [](int64_t x, int64_t y, int i) -> uint8_t {
                                if (i >= 6)
                                  return (x + y) % 7 == 0 ? 0 : (x + y) % 5 == 0 ? 0x80 : 0xff;
                                if (inside(kCrops[0].rect, x, y))
                                  return i < 2 ? 0xc8 : hash(x, y, i) & 15;
                                if (inside(kCrops[1].rect, x, y))
                                  return i >= 4 ? 0xd0 : hash(x, y, i) & 15;
                                return hash(x, y, i);
                              })});
  // Palette with transparency: some entries see-through, indices spread over all of them.
  std::vector<d2r::image::PaletteEntry> pal;
  for (int i = 0; i < 200; ++i) {
    pal.push_back({static_cast<uint8_t>(i * 37), static_cast<uint8_t>(i * 91),
                   static_cast<uint8_t>(i * 53), static_cast<uint8_t>(i % 4 == 0 ? i : 255)});
  }
  cases.push_back({"palette with tRNS", storedImage({d2r::image::ColorType::Paletted, 8}, 1920,
                                                    1080, pal, [](int64_t x, int64_t y, int) {
                                                      return static_cast<uint8_t>(hash(x, y, 0) %
                                                                                  200);
                                                    })});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NE(c.img, nullptr);
    const Sandbox box;
    box.write(kShot, encode(*c.img));
    const Outcome o = box.run();
    expectFullRun(o, "1920x1080");
    EXPECT_THAT(o.out, Not(HasSubstr("WARNING: Failed to save")));
    expectCropsEqual(box, *c.img);
  }
}

TEST(Cli, DebugDirThatIsAFileWarnsForEachCropAndFinishes) {
  const Sandbox box;
  box.write(kShot, plainFrame());
  box.write("testdata/debug", std::string("in the way\n"));
  const Outcome o = box.run();
  expectFullRun(o, "1920x1080");
  for (const auto& c : kCrops) {
    SCOPED_TRACE(c.name);
    EXPECT_THAT(
        o.out,
        HasSubstr(std::string("WARNING: Failed to save cropped image: open testdata/debug/debug_") +
                  c.name + ".png: not a directory\n"));
  }
}

TEST(Cli, CropOntoAFullDeviceWarnsAndTheRunGoesOn) {
  const Sandbox box;
  box.write(kShot, plainFrame());
  fs::create_directory(box.at("testdata/debug"));
  fs::create_symlink("/dev/full", box.at("testdata/debug/debug_health_globe.png"));
  const Outcome o = box.run();
  expectFullRun(o, "1920x1080");
  EXPECT_THAT(o.out, HasSubstr("WARNING: Failed to save cropped image: write "
                               "testdata/debug/debug_health_globe.png: no space left on device\n"));
  // Only that crop failed: the other three were written.
  size_t warnings = 0;
  for (size_t p = 0; (p = o.out.find("WARNING: Failed to save", p)) != std::string::npos; ++p)
    ++warnings;
  EXPECT_EQ(warnings, 1u);
  EXPECT_TRUE(fs::is_regular_file(box.at("testdata/debug/debug_mana_globe.png")));
}

}  // namespace
