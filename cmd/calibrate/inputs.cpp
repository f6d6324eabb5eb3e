#include "inputs.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "d2r/base/file.h"

namespace calibrator {

Inputs expandInputs(const std::vector<std::string>& paths) {
  namespace fs = std::filesystem;
  Inputs in;
  for (const std::string& path : paths) {
    std::error_code ec;
    if (!fs::is_directory(path, ec)) {
      in.frames.push_back(path);
      in.named.push_back(true);
      continue;
    }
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
    for (const std::string& n : names) {
      in.frames.push_back(d2r::base::joinPath(path, n));
      in.named.push_back(false);
    }
  }
  return in;
}

}  // namespace calibrator
