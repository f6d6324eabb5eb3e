// d2r-test-window [--display D] [--title T] [--at X,Y] [--interval MS] [--loop] FRAME.png...
//
// An X window of the tests' own that shows the frames one after another, each for MS
// milliseconds (100 by default), then holds the last (or starts again with --loop). It
// prints its window id on stdout once the first frame is on the screen, and runs until it is
// killed. A frame goes to a pixmap first and onto the window in one copy, so that no reader
// ever sees half of one frame and half of the next.
#include <xcb/xcb.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "d2r/image/image_file.h"

namespace {

struct Frame {
  int64_t w = 0, h = 0;
  std::vector<uint8_t> bgrx;
};

int fail(const std::string& m) {
  std::fprintf(stderr, "d2r-test-window: %s\n", m.c_str());
  return 1;
}

void setTitle(xcb_connection_t* c, xcb_window_t w, const std::string& title) {
  const char* net = "_NET_WM_NAME";
  const char* utf = "UTF8_STRING";
  auto* a = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::strlen(net), net), nullptr);
  auto* u = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::strlen(utf), utf), nullptr);
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                      title.size(), title.data());
  if (a && u) {
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, a->atom, u->atom, 8, title.size(),
                        title.data());
  }
  std::free(a);
  std::free(u);
}

}  // namespace

int main(int argc, char** argv) {
  std::string title = "d2r test window", display;
  int x = 0, y = 0, interval = 100;
  bool loop = false;
  std::vector<Frame> frames;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--display" && i + 1 < argc) {
      display = argv[++i];
    } else if (a == "--title" && i + 1 < argc) {
      title = argv[++i];
    } else if (a == "--at" && i + 1 < argc) {
      if (std::sscanf(argv[++i], "%d,%d", &x, &y) != 2) return fail("--at X,Y");
    } else if (a == "--interval" && i + 1 < argc) {
      interval = std::atoi(argv[++i]);
    } else if (a == "--loop") {
      loop = true;
    } else {
      auto img = d2r::image::loadImage(a);
      if (!img.ok()) return fail(img.status().message());
      const d2r::image::Rectangle r = img.value()->bounds();
      Frame f{r.width(), r.height(),
              std::vector<uint8_t>(static_cast<size_t>(r.width() * r.height() * 4))};
      std::vector<uint8_t> scratch(static_cast<size_t>(r.width()) * 3);
      for (int64_t row = 0; row < r.height(); ++row) {
        const uint8_t* p = img.value()->rgb8Row(r.y0 + row, r.x0, r.x1, scratch.data());
        uint8_t* q = &f.bgrx[static_cast<size_t>(row * r.width() * 4)];
        for (int64_t col = 0; col < r.width(); ++col, p += 3, q += 4) {
          q[0] = p[2], q[1] = p[1], q[2] = p[0], q[3] = 0;
        }
      }
      frames.push_back(std::move(f));
    }
  }
  if (frames.empty()) return fail("no frames");

  int screenNum = 0;
  xcb_connection_t* c = xcb_connect(display.empty() ? nullptr : display.c_str(), &screenNum);
  if (xcb_connection_has_error(c)) return fail("cannot open the display");
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  const auto w = static_cast<uint16_t>(frames[0].w), h = static_cast<uint16_t>(frames[0].h);
  const xcb_window_t win = xcb_generate_id(c);
  const uint32_t values[] = {screen->black_pixel, 1, XCB_EVENT_MASK_EXPOSURE};
  xcb_create_window(c, XCB_COPY_FROM_PARENT, win, screen->root, static_cast<int16_t>(x),
                    static_cast<int16_t>(y), w, h, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                    screen->root_visual,
                    XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
  setTitle(c, win, title);
  const xcb_pixmap_t pix = xcb_generate_id(c);
  xcb_create_pixmap(c, screen->root_depth, pix, win, w, h);
  const xcb_gcontext_t gc = xcb_generate_id(c);
  xcb_create_gc(c, gc, pix, 0, nullptr);
  xcb_map_window(c, win);
  xcb_flush(c);

  // A request at most this many rows: well under any server's request size.
  const int64_t band = std::max<int64_t>(1, 65536 / std::max<int64_t>(1, frames[0].w));
  auto show = [&](const Frame& f) {
    for (int64_t r = 0; r < f.h; r += band) {
      const int64_t n = std::min(band, f.h - r);
      xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, pix, gc, static_cast<uint16_t>(f.w),
                    static_cast<uint16_t>(n), 0, static_cast<int16_t>(r), 0, screen->root_depth,
                    static_cast<uint32_t>(n * f.w * 4), &f.bgrx[static_cast<size_t>(r * f.w * 4)]);
    }
    xcb_copy_area(c, pix, win, gc, 0, 0, 0, 0, w, h);
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));  // drawn
  };

  // The window is on the screen once the server has mapped it.
  for (;;) {
    xcb_generic_event_t* e = xcb_wait_for_event(c);
    if (!e) return fail("display closed");
    const bool exposed = (e->response_type & 0x7f) == XCB_EXPOSE;
    std::free(e);
    if (exposed) break;
  }
  show(frames[0]);
  std::printf("%u\n", win);
  std::fflush(stdout);
  auto next = std::chrono::steady_clock::now();
  for (size_t i = 1;; ++i) {
    next += std::chrono::milliseconds(interval);
    std::this_thread::sleep_until(next);
    while (xcb_generic_event_t* e = xcb_poll_for_event(c)) std::free(e);
    if (xcb_connection_has_error(c)) return 0;
    if (i < frames.size()) {
      show(frames[i]);
    } else if (loop) {
      show(frames[i % frames.size()]);
    } else {
      xcb_copy_area(c, pix, win, gc, 0, 0, 0, 0, w, h);  // an expose may have cleared it
      xcb_flush(c);
    }
  }
}
