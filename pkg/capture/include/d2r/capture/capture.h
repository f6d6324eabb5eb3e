// Frames of an X11 display: the whole screen or one window's client area, read through the
// MIT shared-memory extension into memory the frame view points at (no copy on the way), or
// through a plain GetImage when shared memory is not there (a display over the network, or
// an X server without the extension). XWayland windows are X windows and read the same way;
// native Wayland surfaces are no X drawable and cannot be read at all.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "d2r/base/status.h"
#include "d2r/image/frame.h"
#include "d2r/image/geom.h"

namespace d2r::capture {

// What to read. Neither window field set: the whole screen.
struct Target {
  std::string display;                    // as in DISPLAY (":0"); empty: the DISPLAY variable
  std::optional<uint32_t> windowId;       // the X window id
  std::optional<std::string> windowName;  // a window whose title is this or holds it
  bool sharedMemory = true;               // false: GetImage only
};

// A window of the display with a title.
struct WindowInfo {
  uint32_t id = 0;
  std::string title;
  image::Rectangle rect;  // the client area on the screen
};

enum class GrabState : uint8_t {
  Ok,
  Hidden,       // the window is unmapped (minimised) or not wholly on the screen
  Closed,       // the window is gone
  DisplayLost,  // the X server closed the connection
  Failed,       // anything else the server refused
};

// One grab. `frame` and `pixels` are valid until the next grab or until the Capture goes.
// `frame` has the target's size; only its rows inside `fresh` were read by this grab (the
// others hold what earlier grabs left there, or nothing defined), so read inside it only.
struct Grab {
  GrabState state = GrabState::Ok;
  std::optional<image::FrameView> frame;  // when Ok
  std::span<const uint8_t> pixels;        // the frame's bytes, rows frame->stride() apart
  image::Rectangle fresh;                 // the rows this grab read, across the whole width
  std::string message;                    // why not, otherwise
};

// Rows y0 <= y < y1 of the target, clipped to it.
struct Rows {
  int64_t y0 = 0;
  int64_t y1 = INT64_MAX;
};

class Capture {
 public:
  // Connects and finds the target. Fails with Code::IO when the display cannot be opened
  // (no DISPLAY among them), Code::NotFound when no window matches, Code::InvalidArgument
  // when several do (the message lists them) or the drawable's pixels are not 24 or 32 bits
  // of depth in 32-bit pixels with red, green and blue bytes.
  [[nodiscard]] static base::Result<Capture> open(const Target& target);
  Capture(Capture&&) noexcept;
  Capture& operator=(Capture&&) noexcept;
  ~Capture();

  // The current content of `rows` (all of them by default), in a frame sized as the target
  // is now (a resized window gives frames of its new size). A band of rows costs the server
  // a copy of those rows alone: what a reader of a few regions needs. Never blocks on
  // anything but the X server's reply.
  [[nodiscard]] Grab grab(Rows rows = {});

  bool sharedMemory() const;  // whether grabs go through shared memory
  uint32_t drawable() const;  // the window read (the root window for the screen)
  std::string displayName() const;
  // How the target reads in messages: "the screen of :1" or "window 0x400001 "title"".
  std::string describe() const;

  struct Impl;

 private:
  explicit Capture(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The windows of the display whose title is `name` exactly or, when none is, holds it.
[[nodiscard]] base::Result<std::vector<WindowInfo>> findWindows(const std::string& display,
                                                                const std::string& name);

}  // namespace d2r::capture
