#include "d2r/calibrate/suggest.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace calibrate {
namespace {

constexpr double kHueShare = 0.995;    // of the liquid's hues inside the arc
constexpr double kLowSShare = 0.0025;  // of the liquid below the S quantile the bound starts at

using VHistogram = std::array<int64_t, 256>;

// Otsu's threshold: the t that maximises the between-class variance of V <= t and V > t;
// -1 when all pixels share one V.
int otsu(const VHistogram& h, int64_t total) {
  double sumAll = 0;
  for (int i = 0; i < 256; ++i) sumAll += static_cast<double>(i) * static_cast<double>(h[i]);
  double sum0 = 0, best = -1;
  int64_t n0 = 0;
  int t = -1;
  for (int i = 0; i < 255; ++i) {
    n0 += h[i];
    sum0 += static_cast<double>(i) * static_cast<double>(h[i]);
    const int64_t n1 = total - n0;
    if (n0 == 0 || n1 == 0) continue;
    const double m0 = sum0 / static_cast<double>(n0);
    const double m1 = (sumAll - sum0) / static_cast<double>(n1);
    const double between =
        static_cast<double>(n0) * static_cast<double>(n1) * (m0 - m1) * (m0 - m1);
    if (between > best) best = between, t = i;
  }
  return t;
}

// The middle of the longest run of the lowest values of the histogram (smoothed over five
// bins) between lo and hi.
int valley(const VHistogram& h, int lo, int hi) {
  auto smooth = [&](int i) {
    int64_t s = 0;
    for (int j = std::max(0, i - 2); j <= std::min(255, i + 2); ++j) s += h[j];
    return s;
  };
  int64_t lowest = INT64_MAX;
  for (int i = lo; i <= hi; ++i) lowest = std::min(lowest, smooth(i));
  int bestStart = lo, bestLen = 0;
  for (int i = lo; i <= hi;) {
    if (smooth(i) != lowest) {
      ++i;
      continue;
    }
    int j = i;
    while (j <= hi && smooth(j) == lowest) ++j;
    if (j - i > bestLen) bestStart = i, bestLen = j - i;
    i = j;
  }
  return bestStart + bestLen / 2;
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
  VHistogram vh{};
  for (const HSVCounts* c : strips) {
    c->forEach([&](const PackedHSV& p, int64_t n) { vh[p.V] += n; });
    s.pixels += c->total();
  }
  if (s.pixels == 0) return std::nullopt;
  const int t = otsu(vh, s.pixels);
  int lowerV = 0;
  if (t < 0) {
    // One V only: nothing to split, the strips are taken as all liquid.
    while (vh[lowerV] == 0) ++lowerV;
    s.darkMeanV = s.lightMeanV = lowerV;
  } else {
    double sum0 = 0, sum1 = 0;
    int64_t n0 = 0, n1 = 0;
    for (int i = 0; i < 256; ++i) {
      (i <= t ? sum0 : sum1) += static_cast<double>(i) * static_cast<double>(vh[i]);
      (i <= t ? n0 : n1) += vh[i];
    }
    s.darkMeanV = std::lround(sum0 / static_cast<double>(n0));
    s.lightMeanV = std::lround(sum1 / static_cast<double>(n1));
    lowerV = valley(vh, static_cast<int>(s.darkMeanV), static_cast<int>(s.lightMeanV));
  }

  std::array<int64_t, 360> hh{};
  std::array<int64_t, 256> sh{};
  for (const HSVCounts* c : strips) {
    c->forEach([&](const PackedHSV& p, int64_t n) {
      if (p.V < lowerV) return;
      s.liquid += n;
      hh[p.H % 360] += n;
      sh[p.S] += n;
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
  // A margin of a tenth of the arc (at least 2 degrees) for hues the frames just missed.
  const int64_t margin = std::max<int64_t>(2, (bestWidth + 5) / 10);
  int64_t lo = s.arcLow - margin, hi = s.arcHigh + margin;
  if (lo < 0) lo += 360, hi += 360;
  const HueBounds h = hueBounds(lo, hi);

  // The lower S bound at half the saturation of the liquid's palest pixels: the surface line
  // is paler still where it lies over the orb's dark bottom, and nothing paler passes the V
  // bound in the strips. At least 1, so that grey (hue 0, S 0) never reads as red.
  const auto lowCount = static_cast<int64_t>(kLowSShare * static_cast<double>(s.liquid));
  int64_t seen = 0;
  int lowS = 0;
  while (lowS < 255 && seen + sh[lowS] <= lowCount) seen += sh[lowS++];
  s.range = {h.lower, std::max<int64_t>(1, lowS / 2), lowerV, h.upper, 255, 255};
  return s;
}

std::optional<Suggestion> suggestRange(std::span<const FrameStats> frames, Orb orb) {
  std::vector<const HSVCounts*> strips;
  for (const FrameStats& f : frames) strips.push_back(&f.orb(orb).slice.hsv);
  return suggestRange(strips);
}

}  // namespace calibrate
