#include "inputs.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <system_error>

#include "checks.h"
#include "d2r/base/file.h"
#include "d2r/base/text.h"
#include "d2r/image/format.h"

namespace calibratetool {

namespace {

// What a path names, whichever way it is written ("frames/", "./frames", a link to it, a hard
// link): the same key for the same file.
std::string identity(const std::string& path) { return fileKey(identify(path)); }

// "a.jpg, b.bmp, notes.txt", or the first few and how many more.
std::string someNames(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return d2r::base::someOf(names, names.size());
}

// Whether the file's first bytes are those of an image of another format than PNG.
bool isOtherImage(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  uint8_t head[d2r::image::kSniffBytes] = {};
  in.read(reinterpret_cast<char*>(head), sizeof head);
  const d2r::image::ImageFormat format =
      d2r::image::sniffFormat({head, static_cast<size_t>(in.gcount())});
  return format != d2r::image::ImageFormat::Unknown && format != d2r::image::ImageFormat::Png;
}

}  // namespace

Inputs expandInputs(const std::vector<std::string>& paths, const std::string& truth) {
  namespace fs = std::filesystem;
  Inputs in;
  // A folder or frame given twice (or a frame of a folder also given) is read once, where it
  // first comes: counted twice, it would weigh twice in the suggestion.
  std::set<std::string> seen;
  const auto add = [&](std::string frame, bool named) {
    if (!seen.insert(identity(frame)).second) return;
    in.frames.push_back(std::move(frame));
    in.named.push_back(named);
  };
  std::set<std::string> folders;
  for (const std::string& path : paths) {
    std::error_code ec;
    if (!fs::is_directory(path, ec)) {
      add(path, true);
      continue;
    }
    if (!folders.insert(identity(path)).second) continue;
    std::vector<std::string> names, tables, others, subfolders;
    for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
      std::string name = it->path().filename().string();
      std::error_code dirEc;
      // Dotfiles and folders are passed over as a shell's *.png would; other files are
      // counted, so that a frame saved as JPEG is not left out without a word.
      if (name[0] == '.') continue;
      if (it->is_directory(dirEc)) {
        subfolders.push_back(std::move(name));
        continue;
      }
      if (hasExtension(name, ".png")) {
        names.push_back(std::move(name));
      } else if (hasExtension(name, ".tsv")) {
        if (truth.empty() || identity(it->path().string()) != identity(truth)) {
          tables.push_back(std::move(name));
        }
      } else if (isOtherImage(it->path().string())) {
        // A JPEG among the frames is one the user meant: refused as it is when named, with
        // how to convert it, not passed over with a note.
        names.push_back(std::move(name));
      } else {
        others.push_back(std::move(name));
      }
    }
    if (ec) {
      in.problems.push_back(path + ": " + d2r::base::systemReason(ec.value()));
      continue;
    }
    const auto notPng = [](const std::vector<std::string>& files) {
      return std::to_string(files.size()) + (files.size() == 1 ? " file" : " files") + " that " +
             (files.size() == 1 ? "is" : "are") + " not PNG: " + someNames(files);
    };
    if (names.empty()) {
      others.insert(others.end(), tables.begin(), tables.end());
      // Frames kept a folder deeper are given by that folder's name.
      std::string deeper;
      if (!subfolders.empty()) {
        deeper = std::string(subfolders.size() == 1 ? "; its folder " : "; its folders ") +
                 someNames(subfolders) + " may hold them: give " +
                 (subfolders.size() == 1 ? d2r::base::joinPath(path, subfolders.front())
                                         : d2r::base::joinPath(path, "FOLDER")) +
                 " instead";
      }
      in.problems.push_back(path + ": no PNG files in this folder" +
                            (others.empty() ? "" : ", only " + notPng(others)) + deeper);
      continue;
    }
    if (!others.empty()) in.notes.push_back(path + ": skipped " + notPng(others));
    if (!tables.empty()) {
      const bool one = tables.size() == 1;
      in.notes.push_back(path + ": " + someNames(tables) + (one ? " is a table" : " are tables") +
                         ", not a frame: --truth " +
                         (one ? d2r::base::joinPath(path, tables.front()) : "FILE") +
                         " checks the readings against " + (one ? "it" : "one"));
    }
    std::sort(names.begin(), names.end());
    for (const std::string& n : names) add(d2r::base::joinPath(path, n), false);
  }
  return in;
}

}  // namespace calibratetool
