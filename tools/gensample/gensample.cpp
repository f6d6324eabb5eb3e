// Draws the bundled synthetic screenshot: a 1920x1080 8-bit RGB frame in the layout of the
// game's HUD (dark stone world, bottom panel, belt, skill icons, experience bar, minimap)
// with a health orb and a mana orb filled to known levels. Everything comes from an own
// PRNG and integer/IEEE arithmetic (no libm transcendentals), so every run on every
// machine draws the same pixels.
//
// Usage: gensample OUT.png
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "d2r/image/file.h"
#include "d2r/image/png.h"

namespace {

constexpr int kW = 1920;
constexpr int kH = 1080;

// SplitMix64: tiny, fast and the same everywhere.
struct Rng {
  uint64_t s;
  uint64_t next() {
    uint64_t z = (s += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
  }
  double unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
  int range(int lo, int hi) {
    return lo + static_cast<int>(next() % static_cast<uint64_t>(hi - lo + 1));
  }
};

// A hash of a lattice point, in [0, 1).
double lattice(int64_t x, int64_t y, uint64_t seed) {
  uint64_t h = seed ^ (static_cast<uint64_t>(x) * 0x9e3779b97f4a7c15ull) ^
               (static_cast<uint64_t>(y) * 0xc2b2ae3d27d4eb4full);
  h = (h ^ (h >> 33)) * 0xff51afd7ed558ccdull;
  h = (h ^ (h >> 33)) * 0xc4ceb9fe1a85ec53ull;
  h ^= h >> 33;
  return static_cast<double>(h >> 11) * 0x1.0p-53;
}

// Smooth value noise in [0, 1) with features about `cell` pixels across.
double valueNoise(double x, double y, double cell, uint64_t seed) {
  const double fx = x / cell, fy = y / cell;
  const double ix = std::floor(fx), iy = std::floor(fy);
  double tx = fx - ix, ty = fy - iy;
  tx = tx * tx * (3 - 2 * tx);
  ty = ty * ty * (3 - 2 * ty);
  const auto X = static_cast<int64_t>(ix), Y = static_cast<int64_t>(iy);
  const double a = lattice(X, Y, seed), b = lattice(X + 1, Y, seed);
  const double c = lattice(X, Y + 1, seed), d = lattice(X + 1, Y + 1, seed);
  return (a + (b - a) * tx) + ((c + (d - c) * tx) - (a + (b - a) * tx)) * ty;
}

// Three octaves of value noise, in [0, 1).
double fbm(double x, double y, double cell, uint64_t seed) {
  return (valueNoise(x, y, cell, seed) * 4 + valueNoise(x, y, cell / 2, seed + 1) * 2 +
          valueNoise(x, y, cell / 4, seed + 2)) /
         7;
}

uint8_t clamp8(double v) { return static_cast<uint8_t>(std::clamp(v + 0.5, 0.0, 255.0)); }

struct RGB {
  double r, g, b;
};

// h in degrees (any real), s and v in [0, 1].
RGB hsvToRgb(double h, double s, double v) {
  h = h - 360 * std::floor(h / 360);
  const double c = v * s;
  const double hp = h / 60;
  const double x = c * (1 - std::fabs(hp - 2 * std::floor(hp / 2) - 1));
  double r = 0, g = 0, b = 0;
  if (hp < 1) {
    r = c, g = x;
  } else if (hp < 2) {
    r = x, g = c;
  } else if (hp < 3) {
    g = c, b = x;
  } else if (hp < 4) {
    g = x, b = c;
  } else if (hp < 5) {
    r = x, b = c;
  } else {
    r = c, b = x;
  }
  const double m = v - c;
  return {(r + m) * 255, (g + m) * 255, (b + m) * 255};
}

// The tool's own colour model, to predict what it will read from the strips.
struct HSV {
  int64_t h, s, v;
};
HSV rgbToHsv(uint8_t r8, uint8_t g8, uint8_t b8) {
  const double r = r8 / 255.0, g = g8 / 255.0, b = b8 / 255.0;
  const double mx = std::max(r, std::max(g, b)), mn = std::min(r, std::min(g, b));
  const double d = mx - mn;
  const double s = mx != 0 ? d / mx : 0;
  double h = 0;
  if (d != 0) {
    if (mx == r) {
      h = 60 * std::fmod((g - b) / d, 6);
    } else if (mx == g) {
      h = 60 * ((b - r) / d + 2);
    } else {
      h = 60 * ((r - g) / d + 4);
    }
    if (h < 0) h += 360;
  }
  return {static_cast<int64_t>(h), static_cast<int64_t>(s * 255), static_cast<int64_t>(mx * 255)};
}

struct Range {
  int64_t lowerH, lowerS, lowerV, upperH, upperS, upperV;
};
bool inRange(const HSV& c, const Range& r) {
  if (c.s < r.lowerS || c.s > r.upperS || c.v < r.lowerV || c.v > r.upperV) return false;
  if (r.upperH > 360) return c.h >= r.lowerH || c.h <= r.upperH - 360;
  return r.lowerH <= c.h && c.h <= r.upperH;
}

class Canvas {
 public:
  Canvas() : pix_(static_cast<size_t>(kW) * kH * 3) {}
  void set(int x, int y, RGB c) {
    if (x < 0 || y < 0 || x >= kW || y >= kH) return;
    uint8_t* p = &pix_[(static_cast<size_t>(y) * kW + static_cast<size_t>(x)) * 3];
    p[0] = clamp8(c.r);
    p[1] = clamp8(c.g);
    p[2] = clamp8(c.b);
  }
  RGB get(int x, int y) const {
    const uint8_t* p = &pix_[(static_cast<size_t>(y) * kW + static_cast<size_t>(x)) * 3];
    return {double(p[0]), double(p[1]), double(p[2])};
  }
  const std::vector<uint8_t>& pixels() const { return pix_; }

 private:
  std::vector<uint8_t> pix_;
};

RGB scale(RGB c, double k) { return {c.r * k, c.g * k, c.b * k}; }
RGB mix(RGB a, RGB b, double t) {
  return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

// Grain: the same luminance jitter on all three channels plus a little per channel, like
// the dithering and compression noise of a captured frame.
RGB grain(RGB c, Rng& rng, int lum, int chroma) {
  const double l = rng.range(-lum, lum);
  return {c.r + l + rng.range(-chroma, chroma), c.g + l + rng.range(-chroma, chroma),
          c.b + l + rng.range(-chroma, chroma)};
}

// The world behind the HUD: dark cobbles (jittered cells, darker seams), mossy blotches.
void drawWorld(Canvas& cv, Rng& rng) {
  constexpr int kCell = 44;
  constexpr int kCols = kW / kCell + 3, kRows = kH / kCell + 3;
  std::vector<double> cx(kCols * kRows), cy(kCols * kRows), tone(kCols * kRows);
  for (int j = 0; j < kRows; ++j) {
    for (int i = 0; i < kCols; ++i) {
      const int k = j * kCols + i;
      cx[k] = (i - 1 + 0.2 + 0.6 * rng.unit()) * kCell;
      cy[k] = (j - 1 + 0.2 + 0.6 * rng.unit()) * kCell;
      tone[k] = 0.7 + 0.6 * rng.unit();
    }
  }
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      const int ci = x / kCell + 1, cj = y / kCell + 1;
      double d1 = 1e18, d2 = 1e18;
      int best = 0;
      for (int j = cj - 1; j <= cj + 1; ++j) {
        for (int i = ci - 1; i <= ci + 1; ++i) {
          const int k = j * kCols + i;
          const double dx = x - cx[k], dy = y - cy[k];
          const double d = dx * dx + dy * dy;
          if (d < d1) {
            d2 = d1, d1 = d, best = k;
          } else if (d < d2) {
            d2 = d;
          }
        }
      }
      const double seam = std::min(1.0, (std::sqrt(d2) - std::sqrt(d1)) / 4);
      const double n = fbm(x, y, 64, 11);
      const double moss = std::clamp((fbm(x, y, 180, 21) - 0.55) * 5, 0.0, 1.0);
      RGB stone = scale(RGB{46, 40, 33}, tone[best] * (0.55 + 0.9 * n) * (0.35 + 0.65 * seam));
      stone = mix(stone, scale(RGB{30, 38, 24}, 0.6 + 0.8 * n), moss * 0.6);
      cv.set(x, y, grain(stone, rng, 3, 1));
    }
  }
}

// A bevelled stone panel with a brighter frame.
void drawPanel(Canvas& cv, Rng& rng, int x0, int y0, int x1, int y1, RGB base) {
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) {
      const int edge = std::min(std::min(x - x0, x1 - 1 - x), std::min(y - y0, y1 - 1 - y));
      const double n = fbm(x, y, 24, 31);
      RGB c = scale(base, 0.7 + 0.6 * n);
      if (edge < 2) {
        c = RGB{92, 80, 58};
      } else if (edge < 4) {
        c = scale(RGB{60, 52, 40}, 0.8 + 0.4 * n);
      }
      cv.set(x, y, grain(c, rng, 2, 1));
    }
  }
}

struct Orb {
  int cx, cy;
  int fillTop;  // first filled row: rows fillTop and below hold the liquid
  bool health;
};

constexpr double kOrbRadius = 92;  // the liquid and glass; the rim runs on to kRimRadius
constexpr double kRimRadius = 99;

RGB liquid(const Orb& o, int x, int y, double shade, Rng& rng) {
  const uint64_t seed = o.health ? 101 : 201;
  const double n = fbm(x, y, 28, seed) - 0.5;  // about -0.3..0.3
  const double swirl = fbm(x * 1.7, y, 12, seed + 7) - 0.5;
  double h, s, v;
  if (o.health) {
    h = 359.5 + 24 * n + 8 * swirl + rng.range(-2, 2);  // both sides of 0
    s = 0.62 + 0.9 * (fbm(x, y, 40, seed + 3) - 0.5) + 0.2 * shade;
    v = 0.12 + 0.78 * shade + 0.12 * swirl;
  } else {
    h = 233 + 22 * n + 6 * swirl + rng.range(-2, 2);  // mostly 222-244
    s = 0.7 + 0.9 * (fbm(x, y, 40, seed + 3) - 0.5) + 0.15 * shade;
    v = 0.14 + 0.8 * shade + 0.12 * swirl;
  }
  return hsvToRgb(h, std::clamp(s, 0.15, 1.0), std::clamp(v, 0.04, 1.0));
}

void drawOrb(Canvas& cv, Rng& rng, const Orb& o) {
  const int r = static_cast<int>(kRimRadius) + 1;
  for (int y = o.cy - r; y <= o.cy + r; ++y) {
    for (int x = o.cx - r; x <= o.cx + r; ++x) {
      const double dx = x - o.cx, dy = y - o.cy;
      const double d = std::sqrt(dx * dx + dy * dy);
      if (d > kRimRadius) continue;
      if (d > kOrbRadius) {
        // Bronze rim, lit from the upper left.
        const double lit = 0.6 + 0.4 * (-(dx + dy) / (d * 1.4143));
        const double bevel = 1 - std::fabs(d - (kOrbRadius + kRimRadius) / 2) / 5;
        cv.set(x, y, grain(scale(RGB{120, 92, 52}, lit * (0.5 + 0.5 * bevel)), rng, 3, 1));
        continue;
      }
      const double nx = dx / kOrbRadius, ny = dy / kOrbRadius;
      const double nz = std::sqrt(std::max(0.0, 1 - nx * nx - ny * ny));
      // Lambert shading from a light up and to the left, plus a dark edge.
      const double lambert = std::max(0.0, -0.45 * nx - 0.55 * ny + 0.7 * nz);
      const double shade = std::clamp(0.2 + 0.8 * lambert, 0.0, 1.0) * (0.55 + 0.45 * nz);
      RGB c;
      if (y >= o.fillTop) {
        c = liquid(o, x, y, shade, rng);
        if (y <= o.fillTop + 1) c = mix(c, RGB{225, 215, 210}, 0.75);  // the surface's froth
      } else {
        // Dark glass: grey with a faint tint, never saturated enough to count as liquid.
        const double g = 10 + 34 * shade + rng.range(-2, 2);
        c = o.health ? RGB{g + 3, g, g + 2} : RGB{g, g + 1, g + 4};
      }
      // Specular highlight on the glass, off the strip.
      const double hx = nx + 0.42, hy = ny + 0.5;
      const double shine = std::max(0.0, 1 - (hx * hx + hy * hy) / 0.03);
      c = mix(c, RGB{235, 232, 228}, shine * 0.8);
      cv.set(x, y, c);
    }
  }
}

// The strip the tool reads, with what it should find there.
struct StripReading {
  int filledRows;
  double share;  // of strip pixels inside the default range
};

StripReading readStrip(const Canvas& cv, int x0, int y0, int x1, int y1, int fillTop,
                       const Range& range) {
  int inside = 0, total = 0;
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) {
      const RGB c = cv.get(x, y);
      const HSV h =
          rgbToHsv(static_cast<uint8_t>(c.r), static_cast<uint8_t>(c.g), static_cast<uint8_t>(c.b));
      inside += inRange(h, range) ? 1 : 0;
      ++total;
    }
  }
  return {y1 - std::max(fillTop, y0), static_cast<double>(inside) / total};
}

void drawScene(Canvas& cv, const Orb& health, const Orb& mana) {
  Rng rng{0xd2c0ffee};
  drawWorld(cv, rng);

  // Minimap overlay: darkened corner with a few wall lines in grey-blue.
  for (int y = 0; y < 320; ++y) {
    for (int x = 1600; x < kW; ++x) {
      RGB c = scale(cv.get(x, y), 0.55);
      const bool wall = ((x - 1600) % 53 < 2 && y % 97 > 30) || ((y + x / 7) % 71 < 2);
      if (wall) c = RGB{96, 104, 118};
      cv.set(x, y, grain(c, rng, 2, 0));
    }
  }

  // Bottom panel with the belt, the skill icons and the experience bar.
  drawPanel(cv, rng, 180, 1000, 1740, 1080, RGB{34, 30, 26});
  for (int slot = 0; slot < 4; ++slot) {
    const int x0 = 510 + slot * 97;
    drawPanel(cv, rng, x0, 992, x0 + 88, 1038, RGB{20, 18, 16});
    // A potion in each slot: reddish brown and blue-grey, dim enough to stay outside the
    // orb colours' saturation.
    const RGB potion = slot < 2 ? RGB{120, 60, 45} : RGB{60, 70, 110};
    for (int y = 1000; y < 1032; ++y) {
      for (int x = x0 + 30; x < x0 + 58; ++x) {
        const double dx = (x - (x0 + 44)) / 14.0, dy = (y - 1016) / 16.0;
        if (dx * dx + dy * dy <= 1) cv.set(x, y, grain(scale(potion, 1 - 0.4 * dy), rng, 4, 2));
      }
    }
  }
  drawPanel(cv, rng, 200, 1030, 250, 1078, RGB{70, 55, 30});
  drawPanel(cv, rng, 1670, 1030, 1730, 1078, RGB{40, 55, 70});
  for (int y = 1060; y < 1068; ++y) {
    for (int x = 0; x < kW; ++x) {
      const bool filled = x < 1210;
      const RGB c = filled ? RGB{170, 140, 60} : RGB{28, 26, 22};
      cv.set(x, y, grain(x % 96 == 0 ? RGB{10, 10, 10} : c, rng, 3, 1));
    }
  }

  drawOrb(cv, rng, health);
  drawOrb(cv, rng, mana);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: gensample OUT.png\n");
    return 2;
  }
  // Strip rows 915..1059: 102 of 145 filled for health (70.3 %), 58 for mana (40.0 %).
  const Orb health{420, 975, 958, true};
  const Orb mana{1510, 975, 1002, false};
  Canvas cv;
  drawScene(cv, health, mana);

  image::StoredImage::Layout layout;
  layout.format = {image::ColorType::RGB, 8};
  layout.rect = {0, 0, kW, kH};
  layout.stride = static_cast<size_t>(kW) * 3;
  image::Buffer buf = image::allocateBuffer(cv.pixels().size());
  if (!buf) {
    std::fprintf(stderr, "gensample: out of memory\n");
    return 1;
  }
  std::copy(cv.pixels().begin(), cv.pixels().end(), buf.get());
  const uint8_t* pix = buf.get();
  auto img = image::StoredImage::make(std::move(layout), std::move(buf), pix);
  auto png = image::encodePng(*img);
  if (!png.ok()) {
    std::fprintf(stderr, "gensample: %s\n", png.error().message.c_str());
    return 1;
  }
  // The output's folder is made first, so a fresh checkout can redraw it.
  const std::string outPath = argv[1];
  if (const auto dir = std::filesystem::path(outPath).parent_path(); !dir.empty()) {
    if (auto err = image::makeDirs(dir.string(), 0755)) {
      std::fprintf(stderr, "gensample: %s\n", err->message.c_str());
      return 1;
    }
  }
  auto out = image::OutputFile::create(outPath);
  if (!out.ok()) {
    std::fprintf(stderr, "gensample: %s\n", out.error().message.c_str());
    return 1;
  }
  if (auto err = out.value().write(png.value())) {
    std::fprintf(stderr, "gensample: %s\n", err->message.c_str());
    return 1;
  }

  const Range healthRange{350, 60, 20, 370, 255, 255};
  const Range manaRange{226, 100, 20, 240, 255, 255};
  const StripReading h = readStrip(cv, 415, 915, 425, 1060, health.fillTop, healthRange);
  const StripReading m = readStrip(cv, 1505, 915, 1515, 1060, mana.fillTop, manaRange);
  std::printf("wrote %s: %dx%d, %zu bytes\n", argv[1], kW, kH, png.value().size());
  std::printf("health strip: %d of 145 rows filled (%.1f%%); default range reads %.1f%%\n",
              h.filledRows, 100.0 * h.filledRows / 145, 100.0 * h.share);
  std::printf("mana strip: %d of 145 rows filled (%.1f%%); default range reads %.1f%%\n",
              m.filledRows, 100.0 * m.filledRows / 145, 100.0 * m.share);
  return 0;
}
