// Draws synthetic frames of the game's HUD with the orbs filled to known levels.
//
//   gensample OUT.png                          the bundled sample screenshot
//   gensample --frames spread|random N SEED DIR [--realistic|--lossy]
//       N calibration frames (frame_000.png ...) and truth.tsv: per frame the true fill of
//       the health and mana strips in %, its brightness and its hue shift. "spread" fills
//       the strips evenly from empty to full, "random" at random. --realistic draws what a
//       session shows: shaded liquid, pale glass streaks, bright objects over a strip on a
//       few frames, lossy capture (truth.tsv then also names the strip under an object and
//       the lossy frames). --lossy: realistic, with every frame captured lossy.
//       --world-detail D: the world behind the HUD from smooth cobbles (0, the default) to the
//       most detailed ground (1): pebbles a few pixels across, grass and grit.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "d2r/base/file.h"
#include "d2r/calibrate/truth_table.h"
#include "d2r/gensample/frames.h"
#include "d2r/image/image_file.h"
#include "d2r/plugin/config.h"
#include "d2r/plugin/orbs.h"

namespace {

// The output's folder is made first, so a fresh checkout can redraw it.
bool makeParent(const std::string& path) {
  const std::filesystem::path parent = std::filesystem::path(path).parent_path();
  if (parent.empty() || parent == parent.root_path()) return true;
  if (auto err = d2r::base::makeDirs(parent.string(), 0755); !err.ok()) {
    std::fprintf(stderr, "gensample: %s\n", err.message().c_str());
    return false;
  }
  return true;
}

bool save(const gensample::Frame& f, const std::string& path) {
  if (!f.image) {
    std::fprintf(stderr, "gensample: out of memory\n");
    return false;
  }
  if (auto err = d2r::image::saveImage(*f.image, path); !err.ok()) {
    std::fprintf(stderr, "gensample: %s\n", err.message().c_str());
    return false;
  }
  return true;
}

int sample(const std::string& outPath) {
  const gensample::Frame f = gensample::drawSample();
  if (!makeParent(outPath) || !save(f, outPath)) return 1;
  const d2r::Orbs read = d2r::readOrbs(*f.image, d2r::DefaultConfig().Colors).value();
  std::printf("wrote %s: %lldx%lld\n", outPath.c_str(), static_cast<long long>(gensample::kWidth),
              static_cast<long long>(gensample::kHeight));
  std::printf("health strip: %.1f%% filled; default range reads %.1f%%\n", 100 * f.truth.health,
              100 * read.health);
  std::printf("mana strip: %.1f%% filled; default range reads %.1f%%\n", 100 * f.truth.mana,
              100 * read.mana);
  return 0;
}

// How a set of frames is drawn beyond its fills: the trailing flags.
struct Style {
  bool realistic = false;
  bool lossy = false;
  double worldDetail = 0;
};

int frames(const std::string& kind, int count, uint64_t seed, const std::string& dir,
           const Style& style) {
  const bool realistic = style.realistic;
  if (auto err = d2r::base::makeDirs(dir, 0755); !err.ok()) {
    std::fprintf(stderr, "gensample: %s\n", err.message().c_str());
    return 1;
  }
  std::vector<gensample::FrameParams> set = kind == "spread"
                                                ? gensample::spreadFrames(count, seed, realistic)
                                                : gensample::randomFrames(count, seed, realistic);
  for (gensample::FrameParams& p : set) {
    p.lossy = style.lossy;
    p.worldDetail = style.worldDetail;
  }
  std::vector<std::string> columns = {"brightness", "hue_shift"};
  if (realistic) columns.insert(columns.end(), {"object", "lossy"});
  std::vector<d2r::calibrate::TruthLine> rows;
  for (size_t i = 0; i < set.size(); ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "frame_%03zu.png", i);
    const gensample::Frame f = gensample::drawFrame(set[i]);
    if (!save(f, d2r::base::joinPath(dir, name))) return 1;
    char brightness[32], hueShift[32];
    std::snprintf(brightness, sizeof brightness, "%.3f", set[i].brightness);
    std::snprintf(hueShift, sizeof hueShift, "%.2f", set[i].hueShift);
    d2r::calibrate::TruthLine row{
        name, 100 * f.truth.health, 100 * f.truth.mana, {brightness, hueShift}};
    if (realistic) {
      const gensample::Extras e = gensample::extrasOf(set[i]);
      row.extra.push_back(e.objects.empty() ? "-" : e.objects.front().health ? "health" : "mana");
      row.extra.push_back(e.lossy ? "yes" : "no");
    }
    rows.push_back(std::move(row));
  }
  const auto text = d2r::calibrate::truthTableText(columns, rows);
  if (!text.ok()) {
    std::fprintf(stderr, "gensample: %s\n", text.status().message().c_str());
    return 1;
  }
  const std::string& truth = text.value();
  auto out = d2r::base::OutputFile::create(d2r::base::joinPath(dir, "truth.tsv"));
  if (!out.ok()) {
    std::fprintf(stderr, "gensample: %s\n", out.status().message().c_str());
    return 1;
  }
  if (auto err = out.value().write({reinterpret_cast<const uint8_t*>(truth.data()), truth.size()});
      !err.ok()) {
    std::fprintf(stderr, "gensample: %s\n", err.message().c_str());
    return 1;
  }
  std::printf("wrote %zu frames and truth.tsv to %s\n", set.size(), dir.c_str());
  return 0;
}

// On stderr with status 2 for a wrong command line; asked for (--help), on stdout with 0.
int usage(bool asked = false) {
  std::fprintf(asked ? stdout : stderr,
               "usage: gensample OUT.png\n"
               "       gensample --frames spread|random N SEED DIR [--realistic|--lossy]\n"
               "                 [--world-detail D]\n");
  return asked ? 0 : 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
    return usage(true);
  }
  if (argc == 2 && argv[1][0] != '-') return sample(argv[1]);
  if (argc < 6 || std::string(argv[1]) != "--frames") return usage();
  const std::string kind = argv[2];
  char* end = nullptr;
  const long count = std::strtol(argv[3], &end, 10);
  if (*end != '\0' || count < 2 || count > 100000) return usage();
  const unsigned long long seed = std::strtoull(argv[4], &end, 10);
  if (*end != '\0' || (kind != "spread" && kind != "random")) return usage();
  Style style;
  for (int i = 6; i < argc; ++i) {
    const std::string flag = argv[i];
    if (flag == "--realistic" || flag == "--lossy") {
      if (style.realistic) return usage();  // one of the two, once
      style.realistic = true;
      style.lossy = flag == "--lossy";
    } else if (flag == "--world-detail" && i + 1 < argc) {
      style.worldDetail = std::strtod(argv[++i], &end);
      if (*end != '\0' || !(style.worldDetail >= 0 && style.worldDetail <= 1)) return usage();
    } else {
      return usage();
    }
  }
  return frames(kind, static_cast<int>(count), seed, argv[5], style);
}
