#include "d2r/calibrate/suggest.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace d2r::calibrate {
namespace {

constexpr int kBins = 256;
constexpr int kRounds = 2;             // of bounds for the hues found, then hues for the bounds
constexpr double kHueTail = 0.01;      // of each frame's liquid hues left out at either end
constexpr int64_t kMinHuePixels = 20;  // a frame with fewer liquid pixels says nothing of hue

// The pixels of one strip, split by its line.
struct Sides {
  std::span<const PackedHSV> above, below;
};

// Degrees from `center` to h, in -180..179.
int offset(int h, int center) { return ((h - center) % 360 + 540) % 360 - 180; }

struct Arc {
  int lo = 0, hi = 359;  // hi >= lo; hi may pass 359
};

struct Box {
  int lowerS = 1, lowerV = 0, upperV = 255;
  bool holds(const PackedHSV& p) const { return p.S >= lowerS && p.V >= lowerV && p.V <= upperV; }
};

bool inArc(int h, const Arc& a) {
  const int d = ((h - a.lo) % 360 + 360) % 360;
  return d <= a.hi - a.lo;
}

using HueCounts = std::array<int64_t, 360>;

// Hues counted by their offset from `center` (index offset + 180): the same values as the
// pixels' offsets, so that their quantiles are the pixels' own.
HueCounts byOffset(const HueCounts& hues, int center) {
  HueCounts out{};
  for (int h = 0; h < 360; ++h) {
    out[static_cast<size_t>(offset(h, center) + 180)] += hues[static_cast<size_t>(h)];
  }
  return out;
}

// The offset at `share` of the n counted (nearest rank): the value at index
// floor(share * (n - 1)) of the offsets sorted.
int quantile(const HueCounts& counts, int64_t n, double share) {
  const auto i = static_cast<int64_t>(std::floor(share * static_cast<double>(n - 1)));
  int64_t seen = 0;
  for (size_t k = 0; k < counts.size(); ++k) {
    seen += counts[k];
    if (seen > i) return static_cast<int>(k) - 180;
  }
  return 179;
}

double medianOf(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The liquid's hue arc: each frame's from 1 % to 99 % of the hues of its liquid inside the
// box, around their common centre; frames whose end stands far out from the others' ends
// (by more than three robust deviations, and 6 degrees) do not widen it.
std::optional<Arc> hueArc(std::span<const Sides> sides, const Box& box, const ForEach& each) {
  // The common centre: the circular mean of all the liquid's hues inside the box. Each
  // frame's hues are counted on a task of its own; its ends are found from those counts.
  std::vector<HueCounts> counted(sides.size());
  forEachOf(each, sides.size(), [&](size_t f) {
    counted[f].fill(0);
    for (const PackedHSV& p : sides[f].below) {
      if (box.holds(p)) ++counted[f][p.H % 360];
    }
  });
  HueCounts hues{};
  int64_t n = 0;
  for (const auto& c : counted) {
    for (size_t h = 0; h < hues.size(); ++h) hues[h] += c[h], n += c[h];
  }
  if (n == 0) return std::nullopt;
  double cx = 0, cy = 0;
  for (int h = 0; h < 360; ++h) {
    const double a = h * 3.14159265358979323846 / 180;
    cx += static_cast<double>(hues[static_cast<size_t>(h)]) * std::cos(a);
    cy += static_cast<double>(hues[static_cast<size_t>(h)]) * std::sin(a);
  }
  const int center =
      static_cast<int>(std::lround(std::atan2(cy, cx) * 180 / 3.14159265358979323846 + 360)) % 360;
  std::vector<double> los, his;
  for (const HueCounts& c : counted) {
    int64_t pixels = 0;
    for (const int64_t k : c) pixels += k;
    if (pixels < kMinHuePixels) continue;
    const HueCounts d = byOffset(c, center);
    los.push_back(quantile(d, pixels, kHueTail));
    his.push_back(quantile(d, pixels, 1 - kHueTail));
  }
  if (los.empty()) {
    // Only a few liquid pixels in every frame: all of them, from the first to the last.
    const HueCounts d = byOffset(hues, center);
    los.push_back(quantile(d, n, 0));
    his.push_back(quantile(d, n, 1));
  }
  auto robustEnd = [](const std::vector<double>& ends, double sign) {
    const double med = medianOf(ends);
    std::vector<double> dev;
    for (const double e : ends) dev.push_back(std::fabs(e - med));
    const double limit = std::max(6.0, 3 * 1.4826 * medianOf(dev));
    double out = med;
    for (const double e : ends) {
      if (sign * (e - med) <= limit) out = sign > 0 ? std::max(out, e) : std::min(out, e);
    }
    return out;
  };
  const int lo = static_cast<int>(std::lround(robustEnd(los, -1)));
  const int hi = static_cast<int>(std::lround(robustEnd(his, 1)));
  Arc a;
  a.lo = ((center + lo) % 360 + 360) % 360;
  a.hi = a.lo + (hi - lo);
  return a;
}

// The search for the S and V bounds with the hue arc fixed. Each frame's error under a box
// is the share of its strip's pixels that break its line (in points); the box chosen has the
// least sum over frames of that error squared, each frame's capped at kCap squared: a frame
// no box can read (an object of the liquid's hue over it) then counts the same for every
// box, and no frame is given up for a smaller total elsewhere. The bounds are searched on even
// values, from tables of every frame's pixels by S and V (in twos) summed from the top.
class BoxSearch {
 public:
  static constexpr int kStep = 2;
  static constexpr int kCells = kBins / kStep;  // 128 a side
  static constexpr int kSide = kCells + 1;
  static constexpr double kCap = 6;  // points
  // What a frame's darker twin counts for beside the frame.
  static constexpr double kTwinWeight = 0.1;
  static constexpr int kRoom = 2;  // cells
  // UpperV is tried at these (each odd, so the cell above it starts on an even value);
  // below 255 only when that clearly pays.
  static constexpr std::array<int, 5> kUpperV = {255, 249, 243, 237, 231};

  static constexpr size_t kCostCells = kUpperV.size() * kCells * kCells;

  // Where a search keeps its tables: one for a run of searches, so that each does not map
  // fresh pages for them. Not cleared when taken: each task clears its own part, so that
  // fresh pages are first touched on the threads.
  struct Store {
    std::unique_ptr<int32_t[]> tables;
    size_t tableCells = 0;
    std::unique_ptr<double[]> cost;
    // Room for the tables of `frames` frames and twins, kept for the searches to come.
    void reserve(size_t frames) {
      if (const size_t cells = frames * kSide * kSide; tableCells < cells) {
        tables.reset(new int32_t[cells]);
        tableCells = cells;
      }
    }
  };

  // The frames, and for each of `twinScales` their twins (each pixel's V scaled, which is what
  // a darker scene does), which count kTwinWeight each: table f + k * frames is frame f's twin
  // at the k-th scale. A twin's table is counted in the same pass over its frame's pixels, from
  // a table of each V's scaled value: no twin's pixels are kept. (It is not a remap of the
  // frame's V cells: the two values of a cell can land in different cells.)
  BoxSearch(std::span<const Sides> sides, std::span<const double> twinScales, const Arc& arc,
            const ForEach& each, Store& store)
      : frames_(sides.size() * (1 + twinScales.size())), real_(sides.size()) {
    store.reserve(frames_);
    if (!store.cost) store.cost.reset(new double[kCostCells]);
    tables_ = store.tables.get();
    cost_ = store.cost.get();
    for (size_t f = 0; f < frames_; ++f) {
      const Sides& s = sides[f % real_];
      below_.push_back(static_cast<int64_t>(s.below.size()));
      pointsPerPixel_.push_back(100 / static_cast<double>(s.below.size() + s.above.size()));
      weight_.push_back(f < real_ ? 1.0 : kTwinWeight);
    }
    // The cell of each V in the frame (index 0) and in each twin.
    std::vector<std::array<uint8_t, kBins>> cellOfV(1 + twinScales.size());
    for (size_t k = 0; k < cellOfV.size(); ++k) {
      for (int v = 0; v < kBins; ++v) {
        const long scaled = k == 0 ? v : std::min(255L, std::lround(v * twinScales[k - 1]));
        cellOfV[k][static_cast<size_t>(v)] = static_cast<uint8_t>(scaled / kStep);
      }
    }
    // A frame's tables (its own and its twins') at a time: each is its own.
    forEachOf(each, real_, [&](size_t f) {
      for (size_t k = 0; k < cellOfV.size(); ++k) {
        int32_t* t = table(f + k * real_);
        std::fill(t, t + kSide * kSide, 0);
      }
      auto count = [&](std::span<const PackedHSV> pixels, int32_t by) {
        for (const PackedHSV& p : pixels) {
          if (!inArc(p.H, arc)) continue;
          const size_t s = static_cast<size_t>(p.S / kStep) * kSide;
          for (size_t k = 0; k < cellOfV.size(); ++k) {
            table(f + k * real_)[s + cellOfV[k][p.V]] += by;
          }
        }
      };
      count(sides[f].below, 1);
      count(sides[f].above, -1);
      for (size_t k = 0; k < cellOfV.size(); ++k) {
        int32_t* t = table(f + k * real_);
        // Summed from the top along LowerV, then along LowerS: whole rows at a time.
        for (int a = 0; a < kCells; ++a) {
          for (int b = kCells - 1; b >= 0; --b) t[at(a, b)] += t[at(a, b + 1)];
        }
        for (int a = kCells - 1; a >= 0; --a) {
          for (int b = 0; b < kCells; ++b) t[at(a, b)] += t[at(a + 1, b)];
        }
      }
    });
    // The cost of every box summed over the frames, a LowerS at a time.
    forEachOf(each, kCells - 1, [&](size_t k) {
      const int a = static_cast<int>(k) + 1;
      for (size_t u = 0; u < kUpperV.size(); ++u) {
        double* sum = cost_ + index(u, a, 0);
        std::fill(sum, sum + kCells, 0.0);
        for (size_t f = 0; f < frames_; ++f) {
          frameCosts(f, a, u, [sum](int b, double c) { sum[b] += c; });
        }
      }
    });
  }

  // The best box over every frame but `without` (none: over all), and its breaking pixels.
  Box best(std::optional<size_t> without, int64_t& breaking) const {
    // Each box scored by the worst of the boxes around it (kRoom cells each way): a box whose
    // neighbours read as well leaves room for frames a little unlike these. The window's
    // maximum is taken along LowerV, then along LowerS, a few rows at a time, so that no
    // table of every box's score is kept; the chosen UpperV's rows are gone through again.
    double lowest = std::numeric_limits<double>::infinity();
    size_t bestU = 0;
    for (size_t u = 0; u < kUpperV.size(); ++u) {
      // A lower UpperV only when it clearly pays.
      const double extra = u == 0 ? 0.0 : 1.0;
      double least = std::numeric_limits<double>::infinity();
      scores(u, without, [&](int, const double* row) {
        for (int b = 0; b < upperCell(u); ++b) least = std::min(least, row[b]);
      });
      // x + 1 keeps the order of the x: the least score plus `extra` is the least sum.
      if (least + extra < lowest) lowest = least + extra, bestU = u;
    }
    // Of the boxes about as good, with that UpperV, the middle one: the most room for liquid
    // and glass a little unlike these frames'. The middle LowerS and LowerV are taken from
    // counts of the near boxes by each.
    const double extra = bestU == 0 ? 0.0 : 1.0;
    double frames = 0;  // the twins counted by their weight
    for (const double w : weight_) frames += w;
    const double near = lowest * 1.02 + 0.05 * frames;
    std::array<size_t, kCells> byA{}, byB{};
    size_t count = 0;
    int lastA = 0, lastB = 0;  // the last of the best boxes
    scores(bestU, without, [&](int a, const double* row) {
      for (int b = 0; b < upperCell(bestU); ++b) {
        const double c = row[b] + extra;
        if (c <= near) ++byA[static_cast<size_t>(a)], ++byB[static_cast<size_t>(b)], ++count;
        if (c == lowest) lastA = a, lastB = b;
      }
    });
    auto middle = [count](const std::array<size_t, kCells>& by) {
      size_t seen = 0;
      for (size_t v = 0;; ++v) {
        seen += by[v];
        if (seen > count / 2) return static_cast<int>(v);
      }
    };
    int a = middle(byA), b = middle(byB);
    if (score(bestU, without, a, b) + extra > near) {
      // The middle is not among them (an L-shaped set): the best itself.
      a = lastA, b = lastB;
    }
    breaking = 0;
    for (size_t f = 0; f < real_; ++f) {
      if (without && f == *without) continue;
      breaking += below_[f] - gain(f, a, b, upperCell(bestU));
    }
    return {a * kStep, b * kStep, kUpperV[bestU]};
  }

 private:
  static size_t at(int a, int b) { return static_cast<size_t>(a) * kSide + static_cast<size_t>(b); }
  static int upperCell(size_t u) { return (kUpperV[u] + 1) / kStep; }  // first cell above V
  static size_t index(size_t u, int a, int b) {
    return (u * kCells + static_cast<size_t>(a)) * kCells + static_cast<size_t>(b);
  }
  int32_t* table(size_t f) { return tables_ + f * kSide * kSide; }
  const int32_t* table(size_t f) const { return tables_ + f * kSide * kSide; }
  // Below the line inside the box minus above it inside the box.
  int64_t gain(size_t f, int a, int b, int uCell) const {
    const int32_t* t = table(f);
    return t[at(a, b)] - t[at(a, uCell)];
  }
  // A frame's cost under the boxes with LowerS a and UpperV u, for LowerV b = 0 ..
  // upperCell(u)-1, handed to put(b, cost) in that order: the square of its breaking pixels
  // in points, capped at kCap squared. The sums are in 32 bits (a table holds a strip's
  // counts in 32 bits, and no strip of a frame the decoder takes has 2^30 pixels), which
  // vector code can take two at a time.
  template <class Put>
  void frameCosts(size_t f, int a, size_t u, Put put) const {
    const int32_t* row = table(f) + at(a, 0);
    const int top = upperCell(u);
    const int32_t above = row[top];
    const auto below = static_cast<int32_t>(below_[f]);
    const double perPixel = pointsPerPixel_[f];
    const double weight = weight_[f];
    for (int b = 0; b < top; ++b) {
      const double points = static_cast<double>(below - (row[b] - above)) * perPixel;
      put(b, weight * std::min(points * points, kCap * kCap));
    }
  }
  // The summed cost of the boxes with UpperV u and LowerS a, LowerV 0 up, less the frame
  // left out: kCells values, those from upperCell(u) on unused.
  void costRow(size_t u, int a, std::optional<size_t> without, double* row) const {
    const double* sum = cost_ + index(u, a, 0);
    const int top = upperCell(u);
    for (int b = 0; b < top; ++b) row[b] = sum[b];
    if (!without) return;
    // The frame left out, and its twins.
    for (size_t f = *without; f < frames_; f += real_) {
      frameCosts(f, a, u, [row](int b, double c) { row[b] -= c; });
    }
  }

  // Calls f(a, row) for a = 1 .. kCells-1 in order with the scores of the boxes with UpperV
  // u and LowerS a: each the worst cost of the boxes within kRoom cells each way (LowerS from
  // 1, LowerV below UpperV), and no less than 0. Out of range a window's cells count as 0,
  // which changes no maximum of costs that start from 0.
  template <class F>
  void scores(size_t u, std::optional<size_t> without, F&& f) const {
    constexpr int kWindow = 2 * kRoom + 1;
    const int top = upperCell(u);
    // The padded cost row, and the last kWindow rows' maxima along LowerV, by a mod kWindow.
    std::array<double, kCells + 2 * kRoom> cost{};
    std::array<std::array<double, kCells>, kWindow> along{};
    std::array<double, kCells> out{};
    for (int ra = 1; ra < kCells + kRoom; ++ra) {
      std::array<double, kCells>& row = along[static_cast<size_t>(ra % kWindow)];
      if (ra < kCells) {
        costRow(u, ra, without, cost.data() + kRoom);
        for (int b = 0; b < top; ++b) {
          double worst = 0;
          for (int k = 0; k < kWindow; ++k)
            worst = std::max(worst, cost[static_cast<size_t>(b + k)]);
          row[static_cast<size_t>(b)] = worst;
        }
      } else {
        row.fill(0);
      }
      const int a = ra - kRoom;
      if (a < 1) continue;
      for (int b = 0; b < top; ++b) {
        double worst = 0;
        for (const auto& r : along) worst = std::max(worst, r[static_cast<size_t>(b)]);
        out[static_cast<size_t>(b)] = worst;
      }
      f(a, out.data());
    }
  }

  // One box's score, as scores() gives it.
  double score(size_t u, std::optional<size_t> without, int a, int b) const {
    const int top = upperCell(u);
    double worst = 0;
    std::array<double, kCells> row{};
    for (int na = std::max(1, a - kRoom); na <= std::min(kCells - 1, a + kRoom); ++na) {
      costRow(u, na, without, row.data());
      for (int nb = std::max(0, b - kRoom); nb <= std::min(top - 1, b + kRoom); ++nb) {
        worst = std::max(worst, row[static_cast<size_t>(nb)]);
      }
    }
    return worst;
  }

  size_t frames_;
  size_t real_;  // the frames before their twins
  std::vector<double> weight_;
  int32_t* tables_ = nullptr;  // in the store
  std::vector<int64_t> below_;
  std::vector<double> pointsPerPixel_;
  double* cost_ = nullptr;  // in the store: for UpperV u, LowerS a >= 1, LowerV b < upperCell(u)
};

Box bestBox(std::span<const Sides> sides, std::span<const double> twinScales, const Arc& arc,
            int64_t& breaking, const ForEach& each, BoxSearch::Store& store) {
  return BoxSearch(sides, twinScales, arc, each, store).best(std::nullopt, breaking);
}

// The frames to come that are darker than any of these (a dungeon, a night, another
// capture's gamma): each frame's pixels with their V scaled, which is what a darker scene does
// to the HSV values (S and H stay). A range must read those too, so the box search weighs them
// beside the frames themselves: a set without a dark frame does not set LowerV just under its
// own darkest liquid. (A brighter twin, V x 1.15, changed no suggestion on 24 seeds in three
// modes: a range that cuts the brightest liquid is judged by the verdict instead.) Only the
// final search and the leave-one-out searches weigh them: the rounds before only find the hue
// arc, which they do not move.
constexpr std::array<double, 1> kTwinScales = {0.7};

}  // namespace

HueBounds hueBounds(int64_t lo, int64_t hi) {
  if (hi - lo + 1 >= 360) return {0, 359};
  if (hi <= 359) return {lo, hi};
  // UpperH 360 would not wrap: an arc that ends at 0 asks for 361, taking in hue 1 too.
  return {lo, std::max<int64_t>(hi, 361)};
}

int64_t liquidRowsOf(double share, int64_t rows) {
  return std::clamp<int64_t>(std::llround(share * static_cast<double>(rows)), 0, rows);
}

namespace {

// The strips with a line, split by it; `index` the strip each came from.
std::vector<Sides> sidesOf(std::span<const StripView> strips,
                           std::span<const std::optional<int64_t>> liquidRows,
                           std::vector<size_t>* index = nullptr) {
  std::vector<Sides> sides;
  for (size_t i = 0; i < strips.size() && i < liquidRows.size(); ++i) {
    if (!liquidRows[i] || strips[i].pixels.empty()) continue;
    const auto split = static_cast<size_t>((strips[i].rows() - *liquidRows[i]) * strips[i].width);
    sides.push_back({strips[i].pixels.first(split), strips[i].pixels.subspan(split)});
    if (index) index->push_back(i);
  }
  return sides;
}

}  // namespace

std::vector<std::optional<vision::ColorRange>> leaveOneOut(
    std::span<const StripView> strips, std::span<const std::optional<int64_t>> liquidRows,
    const Suggestion& s, const ForEach& forEach) {
  std::vector<size_t> index;
  const std::vector<Sides> sides = sidesOf(strips, liquidRows, &index);
  std::vector<std::optional<vision::ColorRange>> out(strips.size());
  if (sides.size() < 2) return out;
  Arc arc{static_cast<int>(s.range.LowerH), static_cast<int>(s.range.UpperH)};
  BoxSearch::Store store;
  const BoxSearch search(sides, kTwinScales, arc, forEach, store);
  forEachOf(forEach, sides.size(), [&](size_t k) {
    int64_t breaking = 0;
    const Box box = search.best(k, breaking);
    out[index[k]] =
        vision::ColorRange{s.range.LowerH, box.lowerS, box.lowerV, s.range.UpperH, 255, box.upperV};
  });
  return out;
}

std::optional<Suggestion> suggestRange(std::span<const StripView> strips,
                                       std::span<const std::optional<int64_t>> liquidRows,
                                       const ForEach& forEach) {
  const std::vector<Sides> sides = sidesOf(strips, liquidRows);
  int64_t total = 0, below = 0;
  for (const Sides& side : sides) {
    total += static_cast<int64_t>(side.above.size() + side.below.size());
    below += static_cast<int64_t>(side.below.size());
  }
  if (below == 0) return std::nullopt;

  // Bounds for all hues first, then the hues of what they take in, then the bounds for those.
  BoxSearch::Store store;  // one for the searches of this suggestion, the last one's the largest
  store.reserve(sides.size() * (1 + kTwinScales.size()));
  Box box;
  Arc arc;
  int64_t breaking = 0;
  for (int round = 0; round < kRounds; ++round) {
    box = bestBox(sides, {}, arc, breaking, forEach, store);
    const auto a = hueArc(sides, box, forEach);
    if (!a) return std::nullopt;
    arc = *a;
  }
  Suggestion s;
  s.arcLow = arc.lo;
  s.arcHigh = arc.hi;
  // A margin of a quarter of the arc (at least 6 degrees) for hues the frames just missed: a
  // frame tinted a few degrees past the calibration frames' extremes still reads whole.
  const int width = arc.hi - arc.lo + 1;
  const int margin = std::max(6, (width + 4) / 8);
  Arc wide{arc.lo - margin, arc.hi + margin};
  if (wide.lo < 0) wide.lo += 360, wide.hi += 360;
  box = bestBox(sides, kTwinScales, wide, breaking, forEach, store);
  const HueBounds h = hueBounds(wide.lo, wide.hi);
  s.range = {h.lower, box.lowerS, box.lowerV, h.upper, 255, box.upperV};
  s.breaking = breaking;
  s.pixels = total;

  const vision::Pipeline pipeline = vision::NewPipeline(0.5);
  int64_t sums[2][3] = {};  // outside, inside: count, S, V
  for (const Sides& side : sides) {
    for (const auto part : {side.above, side.below}) {
      for (const PackedHSV& p : part) {
        int64_t* k = sums[pipeline.colorInRange(p.hsv(), s.range) ? 1 : 0];
        ++k[0], k[1] += p.S, k[2] += p.V;
      }
    }
  }
  auto mean = [](int64_t sum, int64_t n) {
    return n > 0 ? std::lround(static_cast<double>(sum) / static_cast<double>(n)) : 0;
  };
  s.liquid = sums[1][0];
  if (s.liquid == 0) return std::nullopt;
  s.acceptedMeanS = mean(sums[1][1], sums[1][0]);
  s.acceptedMeanV = mean(sums[1][2], sums[1][0]);
  s.rejectedMeanS = mean(sums[0][1], sums[0][0]);
  s.rejectedMeanV = mean(sums[0][2], sums[0][0]);
  return s;
}

std::optional<Suggestion> suggestRange(std::span<const StripView> strips) {
  const FillLines lines = fillLines(strips);
  std::vector<std::optional<int64_t>> rows;
  for (const auto& l : lines.lines) {
    rows.push_back(l ? std::optional<int64_t>(l->liquidRows) : std::nullopt);
  }
  return suggestRange(strips, rows);
}

std::optional<Suggestion> suggestRange(std::span<const FrameStats> frames, Orb orb) {
  std::vector<StripView> strips;
  for (const FrameStats& f : frames) strips.push_back(f[orb].stripView());
  return suggestRange(strips);
}

}  // namespace d2r::calibrate
