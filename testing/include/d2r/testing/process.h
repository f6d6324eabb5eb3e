// Running a program as the tests and benchmarks do: fork, set up the child's streams, working
// directory and limits, exec, wait, and report how it ended with its peak memory.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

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
  unsigned alarmSeconds = 0;                   // when set, SIGALRM ends the child after that long
};

struct Outcome {
  bool started = false;  // fork and wait worked; error says why not
  bool exited = false;
  int status = -1;  // exit status when exited
  int signal = 0;   // terminating signal otherwise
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

// Runs spec to its end. Exit statuses 125-127 mean the child could not be set up or exec'd.
inline Outcome runProcess(const Run& spec) {
  Outcome o;
  std::vector<char*> argv;
  for (const std::string& a : spec.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> envStrings;
  for (char** e = environ; *e; ++e) envStrings.emplace_back(*e);
  envStrings.insert(envStrings.end(), spec.env.begin(), spec.env.end());
  std::vector<char*> envp;
  for (const std::string& e : envStrings) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  auto pathOr = [](const std::string& p) { return p.empty() ? "/dev/null" : p.c_str(); };
  const char* in = pathOr(spec.stdinPath);
  const char* out = pathOr(spec.stdoutPath);
  const char* err = pathOr(spec.stderrPath);

  const pid_t pid = fork();
  if (pid < 0) {
    o.error = std::string("fork: ") + std::strerror(errno);
    return o;
  }
  if (pid == 0) {
    // Only async-signal-safe calls from here to exec.
    const int wflags = O_WRONLY | O_CREAT | O_TRUNC;
    if (!detail::redirect(STDIN_FILENO, spec.stdinFd, in, O_RDONLY)) _exit(126);
    if (spec.closeStdout) {
      close(STDOUT_FILENO);
    } else if (!detail::redirect(STDOUT_FILENO, spec.stdoutFd, out, wflags)) {
      _exit(126);
    }
    if (!detail::redirect(STDERR_FILENO, spec.stderrFd, err, wflags)) _exit(126);
    if (!spec.dir.empty() && chdir(spec.dir.c_str()) != 0) _exit(126);
    for (const auto& [resource, value] : spec.limits) {
      const rlimit lim{value, value};
      if (setrlimit(resource, &lim) != 0) _exit(125);
    }
    if (spec.alarmSeconds > 0) alarm(spec.alarmSeconds);  // a pending alarm survives exec
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  int status = 0;
  rusage ru{};
  pid_t got = 0;
  do {
    got = wait4(pid, &status, 0, &ru);
  } while (got < 0 && errno == EINTR);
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

}  // namespace d2r::testing
