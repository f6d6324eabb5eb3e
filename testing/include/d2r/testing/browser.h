// A headless chromium driven over the DevTools protocol, for the tests of the pages the
// programs write: a Browser (the process and its pipe), and a Tab with the input a user
// gives a page (mouse, wheel, keys, typing) and its screenshot.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "d2r/testing/files.h"

namespace d2r::testing {

using nlohmann::json;

// The browser the page tests use: $D2R_CHROMIUM, else fallback (the one CMake found), else
// /usr/bin/chromium; empty when none is there.
inline std::string findChromium(const std::string& fallback = "") {
  if (const char* env = std::getenv("D2R_CHROMIUM"); env && *env) return env;
  for (const std::string& p : {fallback, std::string("/usr/bin/chromium")}) {
    if (!p.empty() && access(p.c_str(), X_OK) == 0) return p;
  }
  return "";
}

// One headless chromium driven over the DevTools protocol's pipe: chromium reads commands on
// its fd 3 and writes replies and events on its fd 4, each message NUL-terminated JSON.
class Browser {
 public:
  Browser(const std::string& chromium, const std::string& profileDir,
          const std::string& stderrPath) {
    int toChrome[2], fromChrome[2];
    if (pipe2(toChrome, O_CLOEXEC) != 0 || pipe2(fromChrome, O_CLOEXEC) != 0) return;
    std::vector<std::string> args = {chromium,
                                     "--headless",
                                     "--remote-debugging-pipe",
                                     "--disable-gpu",
                                     "--no-first-run",
                                     "--no-default-browser-check",
                                     "--disable-background-networking",
                                     "--disable-component-update",
                                     "--disable-sync",
                                     "--hide-scrollbars",
                                     "--user-data-dir=" + profileDir};
    // The sandbox cannot start as root; everyone else keeps it.
    if (geteuid() == 0) args.push_back("--no-sandbox");
    args.push_back("about:blank");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      const int err = open(stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int null = open("/dev/null", O_RDWR);
      // Out of the way first: either end may already sit on 3 or 4 (and dup2 onto itself
      // would keep its close-on-exec).
      const int r = fcntl(toChrome[0], F_DUPFD, 10);
      const int w = fcntl(fromChrome[1], F_DUPFD, 10);
      if (err < 0 || null < 0 || r < 0 || w < 0 || dup2(null, 0) < 0 || dup2(null, 1) < 0 ||
          dup2(err, 2) < 0 || dup2(r, 3) < 0 || dup2(w, 4) < 0) {
        _exit(126);
      }
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(toChrome[0]);
    close(fromChrome[1]);
    out_ = toChrome[1];
    in_ = fromChrome[0];
    signal(SIGPIPE, SIG_IGN);
  }
  Browser(const Browser&) = delete;
  Browser& operator=(const Browser&) = delete;
  ~Browser() {
    if (out_ >= 0) {
      send("Browser.close", json::object(), "");
      close(out_);
    }
    if (in_ >= 0) close(in_);
    if (pid_ > 0) {
      for (int i = 0; i < 50 && waitpid(pid_, nullptr, WNOHANG) == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
      if (kill(pid_, SIGKILL) == 0) waitpid(pid_, nullptr, 0);
    }
  }

  bool started() const { return pid_ > 0 && in_ >= 0; }

  // The reply's "result", or a JSON object with "error" (the protocol's, or a timeout).
  json call(const std::string& method, const json& params, const std::string& session) {
    const int id = send(method, params, session);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < until) {
      std::optional<json> m = next(until);
      if (!m) break;
      if (m->contains("id") && (*m)["id"] == id) {
        if (m->contains("error")) return {{"error", (*m)["error"]}};
        return (*m)["result"];
      }
      if (m->contains("method")) events_.push_back(std::move(*m));
    }
    return {{"error", "no reply to " + method}};
  }

  // Waits for an event by name (those already seen included).
  bool waitEvent(const std::string& name, std::chrono::seconds timeout) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      for (auto it = events_.begin(); it != events_.end(); ++it) {
        if ((*it)["method"] == name) {
          events_.erase(it);
          return true;
        }
      }
      std::optional<json> m = next(until);
      if (!m) return false;
      if (m->contains("method")) events_.push_back(std::move(*m));
    }
  }

 private:
  int send(const std::string& method, const json& params, const std::string& session) {
    json m = {{"id", ++lastId_}, {"method", method}, {"params", params}};
    if (!session.empty()) m["sessionId"] = session;
    std::string s = m.dump();
    s.push_back('\0');
    for (size_t off = 0; off < s.size();) {
      const ssize_t n = write(out_, s.data() + off, s.size() - off);
      if (n <= 0) break;
      off += static_cast<size_t>(n);
    }
    return lastId_;
  }

  std::optional<json> next(std::chrono::steady_clock::time_point until) {
    for (;;) {
      if (const size_t nul = buf_.find('\0'); nul != std::string::npos) {
        json m = json::parse(buf_.substr(0, nul), nullptr, false);
        buf_.erase(0, nul + 1);
        return m;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{in_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
      char chunk[65536];
      const ssize_t n = read(in_, chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;
      buf_.append(chunk, static_cast<size_t>(n));
    }
  }

  pid_t pid_ = -1;
  int out_ = -1, in_ = -1;
  int lastId_ = 0;
  std::string buf_;
  std::vector<json> events_;
};

inline std::string unbase64(const std::string& s) {
  std::string out;
  uint32_t acc = 0;
  int bits = 0;
  for (char c : s) {
    int v = c >= 'A' && c <= 'Z'   ? c - 'A'
            : c >= 'a' && c <= 'z' ? c - 'a' + 26
            : c >= '0' && c <= '9' ? c - '0' + 52
            : c == '+'             ? 62
            : c == '/'             ? 63
                                   : -1;
    if (v < 0) continue;
    acc = acc << 6 | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xff));
    }
  }
  return out;
}

// One page in the browser, and the input a user gives it.
class Tab {
 public:
  explicit Tab(Browser& b) : b_(b) {
    const json t = b_.call("Target.createTarget", {{"url", "about:blank"}}, "");
    const json a =
        b_.call("Target.attachToTarget", {{"targetId", t["targetId"]}, {"flatten", true}}, "");
    session_ = a.value("sessionId", "");
    target_ = t.value("targetId", "");
    cmd("Page.enable", json::object());
  }
  Tab(const Tab&) = delete;
  Tab& operator=(const Tab&) = delete;
  ~Tab() { b_.call("Target.closeTarget", {{"targetId", target_}}, ""); }

  // A tab behind another draws no frames: this one to the front.
  void front() { cmd("Page.bringToFront", json::object()); }

  json cmd(const std::string& method, const json& params) {
    json r = b_.call(method, params, session_);
    EXPECT_FALSE(r.contains("error")) << method << ": " << r.dump();
    return r;
  }

  void viewport(int w, int h, double scale = 1) {
    cmd("Emulation.setDeviceMetricsOverride",
        {{"width", w}, {"height", h}, {"deviceScaleFactor", scale}, {"mobile", false}});
  }

  // Until the page at url has loaded. A load event may still be the blank page's the tab was
  // made with (on a loaded machine it can come after Page.enable): one that leaves the tab on
  // about:blank, or still loading, is passed over.
  bool open(const std::string& url) {
    cmd("Page.navigate", {{"url", url}});
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < until) {
      const auto left = std::chrono::duration_cast<std::chrono::seconds>(
          until - std::chrono::steady_clock::now());
      if (!b_.waitEvent("Page.loadEventFired", std::max(left, std::chrono::seconds(1)))) {
        return false;
      }
      const json r = b_.call(
          "Runtime.evaluate",
          {{"expression", "document.readyState === 'complete' && location.href !== 'about:blank'"},
           {"returnByValue", true}},
          session_);
      if (r.contains("result") && r["result"].value("value", json()) == true) return true;
    }
    return false;
  }

  // The value of a JavaScript expression (promises awaited); null with a failure on an
  // exception.
  json eval(const std::string& expr) {
    const json r = cmd("Runtime.evaluate",
                       {{"expression", expr}, {"returnByValue", true}, {"awaitPromise", true}});
    if (r.contains("exceptionDetails") || r.contains("error")) {
      ADD_FAILURE() << expr.substr(0, 200) << ": " << r.value("exceptionDetails", r).dump();
      return nullptr;
    }
    return r["result"].value("value", json());
  }

  // An element's box [left, top, width, height] after scrolling it into view.
  json box(const std::string& selector) {
    return eval("(() => { const e = document.querySelector(" + json(selector).dump() +
                "); e.scrollIntoView({block: 'nearest'}); const b = "
                "e.getBoundingClientRect(); return [b.left, b.top, b.width, b.height]; })()");
  }

  // The point at (fx, fy) of an element's box (0..1), in whole CSS pixels as a mouse gives.
  std::pair<double, double> at(const std::string& selector, double fx = 0.5, double fy = 0.5) {
    const json b = box(selector);
    return {std::floor(b[0].get<double>() + fx * b[2].get<double>()),
            std::floor(b[1].get<double>() + fy * b[3].get<double>())};
  }

  // A whole-pixel point on a canvas near its pixel (px, py), and the pixel it lands on.
  struct CanvasPoint {
    std::pair<double, double> at;
    int64_t px, py;
  };
  CanvasPoint onCanvas(const std::string& selector, int64_t w, int64_t h, int64_t px, int64_t py) {
    const json b = box(selector);
    const double l = b[0], t = b[1], bw = b[2], bh = b[3];
    const double x = std::floor(l + (static_cast<double>(px) + 0.5) * bw / static_cast<double>(w));
    const double y = std::floor(t + (static_cast<double>(py) + 0.5) * bh / static_cast<double>(h));
    return {{x, y},
            static_cast<int64_t>(std::floor((x - l) / bw * static_cast<double>(w))),
            static_cast<int64_t>(std::floor((y - t) / bh * static_cast<double>(h)))};
  }

  void mouse(const std::string& type, std::pair<double, double> p, int modifiers = 0) {
    json m = {{"type", type}, {"x", p.first}, {"y", p.second}, {"modifiers", modifiers}};
    if (type != "mouseMoved") {
      m["button"] = "left";
      m["clickCount"] = 1;
    }
    m["buttons"] = type == "mousePressed" || (type == "mouseMoved" && down_) ? 1 : 0;
    if (type == "mousePressed") down_ = true;
    if (type == "mouseReleased") down_ = false;
    cmd("Input.dispatchMouseEvent", m);
  }
  void click(std::pair<double, double> p, int modifiers = 0) {
    mouse("mouseMoved", p, modifiers);
    mouse("mousePressed", p, modifiers);
    mouse("mouseReleased", p, modifiers);
  }
  void wheel(std::pair<double, double> p, double dy) {
    cmd("Input.dispatchMouseEvent",
        {{"type", "mouseWheel"}, {"x", p.first}, {"y", p.second}, {"deltaX", 0}, {"deltaY", dy}});
  }
  void key(const std::string& key, const std::string& code, int vk, int modifiers = 0) {
    for (const char* type : {"rawKeyDown", "keyUp"}) {
      cmd("Input.dispatchKeyEvent", {{"type", type},
                                     {"key", key},
                                     {"code", code},
                                     {"windowsVirtualKeyCode", vk},
                                     {"modifiers", modifiers}});
    }
  }
  // A key as typed: its press carries the character, so that the browser makes a keypress
  // (and a click on a focused button) of it, as a real Enter does.
  void typedKey(const std::string& key, const std::string& code, int vk, const std::string& text,
                int modifiers = 0) {
    cmd("Input.dispatchKeyEvent", {{"type", "keyDown"},
                                   {"key", key},
                                   {"code", code},
                                   {"text", text},
                                   {"windowsVirtualKeyCode", vk},
                                   {"modifiers", modifiers}});
    cmd("Input.dispatchKeyEvent", {{"type", "keyUp"},
                                   {"key", key},
                                   {"code", code},
                                   {"windowsVirtualKeyCode", vk},
                                   {"modifiers", modifiers}});
  }
  // Until expr is true (frames drawn meanwhile), for up to five seconds.
  bool waitFor(const std::string& expr) {
    for (int i = 0; i < 100; ++i) {
      if (eval(expr) == true) return true;
      nextFrame();
    }
    return false;
  }
  // The next frame drawn (and the tasks before it run).
  void nextFrame() {
    eval("new Promise((r) => requestAnimationFrame(() => setTimeout(() => r(0))))");
  }
  // Clicks into a field, selects its text and types over it.
  void type(const std::string& id, const std::string& text) {
    click(at("#" + id));
    eval("document.getElementById('" + id + "').select()");
    cmd("Input.insertText", {{"text", text}});
  }

  // Clicks into a field, selects its text and types it one character at a time, as fingers do.
  void typeKeys(const std::string& id, const std::string& text) {
    click(at("#" + id));
    eval("document.getElementById('" + id + "').select()");
    for (char c : text) cmd("Input.insertText", {{"text", std::string(1, c)}});
  }

  void screenshot(const std::string& path) {
    const json r = cmd("Page.captureScreenshot", {{"format", "png"}});
    ASSERT_TRUE(d2r::testing::writeFile(path, unbase64(r.value("data", ""))));
  }

 private:
  Browser& b_;
  std::string session_, target_;
  bool down_ = false;
};

}  // namespace d2r::testing
