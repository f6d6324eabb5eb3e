#include "d2r/calibrate/fill_line.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace d2r::calibrate {
namespace {

constexpr double kMinSpread = 4;    // of S or V within a kind: noise, at the least
constexpr double kMaxEvidence = 4;  // what one row's log-likelihood ratio counts for at most
constexpr int kRounds = 30;
constexpr int64_t kBreakRows = 6;  // of glass, or of a bright object, inside the liquid end it
constexpr double kJumpV = 60;      // an object's V over the liquid's right under it

double median(std::vector<int>& v) {
  const size_t mid = v.size() / 2;
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(mid), v.end());
  if (v.size() % 2 == 1) return v[mid];
  const int upper = v[mid];
  const int lower = *std::max_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(mid));
  return (lower + upper) / 2.0;
}

struct Fit {
  RowClass c;
  double SS = 0, VV = 0, SV = 0;  // sums of squares about the mean
};

Fit fitOf(std::span<const RowLevel* const> rows) {
  Fit f;
  if (rows.empty()) return f;
  double s = 0, v = 0;
  for (const RowLevel* r : rows) s += r->S, v += r->V;
  const auto n = static_cast<double>(rows.size());
  f.c = {s / n, v / n};
  for (const RowLevel* r : rows) {
    const double ds = r->S - f.c.meanS, dv = r->V - f.c.meanV;
    f.SS += ds * ds, f.VV += dv * dv, f.SV += ds * dv;
  }
  return f;
}

RowModel modelOf(std::span<const RowLevel* const> glass, std::span<const RowLevel* const> liquid) {
  const Fit g = fitOf(glass), l = fitOf(liquid);
  const auto n = static_cast<double>(glass.size() + liquid.size());
  RowModel m;
  m.glass = g.c;
  m.liquid = l.c;
  m.spread.SS = std::max(kMinSpread * kMinSpread, (g.SS + l.SS) / n);
  m.spread.VV = std::max(kMinSpread * kMinSpread, (g.VV + l.VV) / n);
  // Short of lockstep, so that the spread stays invertible.
  const double most = 0.95 * std::sqrt(m.spread.SS * m.spread.VV);
  m.spread.SV = std::clamp((g.SV + l.SV) / n, -most, most);
  return m;
}

// liquidness() as the linear form a*S + b*V + c: the inverse spread applied to the step from
// glass to liquid, measured from halfway between them.
struct Discriminant {
  double a = 0, b = 0, c = 0;
  explicit Discriminant(const RowModel& m) {
    const RowSpread& k = m.spread;
    const double dS = m.liquid.meanS - m.glass.meanS, dV = m.liquid.meanV - m.glass.meanV;
    const double det = k.SS * k.VV - k.SV * k.SV;
    a = (k.VV * dS - k.SV * dV) / det;
    b = (k.SS * dV - k.SV * dS) / det;
    c = -(a * (m.glass.meanS + m.liquid.meanS) + b * (m.glass.meanV + m.liquid.meanV)) / 2;
  }
  double operator()(const RowLevel& r) const { return a * r.S + b * r.V + c; }
};

}  // namespace

std::vector<RowLevel> rowLevels(const StripView& strip) {
  std::vector<RowLevel> out;
  const int64_t rows = strip.rows();
  out.reserve(static_cast<size_t>(rows));
  std::vector<int> s(static_cast<size_t>(strip.width)), v(s.size());
  for (int64_t y = 0; y < rows; ++y) {
    for (int64_t x = 0; x < strip.width; ++x) {
      const PackedHSV& p = strip.pixels[static_cast<size_t>(y * strip.width + x)];
      s[static_cast<size_t>(x)] = p.S;
      v[static_cast<size_t>(x)] = p.V;
    }
    out.push_back({median(s), median(v)});
  }
  return out;
}

double RowModel::liquidness(const RowLevel& r) const {
  return std::clamp(Discriminant(*this)(r), -kMaxEvidence, kMaxEvidence);
}

std::optional<RowModel> fitRows(std::span<const std::vector<RowLevel>> strips,
                                const ForEach& forEach) {
  std::vector<const RowLevel*> all;
  for (const auto& s : strips) {
    for (const RowLevel& r : s) all.push_back(&r);
  }
  if (all.size() < 2) return std::nullopt;
  // Start from the lowest and the highest quarter of the rows by one measure, then let each
  // row go to the kind it looks most like until nothing moves (hard-assignment EM). Shading
  // spreads the liquid's V widely, so a start by V alone can end with dark liquid counted as
  // glass; of the starts by V, by S and by both, the one whose kinds lie tightest (the least
  // determinant of their spread) wins.
  auto fromStart = [&all](auto key) {
    std::vector<const RowLevel*> order = all;
    std::stable_sort(order.begin(), order.end(),
                     [&key](const RowLevel* a, const RowLevel* b) { return key(*a) < key(*b); });
    const size_t quarter = std::max<size_t>(1, order.size() / 4);
    RowModel m = modelOf(std::span(order).first(quarter), std::span(order).last(quarter));
    std::vector<char> isLiquid(all.size(), 2);
    for (int round = 0; round < kRounds; ++round) {
      std::vector<const RowLevel*> g, l;
      bool moved = false;
      const Discriminant d(m);
      for (size_t i = 0; i < all.size(); ++i) {
        const char k = d(*all[i]) > 0 ? 1 : 0;
        moved |= k != isLiquid[i];
        isLiquid[i] = k;
        (k ? l : g).push_back(all[i]);
      }
      if (!moved || g.empty() || l.empty()) break;
      m = modelOf(g, l);
    }
    return m;
  };
  auto tightness = [](const RowModel& m) {
    return m.spread.SS * m.spread.VV - m.spread.SV * m.spread.SV;
  };
  // The starts side by side: each is its own.
  std::array<RowModel, 3> from;
  forEachOf(forEach, from.size(), [&](size_t k) {
    if (k == 0) from[k] = fromStart([](const RowLevel& r) { return r.V; });
    if (k == 1) from[k] = fromStart([](const RowLevel& r) { return r.S; });
    if (k == 2) from[k] = fromStart([](const RowLevel& r) { return r.S * r.V; });
  });
  RowModel best = from[0];
  for (const RowModel& m : {from[1], from[2]}) {
    if (tightness(m) < tightness(best)) best = m;
  }
  if (best.glass.meanV > best.liquid.meanV) std::swap(best.glass, best.liquid);
  return best;
}

FillLine fillLine(std::span<const RowLevel> rows, const RowModel& model) {
  // Rows top to bottom; with the line above row k, rows k.. are liquid. The best k gathers the
  // most liquidness below it and the least above: the largest suffix sum.
  const auto n = static_cast<int64_t>(rows.size());
  std::vector<double> e(rows.size());
  for (size_t i = 0; i < rows.size(); ++i) e[i] = model.liquidness(rows[i]);
  // The best k at or below row `from`; of levels that fit as well (rows with no evidence
  // either way), the middle one.
  const auto bestSplit = [&](int64_t from) {
    double suffix = 0, best = 0;
    int64_t bestK = n, bestK2 = n;  // the first and last k of the best sum
    for (int64_t k = n - 1; k >= from; --k) {
      suffix += e[static_cast<size_t>(k)];
      if (suffix > best + 1e-9) {
        best = suffix, bestK = bestK2 = k;
      } else if (suffix > best - 1e-9) {
        bestK = k;
      }
    }
    return (bestK + bestK2 + 1) / 2;
  };
  int64_t split = bestSplit(0);
  // The liquid rises from the strip's bottom without a break: rows that look like liquid
  // above a stretch of glass (an object over the glass, a spell effect) are not its top. The
  // lowest such stretch with liquid under it ends the liquid; one at the very bottom is the
  // liquid's darkest rows.
  int64_t glassRun = 0, runBottom = 0;
  double under = 0;                      // the evidence below the row
  int64_t objectTop = 0, objectEnd = 0;  // the lowest bright object inside the liquid
  double objectV = 0;
  for (int64_t i = n - 1; i >= split; --i) {
    const double here = e[static_cast<size_t>(i)];
    // A row far brighter than the liquid that looks like glass is a bright object's (glass is
    // darker than the liquid): neither glass nor liquid here, the object is judged below by
    // what lies over it. Counted as glass, an object inside the liquid ended it.
    if (here < 0 && rows[static_cast<size_t>(i)].V >= model.liquid.meanV + kJumpV) continue;
    if (here < 0) {
      if (glassRun++ == 0) runBottom = i;
      if (glassRun >= kBreakRows && under > kBreakRows * kMaxEvidence) {
        split = runBottom + 1;
        break;
      }
    } else {
      glassRun = 0;
    }
    under += here;
  }
  // The liquid's shading changes its V a little from row to row; a bright object over it (a
  // cursor, a spell's glow) jumps far above it and stays there for a stretch. Its rows are
  // not the liquid's, even of the liquid's colour: the liquid ends under it, unless liquid
  // goes on over it (the object is inside the liquid, whose level the line still gives).
  for (int64_t i = n - 3; i >= split + kBreakRows - 1; --i) {
    // Against the row two below: lossy capture blurs the edge over a row.
    // And far above the liquid's usual V: the liquid brightens from its dark bottom rows.
    const double floorV = std::max(rows[static_cast<size_t>(i + 2)].V, model.liquid.meanV) + kJumpV;
    bool above = true;
    for (int64_t j = i; j > i - kBreakRows && above; --j) {
      above = rows[static_cast<size_t>(j)].V >= floorV;
    }
    if (!above) continue;
    int64_t top = i - kBreakRows + 1;  // the object's top row
    while (top - 1 >= split && rows[static_cast<size_t>(top - 1)].V >= floorV) --top;
    double over = 0;
    int64_t liquidOver = 0;
    for (int64_t j = split; j < top; ++j) {
      over += e[static_cast<size_t>(j)];
      liquidOver += e[static_cast<size_t>(j)] > 0 ? 1 : 0;
    }
    if (liquidOver >= kBreakRows && over > kBreakRows * kMaxEvidence) {
      if (objectEnd == 0) objectTop = top, objectEnd = i + 1, objectV = floorV;
      i = top;  // on above the object
      continue;
    }
    // Under the object the liquid's top is sought again: glass between the object and the
    // liquid (an object over the glass of a low orb) is not liquid.
    split = bestSplit(i + 1);
    break;
  }
  // Brighter than the liquid's top row and than halfway from glass to liquid (a pale streak
  // is not; V stops at 255, so that much will do too).
  double surface = (model.glass.meanV + model.liquid.meanV) / 2;
  if (split < n) surface = std::max(surface, rows[static_cast<size_t>(split)].V);
  surface = std::min(surface + 0.5, 255.0);
  // Lossy capture can blur a row between the surface and the liquid, so the surface is the
  // highest such row in reach, and the rows between join it.
  int64_t k = split;
  for (int64_t i = split - 1; i >= std::max<int64_t>(0, split - kSurfaceRows); --i) {
    if (rows[static_cast<size_t>(i)].V >= surface) k = i;
  }
  FillLine f;
  f.rows = n;
  f.liquidRows = n - k;
  if (objectTop >= k) f.objectTop = objectTop, f.objectEnd = objectEnd, f.objectV = objectV;
  for (int64_t i = 0; i < n; ++i) {
    if (i >= k && i < split) continue;  // the surface: on the side it belongs to
    const bool liquid = e[static_cast<size_t>(i)] > 0;
    if (liquid != (i >= k) && e[static_cast<size_t>(i)] != 0) ++f.misfitRows;
  }
  return f;
}

FillLine fillLine(const StripView& strip, std::span<const RowLevel> rows, const RowModel& model) {
  FillLine f = fillLine(rows, model);
  f.width = strip.width;
  for (int64_t y = f.rows - f.liquidRows; y < f.rows; ++y) {
    const RowLevel& r = rows[static_cast<size_t>(y)];
    const bool object = y >= f.objectTop && y < f.objectEnd;
    for (int64_t x = 0; x < strip.width; ++x) {
      const PackedHSV& p = strip.pixels[static_cast<size_t>(y * strip.width + x)];
      if (object ? p.V >= f.objectV
                 : std::fabs(p.V - r.V) > kJumpV || std::fabs(p.S - r.S) > kJumpV) {
        ++f.hidden;
      }
    }
  }
  return f;
}

FillLines fillLines(std::span<const StripView> strips, const ForEach& forEach) {
  std::vector<std::vector<RowLevel>> levels(strips.size());
  forEachOf(forEach, strips.size(), [&](size_t i) { levels[i] = rowLevels(strips[i]); });
  FillLines out;
  out.model = fitRows(levels, forEach);
  out.lines.resize(strips.size());
  if (!out.model) return out;
  for (size_t i = 0; i < strips.size(); ++i) {
    if (!levels[i].empty()) out.lines[i] = fillLine(strips[i], levels[i], *out.model);
  }
  return out;
}

}  // namespace d2r::calibrate
