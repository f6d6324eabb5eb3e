#pragma once

#include "d2r/plugin/config.h"
#include "d2r/plugin/ranges_file.h"

// The ranges the bot reads the orbs by: those of a ranges file (d2r-calibrate --save-ranges),
// or the shipped defaults when it is given none.
inline d2r::base::Result<d2r::Colors> botColors(const char* rangesFile) {
  if (rangesFile == nullptr) return d2r::DefaultConfig().Colors;
  return d2r::loadColors(rangesFile);  // every error names the file and what is wrong
}
