// The real executable in a scratch folder: work/ is its working directory (with testdata/ in
// it), its captured streams live beside it, and everything is removed at the end. For the
// executable's tests; needs GoogleTest.
#pragma once

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "d2r/testing/files.h"
#include "d2r/testing/image_testing.h"
#include "d2r/testing/process.h"

namespace d2r::testing {

struct ToolRun {
  std::string out;
  std::string err;
  bool exited = false;
  int status = -1;  // exit status when exited
  int signal = 0;   // terminating signal otherwise
  long maxRssKiB = 0;
};

class Sandbox {
 public:
#if defined(D2R_DEBUG_EXE)
  Sandbox() : Sandbox(D2R_DEBUG_EXE) {}
#endif
  // exe: the executable that run() starts.
  explicit Sandbox(std::string exe) : exe_(std::move(exe)), base_(dir_.path()) {
    if (dir_.path().empty()) {
      ADD_FAILURE() << "mkdtemp: " << std::strerror(errno);
      return;
    }
    std::filesystem::create_directories(work() / "testdata");
  }

  std::filesystem::path work() const { return base_ / "work"; }
  std::filesystem::path at(const std::string& rel) const { return work() / rel; }

  void write(const std::string& rel, const std::string& bytes) const {
    ASSERT_TRUE(writeFile(at(rel), bytes)) << "writing " << at(rel);
  }
  void write(const std::string& rel, const std::vector<uint8_t>& bytes) const {
    write(rel, std::string(bytes.begin(), bytes.end()));
  }

  // Runs the executable with no arguments in work(); addressSpace caps RLIMIT_AS in the child, and
  // `adjust` may change anything else about the run. A run that hangs is ended by SIGALRM
  // after a minute, so that a test fails instead of waiting for good.
  ToolRun run(std::optional<rlim_t> addressSpace = std::nullopt,
              const std::function<void(Run&)>& adjust = {}) const {
    Run spec;
    spec.argv = {exe_};
    spec.dir = work().string();
    spec.stdoutPath = (base_ / "stdout").string();
    spec.stderrPath = (base_ / "stderr").string();
    spec.alarmSeconds = 60;
    if (addressSpace) spec.limits.emplace_back(RLIMIT_AS, *addressSpace);
    if (adjust) adjust(spec);
    const Outcome r = runProcess(spec);
    ToolRun o;
    if (!r.started) {
      ADD_FAILURE() << r.error;
      return o;
    }
    o.exited = r.exited;
    o.status = r.status;
    o.signal = r.signal;
    o.maxRssKiB = r.maxRssKiB;
    o.out = slurp(spec.stdoutPath);
    o.err = slurp(spec.stderrPath);
    return o;
  }

 private:
  std::string exe_;
  image::testing::TempDir dir_;  // before base_, which is built from it
  std::filesystem::path base_;
};

}  // namespace d2r::testing
