// The calibrator's checks of what it is given, each saying what is wrong so that the user
// can mend it: a frame's size and format, an output path, a mistyped option.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace calibratetool {

// Whether the name path ends in is more than ext (".png") and ends in it, in any case:
// capture tools on some systems write ".PNG".
[[nodiscard]] bool hasExtension(const std::string& path, const std::string& ext);

// Why a width x height frame is refused, naming its size and how to scale it to the wantW x
// wantH screen the regions are laid out for (with the frame's path in the example); nothing
// when it is that size. The regions are fixed pixels: on another screen they miss the orbs.
[[nodiscard]] std::optional<std::string> sizeProblem(int64_t width, int64_t height, int64_t wantW,
                                                     int64_t wantH, const std::string& path);

// What the file at path looks like when its first bytes (head, d2r::image::kSniffBytes of
// them) are of another image format than PNG (d2r::image::sniffFormat): "a JPEG image, not a PNG:
// convert it first, for example `convert shot.jpg shot.png`" (for one named .png, to another name
// and moving it away); nothing when they are of no format known here.
[[nodiscard]] std::optional<std::string> otherFormat(std::span<const uint8_t> head,
                                                     const std::string& path);

// Why a file cannot be written at path ("no such folder: out", "out/page.html: is a folder"),
// checked before any frame is read so that a long run does not end in that error; nothing when
// the folder it goes into (through any symlinks, the folder of the file they lead to) takes a
// new file of that name, path is no folder itself, and a file already there may be replaced
// (in a sticky folder, only its owner's or the folder owner's may).
[[nodiscard]] std::optional<std::string> unwritable(const std::string& path);

// What tells one file from another: its device and inode when it exists, otherwise the path
// a file made there would have, with every folder and symlink on the way resolved. A
// character device (/dev/null) takes any number of writers and is like no other file.
struct FileIdentity {
  bool exists = false;
  bool characterDevice = false;
  uint64_t device = 0, inode = 0;
  std::string path;  // when it does not exist
};
[[nodiscard]] FileIdentity identify(const std::string& path);
// Whether a and b name one file: "p.html" and "./p.html", a symlink and its target.
[[nodiscard]] bool sameFile(const FileIdentity& a, const FileIdentity& b);
// The identity as a key for a set of inputs read once each: the same key for one file, a
// character device like any other file.
[[nodiscard]] std::string fileKey(const FileIdentity& id);

// Of names, the nearest to typed by edit distance, when it is near enough to be a typo (at
// most a third of its letters off); nothing otherwise.
[[nodiscard]] std::optional<std::string> nearest(const std::string& typed,
                                                 const std::vector<std::string>& names);

}  // namespace calibratetool
