// The frames a run reads: the command line's paths, each folder standing for the *.png files
// in it (in any case: .PNG too) that a shell's *.png would give (no dotfiles), sorted by name.
#pragma once

#include <string>
#include <vector>

namespace calibratetool {

struct Inputs {
  std::vector<std::string> frames;    // in order: as given, or the folder joined with the name
  std::vector<bool> named;            // parallel to frames: given by name, not found in a folder
  std::vector<std::string> problems;  // folders that gave no frame, each with why
  std::vector<std::string> notes;     // folders' files not taken (not PNG), said but no failure
};

// A path that is not a folder is a frame, whether or not it exists: reading it tells. A file
// or folder named twice, however it is written, is taken once. A folder's tables (*.tsv, as
// beside generated frames) are named with how to check the readings against one; `truth`,
// the table given for that, goes unmentioned.
[[nodiscard]] Inputs expandInputs(const std::vector<std::string>& paths,
                                  const std::string& truth = {});

}  // namespace calibratetool
