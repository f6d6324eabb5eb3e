// What the interactive page is given: every frame's four regions with their pixels, and the
// configured and suggested range of each orb.
#pragma once

#include "batch.h"
#include "page/page_writer.h"

namespace calibratetool {

// Moves the regions' 8-bit colours out of c (measured keeping the globes
// and the 8-bit colours): they are the page's now.
// An orb without a suggestion gets its configured range as the suggested one.
[[nodiscard]] PageInput pageInput(Calibration& c);

// One frame's size and regions, their 8-bit colours moved out of f: what encodeFrame takes.
[[nodiscard]] PageFrame pageRegions(FrameResult& f);

}  // namespace calibratetool
