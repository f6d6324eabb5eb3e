#include "d2r/calibrate/suggest.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <tuple>
#include <utility>
#include <vector>

namespace d2r::calibrate {
namespace {

constexpr double kHueShare = 0.995;  // of the liquid's hues inside the arc
constexpr int kBins = 256;
constexpr int kBand = 3;  // half the width of the band along a box's edges

// Counts and sums of S and V over the pixels with S >= a and V >= b, for every a and b
// (and zeros past 255): what any box split of the (S, V) plane takes in.
struct BoxSums {
  static constexpr int kSide = kBins + 1;
  std::vector<int64_t> n, s, v;
  BoxSums() : n(kSide * kSide), s(kSide * kSide), v(kSide * kSide) {}
  static size_t at(int a, int b) { return static_cast<size_t>(a) * kSide + static_cast<size_t>(b); }
};

BoxSums boxSums(std::span<const HSVCounts* const> strips) {
  BoxSums t;
  for (const HSVCounts* c : strips) {
    c->forEach([&](const PackedHSV& p, int64_t n) { t.n[BoxSums::at(p.S, p.V)] += n; });
  }
  for (int a = kBins - 1; a >= 0; --a) {
    for (int b = kBins - 1; b >= 0; --b) {
      const size_t i = BoxSums::at(a, b);
      const int64_t cell = t.n[i];
      const size_t right = BoxSums::at(a + 1, b), up = BoxSums::at(a, b + 1);
      const size_t both = BoxSums::at(a + 1, b + 1);
      t.n[i] = cell + t.n[right] + t.n[up] - t.n[both];
      t.s[i] = cell * a + t.s[right] + t.s[up] - t.s[both];
      t.v[i] = cell * b + t.v[right] + t.v[up] - t.v[both];
    }
  }
  return t;
}

size_t cell(int a, int b) { return static_cast<size_t>(a) * kBins + static_cast<size_t>(b); }

// n0 n1 (meanV1 - meanV0)^2 for the split by the box S >= a, V >= b, negative when the inside
// is the darker side.
double darkBrightScore(const BoxSums& box, int a, int b, int64_t total) {
  const size_t i = BoxSums::at(a, b);
  const int64_t n1 = box.n[i], n0 = total - n1;
  const double dV = static_cast<double>(box.v[i]) / static_cast<double>(n1) -
                    static_cast<double>(box.v[0] - box.v[i]) / static_cast<double>(n0);
  const double score = static_cast<double>(n0) * static_cast<double>(n1) * dV * dV;
  return dV >= 0 ? score : -score;
}

// The cells of `mask` reached from (a, b) through set neighbours (rows, columns, diagonals).
std::vector<bool> connected(const std::vector<bool>& mask, int a, int b) {
  std::vector<bool> out(mask.size());
  std::vector<std::pair<int, int>> todo = {{a, b}};
  out[cell(a, b)] = true;
  while (!todo.empty()) {
    const auto [x, y] = todo.back();
    todo.pop_back();
    for (int dx = -1; dx <= 1; ++dx) {
      for (int dy = -1; dy <= 1; ++dy) {
        const int u = x + dx, v = y + dy;
        if (u < 0 || v < 0 || u >= kBins || v >= kBins || !mask[cell(u, v)] || out[cell(u, v)]) {
          continue;
        }
        out[cell(u, v)] = true;
        todo.emplace_back(u, v);
      }
    }
  }
  return out;
}

// Of the cells set in `mask` (kBins x kBins), the one deepest inside: farthest (in steps
// along rows, columns and diagonals) from any cell not set or the plane's edge; of several
// as deep, the middle one in scan order.
std::pair<int, int> deepest(const std::vector<bool>& mask) {
  std::vector<int> d(kBins * kBins);
  const auto at = cell;
  auto get = [&](int a, int b) {
    return a < 0 || b < 0 || a >= kBins || b >= kBins ? 0 : d[at(a, b)];
  };
  for (int a = 0; a < kBins; ++a) {
    for (int b = 0; b < kBins; ++b) {
      if (!mask[at(a, b)]) continue;
      d[at(a, b)] =
          1 + std::min({get(a - 1, b - 1), get(a - 1, b), get(a - 1, b + 1), get(a, b - 1)});
    }
  }
  int best = 0;
  for (int a = kBins - 1; a >= 0; --a) {
    for (int b = kBins - 1; b >= 0; --b) {
      if (!mask[at(a, b)]) continue;
      d[at(a, b)] = std::min({d[at(a, b)], 1 + get(a + 1, b + 1), 1 + get(a + 1, b),
                              1 + get(a + 1, b - 1), 1 + get(a, b + 1)});
      best = std::max(best, d[at(a, b)]);
    }
  }
  std::vector<std::pair<int, int>> tied;
  for (int a = 0; a < kBins; ++a) {
    for (int b = 0; b < kBins; ++b) {
      if (mask[at(a, b)] && d[at(a, b)] == best) tied.emplace_back(a, b);
    }
  }
  return tied[tied.size() / 2];
}

}  // namespace

HueBounds hueBounds(int64_t lo, int64_t hi) {
  if (hi - lo + 1 >= 360) return {0, 359};
  if (hi <= 359) return {lo, hi};
  // UpperH 360 would not wrap: an arc that ends at 0 asks for 361, taking in hue 1 too.
  return {lo, std::max<int64_t>(hi, 361)};
}

std::optional<Suggestion> suggestRange(std::span<const HSVCounts* const> strips) {
  Suggestion s;
  const BoxSums box = boxSums(strips);
  const int64_t total = box.n[BoxSums::at(0, 0)];
  if (total == 0) return std::nullopt;
  s.pixels = total;

  // Each box S >= a, V >= b splits the pixels in two; the split wanted runs through the
  // emptiest part of the plane, so each box is scored by the pixels in a band along its
  // edges, and boxes that leave almost nothing on one side do not count.
  const int64_t minSide = std::max<int64_t>(1, total / 200);
  auto band = [&](int a, int b) {
    return box.n[BoxSums::at(std::max(0, a - kBand), std::max(0, b - kBand))] -
           box.n[BoxSums::at(std::min(kBins, a + kBand), std::min(kBins, b + kBand))];
  };
  std::vector<int64_t> cost(kBins * kBins, -1);  // -1: not a split
  int64_t lowest = INT64_MAX;
  for (int a = 0; a < kBins; ++a) {
    for (int b = 0; b < kBins; ++b) {
      const int64_t n1 = box.n[BoxSums::at(a, b)];
      if (n1 < minSide || total - n1 < minSide) continue;
      const int64_t c = band(a, b);
      cost[cell(a, b)] = c;
      lowest = std::min(lowest, c);
    }
  }
  int lowerS = 0, lowerV = 0;
  if (lowest == INT64_MAX) {
    // Nothing to split: the strips are taken as all liquid.
    while (box.n[BoxSums::at(lowerS + 1, 0)] == total) ++lowerS;
    while (box.n[BoxSums::at(0, lowerV + 1)] == total) ++lowerV;
  } else {
    // Of the emptiest boxes, the one that best splits dark from bright: the glass is the
    // darker side, and the split the one whose inside and outside differ most in mean V,
    // weighted by their sizes (Otsu's criterion on V). A pale part of the liquid (its surface
    // line) goes with the liquid, as it is bright. Then, of the emptiest boxes around it, the
    // one deepest among them: the most room for liquid paler or darker, and glass brighter,
    // than these frames showed.
    std::vector<bool> emptiest(kBins * kBins);
    double bestScore = -std::numeric_limits<double>::infinity();
    int seedS = 0, seedV = 0;
    for (int a = 0; a < kBins; ++a) {
      for (int b = 0; b < kBins; ++b) {
        if (cost[cell(a, b)] != lowest) continue;
        emptiest[cell(a, b)] = true;
        const double score = darkBrightScore(box, a, b, total);
        if (score > bestScore) bestScore = score, seedS = a, seedV = b;
      }
    }
    std::tie(lowerS, lowerV) = deepest(connected(emptiest, seedS, seedV));
  }
  const size_t split = BoxSums::at(lowerS, lowerV);
  const int64_t n1 = box.n[split], n0 = total - n1;
  auto mean = [](int64_t sum, int64_t n) {
    return n > 0 ? std::lround(static_cast<double>(sum) / static_cast<double>(n)) : 0;
  };
  s.lightMeanS = mean(box.s[split], n1);
  s.lightMeanV = mean(box.v[split], n1);
  s.darkMeanS = mean(box.s[0] - box.s[split], n0);
  s.darkMeanV = mean(box.v[0] - box.v[split], n0);
  // Grey has hue 0 and S 0: it must never read as red.
  lowerS = std::max(lowerS, 1);

  std::array<int64_t, 360> hh{};
  for (const HSVCounts* c : strips) {
    c->forEach([&](const PackedHSV& p, int64_t n) {
      if (p.S < lowerS || p.V < lowerV) return;
      s.liquid += n;
      hh[p.H % 360] += n;
    });
  }
  if (s.liquid == 0) return std::nullopt;

  // The shortest arc holding kHueShare of the liquid: every start, grown until it holds enough.
  const auto need = static_cast<int64_t>(std::ceil(kHueShare * static_cast<double>(s.liquid)));
  int64_t bestLo = 0, bestWidth = 361;
  for (int64_t lo = 0; lo < 360; ++lo) {
    int64_t held = 0, w = 0;
    while (held < need && w < 360 && w < bestWidth) held += hh[(lo + w++) % 360];
    if (held >= need && w < bestWidth) bestLo = lo, bestWidth = w;
  }
  s.arcLow = bestLo;
  s.arcHigh = bestLo + bestWidth - 1;
  // A margin of a fifth of the arc (at least 4 degrees) for hues the frames just missed: a
  // frame tinted a few degrees past the calibration frames' extremes still reads whole. The
  // S and V bounds, not the hue, keep the glass out, so the margin costs nothing there.
  const int64_t margin = std::max<int64_t>(4, (bestWidth + 2) / 5);
  int64_t lo = s.arcLow - margin, hi = s.arcHigh + margin;
  if (lo < 0) lo += 360, hi += 360;
  const HueBounds h = hueBounds(lo, hi);

  s.range = {h.lower, lowerS, lowerV, h.upper, 255, 255};
  return s;
}

std::optional<Suggestion> suggestRange(std::span<const FrameStats> frames, Orb orb) {
  std::vector<const HSVCounts*> strips;
  for (const FrameStats& f : frames) strips.push_back(&f[orb].slice.hsv);
  return suggestRange(strips);
}

}  // namespace d2r::calibrate
