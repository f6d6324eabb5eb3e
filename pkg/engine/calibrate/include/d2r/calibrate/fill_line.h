// The fill line of a strip, from the frame itself: where the liquid stands, as the share of
// the strip's rows under it. The strip's rows are of two kinds, glass above and liquid below;
// each row is summed up by its median S and V (a passing object or a pale streak over a few
// of its pixels does not move them), the two kinds are learnt from the rows of every frame
// together (two Gaussian clusters sharing one spread, the darker one the glass), and each
// frame's line is the level that best parts its rows into glass above and liquid below, with
// the liquid's lit surface on top. Nothing here looks at a range: a line fitted to a range's
// own mask would make any range look right.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "d2r/calibrate/for_each.h"
#include "d2r/calibrate/hsv_counts.h"

namespace d2r::calibrate {

// One frame's strip: its pixels' values row by row, `width` to a row. Empty when the strip
// lies outside the frame.
struct StripView {
  std::span<const PackedHSV> pixels;
  int64_t width = 0;
  int64_t rows() const { return width > 0 ? static_cast<int64_t>(pixels.size()) / width : 0; }
};

// A row's median S and V.
struct RowLevel {
  double S = 0;
  double V = 0;
};
[[nodiscard]] std::vector<RowLevel> rowLevels(const StripView& strip);

// The two kinds of row: the mean of their median S and V.
struct RowClass {
  double meanS = 0, meanV = 0;
};
// The spread of rows about their kind's mean, one for both kinds: covariance of S and V.
struct RowSpread {
  double SS = 16, VV = 16, SV = 0;
};
struct RowModel {
  RowClass glass, liquid;
  RowSpread spread;
  // How much more a row looks like liquid than glass (log-likelihood ratio, clipped so that
  // one odd row counts for little). With one spread for both kinds this grows along the line
  // from glass to liquid: a pale streak, less saturated than the glass, is glass, where a
  // spread of each kind's own would give it to the liquid, whose shading spreads it widely.
  double liquidness(const RowLevel& r) const;
};

// Learnt from the rows of every strip; nothing when there are fewer than two rows in all.
[[nodiscard]] std::optional<RowModel> fitRows(std::span<const std::vector<RowLevel>> strips,
                                              const ForEach& forEach = {});

struct FillLine {
  int64_t liquidRows = 0;  // the rows under the line, from the bottom, the surface among them
  int64_t rows = 0;
  int64_t misfitRows = 0;  // rows on the wrong side of the line for their kind
  // Pixels under the line that stand far out from their row (part of an object over the
  // liquid): the liquid is hidden there. With the strip's width, the line's share leaves them
  // out; without (0), it is the rows' share.
  int64_t hidden = 0;
  int64_t width = 0;
  // Rows [objectTop, objectEnd) under the line are a bright object over the liquid (the line
  // goes on over it): there the object's own pixels, as bright as the row, are the hidden ones.
  int64_t objectTop = 0, objectEnd = 0;
  double objectV = 0;  // a pixel of those rows this bright or brighter is the object's
  double share() const {
    if (rows <= 0) return 0.0;
    if (width <= 0) return static_cast<double>(liquidRows) / static_cast<double>(rows);
    return static_cast<double>(liquidRows * width - hidden) / static_cast<double>(rows * width);
  }
};

// The level that best parts the rows into glass above and liquid below; then the liquid's
// surface, a line lighter than the liquid under it (and paler, so not liquid-like by itself),
// joins the liquid: of the kSurfaceRows rows right above the liquid, up to the highest that is
// brighter than the liquid's top row.
inline constexpr int64_t kSurfaceRows = 3;
[[nodiscard]] FillLine fillLine(std::span<const RowLevel> rows, const RowModel& model);

// A strip's line under the model, its hidden pixels counted.
[[nodiscard]] FillLine fillLine(const StripView& strip, std::span<const RowLevel> rows,
                                const RowModel& model);

// Every strip's line (none for a strip without pixels), with the model behind them.
struct FillLines {
  std::vector<std::optional<FillLine>> lines;
  std::optional<RowModel> model;
};
[[nodiscard]] FillLines fillLines(std::span<const StripView> strips, const ForEach& forEach = {});

}  // namespace d2r::calibrate
