// The real executable on the bundled sample in hostile surroundings: limits, odd standard
// output, crop paths that are no files. Each row says how the run must end, what stderr
// says, how the report differs from the golden one and which crops are written.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "d2r/base/file.h"
#include "d2r/image/png.h"
#include "d2r/testing/files.h"
#include "d2r/testing/png_testing.h"
#include "d2r/testing/process.h"
#include "tool_testing.h"

namespace {

namespace fs = std::filesystem;
using d2r::testing::slurp;
using tool_testing::kCrops;
using tool_testing::kShot;
using tool_testing::Sandbox;

// The golden report with the crop of region name failed for reason: its warning right after
// the region's "Region:" line, and no "Saved cropped region to:" line for it.
std::string withFailedCrop(std::string report, const std::string& name, const std::string& reason) {
  const std::string head = "\n--- " + name + " ---\nRegion: ";
  const size_t region = report.find(head);
  if (region == std::string::npos) return "no region " + name + " in the golden report";
  report.insert(report.find('\n', region + head.size()) + 1,
                "WARNING: Failed to save cropped image: " + reason + "\n");
  const std::string saved = "Saved cropped region to: debug_" + name + ".png\n";
  const size_t at = report.find(saved);
  if (at == std::string::npos) return "no saved line for " + name;
  return report.erase(at, saved.size());
}

std::string cropPath(const std::string& name) { return "testdata/debug/debug_" + name + ".png"; }

std::string same(const std::string& golden) { return golden; }

// One surrounding; what a row leaves out is as on a plain run.
struct Row {
  const char* name;
  // Prepares the sandbox and the run (limits, streams).
  std::function<void(const Sandbox&, d2r::testing::Run&)> setup{};
  const d2r::testing::SlowReader* piped = nullptr;  // stdout a pipe read this way
  int exit = 0;
  std::string stderrMessage{};  // the one stamped line's text; empty: stderr stays empty
  // The expected report from the golden one; nullptr: stdout is not captured.
  std::function<std::string(const std::string&)> report = same;
  std::vector<std::string> missing{};           // crops that must not be regular files afterwards
  std::function<void(const Sandbox&)> after{};  // further checks
};

const d2r::testing::SlowReader kSlow{};

TEST(Surroundings, TableOfHostileSurroundings) {
  const std::string sample = slurp(D2R_SAMPLE);
  // Each row's report is a plain run's, changed by what the row does; the plain run itself is
  // held to the committed report by Golden.BundledSampleReport alone, so that a change to the
  // shipped defaults fails that one test.
  std::string golden;
  {
    const Sandbox plain;
    plain.write(kShot, sample);
    const auto o = plain.run();
    ASSERT_EQ(o.status, 0) << o.err;
    golden = o.out;
  }
  ASSERT_FALSE(golden.empty());
  auto decoded =
      d2r::image::decode(std::span(reinterpret_cast<const uint8_t*>(sample.data()), sample.size()));
  ASSERT_TRUE(decoded.ok()) << decoded.status().message();
  const d2r::image::Image& shot = *decoded.value();

  const Row rows[] = {
      // Past the limit the globes' crops (about 100 KB each) fail; the slices' (2 KB) fit.
      {.name = "file-size limit below a crop",
       .setup = [](const Sandbox&,
                   d2r::testing::Run& r) { r.limits.emplace_back(RLIMIT_FSIZE, 64 << 10); },
       .report =
           [](const std::string& g) {
             const std::string tooLarge = ": file too large";
             return withFailedCrop(
                 withFailedCrop(g, "health_globe", "write " + cropPath("health_globe") + tooLarge),
                 "mana_globe", "write " + cropPath("mana_globe") + tooLarge);
           },
       .missing = {"health_globe", "mana_globe"}},
      {.name = "non-blocking stdout pipe, full from the start, slow reader", .piped = &kSlow},
      {.name = "stdout on /dev/full",
       .setup = [](const Sandbox&, d2r::testing::Run& r) { r.stdoutPath = "/dev/full"; },
       .exit = 1,
       .stderrMessage = "write standard output: no space left on device",
       .report = nullptr},
      // The closed descriptor is not handed to a crop: the crops still decode to the shot.
      {.name = "stdout closed",
       .setup = [](const Sandbox&, d2r::testing::Run& r) { r.closeStdout = true; },
       .exit = 1,
       .stderrMessage = "write standard output: bad file descriptor",
       .report = nullptr},
      // A reader that has gone away, with SIGPIPE ignored, stopped reading on purpose: the
      // rest of the report is dropped, the run finishes its crops and exits as it would.
      {.name = "stdout a pipe without reader, SIGPIPE ignored",
       .setup =
           [](const Sandbox&, d2r::testing::Run& r) {
             int fds[2];
             ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
             ::close(fds[0]);
             r.stdoutFd = fds[1];  // closed after the run
             r.ignoredSignals.push_back(SIGPIPE);
           },
       .report = nullptr},
      {.name = "crop path is a FIFO nobody reads",
       .setup =
           [](const Sandbox& b, d2r::testing::Run&) {
             fs::create_directories(b.at("testdata/debug"));
             ASSERT_EQ(::mkfifo(b.at(cropPath("mana_slice")).c_str(), 0600), 0);
           },
       .report =
           [](const std::string& g) {
             return withFailedCrop(g, "mana_slice",
                                   "open " + cropPath("mana_slice") + ": not a regular file");
           },
       .missing = {"mana_slice"},
       .after = [](const Sandbox& b) { EXPECT_TRUE(fs::is_fifo(b.at(cropPath("mana_slice")))); }},
      // A failed crop: the device and the link to it stay as they were.
      {.name = "crop path is a symlink to /dev/full",
       .setup =
           [](const Sandbox& b, d2r::testing::Run&) {
             fs::create_directories(b.at("testdata/debug"));
             fs::create_symlink("/dev/full", b.at(cropPath("health_globe")));
           },
       .report =
           [](const std::string& g) {
             return withFailedCrop(
                 g, "health_globe",
                 "write " + cropPath("health_globe") + ": no space left on device");
           },
       .missing = {"health_globe"},
       .after =
           [](const Sandbox& b) {
             EXPECT_TRUE(fs::is_symlink(b.at(cropPath("health_globe"))));
             EXPECT_TRUE(fs::is_character_file("/dev/full"));
           }},
      // Standard streams, the screenshot and one crop at a time: four descriptors suffice
      // (a sanitized build's runtime needs some of its own).
      {.name = "four file descriptors",
       .setup =
           [](const Sandbox&, d2r::testing::Run& r) {
             r.limits.emplace_back(RLIMIT_NOFILE, d2r::image::testing::kAddressSanitizer ? 16 : 4);
           }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Sandbox box;
    box.write(kShot, sample);
    d2r::testing::Run job;
    job.timeout = std::chrono::seconds(20);
    if (row.setup) row.setup(box, job);
    const auto o = box.run(job, row.piped);
    if (job.stdoutFd >= 0) ::close(job.stdoutFd);
    if (o.timedOut) {
      ADD_FAILURE() << "the run hung";
      continue;
    }
    EXPECT_TRUE(o.exited) << "killed by signal " << o.signal;
    EXPECT_EQ(o.status, row.exit);
    if (row.stderrMessage.empty()) {
      EXPECT_EQ(o.err, "");
    } else {
      if (const auto message = tool_testing::stampedMessage(o.err)) {
        EXPECT_EQ(*message, row.stderrMessage);
      } else {
        ADD_FAILURE() << "not one stamped line: " << o.err;
      }
    }
    if (row.report) {
      EXPECT_EQ(o.out, row.report(golden));
    }
    for (const auto& c : kCrops) {
      const bool missing =
          std::find(row.missing.begin(), row.missing.end(), c.name) != row.missing.end();
      if (missing) {
        EXPECT_FALSE(fs::is_regular_file(box.at(cropPath(c.name)))) << c.name << " left behind";
      } else {
        tool_testing::expectCropEqual(box, shot, c);
      }
    }
    if (row.after) row.after(box);
  }
}

// The stamp is local time under whatever TZ says, POSIX rule strings included.
TEST(Surroundings, StampIsLocalTimeUnderAPosixTimeZone) {
  const Sandbox box;  // no screenshot: the run fails at once with one stamped line
  d2r::testing::Run job;
  job.env = {"TZ=XYZ-5:45"};  // 5 h 45 min east of UTC, no daylight saving
  const std::time_t before = std::time(nullptr);
  const auto o = box.run(job);
  const std::time_t after = std::time(nullptr);
  EXPECT_EQ(o.status, 1);
  bool matched = false;
  for (std::time_t t = before; t <= after && !matched; ++t) {
    const std::time_t shifted = t + 5 * 3600 + 45 * 60;
    std::tm tm{};
    gmtime_r(&shifted, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S ", &tm);
    matched = o.err.rfind(stamp, 0) == 0;
  }
  EXPECT_TRUE(matched) << o.err;
}

}  // namespace
