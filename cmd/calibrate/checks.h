// The calibrator's checks of what it is given, each saying what is wrong so that the user
// can mend it: a frame's size and format, an output path, a mistyped option.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace calibrator {

// Whether the name path ends in is more than ext (".png") and ends in it, in any case:
// capture tools on some systems write ".PNG".
[[nodiscard]] bool hasExtension(const std::string& path, const std::string& ext);

// Why a width x height frame is refused, naming its size and how to scale it to the wantW x
// wantH screen the regions are laid out for (with the frame's path in the example); nothing
// when it is that size. The regions are fixed pixels: on another screen they miss the orbs.
[[nodiscard]] std::optional<std::string> sizeProblem(int64_t width, int64_t height, int64_t wantW,
                                                     int64_t wantH, const std::string& path);

// What the file at path looks like when its first bytes (head, 16 are plenty) are of another
// image format than PNG: "a JPEG image, not a PNG: convert it first, for example `convert
// shot.jpg shot.png`" (for one named .png, to another name and moving it away); nothing when
// they are of no format known here.
[[nodiscard]] std::optional<std::string> otherFormat(std::span<const uint8_t> head,
                                                     const std::string& path);

// Why a file cannot be written at path ("no such folder: out", "out/page.html: is a folder"),
// checked before any frame is read so that a long run does not end in that error; nothing when
// the folder it goes into takes a new file and path is no folder itself.
[[nodiscard]] std::optional<std::string> unwritable(const std::string& path);

// Of names, the nearest to typed by edit distance, when it is near enough to be a typo (at
// most a third of its letters off); nothing otherwise.
[[nodiscard]] std::optional<std::string> nearest(const std::string& typed,
                                                 const std::vector<std::string>& names);

}  // namespace calibrator
