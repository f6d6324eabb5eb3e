// Fixtures for the page's Node tests (page_test.mjs), written into the folder given: raw
// deflate streams made by libdeflate at every level with what they inflate to, and a page of
// three frames with the pixels it was given and the engine's HSV of its strips.
//   page_fixtures DIR
#include <libdeflate.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "d2r/vision/vision.h"
#include "page_writer.h"

namespace {

bool writeBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

// Inputs that reach every kind of block: nothing, one byte, runs, long-distance repeats, noise
// that only stored blocks hold, and a mix past one block's size.
std::vector<std::vector<uint8_t>> inflateInputs() {
  std::mt19937 rng(11);
  std::vector<std::vector<uint8_t>> in(7);
  in[1] = {42};
  in[2].assign(1000, 0);
  for (int i = 0; i < 70000; ++i) in[3].push_back(static_cast<uint8_t>((i * 7) % 251));
  for (int i = 0; i < 100000; ++i) in[4].push_back(static_cast<uint8_t>(rng()));
  const std::string words = "health mana orb strip globe range hue ";
  for (int i = 0; i < 200000; ++i) {
    in[5].push_back(
        static_cast<uint8_t>(i % 4000 < 3000 ? words[(i * 13 / 7) % words.size()] : rng() % 16));
  }
  // Matches at distances up to the window's 32768.
  for (int i = 0; i < 40000; ++i) in[6].push_back(static_cast<uint8_t>(rng() % 4));
  for (int i = 0; i < 60000; ++i) in[6].push_back(in[6][in[6].size() - 32768]);
  return in;
}

// A frame whose regions hold noise over a gradient; the mana globe outside the frame.
calibratetool::PageFrame frame(const std::string& name, uint32_t seed) {
  std::mt19937 rng(seed);
  calibratetool::PageFrame f{name, "", 1920, 1080, {}, {}, {}, {}};
  const std::vector<std::pair<const char*, d2r::image::Rectangle>> regions = {
      {"health_globe", {0, 0, 37, 23}},
      {"mana_globe", {30, 30, 30, 30}},
      {"health_slice", {5, 0, 10, 145}},
      {"mana_slice", {100, 0, 103, 61}}};
  for (const auto& [n, rect] : regions) {
    calibratetool::PageRegion r{n, rect, {}};
    const int64_t count = rect.empty() ? 0 : rect.width() * rect.height();
    for (int64_t i = 0; i < count; ++i) {
      for (int c = 0; c < 3; ++c) {
        r.rgb.push_back(static_cast<uint8_t>((i * (c + 3) + rng() % 40) & 255));
      }
    }
    f.regions.push_back(std::move(r));
  }
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: page_fixtures DIR\n");
    return 2;
  }
  const std::string dir = argv[1];
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  const std::vector<std::vector<uint8_t>> inputs = inflateInputs();
  for (int level = 0; level <= 12; level += (level < 2 ? 1 : 5)) {
    libdeflate_compressor* c = libdeflate_alloc_compressor(level);
    if (!c) return 1;
    for (size_t k = 0; k < inputs.size(); ++k) {
      std::vector<uint8_t> out(libdeflate_deflate_compress_bound(c, inputs[k].size()));
      out.resize(libdeflate_deflate_compress(c, inputs[k].data(), inputs[k].size(), out.data(),
                                             out.size()));
      const std::string base = dir + "/inflate-" + std::to_string(level) + "-" + std::to_string(k);
      if (!writeBytes(base + ".deflate", out) || !writeBytes(base + ".raw", inputs[k])) return 1;
    }
    libdeflate_free_compressor(c);
  }

  calibratetool::PageInput in;
  in.health = {{350, 60, 20, 370, 255, 255}, {346, 80, 55, 365, 254, 250}, {}, ""};
  in.mana = {{226, 100, 20, 240, 255, 255}, {220, 90, 30, 250, 255, 255}, {}, ""};
  for (const char* name : {"f0", "f1", "f2"}) {
    in.frames.push_back(frame(name, static_cast<uint32_t>(in.frames.size() + 1)));
  }
  // What the page must decode: each region's R, G, B planes, and the strips' H (low, high
  // byte), S, V planes as the engine computes them.
  for (const calibratetool::PageFrame& f : in.frames) {
    for (const calibratetool::PageRegion& r : f.regions) {
      std::vector<uint8_t> planes;
      const size_t n = r.rgb.size() / 3;
      for (int c = 0; c < 3; ++c) {
        for (size_t i = 0; i < n; ++i) planes.push_back(r.rgb[i * 3 + c]);
      }
      std::vector<uint8_t> hsv;
      for (int c = 0; c < 4; ++c) {
        for (size_t i = 0; i < n; ++i) {
          const d2r::vision::HSV v =
              d2r::vision::RGBToHSV8(r.rgb[i * 3], r.rgb[i * 3 + 1], r.rgb[i * 3 + 2]);
          const int64_t x[] = {v.H & 255, v.H >> 8, v.S, v.V};
          hsv.push_back(static_cast<uint8_t>(x[c]));
        }
      }
      const std::string base = dir + "/" + f.file + "-" + r.name;
      if (!writeBytes(base + ".rgb", planes) || !writeBytes(base + ".hsv", hsv)) return 1;
    }
  }
  const auto page = calibratetool::renderPage(in);
  if (!page.ok()) return 1;
  std::ofstream(dir + "/page.html", std::ios::binary) << page.value();
  return 0;
}
