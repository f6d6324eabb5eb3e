/*
 * Keeps a watch session in two forms: a log with one JSON object a line, written entry by entry,
 * and an HTML page with a plot, written in one go from a record held in memory. Both take their
 * JSON from entryJson(), so a log line and a plot point carry the same fields. SessionLog owns its
 * file descriptor and tracks how much of the file is whole lines. SessionRecord thins the entries
 * it is given, so the page holds fewer points than were read.
 */
#include "session_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "d2r/base/file.h"

namespace capturetool {
namespace {

using Json = nlohmann::ordered_json;

// Shares become points of 100, so 0.42 is written as 42. A missing fill line is null, which the
// page draws as a gap in the line and shows as "-".
Json orbJson(const LogEntry& e, Orb orb) {
  return {{"reading", 100 * e.reading[orb]},
          {"fillLine", e.fillLine[orb] ? Json(100 * *e.fillLine[orb]) : Json(nullptr)},
          {"misread", e.misread[orb]}};
}

// Time is rounded to milliseconds: 12.34567 becomes 12.346. "saved" is left out when no frame was
// saved, and the page tests for its presence.
Json entryJson(const LogEntry& e) {
  Json j = {{"t", std::round(e.t * 1000) / 1000},
            {"frame", e.frame},
            {"health", orbJson(e, Orb::Health)},
            {"mana", orbJson(e, Orb::Mana)}};
  if (!e.saved.empty()) j["saved"] = e.saved;
  return j;
}

// Indent -1 keeps the object on one line, as the log needs. Paths may hold bytes that are not
// UTF-8; the replace handler substitutes them where the default would throw.
std::string dump(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

}  // namespace

std::string logLine(const LogEntry& e) { return dump(entryJson(e)) + "\n"; }

d2r::base::Result<SessionLog> SessionLog::create(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    return d2r::base::Status{d2r::base::Code::IO,
                             "open " + path + ": " + d2r::base::systemReason(errno)};
  }
  return SessionLog(fd, path);
}

// The source is left with -1, so its destructor does not close the descriptor this object now
// owns.
SessionLog::SessionLog(SessionLog&& o) noexcept
    : fd_(std::exchange(o.fd_, -1)), path_(std::move(o.path_)), whole_(o.whole_) {}

SessionLog::~SessionLog() {
  if (fd_ >= 0) ::close(fd_);
}

d2r::base::Status SessionLog::write(const LogEntry& e) {
  const std::string line = logLine(e);
  if (const int err =
          d2r::base::writeAll(fd_, {reinterpret_cast<const uint8_t*>(line.data()), line.size()});
      err != 0) {
    // Cut back to the last whole line: a reader never meets half a line.
    if (ftruncate(fd_, whole_) == 0) lseek(fd_, whole_, SEEK_SET);
    return {d2r::base::Code::IO, "write " + path_ + ": " + d2r::base::systemReason(err)};
  }
  // Advanced only after a complete write, so it stays a valid place to cut back to.
  whole_ += static_cast<long long>(line.size());
  return {};
}

// Keeps about ten points a second, with a separate clock for misreads so that one just after an
// ordinary point is not lost. After an ordinary point at 1.00 s, a first misread at 1.02 is kept,
// another at 1.04 is dropped and one at 1.12 is kept.
void SessionRecord::add(const LogEntry& e) {
  // The small allowance absorbs floating-point error: 0.3 - 0.2 comes out just under 0.1 and would
  // otherwise miss its turn.
  constexpr double kSpacing = 0.1 - 1e-9;
  const bool misread = e.misread.health || e.misread.mana;
  const bool due = e.t - lastPoint_ >= kSpacing || (misread && e.t - lastMisread_ >= kSpacing);
  // An entry with a saved frame is kept whatever the spacing, since its point is what a click on
  // the page opens.
  if (!due && e.saved.empty()) return;
  entries_.push_back(e);
  lastPoint_ = e.t;
  if (misread) lastMisread_ = e.t;
}

// Entries must have been added in time order, because the page takes the first and last as the
// ends of its axis. An empty record still gives a working page, with an axis from 0 to 1 s.
d2r::base::Status writeSessionPage(const SessionRecord& record, const std::string& path) {
  Json points = Json::array();
  for (const LogEntry& e : record.entries()) points.push_back(entryJson(e));
  // The data as a script's JSON: "</" never closes the script early.
  std::string data = dump(points);
  // "<\/" is a valid string escape for the same text, so the values do not change. The step of 3
  // skips the replacement just written.
  for (size_t at = 0; (at = data.find("</", at)) != std::string::npos; at += 3) {
    data.replace(at, 2, "<\\/");
  }
  // The points are spliced in as a script literal, so the plot needs no other file; only a click
  // opens a saved frame by its stored path. The axis spans at least 1 s, which keeps X() from
  // dividing by zero on a single point. On the 1200 by 420 canvas the plot area is 1140 by 380: in
  // a session from 10 to 20 s, a 50% reading at 15 s lands at x 618, y 202. A click takes the
  // saved point nearest in x and ignores it beyond 8 canvas pixels.
  const std::string page = R"(<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8"><title>d2r-capture watch session</title>
<style>
body{font:14px sans-serif;margin:16px;background:#111;color:#ddd}
canvas{display:block;background:#1b1b1b;border:1px solid #333;margin:8px 0;cursor:crosshair}
.key span{margin-right:16px}.h{color:#e33}.m{color:#39f}.x{color:#fc3}
#info{min-height:1.4em}
</style></head><body>
<h1>Watch session</h1>
<div class="key"><span class="h">&#9644; health reading</span><span class="h">&#8943; health fill line</span>
<span class="m">&#9644; mana reading</span><span class="m">&#8943; mana fill line</span>
<span class="x">&#9650; misread</span><span>&#9711; misread frame saved (click it to open the frame)</span></div>
<canvas id="plot" width="1200" height="420"></canvas>
<div id="info"></div>
<script>
const points = )" + data + R"(;
const canvas = document.getElementById('plot'), ctx = canvas.getContext('2d');
const info = document.getElementById('info');
const pad = {l: 48, r: 12, t: 12, b: 28};
const t0 = points.length ? points[0].t : 0, t1 = points.length ? Math.max(points[points.length - 1].t, t0 + 1) : 1;
const X = t => pad.l + (t - t0) / (t1 - t0) * (canvas.width - pad.l - pad.r);
const Y = v => canvas.height - pad.b - v / 100 * (canvas.height - pad.t - pad.b);
function line(orb, key, colour, dash) {
  ctx.strokeStyle = colour; ctx.setLineDash(dash); ctx.beginPath();
  let on = false;
  for (const p of points) {
    const v = p[orb][key];
    if (v === null) { on = false; continue; }
    if (on) ctx.lineTo(X(p.t), Y(v)); else ctx.moveTo(X(p.t), Y(v));
    on = true;
  }
  ctx.stroke(); ctx.setLineDash([]);
}
function draw() {
  ctx.clearRect(0, 0, canvas.width, canvas.height);
  ctx.strokeStyle = '#333'; ctx.fillStyle = '#888'; ctx.font = '12px sans-serif';
  for (let v = 0; v <= 100; v += 20) {
    ctx.beginPath(); ctx.moveTo(pad.l, Y(v)); ctx.lineTo(canvas.width - pad.r, Y(v)); ctx.stroke();
    ctx.fillText(v + '%', 8, Y(v) + 4);
  }
  ctx.fillText(t0.toFixed(1) + ' s', pad.l, canvas.height - 8);
  ctx.fillText(t1.toFixed(1) + ' s', canvas.width - pad.r - 48, canvas.height - 8);
  line('health', 'reading', '#e33', []); line('health', 'fillLine', '#e33', [4, 4]);
  line('mana', 'reading', '#39f', []); line('mana', 'fillLine', '#39f', [4, 4]);
  ctx.fillStyle = '#fc3';
  for (const p of points) {
    for (const orb of ['health', 'mana']) {
      if (!p[orb].misread) continue;
      const x = X(p.t), y = Y(p[orb].reading);
      ctx.beginPath(); ctx.moveTo(x, y - 6); ctx.lineTo(x - 5, y + 4); ctx.lineTo(x + 5, y + 4); ctx.fill();
    }
  }
  // The misreads whose frame was saved: the ones a click opens.
  ctx.strokeStyle = '#fff'; ctx.lineWidth = 2;
  for (const p of points) {
    if (!p.saved) continue;
    const orb = p.health.misread ? 'health' : 'mana';
    ctx.beginPath(); ctx.arc(X(p.t), Y(p[orb].reading), 9, 0, 2 * Math.PI); ctx.stroke();
  }
  ctx.lineWidth = 1;
}
function nearest(ev) {
  const r = canvas.getBoundingClientRect();
  const x = (ev.clientX - r.left) * canvas.width / r.width;
  let best = null, bestD = 1e9;
  for (const p of points) {
    const d = Math.abs(X(p.t) - x);
    if (d < bestD) { bestD = d; best = p; }
  }
  return {p: best, d: bestD, saved: points.filter(p => p.saved).reduce((b, p) =>
    Math.abs(X(p.t) - x) < (b ? Math.abs(X(b.t) - x) : 1e9) ? p : b, null)};
}
canvas.addEventListener('mousemove', ev => {
  const {p} = nearest(ev);
  if (!p) return;
  const f = v => v === null ? '-' : v.toFixed(1);
  info.textContent = `t ${p.t.toFixed(2)} s, frame ${p.frame}: health ${f(p.health.reading)} (line ${f(p.health.fillLine)}), ` +
    `mana ${f(p.mana.reading)} (line ${f(p.mana.fillLine)})` + (p.saved ? `, saved ${p.saved}` : '');
});
canvas.addEventListener('click', ev => {
  const {saved} = nearest(ev);
  if (!saved) return;
  const r = canvas.getBoundingClientRect();
  if (Math.abs(X(saved.t) - (ev.clientX - r.left) * canvas.width / r.width) > 8) return;
  window.open(saved.saved, '_blank');
});
draw();
</script></body></html>
)";
  return d2r::base::replaceFile(path, page);
}

}  // namespace capturetool
