// An X server of a test's own: Xvfb on a free display (it picks the number and says it
// through -displayfd), stopped when the object goes. Tests skip when Xvfb is not installed,
// except in CI (CI=true), where the deps target installs it and a missing one fails.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

namespace d2r::testing {

inline constexpr const char* kXvfb = "/usr/bin/Xvfb";

inline bool haveXvfb() { return access(kXvfb, X_OK) == 0; }

inline bool inCI() {
  const char* ci = std::getenv("CI");
  return ci && std::string(ci) == "true";
}

class Xvfb {
 public:
  // A screen of the given size and depth; extra arguments go to Xvfb ("-extension",
  // "MIT-SHM" turns shared memory off).
  Xvfb(int width, int height, int depth, std::vector<std::string> extra = {}) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    const std::string screen =
        std::to_string(width) + "x" + std::to_string(height) + "x" + std::to_string(depth);
    std::vector<std::string> args{kXvfb,  "-displayfd", "3",   "-screen", "0",
                                  screen, "-nolisten",  "tcp", "-noreset"};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      dup2(fds[1], 3);  // dup2 clears close-on-exec on the copy
      const int null = open("/dev/null", O_RDWR);
      dup2(null, 0), dup2(null, 1), dup2(null, 2);
      setpgid(0, 0);  // a test's Ctrl-C stays with the test
      execv(kXvfb, argv.data());
      _exit(127);
    }
    close(fds[1]);
    std::string got;
    pollfd p{fds[0], POLLIN, 0};
    char buf[32];
    while (poll(&p, 1, 10000) > 0) {
      const ssize_t n = read(fds[0], buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
      if (got.find('\n') != std::string::npos) break;
    }
    close(fds[0]);
    if (!got.empty() && got.back() == '\n') {
      got.pop_back();
      display_ = ':';
      display_ += got;
    }
  }
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;
  ~Xvfb() { stop(); }

  // ":N", or empty when the server did not start.
  const std::string& display() const { return display_; }
  bool ok() const { return !display_.empty(); }
  pid_t pid() const { return pid_; }

  // Ends the server (for the tests of a display going away too): SIGTERM, which lets it
  // remove its socket and lock file, and SIGKILL after two seconds.
  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    for (int i = 0; i < 200; ++i) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        return;
      }
      usleep(10000);
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

}  // namespace d2r::testing
