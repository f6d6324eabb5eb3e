// Running a program as the tests and benchmarks do: fork, set up the child's streams, working
// directory and limits, exec, wait, and report how it ended with its peak memory.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "d2r/testing/files.h"

namespace d2r::testing {

struct Run {
  std::vector<std::string> argv;  // argv[0] is the executable's path
  std::string dir;                // working directory; empty keeps the caller's
  // Where the child's streams go: a path (created or truncated; stdin is opened to read),
  // or an open descriptor (>= 0) that wins over the path. Both unset: /dev/null.
  std::string stdinPath, stdoutPath, stderrPath;
  int stdinFd = -1, stdoutFd = -1, stderrFd = -1;
  bool closeStdout = false;                    // start the child with no stdout at all
  std::vector<std::pair<int, rlim_t>> limits;  // setrlimit(resource, {v, v}) in the child
  std::vector<std::string> env;                // extra NAME=value entries
  std::vector<int> ignoredSignals;             // the child starts with these ignored
  // Above zero: the child drops to this user id (and group id), as a caller running as root
  // can, so that permissions hold for it; its streams are opened before.
  uid_t user = 0;
  // Above zero: the child is killed (SIGKILL) when it runs longer, so a hang fails a test
  // instead of stalling it.
  std::chrono::milliseconds timeout{0};
};

struct Outcome {
  bool started = false;  // fork and wait worked; error says why not
  bool exited = false;
  int status = -1;        // exit status when exited
  int signal = 0;         // terminating signal otherwise
  bool timedOut = false;  // killed for running past job.timeout
  long maxRssKiB = 0;
  std::string error;
};

namespace detail {
// In the child: fd to target, opening path when fd is unset. Async-signal-safe.
inline bool redirect(int target, int fd, const char* path, int flags) {
  if (fd < 0) fd = open(path, flags, 0644);
  if (fd < 0) return false;
  if (fd != target && dup2(fd, target) < 0) return false;
  return true;
}
}  // namespace detail

// Runs job to its end. Exit statuses 125-127 mean the child could not be set up or exec'd.
inline Outcome runProcess(const Run& job) {
  Outcome o;
  std::vector<char*> argv;
  for (const std::string& a : job.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> envStrings;
  for (char** e = environ; *e; ++e) envStrings.emplace_back(*e);
  envStrings.insert(envStrings.end(), job.env.begin(), job.env.end());
  std::vector<char*> envp;
  for (const std::string& e : envStrings) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  auto pathOr = [](const std::string& p) { return p.empty() ? "/dev/null" : p.c_str(); };
  const char* in = pathOr(job.stdinPath);
  const char* out = pathOr(job.stdoutPath);
  const char* err = pathOr(job.stderrPath);

  const pid_t pid = fork();
  if (pid < 0) {
    o.error = std::string("fork: ") + std::strerror(errno);
    return o;
  }
  if (pid == 0) {
    // Only async-signal-safe calls from here to exec.
    const int wflags = O_WRONLY | O_CREAT | O_TRUNC;
    if (!detail::redirect(STDIN_FILENO, job.stdinFd, in, O_RDONLY)) _exit(126);
    if (!job.closeStdout && !detail::redirect(STDOUT_FILENO, job.stdoutFd, out, wflags)) {
      _exit(126);
    }
    if (!detail::redirect(STDERR_FILENO, job.stderrFd, err, wflags)) _exit(126);
    // Closed last, so that no file opened above takes its number.
    if (job.closeStdout) close(STDOUT_FILENO);
    if (!job.dir.empty() && chdir(job.dir.c_str()) != 0) _exit(126);
    if (job.user > 0 &&
        (setgroups(0, nullptr) != 0 || setgid(job.user) != 0 || setuid(job.user) != 0)) {
      _exit(125);
    }
    // Only what the job hands over: no descriptor of this process leaks into the child.
    close_range(3, ~0U, 0);
    for (const int sig : job.ignoredSignals) {
      struct sigaction ign {};
      ign.sa_handler = SIG_IGN;
      if (sigaction(sig, &ign, nullptr) != 0) _exit(125);
    }
    for (const auto& [resource, value] : job.limits) {
      const rlimit lim{value, value};
      if (setrlimit(resource, &lim) != 0) _exit(125);
    }
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  int status = 0;
  rusage ru{};
  pid_t got = 0;
  const auto deadline = std::chrono::steady_clock::now() + job.timeout;
  for (;;) {
    const bool watch = job.timeout.count() > 0 && !o.timedOut;
    got = wait4(pid, &status, watch ? WNOHANG : 0, &ru);
    if (got < 0 && errno == EINTR) continue;
    if (got != 0) break;
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(pid, SIGKILL);
      o.timedOut = true;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  if (got != pid) {
    o.error = std::string("wait4: ") + std::strerror(errno);
    return o;
  }
  o.started = true;
  o.exited = WIFEXITED(status);
  o.status = o.exited ? WEXITSTATUS(status) : -1;
  o.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  o.maxRssKiB = ru.ru_maxrss;
  return o;
}

// How runProcessPiped reads the child's stdout: a pipe of one page, read chunk bytes at a
// time with pause between reads. nonBlocking gives the child a non-blocking write end, and
// prefill bytes put in first (and dropped again by the reader) fill the pipe, so that the
// child meets a full pipe from its first line on.
struct SlowReader {
  size_t chunk = 256;
  std::chrono::milliseconds pause{2};
  bool nonBlocking = true;
  size_t prefill = 4096;
};

// Runs job with its stdout a pipe that this process reads as how says, into out.
inline Outcome runProcessPiped(Run job, const SlowReader& how, std::string& out) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    Outcome o;
    o.error = std::string("pipe2: ") + std::strerror(errno);
    return o;
  }
  fcntl(fds[1], F_SETPIPE_SZ, 4096);
  // Filled without blocking whatever the pipe holds; the child gets the mode asked for.
  const int flags = fcntl(fds[1], F_GETFL);
  fcntl(fds[1], F_SETFL, flags | O_NONBLOCK);
  const std::string filler(how.prefill, '#');
  size_t filled = 0;
  while (filled < filler.size()) {
    const ssize_t w = write(fds[1], filler.data() + filled, filler.size() - filled);
    if (w <= 0) break;  // full: the rest would block
    filled += static_cast<size_t>(w);
  }
  if (!how.nonBlocking) fcntl(fds[1], F_SETFL, flags);
  std::thread reader([&] {
    std::string got;
    std::vector<char> buf(how.chunk);
    for (;;) {
      std::this_thread::sleep_for(how.pause);
      const ssize_t r = read(fds[0], buf.data(), buf.size());
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) break;
      got.append(buf.data(), static_cast<size_t>(r));
    }
    out = got.substr(std::min(filled, got.size()));
  });
  job.stdoutFd = fds[1];
  const Outcome o = runProcess(job);
  close(fds[1]);  // the child's copy is gone with it: the reader sees the end
  reader.join();
  close(fds[0]);
  return o;
}

// How a run ended, with what it wrote to stdout and stderr where those were caught.
struct Captured {
  std::string out;
  std::string err;
  bool exited = false;
  int status = -1;  // exit status when exited
  int signal = 0;   // terminating signal otherwise
  bool timedOut = false;
  long maxRssKiB = 0;
  std::string error;  // why the run could not be made, when it could not
};

// The outcome of r, with the streams given.
inline Captured captured(const Outcome& r, std::string out, std::string err) {
  Captured c;
  c.out = std::move(out);
  c.err = std::move(err);
  c.exited = r.exited;
  c.status = r.status;
  c.signal = r.signal;
  c.timedOut = r.timedOut;
  c.maxRssKiB = r.maxRssKiB;
  c.error = r.error;
  return c;
}

// Runs argv in dir, its stdout and stderr caught in the files .stdout and .stderr there.
inline Captured runCaptured(std::vector<std::string> argv, const std::string& dir) {
  Run job;
  job.argv = std::move(argv);
  job.dir = dir;
  job.stdoutPath = dir + "/.stdout";
  job.stderrPath = dir + "/.stderr";
  const Outcome r = runProcess(job);
  return captured(r, slurp(job.stdoutPath), slurp(job.stderrPath));
}

}  // namespace d2r::testing
