#include "page_input.h"

#include <utility>

namespace calibrator {
namespace {

PageRegion pageRegion(const char* name, d2r::calibrate::RegionPixels& px) {
  PageRegion r;
  r.name = name;
  r.rect = px.rect;
  r.rgb = std::move(px.rgb);
  r.hsv.reserve(r.rgb.size() / 3);
  for (size_t i = 0; i + 2 < r.rgb.size(); i += 3) {
    r.hsv.push_back(d2r::vision::RGBToHSV8(r.rgb[i], r.rgb[i + 1], r.rgb[i + 2]));
  }
  return r;
}

}  // namespace

PageInput pageInput(Calibration& c) {
  PageInput in;
  for (FrameResult& f : c.frames) {
    PageFrame pf;
    pf.file = f.file;
    pf.error = f.error;
    if (f.stats) {
      pf.width = f.stats->width;
      pf.height = f.stats->height;
      pf.regions.push_back(pageRegion("health_globe", *f.stats->health.globe));
      pf.regions.push_back(pageRegion("mana_globe", *f.stats->mana.globe));
      pf.regions.push_back(pageRegion("health_slice", f.stats->health.slice));
      pf.regions.push_back(pageRegion("mana_slice", f.stats->mana.slice));
    }
    in.frames.push_back(std::move(pf));
  }
  in.health = {c.current.health, c.health ? c.health->range : c.current.health};
  in.mana = {c.current.mana, c.mana ? c.mana->range : c.current.mana};
  return in;
}

}  // namespace calibrator
