// An executable's test run in a fresh directory: work/ is its working directory, the captured
// streams live beside it, and everything goes with the sandbox. For GoogleTest tests.
#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "d2r/testing/files.h"
#include "d2r/testing/image_testing.h"
#include "d2r/testing/process.h"

namespace d2r::testing {

class Sandbox {
 public:
  explicit Sandbox(std::string exe) : exe_(std::move(exe)), base_(dir_.path()) {
    if (dir_.path().empty()) {
      ADD_FAILURE() << "mkdtemp: " << std::strerror(errno);
      return;
    }
    std::filesystem::create_directories(work() / "testdata");
  }

  std::filesystem::path work() const { return base_ / "work"; }
  std::filesystem::path at(const std::string& rel) const { return work() / rel; }
  // Where run() captures the stderr, there as it is written: a test can wait on a run's words.
  std::filesystem::path stderrPath() const { return base_ / "stderr"; }

  void write(const std::string& rel, const std::string& bytes) const {
    ASSERT_TRUE(writeFile(at(rel), bytes)) << "writing " << at(rel);
  }
  void write(const std::string& rel, const std::vector<uint8_t>& bytes) const {
    write(rel, std::string(bytes.begin(), bytes.end()));
  }

  // Runs the executable with no arguments in work(); addressSpace caps RLIMIT_AS in the child.
  Captured run(std::optional<rlim_t> addressSpace = std::nullopt) const {
    Run job;
    if (addressSpace) job.limits.emplace_back(RLIMIT_AS, *addressSpace);
    return run(std::move(job));
  }

  // Runs job, filling in what it leaves unset: argv (the executable alone), the working
  // directory (work()) and stdout and stderr (captured). Streams job sends elsewhere are
  // not captured; piped gives the stdout a runProcessPiped read.
  Captured run(Run job, const SlowReader* piped = nullptr) const {
    if (job.argv.empty()) job.argv = {exe_};
    if (job.dir.empty()) job.dir = work().string();
    // A run that hangs fails its test instead of stalling the suite.
    if (job.timeout.count() == 0) job.timeout = std::chrono::seconds(60);
    const bool ownOut = !piped && job.stdoutPath.empty() && job.stdoutFd < 0 && !job.closeStdout;
    const bool ownErr = job.stderrPath.empty() && job.stderrFd < 0;
    if (ownOut) job.stdoutPath = (base_ / "stdout").string();
    if (ownErr) job.stderrPath = stderrPath().string();
    std::string out;
    const Outcome r = piped ? runProcessPiped(job, *piped, out) : runProcess(job);
    if (!r.started) {
      ADD_FAILURE() << r.error;
      return {};
    }
    if (ownOut) out = slurp(job.stdoutPath);
    return captured(r, std::move(out), ownErr ? slurp(job.stderrPath) : std::string());
  }

 private:
  std::string exe_;
  image::testing::TempDir dir_;  // before base_, which is built from it
  std::filesystem::path base_;
};

}  // namespace d2r::testing
