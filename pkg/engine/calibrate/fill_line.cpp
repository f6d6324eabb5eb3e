#include "d2r/calibrate/fill_line.h"

#include <algorithm>
#include <cmath>

namespace d2r::calibrate {
namespace {

constexpr double kMinSpread = 4;    // of S or V within a kind: noise, at the least
constexpr double kMaxEvidence = 4;  // what one row's log-likelihood ratio counts for at most
constexpr int kRounds = 30;

double median(std::vector<int>& v) {
  const size_t mid = v.size() / 2;
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(mid), v.end());
  if (v.size() % 2 == 1) return v[mid];
  const int upper = v[mid];
  const int lower = *std::max_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(mid));
  return (lower + upper) / 2.0;
}

// A class with its normalising term worked out once: the rounds below score every row of
// every frame against it.
struct Scorer {
  RowClass c;
  double norm = -std::log(c.sdS) - std::log(c.sdV);
  double operator()(const RowLevel& r) const {
    const double zs = (r.S - c.meanS) / c.sdS, zv = (r.V - c.meanV) / c.sdV;
    return norm - 0.5 * (zs * zs + zv * zv);
  }
};

double logLikelihood(const RowClass& c, const RowLevel& r) { return Scorer{c}(r); }

RowClass classOf(std::span<const RowLevel* const> rows) {
  RowClass c;
  if (rows.empty()) return c;
  double s = 0, v = 0;
  for (const RowLevel* r : rows) s += r->S, v += r->V;
  const auto n = static_cast<double>(rows.size());
  c.meanS = s / n;
  c.meanV = v / n;
  double ss = 0, vv = 0;
  for (const RowLevel* r : rows) {
    ss += (r->S - c.meanS) * (r->S - c.meanS);
    vv += (r->V - c.meanV) * (r->V - c.meanV);
  }
  c.sdS = std::max(kMinSpread, std::sqrt(ss / n));
  c.sdV = std::max(kMinSpread, std::sqrt(vv / n));
  return c;
}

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
  return std::clamp(logLikelihood(liquid, r) - logLikelihood(glass, r), -kMaxEvidence,
                    kMaxEvidence);
}

std::optional<RowModel> fitRows(std::span<const std::vector<RowLevel>> strips) {
  std::vector<const RowLevel*> all;
  for (const auto& s : strips) {
    for (const RowLevel& r : s) all.push_back(&r);
  }
  if (all.size() < 2) return std::nullopt;
  // Start from the darkest and the brightest quarter of the rows, then let each row go to the
  // kind it looks most like until nothing moves (hard-assignment EM).
  std::vector<const RowLevel*> byV = all;
  std::sort(byV.begin(), byV.end(), [](const RowLevel* a, const RowLevel* b) {
    return a->V < b->V || (a->V == b->V && a->S < b->S);
  });
  const size_t quarter = std::max<size_t>(1, byV.size() / 4);
  RowModel m;
  m.glass = classOf(std::span(byV).first(quarter));
  m.liquid = classOf(std::span(byV).last(quarter));
  std::vector<char> isLiquid(all.size(), 2);
  for (int round = 0; round < kRounds; ++round) {
    std::vector<const RowLevel*> g, l;
    bool moved = false;
    const Scorer liquid{m.liquid}, glass{m.glass};
    for (size_t i = 0; i < all.size(); ++i) {
      const char k = liquid(*all[i]) > glass(*all[i]) ? 1 : 0;
      moved |= k != isLiquid[i];
      isLiquid[i] = k;
      (k ? l : g).push_back(all[i]);
    }
    if (!moved || g.empty() || l.empty()) break;
    m.glass = classOf(g);
    m.liquid = classOf(l);
  }
  if (m.glass.meanV > m.liquid.meanV) std::swap(m.glass, m.liquid);
  return m;
}

FillLine fillLine(std::span<const RowLevel> rows, const RowModel& model) {
  // Rows top to bottom; with the line above row k, rows k.. are liquid. The best k gathers the
  // most liquidness below it and the least above: the largest suffix sum.
  const auto n = static_cast<int64_t>(rows.size());
  std::vector<double> e(rows.size());
  for (size_t i = 0; i < rows.size(); ++i) e[i] = model.liquidness(rows[i]);
  double suffix = 0, best = 0;
  int64_t bestK = n, bestK2 = n;  // the first and last k of the best sum
  for (int64_t k = n - 1; k >= 0; --k) {
    suffix += e[static_cast<size_t>(k)];
    if (suffix > best + 1e-9) {
      best = suffix, bestK = bestK2 = k;
    } else if (suffix > best - 1e-9) {
      bestK = k;
    }
  }
  // Of levels that fit as well (rows with no evidence either way), the middle one.
  const int64_t k = (bestK + bestK2 + 1) / 2;
  FillLine f;
  f.rows = n;
  f.liquidRows = n - k;
  for (int64_t i = 0; i < n; ++i) {
    const bool liquid = e[static_cast<size_t>(i)] > 0;
    if (liquid != (i >= k) && e[static_cast<size_t>(i)] != 0) ++f.misfitRows;
  }
  return f;
}

FillLines fillLines(std::span<const StripView> strips) {
  std::vector<std::vector<RowLevel>> levels;
  levels.reserve(strips.size());
  for (const StripView& s : strips) levels.push_back(rowLevels(s));
  FillLines out;
  out.model = fitRows(levels);
  out.lines.resize(strips.size());
  if (!out.model) return out;
  for (size_t i = 0; i < strips.size(); ++i) {
    if (!levels[i].empty()) out.lines[i] = fillLine(levels[i], *out.model);
  }
  return out;
}

}  // namespace d2r::calibrate
