#include "inputs.h"

#include <algorithm>
#include <filesystem>
#include <set>
#include <system_error>

#include "d2r/base/file.h"

namespace calibrator {

namespace {

// What a path names, whichever way it is written ("frames/", "./frames", a link to it): the
// same key for the same file.
std::string identity(const std::string& path) {
  std::error_code ec;
  const auto canonical = std::filesystem::weakly_canonical(path, ec);
  return ec ? std::filesystem::path(path).lexically_normal().string() : canonical.string();
}

}  // namespace

Inputs expandInputs(const std::vector<std::string>& paths) {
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
    std::vector<std::string> names;
    for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
      std::string name = it->path().filename().string();
      std::error_code dirEc;
      if (name.size() > 4 && name.ends_with(".png") && name[0] != '.' && !it->is_directory(dirEc)) {
        names.push_back(std::move(name));
      }
    }
    if (ec) {
      in.problems.push_back(path + ": " + d2r::base::systemReason(ec.value()));
      continue;
    }
    if (names.empty()) {
      in.problems.push_back(path + ": no *.png files in this folder");
      continue;
    }
    std::sort(names.begin(), names.end());
    for (const std::string& n : names) add(d2r::base::joinPath(path, n), false);
  }
  return in;
}

}  // namespace calibrator
