#include "d2r/gensample/frames.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "d2r/plugin/regions.h"

namespace gensample {
namespace {

constexpr int kW = static_cast<int>(kWidth);
constexpr int kH = static_cast<int>(kHeight);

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
uint64_t mixBits(int64_t x, int64_t y, uint64_t seed) {
  uint64_t h = seed ^ (static_cast<uint64_t>(x) * 0x9e3779b97f4a7c15ull) ^
               (static_cast<uint64_t>(y) * 0xc2b2ae3d27d4eb4full);
  h = (h ^ (h >> 33)) * 0xff51afd7ed558ccdull;
  h = (h ^ (h >> 33)) * 0xc4ceb9fe1a85ec53ull;
  return h ^ (h >> 33);
}
double lattice(int64_t x, int64_t y, uint64_t seed) {
  return static_cast<double>(mixBits(x, y, seed) >> 11) * 0x1.0p-53;
}

// The grain's random numbers. The sample draws them as one sequence in drawing order; a
// calibration frame reseeds them at every pixel, so a pixel does not depend on what else
// was drawn and any part of a frame can be drawn alone.
class Jitter {
 public:
  Jitter(uint64_t seed, bool perPixel) : rng_{seed}, seed_(seed), perPixel_(perPixel) {}
  void at(int x, int y, uint64_t layer) {
    if (perPixel_) rng_.s = mixBits(x, y, seed_ + layer * 0x632be59bd9b4e019ull);
  }
  double unit() { return rng_.unit(); }
  int range(int lo, int hi) { return rng_.range(lo, hi); }

 private:
  Rng rng_;
  uint64_t seed_;
  bool perPixel_;
};

enum Layer : uint64_t { kWorld = 1, kMinimap, kPanel, kPotion, kXpBar, kOrb };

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

// An 8-bit RGB frame, black until drawn; only pixels inside `area` are ever set.
class Canvas {
 public:
  Canvas(d2r::base::Buffer buf, const d2r::image::Rectangle& area)
      : buf_(std::move(buf)), area_(area) {
    std::memset(buf_.get(), 0, static_cast<size_t>(kW) * kH * 3);
  }
  bool wants(int x, int y) const { return area_.contains(x, y); }
  void set(int x, int y, RGB c) {
    if (!wants(x, y)) return;
    uint8_t* p = at(x, y);
    p[0] = clamp8(c.r);
    p[1] = clamp8(c.g);
    p[2] = clamp8(c.b);
  }
  RGB get(int x, int y) const {
    const uint8_t* p = at(x, y);
    return {double(p[0]), double(p[1]), double(p[2])};
  }
  uint8_t* at(int x, int y) const {
    return buf_.get() + (static_cast<size_t>(y) * kW + static_cast<size_t>(x)) * 3;
  }
  const d2r::base::Buffer& buffer() const { return buf_; }
  const d2r::image::Rectangle& area() const { return area_; }

 private:
  d2r::base::Buffer buf_;
  d2r::image::Rectangle area_;
};

RGB scale(RGB c, double k) { return {c.r * k, c.g * k, c.b * k}; }
RGB mix(RGB a, RGB b, double t) {
  return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

// Grain: the same luminance jitter on all three channels plus a little per channel, like
// the dithering and compression noise of a captured frame.
RGB grain(RGB c, Jitter& rng, int lum, int chroma) {
  const double l = rng.range(-lum, lum);
  return {c.r + l + rng.range(-chroma, chroma), c.g + l + rng.range(-chroma, chroma),
          c.b + l + rng.range(-chroma, chroma)};
}

// What differs between the sample and a calibration frame.
struct Scene {
  bool calibration = false;
  FrameParams params;
};

// The ground's finest detail, which a frame's world shows at `detail` 1 (its most detailed
// texture): pebbles two to four pixels across, each of its own tone and lit from the upper
// left with a shadow below, packed dirt and tufts of grass between them and pixel-sized grit.
// `stone` is the cobbles' colour at the pixel, whose light and seams the detail keeps.
RGB groundDetail(RGB stone, int x, int y, double detail, Jitter& rng) {
  constexpr double kPebble = 6;  // one pebble a cell of kPebble x kPebble pixels at most
  const auto ci = static_cast<int64_t>(std::floor(x / kPebble));
  const auto cj = static_cast<int64_t>(std::floor(y / kPebble));
  double best = 1e18, bx = 0, by = 0, radius = 0;
  uint64_t id = 0;
  for (int64_t j = cj - 1; j <= cj + 1; ++j) {
    for (int64_t i = ci - 1; i <= ci + 1; ++i) {
      if (lattice(i, j, 51) < 0.3) continue;  // bare dirt: no pebble in this cell
      const double px = (i + 0.2 + 0.6 * lattice(i, j, 52)) * kPebble;
      const double py = (j + 0.2 + 0.6 * lattice(i, j, 53)) * kPebble;
      const double d = (x - px) * (x - px) + (y - py) * (y - py);
      if (d < best)
        best = d, bx = x - px, by = y - py, radius = 1 + 1.2 * lattice(i, j, 54),
        id = mixBits(i, j, 55);
    }
  }
  const double light = 0.5 + 0.9 * (stone.r + stone.g + stone.b) / (3 * 40);
  const double grit = fbm(x, y, 3, 61) - 0.5;
  // Between the pebbles: dirt, or grass where the grass noise rises.
  const double grassy = std::clamp((fbm(x, y, 120, 62) - 0.5) * 6, 0.0, 1.0);
  const double blade = lattice(x, (y + x / 3) / 3, 63);  // short slanted streaks
  RGB ground = mix(RGB{44, 35, 26}, RGB{34, 48, 22}, grassy * (0.4 + 0.6 * blade));
  ground = scale(ground, light * (0.7 + 0.9 * grit));
  const double d = std::sqrt(best);
  if (d < radius + 0.8) {
    // A pebble: lit on its upper left, dark on its lower right, its rim blending into the dirt.
    const double tone = 0.6 + 0.9 * static_cast<double>(id >> 11) * 0x1.0p-53;
    const double warm = static_cast<double>(id & 0xff) / 255;
    const double lit = std::clamp(1 - 0.55 * (bx + by) / (radius * 1.41), 0.3, 1.8);
    const RGB pebble = scale(mix(RGB{56, 52, 48}, RGB{64, 50, 36}, warm), light * tone * lit);
    ground = mix(pebble, ground, std::clamp(d - radius, 0.0, 0.8) / 0.8);
  } else if (d < radius + 2.2 && bx + by > 0) {
    ground = scale(ground, 0.55);  // the pebble's shadow, below and to the right
  }
  return grain(mix(stone, ground, detail), rng, static_cast<int>(3 + 6 * detail),
               static_cast<int>(1 + 2 * detail));
}

// The world behind the HUD: dark cobbles (jittered cells, darker seams), mossy blotches, and
// at `detail` above 0 the ground's fine detail over them.
void drawWorld(Canvas& canvas, Jitter& rng, double detail) {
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
      if (!canvas.wants(x, y)) continue;
      rng.at(x, y, kWorld);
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
      canvas.set(x, y,
                 detail > 0 ? groundDetail(stone, x, y, detail, rng) : grain(stone, rng, 3, 1));
    }
  }
}

// Spell effects in the world beside the orbs, inside the globe rectangles but outside the
// discs: a fire glow by the health orb, a frost glow by the mana orb. Orb-coloured enough to
// fool a selection of "red-ish" or "blue-ish" globe pixels.
void drawSpellEffects(Canvas& canvas, uint64_t seed) {
  struct Glow {
    double cx, cy, radius;
    RGB color;
  };
  Rng rng{seed ^ 0x5be11ull};
  const Glow glows[] = {
      {265 + 40 * rng.unit(), 890 + 50 * rng.unit(), 40 + 30 * rng.unit(), {255, 96, 24}},
      {1635 + 40 * rng.unit(), 890 + 50 * rng.unit(), 40 + 30 * rng.unit(), {70, 130, 255}},
  };
  for (const Glow& g : glows) {
    const double strength = 0.6 + 0.4 * rng.unit();
    const int r = static_cast<int>(g.radius) + 1;
    for (int y = static_cast<int>(g.cy) - r; y <= static_cast<int>(g.cy) + r; ++y) {
      for (int x = static_cast<int>(g.cx) - r; x <= static_cast<int>(g.cx) + r; ++x) {
        if (!canvas.wants(x, y)) continue;
        const double dx = x - g.cx, dy = y - g.cy;
        const double f = std::max(0.0, 1 - (dx * dx + dy * dy) / (g.radius * g.radius));
        const double k = strength * f * f;
        const RGB c = canvas.get(x, y);
        canvas.set(x, y, {c.r + g.color.r * k, c.g + g.color.g * k, c.b + g.color.b * k});
      }
    }
  }
}

// A bevelled stone panel with a brighter frame.
void drawPanel(Canvas& canvas, Jitter& rng, int x0, int y0, int x1, int y1, RGB base) {
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) {
      if (!canvas.wants(x, y)) continue;
      rng.at(x, y, kPanel);
      const int edge = std::min(std::min(x - x0, x1 - 1 - x), std::min(y - y0, y1 - 1 - y));
      const double n = fbm(x, y, 24, 31);
      RGB c = scale(base, 0.7 + 0.6 * n);
      if (edge < 2) {
        c = RGB{92, 80, 58};
      } else if (edge < 4) {
        c = scale(RGB{60, 52, 40}, 0.8 + 0.4 * n);
      }
      canvas.set(x, y, grain(c, rng, 2, 1));
    }
  }
}

// A straight pale streak across an orb's glass: through (x, y) along (nx, ny).
struct Streak {
  double x, y, nx, ny, halfWidth, s, v;
};

struct Orb {
  int cx, cy;
  int fillTop;  // first filled row: rows fillTop and below hold the liquid
  bool health;
  std::vector<Streak> streaks = {};
};

constexpr double kOrbRadius = 92;  // the liquid and glass; the rim runs on to kRimRadius
constexpr double kRimRadius = 99;

RGB liquid(const Scene& sc, const Orb& o, int x, int y, double shade, Jitter& rng) {
  const uint64_t seed = o.health ? 101 : 201;
  const double n = fbm(x, y, 28, seed) - 0.5;  // about -0.3..0.3
  const double swirl = fbm(x * 1.7, y, 12, seed + 7) - 0.5;
  double h, s, v;
  if (sc.calibration) {
    // Brighter than the glass everywhere, at every brightness the plain frame sets use; a
    // realistic frame's liquid darkens towards the orb's bottom, to V about 50 in the strip's
    // lowest rows, as dark as the glass's brighter parts.
    const double base = o.health ? 359.5 : 233;
    h = base + sc.params.hueShift + 16 * n + 6 * swirl + rng.range(-2, 2);
    s = 0.78 + 0.5 * (fbm(x, y, 40, seed + 3) - 0.5) + 0.12 * shade;
    v = 0.3 + 0.62 * shade + 0.1 * swirl;
    if (sc.params.realistic) {
      const double depth = std::clamp((y - o.cy) / kOrbRadius + 0.1, 0.0, 1.0);
      v *= 1 - 0.5 * depth;
    }
    return hsvToRgb(h, std::clamp(s, 0.3, 1.0), std::clamp(v, 0.04, 1.0));
  }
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

// The empty part of the orb. The sample's is grey; a calibration frame's is tinted with the
// liquid's own hue and saturated like it, so only its darkness tells it from the liquid.
RGB glass(const Scene& sc, const Orb& o, int x, int y, double shade, Jitter& rng) {
  if (sc.calibration) {
    const double base = o.health ? 359.5 : 233;
    const double h = base + sc.params.hueShift + 24 * (lattice(x / 6, y / 6, 77) - 0.5);
    const double s = 0.3 + 0.35 * fbm(x, y, 20, o.health ? 301 : 401);
    const double v = 0.05 + 0.1 * shade + 0.01 * rng.range(-1, 1);
    RGB c = hsvToRgb(h, s, v);
    // Pale reflections: streaks of V 55-65 and S 25-55 (out of 255) fading into the glass.
    for (const Streak& k : o.streaks) {
      const double d = std::fabs((x - k.x) * k.ny - (y - k.y) * k.nx);
      if (d >= k.halfWidth) continue;
      const double t = 1 - d / k.halfWidth;
      c = mix(c, hsvToRgb(h, k.s, k.v), t * t * (3 - 2 * t));
    }
    return c;
  }
  // Dark glass: grey with a faint tint, never saturated enough to count as liquid.
  const double g = 10 + 34 * shade + rng.range(-2, 2);
  return o.health ? RGB{g + 3, g, g + 2} : RGB{g, g + 1, g + 4};
}

void drawOrb(Canvas& canvas, Jitter& rng, const Scene& sc, const Orb& o) {
  const int r = static_cast<int>(kRimRadius) + 1;
  for (int y = o.cy - r; y <= o.cy + r; ++y) {
    for (int x = o.cx - r; x <= o.cx + r; ++x) {
      if (!canvas.wants(x, y)) continue;
      const double dx = x - o.cx, dy = y - o.cy;
      const double d = std::sqrt(dx * dx + dy * dy);
      if (d > kRimRadius) continue;
      rng.at(x, y, kOrb);
      if (d > kOrbRadius) {
        // Bronze rim, lit from the upper left.
        const double lit = 0.6 + 0.4 * (-(dx + dy) / (d * 1.4143));
        const double bevel = 1 - std::fabs(d - (kOrbRadius + kRimRadius) / 2) / 5;
        canvas.set(x, y, grain(scale(RGB{120, 92, 52}, lit * (0.5 + 0.5 * bevel)), rng, 3, 1));
        continue;
      }
      const double nx = dx / kOrbRadius, ny = dy / kOrbRadius;
      const double nz = std::sqrt(std::max(0.0, 1 - nx * nx - ny * ny));
      // Lambert shading from a light up and to the left, plus a dark edge.
      const double lambert = std::max(0.0, -0.45 * nx - 0.55 * ny + 0.7 * nz);
      const double shade = std::clamp(0.2 + 0.8 * lambert, 0.0, 1.0) * (0.55 + 0.45 * nz);
      RGB c;
      if (y >= o.fillTop) {
        c = liquid(sc, o, x, y, shade, rng);
        if (y <= o.fillTop + 1) {
          // The surface: froth in the sample, a lighter line of the liquid's own hue here.
          c = sc.calibration ? mix(c, RGB{235, 235, 235}, 0.45) : mix(c, RGB{225, 215, 210}, 0.75);
        }
      } else {
        c = glass(sc, o, x, y, shade, rng);
      }
      // Specular highlight on the glass, off the strip.
      const double hx = nx + 0.42, hy = ny + 0.5;
      const double shine = std::max(0.0, 1 - (hx * hx + hy * hy) / 0.03);
      c = mix(c, RGB{235, 232, 228}, shine * 0.8);
      canvas.set(x, y, c);
    }
  }
}

void drawScene(Canvas& canvas, Jitter& rng, const Scene& sc, const Orb& health, const Orb& mana) {
  drawWorld(canvas, rng, sc.params.worldDetail);

  // Minimap overlay: darkened corner with a few wall lines in grey-blue.
  for (int y = 0; y < 320; ++y) {
    for (int x = 1600; x < kW; ++x) {
      if (!canvas.wants(x, y)) continue;
      rng.at(x, y, kMinimap);
      RGB c = scale(canvas.get(x, y), 0.55);
      const bool wall = ((x - 1600) % 53 < 2 && y % 97 > 30) || ((y + x / 7) % 71 < 2);
      if (wall) c = RGB{96, 104, 118};
      canvas.set(x, y, grain(c, rng, 2, 0));
    }
  }
  if (sc.calibration) drawSpellEffects(canvas, sc.params.seed);

  // Bottom panel with the belt, the skill icons and the experience bar.
  drawPanel(canvas, rng, 180, 1000, 1740, 1080, RGB{34, 30, 26});
  for (int slot = 0; slot < 4; ++slot) {
    const int x0 = 510 + slot * 97;
    drawPanel(canvas, rng, x0, 992, x0 + 88, 1038, RGB{20, 18, 16});
    // A potion in each slot. The sample's are reddish brown and blue-grey, dim enough to stay
    // outside the orb colours' saturation; a calibration frame's are the orbs' own colours.
    const RGB potion = sc.calibration ? (slot < 2 ? RGB{170, 26, 30} : RGB{34, 56, 176})
                                      : (slot < 2 ? RGB{120, 60, 45} : RGB{60, 70, 110});
    for (int y = 1000; y < 1032; ++y) {
      for (int x = x0 + 30; x < x0 + 58; ++x) {
        if (!canvas.wants(x, y)) continue;
        const double dx = (x - (x0 + 44)) / 14.0, dy = (y - 1016) / 16.0;
        if (dx * dx + dy * dy > 1) continue;
        rng.at(x, y, kPotion);
        canvas.set(x, y, grain(scale(potion, 1 - 0.4 * dy), rng, 4, 2));
      }
    }
  }
  drawPanel(canvas, rng, 200, 1030, 250, 1078, RGB{70, 55, 30});
  drawPanel(canvas, rng, 1670, 1030, 1730, 1078, RGB{40, 55, 70});
  for (int y = 1060; y < 1068; ++y) {
    for (int x = 0; x < kW; ++x) {
      if (!canvas.wants(x, y)) continue;
      rng.at(x, y, kXpBar);
      const bool filled = x < 1210;
      const RGB c = filled ? RGB{170, 140, 60} : RGB{28, 26, 22};
      canvas.set(x, y, grain(x % 96 == 0 ? RGB{10, 10, 10} : c, rng, 3, 1));
    }
  }

  drawOrb(canvas, rng, sc, health);
  drawOrb(canvas, rng, sc, mana);
}

// One to three pale streaks across an orb's glass, steep enough to cross its strip's rows.
std::vector<Streak> streaksOf(uint64_t seed, const Orb& o) {
  Rng rng{seed * 0x2545f4914f6cdd1dull + (o.health ? 17 : 29)};
  std::vector<Streak> out;
  const int n = rng.range(1, 3);
  for (int i = 0; i < n; ++i) {
    const double angle = (55 + 70 * rng.unit()) * 3.14159265358979323846 / 180;
    Streak k{};
    k.x = o.cx - 30 + 60 * rng.unit();
    k.y = o.cy - 60 + 80 * rng.unit();
    k.nx = std::cos(angle);
    k.ny = std::sin(angle);
    k.halfWidth = 1.5 + 3 * rng.unit();
    k.s = (25 + 30 * rng.unit()) / 255;
    k.v = (55 + 10 * rng.unit()) / 255;
    out.push_back(k);
  }
  return out;
}

// An opaque bright object: drawn over everything, after the brightness, V 235-255.
void drawObject(Canvas& canvas, const BrightObject& b, uint64_t seed) {
  for (int64_t y = b.rect.y0; y < b.rect.y1; ++y) {
    for (int64_t x = b.rect.x0; x < b.rect.x1; ++x) {
      const int xi = static_cast<int>(x), yi = static_cast<int>(y);
      if (!canvas.wants(xi, yi)) continue;
      const double v = std::min(1.0, b.value + 0.02 * (lattice(x, y, seed + 91) - 0.5));
      const RGB c = hsvToRgb(b.hue + 4 * (lattice(x, y, seed + 92) - 0.5), b.saturation, v);
      canvas.set(xi, yi, c);
    }
  }
}

// Lossy capture: each 2 x 2 block (on even coordinates) shares its mean chroma, and luma
// comes in steps of 4 with an offset per 8 x 8 block, as a video encoder leaves them.
void lossyCapture(Canvas& canvas, uint64_t seed) {
  const d2r::image::Rectangle& a = canvas.area();
  for (int64_t y0 = a.y0 - (a.y0 & 1); y0 < a.y1; y0 += 2) {
    for (int64_t x0 = a.x0 - (a.x0 & 1); x0 < a.x1; x0 += 2) {
      double yy[4], cb = 0, cr = 0;
      int n = 0;
      int64_t xs[4], ys[4];
      for (int64_t y = y0; y < y0 + 2; ++y) {
        for (int64_t x = x0; x < x0 + 2; ++x) {
          if (!canvas.wants(static_cast<int>(x), static_cast<int>(y))) continue;
          const RGB c = canvas.get(static_cast<int>(x), static_cast<int>(y));
          yy[n] = 0.299 * c.r + 0.587 * c.g + 0.114 * c.b;
          cb += -0.168736 * c.r - 0.331264 * c.g + 0.5 * c.b;
          cr += 0.5 * c.r - 0.418688 * c.g - 0.081312 * c.b;
          xs[n] = x, ys[n] = y, ++n;
        }
      }
      if (n == 0) continue;
      cb /= n, cr /= n;
      for (int i = 0; i < n; ++i) {
        const double off = 4 * lattice(xs[i] / 8, ys[i] / 8, seed + 93);
        const double l = std::round((yy[i] + off) / 4) * 4 - off;
        canvas.set(static_cast<int>(xs[i]), static_cast<int>(ys[i]),
                   {l + 1.402 * cr, l - 0.344136 * cb - 0.714136 * cr, l + 1.772 * cb});
      }
    }
  }
}

// The share of the strip's rows at or below fillTop.
double stripTruth(const d2r::image::Rectangle& strip, int fillTop) {
  const int64_t rows = strip.y1 - std::clamp<int64_t>(fillTop, strip.y0, strip.y1);
  return static_cast<double>(rows) / static_cast<double>(strip.height());
}

// The first liquid row for a strip filled to `fill`.
int fillTopFor(const d2r::image::Rectangle& strip, double fill) {
  const auto rows = std::lround(std::clamp(fill, 0.0, 1.0) * static_cast<double>(strip.height()));
  return static_cast<int>(strip.y1 - rows);
}

Frame render(const Scene& sc, const d2r::image::Rectangle& area, Jitter& rng, int healthTop,
             int manaTop) {
  d2r::base::Buffer buf = d2r::base::allocateBuffer(static_cast<size_t>(kW) * kH * 3);
  if (!buf) return {};
  Canvas canvas(buf, area.intersect({0, 0, kW, kH}));
  const d2r::image::Rectangle hs = d2r::kHealthSlice.rect, ms = d2r::kManaSlice.rect;
  // The orbs are centred on their strips.
  Orb health{static_cast<int>((hs.x0 + hs.x1) / 2), 975, healthTop, true};
  Orb mana{static_cast<int>((ms.x0 + ms.x1) / 2), 975, manaTop, false};
  if (sc.params.realistic) {
    health.streaks = streaksOf(sc.params.seed, health);
    mana.streaks = streaksOf(sc.params.seed ^ 0xa5a5ull, mana);
  }
  drawScene(canvas, rng, sc, health, mana);
  if (sc.calibration && sc.params.brightness != 1.0) {
    const d2r::image::Rectangle& a = canvas.area();
    for (int64_t y = a.y0; y < a.y1; ++y) {
      uint8_t* p = canvas.at(static_cast<int>(a.x0), static_cast<int>(y));
      for (int64_t i = 0; i < a.width() * 3; ++i) p[i] = clamp8(p[i] * sc.params.brightness);
    }
  }
  Truth truth{stripTruth(hs, healthTop), stripTruth(ms, manaTop)};
  if (sc.params.realistic) {
    const Extras extras = extrasOf(sc.params);
    for (const BrightObject& b : extras.objects) {
      drawObject(canvas, b, sc.params.seed);
      const d2r::image::Rectangle& strip = b.health ? hs : ms;
      const d2r::image::Rectangle under =
          b.rect.intersect({strip.x0, b.health ? healthTop : manaTop, strip.x1, strip.y1});
      const double hidden =
          under.empty() ? 0.0 : static_cast<double>(under.width() * under.height());
      (b.health ? truth.health : truth.mana) -=
          hidden / static_cast<double>(strip.width() * strip.height());
    }
    if (extras.lossy) lossyCapture(canvas, sc.params.seed);
  }
  d2r::image::StoredImage::Layout layout;
  layout.format = {d2r::image::ColorType::RGB, 8};
  layout.rect = {0, 0, kW, kH};
  layout.stride = static_cast<size_t>(kW) * 3;
  const uint8_t* pix = buf.get();
  return {d2r::image::StoredImage::make(std::move(layout), std::move(buf), pix), truth};
}

}  // namespace

Extras extrasOf(const FrameParams& p) {
  Extras e;
  if (!p.realistic) return e;
  Rng rng{p.seed * 0x9e3779b97f4a7c15ull + 0xb17ec7ull};
  e.lossy = rng.unit() < 0.25 || p.lossy;
  if (rng.unit() < 0.2) {
    BrightObject b;
    b.health = rng.unit() < 0.5;
    const d2r::image::Rectangle strip = (b.health ? d2r::kHealthSlice : d2r::kManaSlice).rect;
    // Across part of the strip: some of its columns, a stretch of its rows.
    const int64_t x0 = strip.x0 - 8 + rng.range(0, 14);
    const int64_t y0 = strip.y0 + rng.range(0, static_cast<int>(strip.height()) - 6);
    b.rect = {x0, y0, x0 + rng.range(4, 14), y0 + rng.range(6, 40)};
    const double base = (b.health ? 359.5 : 233) + p.hueShift;
    const double u = rng.unit();
    const double side = rng.unit() < 0.5 ? -1 : 1;
    // Of a hue inside the liquid's, near it, or far from it.
    b.hue = u < 1.0 / 3   ? base + 8 * (rng.unit() - 0.5)
            : u < 2.0 / 3 ? base + side * (20 + 15 * rng.unit())
                          : base + side * (90 + 90 * rng.unit());
    b.saturation = 0.35 + 0.55 * rng.unit();
    b.value = (235 + 20 * rng.unit()) / 255;
    e.objects.push_back(b);
  }
  return e;
}

Frame drawSample() {
  // Strip rows 915..1059: 102 of 145 filled for health (70.3 %), 58 for mana (40.0 %).
  Jitter rng(0xd2c0ffee, false);
  return render(Scene{}, {0, 0, kW, kH}, rng, 958, 1002);
}

Frame drawFrame(const FrameParams& p, const d2r::image::Rectangle& area) {
  Jitter rng(p.seed * 0x9e3779b97f4a7c15ull + 0x1234567ull, true);
  return render(Scene{true, p}, area, rng, fillTopFor(d2r::kHealthSlice.rect, p.healthFill),
                fillTopFor(d2r::kManaSlice.rect, p.manaFill));
}

namespace {

// `count` evenly spaced values lo..hi in an order shuffled by rng.
std::vector<double> shuffledSpan(int count, double lo, double hi, Rng& rng) {
  std::vector<double> v;
  for (int i = 0; i < count; ++i) v.push_back(lo + (hi - lo) * i / std::max(1, count - 1));
  for (int i = count - 1; i > 0; --i) std::swap(v[i], v[rng.next() % static_cast<uint64_t>(i + 1)]);
  return v;
}

constexpr double kDarkest = 0.7, kBrightest = 1.3, kMaxShift = 6;

// A realistic frame's brightness: 0.82-1.18, one frame in eight a dark one at 0.7.
double sessionBrightness(Rng& rng) {
  const double u = rng.unit();
  return rng.unit() < 0.125 ? 0.7 : 0.82 + 0.36 * u;
}

}  // namespace

std::vector<FrameParams> spreadFrames(int count, uint64_t seed, bool realistic) {
  Rng rng{seed};
  if (realistic) {
    std::vector<FrameParams> out;
    for (int i = 0; i < count; ++i) {
      const double fill = static_cast<double>(i) / std::max(1, count - 1);
      FrameParams p{fill,
                    1 - fill,
                    sessionBrightness(rng),
                    -kMaxShift + 2 * kMaxShift * rng.unit(),
                    seed * 1000 + static_cast<uint64_t>(i),
                    true};
      out.push_back(p);
    }
    // The mana fills in another order than the health fills.
    for (int i = count - 1; i > 0; --i) {
      std::swap(out[i].manaFill, out[rng.next() % static_cast<uint64_t>(i + 1)].manaFill);
    }
    return out;
  }
  const std::vector<double> bright = shuffledSpan(count, kDarkest, kBrightest, rng);
  const std::vector<double> shift = shuffledSpan(count, -kMaxShift, kMaxShift, rng);
  std::vector<FrameParams> out;
  for (int i = 0; i < count; ++i) {
    const double fill = static_cast<double>(i) / std::max(1, count - 1);
    out.push_back({fill, 1 - fill, bright[i], shift[i], seed * 1000 + static_cast<uint64_t>(i)});
  }
  return out;
}

std::vector<FrameParams> randomFrames(int count, uint64_t seed, bool realistic) {
  Rng rng{seed};
  std::vector<FrameParams> out;
  for (int i = 0; i < count; ++i) {
    FrameParams p;
    p.realistic = realistic;
    p.healthFill = rng.unit();
    p.manaFill = rng.unit();
    p.brightness =
        realistic ? sessionBrightness(rng) : kDarkest + (kBrightest - kDarkest) * rng.unit();
    p.hueShift = -kMaxShift + 2 * kMaxShift * rng.unit();
    p.seed = seed * 1000 + static_cast<uint64_t>(i);
    out.push_back(p);
  }
  return out;
}

}  // namespace gensample
