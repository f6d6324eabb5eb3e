/*
 * Turns the calibrator's results into the page writer's input: each frame becomes a PageFrame with
 * its regions, readings and error text, then each orb's ranges and trust are added. Pixels are
 * moved rather than copied, so a frame can be converted only once.
 */
#include "page_input.h"

#include <utility>

namespace calibratetool {
namespace {

PageOrbFrame orbFrame(const Readings& r) { return {r.fillLine, r.truth, r.flagged}; }

PageTrust pageTrust(const d2r::calibrate::Trust& t) { return {t.trusted, t.words()}; }

// The rect stays in px but its pixels leave, so a second call would pair the rect with missing
// pixels, which checkRegions refuses.
PageRegion pageRegion(const char* name, d2r::calibrate::RegionPixels& px) {
  PageRegion r;
  r.name = name;
  r.rect = px.rect;
  r.rgb = std::move(px.rgb);
  return r;
}

}  // namespace

PageFrame pageRegions(FrameResult& f) {
  PageFrame pf;
  if (f.stats) {
    pf.width = f.stats->width;
    pf.height = f.stats->height;
    // The globe is dereferenced unchecked: stats must come with both globes kept. encodeKind
    // matches these names exactly and silently skips others.
    pf.regions.push_back(pageRegion("health_globe", *f.stats->health.globe));
    pf.regions.push_back(pageRegion("mana_globe", *f.stats->mana.globe));
    pf.regions.push_back(pageRegion("health_slice", f.stats->health.strip));
    pf.regions.push_back(pageRegion("mana_slice", f.stats->mana.strip));
  }
  return pf;
}

PageInput pageInput(Calibration& c) {
  PageInput in;
  for (FrameResult& f : c.frames) {
    PageFrame pf = pageRegions(f);
    pf.file = f.file;
    // A failed frame still takes its place in the list; the writer tells it by this text being
    // non-empty.
    pf.error = f.error.message();
    pf.health = orbFrame(f.readings.health);
    pf.mana = orbFrame(f.readings.mana);
    in.frames.push_back(std::move(pf));
  }
  in.health = {c.current.health, c.suggested.health ? c.suggested.health->range : c.current.health,
               pageTrust(c.trust.health), c.from.health};
  in.mana = {c.current.mana, c.suggested.mana ? c.suggested.mana->range : c.current.mana,
             pageTrust(c.trust.mana), c.from.mana};
  return in;
}

}  // namespace calibratetool
