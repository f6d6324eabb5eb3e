// The batch: every frame decoded and measured on worker threads, at most one decoded frame a
// worker alive at a time and the frames being decoded together within a memory budget, then
// the suggestion over all of them and every frame's readings with it. A frame that finds no
// memory beside the others is read again alone at the end, so that only a frame that cannot
// fit by itself fails for memory. The result does not depend on the number of threads or
// the budget.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "d2r/base/executor.h"
#include "d2r/base/status.h"
#include "d2r/calibrate/calibrate_frames.h"
#include "d2r/calibrate/frame_stats.h"
#include "d2r/calibrate/suggest.h"

namespace calibratetool {

// The readings of one orb of one frame, 0..1; none where a region has no pixels in the frame
// (a strip outside a small frame), so that it never reads as an empty orb.
struct Readings {
  std::optional<double> current;
  std::optional<double> suggested;     // none when there is no suggestion
  std::optional<double> globeCurrent;  // none when the globes were not kept
  std::optional<double> globeSuggested;
  std::optional<double> fillLine;  // where the liquid stands, from the frame; none: no pixels
  std::optional<double> truth;     // the user's, when given for this frame
  bool flagged = false;            // the suggested reading stands too far from the fill line
  bool currentFlagged = false;     // the current reading does
};

// A frame's true fills, 0..1.
using FrameTruth = d2r::calibrate::PerOrb<double>;

struct FrameResult {
  std::string file;
  // Not ok: the frame could not be read, or not used. Its message does not name the frame,
  // which the report names already.
  d2r::base::Status error;
  std::optional<d2r::calibrate::FrameStats> stats;
  std::optional<size_t> sameAs;  // a copy of this earlier frame, counted once
  d2r::calibrate::PerOrb<Readings> readings;
};

// "current" is the range each orb is read by now: the configured one, or the one being
// checked (a ranges file, an option).
struct Calibration {
  std::vector<FrameResult> frames;  // in input order
  d2r::calibrate::OrbRanges current;
  // Where each current range comes from when it is checked; empty for the configured one,
  // whose readings are then not judged.
  d2r::calibrate::PerOrb<std::string> from;
  d2r::calibrate::PerOrb<std::optional<d2r::calibrate::Suggestion>> suggested;
  d2r::calibrate::PerOrb<d2r::calibrate::Trust> trust;  // whether the frames carry each suggestion
  size_t failed() const;
};

struct BatchOptions {
  d2r::calibrate::FrameRegions regions;  // where the orbs are
  // The screen the regions are laid out for: a frame of another size is refused. 0: any.
  int64_t frameWidth = 0, frameHeight = 0;
  d2r::calibrate::OrbRanges current;
  unsigned threads = 1;
  // The memory the frames being decoded may hold together, in bytes, as each one's header
  // says before it is decoded (d2r::image::decodeMemoryBound); 0: no bound. A frame that needs more
  // than all of it is decoded alone.
  uint64_t memory = 0;
  // Parallel to the files: true for a frame named on the command line, which may be a FIFO
  // or a device and is read as one; a frame found in a folder (false, and all of them when
  // this is empty) must be a regular file, and anything else is refused without waiting.
  std::vector<bool> named;
  d2r::calibrate::MeasureOptions
      keep;  // the JSON document needs the globes, the page every region's 8-bit colours
  // Per file (may be shorter): the truth, which the suggestion then fits.
  std::vector<std::optional<FrameTruth>> truth;
  // Called now and then on the calling thread with the frames done so far.
  std::function<void(size_t done, size_t total)> progress;
  // Called on a worker for each frame read and measured (index, result), right after its read
  // in the same task. What it throws ends the batch.
  std::function<void(size_t, FrameResult&)> afterRead;
};

[[nodiscard]] Calibration calibrateFiles(const std::vector<std::string>& files,
                                         const BatchOptions& options);

// The fill lines, the suggestion, its trust and the readings over frames already measured
// (stats of failed frames empty; truth in the readings where given), on the workers: what
// calibrateFiles does once every frame is read.
void suggestAndRead(Calibration& c, d2r::base::Workers& workers);

}  // namespace calibratetool
