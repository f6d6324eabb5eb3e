// The interactive calibration page: one self-contained HTML file that shows, for every frame,
// which pixels a range accepts and what the engine reads with it, with the bounds adjustable.
// It is written as a stream, frame by frame, so that writing it takes no memory that grows
// with the page.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "d2r/base/status.h"
#include "d2r/image/geom.h"
#include "d2r/vision/vision.h"

namespace calibratetool {

// One region of one frame, clipped to the frame (rect may be empty), pixels row by row.
struct PageRegion {
  std::string name;            // "health_globe", "mana_globe", "health_slice", "mana_slice"
  d2r::image::Rectangle rect;  // in the frame's coordinates
  std::vector<uint8_t> rgb;    // 8-bit R, G, B of each pixel
};

// What the calibrator says of one orb on one frame, where it says it.
struct PageOrbFrame {
  std::optional<double> fillLine;  // the liquid's share of the strip seen from its surface, 0..1
  std::optional<double> truth;     // from the calibrator's --truth file, 0..1
  bool flagged = false;            // the calibrator doubts this frame's reading
};

// A frame's pixels as the page carries them, deflated; held as bytes, which the page takes in
// base64 as it is written (a quarter less to hold until then).
struct EncodedFrame {
  std::vector<uint8_t> strips;  // read at once for every frame's readings
  std::vector<uint8_t> globes;  // decoded when the frame comes on screen
};

struct PageFrame {
  std::string file;   // as given or found in a folder
  std::string error;  // not empty: the frame could not be read, and has no regions
  int64_t width = 0;
  int64_t height = 0;
  std::vector<PageRegion> regions;
  PageOrbFrame health, mana;
  // The regions' pixels encoded ahead of the page (encodeFrame); their rgb is then unused.
  std::optional<EncodedFrame> encoded;
};

// f's regions as the page carries them, their pixels freed (regions checked as writePage
// checks them: an InvalidArgument error for pixels that do not match a rect). Throws
// std::bad_alloc when memory runs out.
[[nodiscard]] d2r::base::Result<EncodedFrame> encodeFrame(PageFrame& f);

struct PageTrust {
  bool trusted = false;
  std::vector<std::string> reasons;
};

struct PageOrb {
  d2r::vision::ColorRange
      configured;  // DefaultConfig's range (or the one given on the command line)
  d2r::vision::ColorRange suggested;  // the calibrator's suggestion
  std::optional<PageTrust> trust;  // the calibrator's verdict on its suggestion, when it gives one
  std::string from;  // where `configured` comes from: empty for DefaultConfig, else file or option
};

struct PageInput {
  std::vector<PageFrame> frames;  // in input order
  PageOrb health;
  PageOrb mana;
};

// Where the page goes, piece by piece.
class PageSink {
 public:
  virtual ~PageSink() = default;
  [[nodiscard]] virtual d2r::base::Status write(std::string_view text) = 0;
};

// Writes the page to sink: every frame's strips and the first window's globes, the page's
// script, then the other frames' globes (the page starts while they load), each frame's encoding
// (encodeFrame) freed as it is written, a frame not encoded ahead encoded here, its pixels freed
// once encoded. An error, before anything is written, when a region's pixels do not match its rect;
// the sink's error when a write fails.
[[nodiscard]] d2r::base::Status writePage(PageInput input, PageSink& sink);

// The page as one string (for tests and small pages).
[[nodiscard]] d2r::base::Result<std::string> renderPage(PageInput input);

// Writes the page to path; "open PATH: reason" or "write PATH: reason" on failure.
[[nodiscard]] d2r::base::Status writePage(PageInput input, const std::string& path);

}  // namespace calibratetool
