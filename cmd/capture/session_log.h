// What watch records of each frame read: the log file (one JSON line a frame, every line
// whole even when the disk fills) and the page that plots a session.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "d2r/base/status.h"
#include "scene.h"

namespace capturetool {

inline constexpr double kMisreadPoints = 2;   // a reading this far from its fill line misreads
inline constexpr double kMisreadSpacing = 2;  // seconds between two misread frames saved
inline constexpr size_t kWatchMemory = 256;   // distinct strips the fill lines are fitted to
// Misreads are judged once the fill lines rest on this many distinct scenes: fitted to one or
// two, the glass and the liquid are not told apart yet, and every reading would look wrong.
inline constexpr size_t kMisreadScenes = 4;

struct LogEntry {
  double t = 0;  // seconds since the start
  size_t frame = 0;
  PerOrb<double> reading;  // 0..1
  PerOrb<std::optional<double>> fillLine;
  PerOrb<bool> misread;
  std::string saved;  // the misread frame saved, when one was
};

// {"t":1.25,"frame":3,"health":{"reading":55.17,"fillLine":54.48,"misread":false},"mana":...}
[[nodiscard]] std::string logLine(const LogEntry& e);

class SessionLog {
 public:
  [[nodiscard]] static d2r::base::Result<SessionLog> create(const std::string& path);
  SessionLog(SessionLog&& o) noexcept;
  SessionLog& operator=(SessionLog&&) = delete;
  ~SessionLog();
  // Appends e's line; on a failed write the file is cut back to its last whole line.
  [[nodiscard]] d2r::base::Status write(const LogEntry& e);

 private:
  SessionLog(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  int fd_ = -1;
  std::string path_;
  long long whole_ = 0;  // bytes of whole lines
};

// The session as the page shows it: a point every tenth of a second, a misread one every
// tenth of a second while there are misreads, and every saved misread; at most some 20
// points a second whatever the frame rate (about 100 KB a minute).
class SessionRecord {
 public:
  void add(const LogEntry& e);
  const std::vector<LogEntry>& entries() const { return entries_; }

 private:
  std::vector<LogEntry> entries_;
  double lastPoint_ = -1e9, lastMisread_ = -1e9;
};

// A self-contained page plotting both orbs' readings and fill lines over the session, the
// misreads marked; a click on a saved misread opens its frame. Written whole or not at all.
[[nodiscard]] d2r::base::Status writeSessionPage(const SessionRecord& record,
                                                 const std::string& path);

}  // namespace capturetool
