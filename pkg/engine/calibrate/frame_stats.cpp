#include "d2r/calibrate/frame_stats.h"

namespace d2r::calibrate {

namespace {

// The region's pixels (clipped), with their HSV row by row in `hsv`: one pass for the counts,
// the 8-bit channels and the order a fill line reads them in.
RegionPixels regionPixelsInOrder(const image::Image& frame, const image::Rectangle& region,
                                 bool keepRgb, std::vector<PackedHSV>& hsv) {
  RegionPixels out;
  out.rect = region.intersect(frame.bounds());
  hsv.clear();
  if (out.rect.empty()) return out;
  const auto n = static_cast<size_t>(out.rect.width() * out.rect.height());
  hsv.reserve(n);
  if (keepRgb) out.rgb.reserve(n * 3);
  image::forEachRGB8(frame, out.rect, [&](int64_t, int64_t, uint8_t r, uint8_t g, uint8_t b) {
    hsv.push_back(PackedHSV::of(vision::RGBToHSV8(r, g, b)));
    if (keepRgb) out.rgb.insert(out.rgb.end(), {r, g, b});
  });
  out.hsv = HSVCounts::of(hsv);
  return out;
}

}  // namespace

RegionPixels regionPixels(const image::Image& frame, const image::Rectangle& region, bool keepRgb) {
  std::vector<PackedHSV> hsv;
  return regionPixelsInOrder(frame, region, keepRgb, hsv);
}

std::vector<PackedHSV> orderedPixels(const image::Image& frame, const image::Rectangle& region) {
  std::vector<PackedHSV> hsv;
  regionPixelsInOrder(frame, region, false, hsv);
  return hsv;
}

double acceptedShare(const HSVCounts& pixels, const vision::ColorRange& range) {
  if (pixels.total() == 0) return 0.0;
  return static_cast<double>(pixels.accepted(range)) / static_cast<double>(pixels.total());
}

namespace {

// The region's rectangle and 8-bit colours, no counts.
RegionPixels regionColours(const image::Image& frame, const image::Rectangle& region) {
  RegionPixels out;
  out.rect = region.intersect(frame.bounds());
  if (out.rect.empty()) return out;
  out.rgb.reserve(static_cast<size_t>(out.rect.width() * out.rect.height()) * 3);
  image::forEachRGB8(frame, out.rect, [&](int64_t, int64_t, uint8_t r, uint8_t g, uint8_t b) {
    out.rgb.insert(out.rgb.end(), {r, g, b});
  });
  return out;
}

OrbStats measureOrb(const image::Image& frame, const OrbRegions& where,
                    const vision::ColorRange& configured, MeasureOptions keep) {
  OrbStats s;
  if (keep.globes && !keep.globeCounts) {
    s.globe = regionColours(frame, where.globe);
  } else if (keep.globes) {
    s.globe = regionPixels(frame, where.globe, keep.rgb);
    s.globeCurrent = acceptedShare(s.globe->hsv, configured);
  }
  s.strip = regionPixelsInOrder(frame, where.strip, keep.rgb, s.stripPixels);
  // The strip's counts give the engine's slice reading without a second pass over its pixels.
  s.current = acceptedShare(s.strip.hsv, configured);
  return s;
}

}  // namespace

FrameStats measureFrame(const image::Image& frame, const FrameRegions& regions,
                        const OrbRanges& configured, MeasureOptions keep) {
  const image::Rectangle b = frame.bounds();
  FrameStats f;
  f.width = b.width();
  f.height = b.height();
  f.health = measureOrb(frame, regions.health, configured.health, keep);
  f.mana = measureOrb(frame, regions.mana, configured.mana, keep);
  // Most frames show that they are not at their first pixel.
  f.transparent = true;
  for (const Orb o : {Orb::Health, Orb::Mana}) {
    const image::Rectangle& r = f[o].strip.rect;
    for (int64_t y = r.y0; y < r.y1 && f.transparent; ++y) {
      for (int64_t x = r.x0; x < r.x1 && f.transparent; ++x) f.transparent = frame.at(x, y).a == 0;
    }
  }
  f.transparent = f.transparent && !(f.health.strip.rect.empty() && f.mana.strip.rect.empty());
  return f;
}

}  // namespace d2r::calibrate
