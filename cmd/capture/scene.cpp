/*
 * Reduces a frame to one strip of row levels per orb and judges it against the looks already held.
 * novel() only compares; storing is a separate call to keep(), which also refits both orbs'
 * models. fill() and bands() read through those models, so their answers can shift, even for older
 * looks, after each keep().
 */
#include "scene.h"

#include <algorithm>
#include <cmath>

#include "d2r/plugin/regions.h"

namespace capturetool {
namespace {

Strip stripOf(const d2r::image::Image& frame, const d2r::image::Rectangle& slice) {
  const d2r::image::Rectangle r = slice.intersect(frame.bounds());
  if (r.empty()) return {};
  return d2r::calibrate::rowLevels({d2r::calibrate::orderedPixels(frame, r), r.width()});
}

}  // namespace

Look lookOf(const d2r::image::Image& frame) {
  return {stripOf(frame, d2r::kHealthSlice.rect), stripOf(frame, d2r::kManaSlice.rect)};
}

// Strips of unequal length count as different, two empty ones as the same. Changed rows need not
// be adjacent, and a move of exactly kLevelStep is no change.
bool differ(const Strip& a, const Strip& b) {
  if (a.size() != b.size()) return true;
  size_t changed = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::abs(a[i].S - b[i].S) > kLevelStep || std::abs(a[i].V - b[i].V) > kLevelStep) {
      if (++changed >= kChangedRows) return true;
    }
  }
  return false;
}

// 0.37 falls in band 3. A full orb, 1.0, gives 10 and is clamped into band 9.
int bandOf(double share) {
  return std::clamp(static_cast<int>(std::floor(share * kBands)), 0, kBands - 1);
}

// The orbs are judged apart: health may match one held look and mana another, and the look is then
// not novel. With nothing held, any look is.
bool SceneMemory::novel(const Look& look) const {
  for (const Orb orb : {Orb::Health, Orb::Mana}) {
    const bool seen = std::any_of(looks_.begin(), looks_.end(),
                                  [&](const Look& l) { return !differ(l[orb], look[orb]); });
    if (!seen) return true;
  }
  return false;
}

bool SceneMemory::keep(Look look) {
  if (full()) return false;
  looks_.push_back(std::move(look));
  for (const Orb orb : {Orb::Health, Orb::Mana}) {
    std::vector<Strip> strips;
    strips.reserve(looks_.size());
    for (const Look& l : looks_) strips.push_back(l[orb]);
    models_[orb] = d2r::calibrate::fitRows(strips);
  }
  return true;
}

std::optional<double> SceneMemory::fill(Orb orb, const Strip& strip) const {
  if (!models_[orb] || strip.empty()) return std::nullopt;
  return d2r::calibrate::fillLine(strip, *models_[orb]).share();
}

PerOrb<Bands> SceneMemory::bands() const {
  PerOrb<Bands> out;
  for (const Orb orb : {Orb::Health, Orb::Mana}) {
    for (const Look& l : looks_) {
      if (auto f = fill(orb, l[orb])) out[orb].set(static_cast<size_t>(bandOf(*f)));
    }
  }
  return out;
}

}  // namespace capturetool
