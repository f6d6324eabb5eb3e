#include "checks.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

#include "d2r/base/file.h"
#include "d2r/image/format.h"

namespace calibratetool {
namespace {

// path with its extension (".png" in any case) replaced by suffix: "x.png", "-1080p.png".
std::string besides(const std::string& path, const std::string& suffix) {
  std::filesystem::path p(path);
  p.replace_extension();
  return p.string() + suffix;
}

}  // namespace

bool hasExtension(const std::string& path, const std::string& ext) {
  const std::string name = std::filesystem::path(path).filename().string();
  if (name.size() <= ext.size()) return false;
  std::string end = name.substr(name.size() - ext.size());
  for (char& c : end) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return end == ext;
}

// Built by appending: GCC 12 warns falsely (-Wrestrict) on "text" + a temporary string.
std::optional<std::string> sizeProblem(int64_t width, int64_t height, int64_t wantW, int64_t wantH,
                                       const std::string& path) {
  if (width == wantW && height == wantH) return std::nullopt;
  const std::string want = std::to_string(wantW) + "x" + std::to_string(wantH);
  // The scaled copy goes beside it; the original, left there, would be refused again.
  std::string out = std::to_string(width);
  out += "x";
  out += std::to_string(height);
  out += ", not " + want + ": the regions are laid out for a " + want;
  out += " screen and miss the orbs on this one; take screenshots at " + want;
  if (width * wantH != height * wantW) {
    // Not the screen's shape: a window capture, with a title bar and border, which scaling
    // would squeeze so that the orbs read 3-4 points off.
    out +=
        " of the whole screen, or crop a window capture to the game's picture (scaled, its "
        "title bar and border would move the orbs)";
    return out;
  }
  out += ", or scale a whole screen of another 16:9 resolution first, for example `convert " +
         path + " -resize " + want + "! ";
  std::string suffix = "-";
  suffix += std::to_string(wantH);
  suffix += "p.png";
  out += besides(path, suffix);
  out += "`, then move " + path + " away from the frames";
  return out;
}

std::optional<std::string> otherFormat(std::span<const uint8_t> head, const std::string& path) {
  const d2r::image::ImageFormat format = d2r::image::sniffFormat(head);
  if (format == d2r::image::ImageFormat::Unknown || format == d2r::image::ImageFormat::Png) {
    return std::nullopt;
  }
  std::string out(d2r::image::describe(format));
  out += ", not a PNG: convert it first, for example `convert " + path + " ";
  // Named .png, the file would be read (and refused) again next time unless moved away; of
  // another extension, a folder's scan passes it over.
  if (hasExtension(path, ".png")) {
    out += besides(path, "-converted.png");
    out += "`, then move " + path + " away from the frames";
  } else {
    out += besides(path, ".png");
    out += "`";
  }
  out += " (convert is in Debian's imagemagick package)";
  return out;
}

std::optional<std::string> unwritable(const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const auto self = fs::status(path, ec);
  if (fs::is_directory(self)) return path + ": is a folder";
  // A device (/dev/null) is written in place; a file goes in beside it and is renamed over it.
  if (fs::is_character_file(self)) {
    if (::access(path.c_str(), W_OK) != 0) {
      return "cannot write " + path + ": " + d2r::base::systemReason(errno);
    }
    return std::nullopt;
  }
  // Through a symlink, dangling or not, the file written is where the link leads.
  const auto linked = d2r::base::linkTarget(path);
  if (!linked.ok()) return linked.status().message();
  const fs::path target(linked.value());
  const fs::path parent = target.parent_path();
  const std::string dir = parent.empty() ? "." : parent.string();
  const auto st = fs::status(dir, ec);
  if (!fs::exists(st)) return "no such folder: " + dir;
  if (!fs::is_directory(st)) return dir + ": not a folder";
  if (::access(dir.c_str(), W_OK | X_OK) != 0) {
    return "cannot write in " + dir + ": " + d2r::base::systemReason(errno);
  }
  // A FIFO, a socket or a block device is refused by the write; said now instead.
  if (const auto there = fs::status(target, ec); fs::exists(there) && !fs::is_regular_file(there)) {
    return path + ": not a regular file";
  }
  const long most = ::pathconf(dir.c_str(), _PC_NAME_MAX);
  if (most > 0 && target.filename().string().size() > static_cast<size_t>(most)) {
    return "the name is longer than the " + std::to_string(most) + " bytes " + dir + " takes";
  }
  // In a sticky folder (/tmp) only the owner of a file, or of the folder, may rename over it.
  struct stat folder {};
  struct stat old {};
  const uid_t me = ::geteuid();
  if (me != 0 && ::stat(dir.c_str(), &folder) == 0 && (folder.st_mode & S_ISVTX) != 0 &&
      ::lstat(target.c_str(), &old) == 0 && old.st_uid != me && folder.st_uid != me) {
    return "cannot replace " + target.string() + ": the folder " + dir +
           " is sticky and the file is another user's";
  }
  return std::nullopt;
}

FileIdentity identify(const std::string& path) {
  FileIdentity id;
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    id.exists = true;
    id.device = st.st_dev;
    id.inode = st.st_ino;
    id.characterDevice = S_ISCHR(st.st_mode);
    return id;
  }
  // Not there yet: where a file made at path would land, its folders resolved.
  const auto linked = d2r::base::linkTarget(path);
  std::error_code ec;
  const auto resolved = std::filesystem::weakly_canonical(
      std::filesystem::absolute(linked.ok() ? linked.value() : path, ec), ec);
  id.path = ec ? path : resolved.string();
  return id;
}

bool sameFile(const FileIdentity& a, const FileIdentity& b) {
  if (a.characterDevice || b.characterDevice) return false;
  if (a.exists != b.exists) return false;
  return a.exists ? a.device == b.device && a.inode == b.inode : a.path == b.path;
}

std::string fileKey(const FileIdentity& id) {
  return id.exists ? std::to_string(id.device) + ":" + std::to_string(id.inode) : "/" + id.path;
}

std::optional<std::string> nearest(const std::string& typed,
                                   const std::vector<std::string>& names) {
  const auto distance = [](const std::string& a, const std::string& b) {
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
      size_t diagonal = row[0];
      row[0] = i;
      for (size_t j = 1; j <= b.size(); ++j) {
        const size_t up = row[j];
        row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
        diagonal = up;
      }
    }
    return row[b.size()];
  };
  std::optional<std::string> best;
  size_t bestDistance = typed.size() / 3 + 1;
  for (const std::string& n : names) {
    const size_t d = distance(typed, n);
    if (d < bestDistance) bestDistance = d, best = n;
  }
  return best;
}

}  // namespace calibratetool
