// A/B runner: runs two commands alternately (A B B A ...), each a fresh process with its
// standard output sent to /dev/null, and reports median, min-max wall time and peak RSS of
// each, their ratio, and whether A's peak RSS stays inside "decoded image size + slack" (times
// --copies, for a run that may hold that many images at once). With --frames F, each run
// handles F frames and the table gives frames per second too.
//
//   abrun [--runs N] [--warmup N] [--image PNG] [--slack-mib M] [--copies K] [--frames F]
//         [--names A,B] -- A ARGS... -- B ARGS...
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "d2r/image/image.h"
#include "d2r/image/png.h"
#include "d2r/testing/process.h"

namespace {

struct Sample {
  double ms = 0;
  long maxRssKiB = 0;
};

struct Command {
  std::vector<std::string> args;
  std::string name;  // the program's file name, for the table
  std::vector<Sample> samples;
};

double nowMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// One run, its standard output sent to /dev/null; nothing when the command could not run or
// did not exit with 0.
std::optional<Sample> runOnce(const Command& c) {
  d2r::testing::Run run;
  run.argv = c.args;
  run.stderrFd = STDERR_FILENO;  // the child's complaints stay visible
  const double start = nowMs();
  const d2r::testing::Outcome o = d2r::testing::runProcess(run);
  const double end = nowMs();
  if (!o.started) {
    std::fprintf(stderr, "abrun: %s\n", o.error.c_str());
    return std::nullopt;
  }
  if (!o.exited || o.status != 0) {
    std::fprintf(stderr, "abrun: %s did not exit with status 0 (%s %d%s)\n", c.args[0].c_str(),
                 o.exited ? "status" : "signal", o.exited ? o.status : o.signal,
                 o.exited && o.status == 127 ? ": could not be executed" : "");
    return std::nullopt;
  }
  return Sample{end - start, o.maxRssKiB};  // ru_maxrss is in KiB on Linux
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Bytes the decoded image takes in memory in its own format (sub-byte samples take a byte
// each, as the image layer stores them); nothing when the file is not a readable PNG.
std::optional<uint64_t> decodedSize(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::array<uint8_t, 26> h{};
  if (!in.read(reinterpret_cast<char*>(h.data()), h.size())) return std::nullopt;
  if (!d2r::image::hasPngSignature(h) || std::memcmp(&h[12], "IHDR", 4) != 0) return std::nullopt;
  auto be32 = [&](size_t o) {
    return uint64_t{h[o]} << 24 | uint64_t{h[o + 1]} << 16 | uint64_t{h[o + 2]} << 8 | h[o + 3];
  };
  const d2r::image::PixelFormat f{static_cast<d2r::image::ColorType>(h[25]), h[24]};
  if (d2r::image::channelsOf(f.colorType) == 0) return std::nullopt;
  return be32(16) * be32(20) * static_cast<uint64_t>(d2r::image::storedBytesPerPixel(f));
}

int usage() {
  std::fprintf(stderr,
               "usage: abrun [--runs N] [--warmup N] [--image PNG] [--slack-mib M] "
               "[--copies K] [--frames F] [--names A,B] -- A ARGS... -- B ARGS...\n");
  return 2;
}

double mib(double kib) { return kib / 1024; }

}  // namespace

int main(int argc, char** argv) {
  int runs = 20, warmup = 3;
  double slackMiB = 12;
  int copies = 1, frames = 0;
  std::string imagePath, names;
  int i = 1;
  for (; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
    const std::string opt = argv[i];
    if (i + 1 >= argc) return usage();
    if (opt == "--runs") {
      runs = std::atoi(argv[++i]);
    } else if (opt == "--warmup") {
      warmup = std::atoi(argv[++i]);
    } else if (opt == "--image") {
      imagePath = argv[++i];
    } else if (opt == "--slack-mib") {
      slackMiB = std::atof(argv[++i]);
    } else if (opt == "--copies") {
      copies = std::atoi(argv[++i]);
    } else if (opt == "--frames") {
      frames = std::atoi(argv[++i]);
    } else if (opt == "--names") {
      names = argv[++i];
    } else {
      return usage();
    }
  }
  std::array<Command, 2> cmds;
  for (auto& c : cmds) {
    if (i >= argc || std::strcmp(argv[i], "--") != 0) return usage();
    for (++i; i < argc && std::strcmp(argv[i], "--") != 0; ++i) c.args.emplace_back(argv[i]);
    if (c.args.empty()) return usage();
    c.name = std::filesystem::path(c.args[0]).filename().string();
  }
  // "--names A,B" when the programs' own names do not tell the two apart.
  if (const size_t comma = names.find(','); comma != std::string::npos) {
    cmds[0].name = names.substr(0, comma);
    cmds[1].name = names.substr(comma + 1);
  }
  if (i != argc || runs < 1 || warmup < 0 || copies < 1 || frames < 0) return usage();

  for (int w = 0; w < warmup; ++w) {
    for (auto& c : cmds) {
      if (!runOnce(c)) return 1;
    }
  }
  // A B, B A, A B ...: neither side always runs right after the other.
  for (int r = 0; r < runs; ++r) {
    for (int k = 0; k < 2; ++k) {
      Command& c = cmds[static_cast<size_t>(r % 2 == 0 ? k : 1 - k)];
      const auto s = runOnce(c);
      if (!s) return 1;
      c.samples.push_back(*s);
    }
  }

  std::printf("A/B: %d runs each, alternating, after %d warm-up run(s) each\n", runs, warmup);
  std::printf("%-18s %11s %22s %14s\n", "", "median", "min - max", "peak RSS");
  std::array<double, 2> med{};
  std::array<long, 2> peak{};
  for (size_t k = 0; k < 2; ++k) {
    std::vector<double> ms;
    for (const auto& s : cmds[k].samples) {
      ms.push_back(s.ms);
      peak[k] = std::max(peak[k], s.maxRssKiB);
    }
    med[k] = median(ms);
    const auto [lo, hi] = std::minmax_element(ms.begin(), ms.end());
    std::printf("%-18s %8.2f ms %9.2f - %7.2f ms %10.2f MiB", cmds[k].name.c_str(), med[k], *lo,
                *hi, mib(static_cast<double>(peak[k])));
    if (frames > 0) std::printf(" %9.1f frames/s", frames / (med[k] / 1000));
    std::printf("\n");
  }
  std::printf("ratio %s/%s (medians): %.3f\n", cmds[0].name.c_str(), cmds[1].name.c_str(),
              med[0] / med[1]);

  if (imagePath.empty()) return 0;
  const auto size = decodedSize(imagePath);
  if (!size) {
    std::fprintf(stderr, "abrun: %s: not a PNG with a readable header\n", imagePath.c_str());
    return 1;
  }
  const double imageMiB = static_cast<double>(*size) / (1024.0 * 1024.0);
  const double boundMiB = copies * (imageMiB + slackMiB);
  if (copies == 1) {
    std::printf("bound: decoded image size %.2f MiB + %.0f MiB = %.2f MiB\n", imageMiB, slackMiB,
                boundMiB);
  } else {
    std::printf("bound: %d x (decoded image size %.2f MiB + %.0f MiB) = %.2f MiB\n", copies,
                imageMiB, slackMiB, boundMiB);
  }
  // The bound is the first program's; the second's peak is shown beside it, not judged.
  const bool pass = mib(static_cast<double>(peak[0])) <= boundMiB;
  std::printf("  %-18s peak RSS %8.2f MiB: %s\n", cmds[0].name.c_str(),
              mib(static_cast<double>(peak[0])), pass ? "PASS" : "FAIL");
  std::printf("  %-18s peak RSS %8.2f MiB (for comparison; the bound is %s's)\n",
              cmds[1].name.c_str(), mib(static_cast<double>(peak[1])), cmds[0].name.c_str());
  return pass ? 0 : 1;
}
