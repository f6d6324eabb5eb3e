/*
 * Reads the pixels of an X screen or window through XCB, as frames that view memory the capture
 * holds. Capture::open connects, picks the target by title, by id or as the root window, checks
 * that its pixel layout is readable and asks for its structure events. A grab first takes the
 * waiting events, which keep the size, the mapped state and the closing up to date, then fetches
 * rows through a shared memory segment or a plain GetImage reply. The next grab may overwrite or
 * free those pixels, so a frame is to be used before it.
 */
#include "d2r/capture/capture.h"

#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <utility>

namespace d2r::capture {
namespace {

using base::Code;

Grab failure(GrabState state, std::string message) {
  Grab g;
  g.state = state;
  g.message = std::move(message);
  return g;
}
using base::Status;

// XCB hands out replies allocated with malloc and owned by the caller, so they go back through
// free, not delete.
template <class T>
struct FreeReply {
  void operator()(T* p) const { std::free(p); }
};
template <class T>
using Reply = std::unique_ptr<T, FreeReply<T>>;

// "0x", eight digits at most and the terminator take 11 bytes of the 16.
std::string hexId(uint32_t id) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%x", id);
  return buf;
}

// X protocol error codes this reader tells apart.
constexpr uint8_t kBadWindow = 3;
constexpr uint8_t kBadMatch = 8;
constexpr uint8_t kBadDrawable = 9;

// Asks with only_if_exists set: a name that no client has interned yet gives XCB_ATOM_NONE instead
// of a new atom, and no window can have a property of that name. A failed request gives the same.
xcb_atom_t atom(xcb_connection_t* c, const char* name) {
  Reply<xcb_intern_atom_reply_t> r(xcb_intern_atom_reply(
      c, xcb_intern_atom(c, 1, static_cast<uint16_t>(std::strlen(name)), name), nullptr));
  return r ? r->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

// The window's title: _NET_WM_NAME (UTF-8) when set, WM_NAME otherwise.
std::string titleOf(xcb_connection_t* c, xcb_window_t w, xcb_atom_t netName, xcb_atom_t utf8) {
  const std::pair<xcb_atom_t, xcb_atom_t> props[] = {{netName, utf8},
                                                     {XCB_ATOM_WM_NAME, XCB_ATOM_ANY}};
  for (const auto& [prop, type] : props) {
    // Without the atom no window has the property, and asking for atom 0 would only draw an error.
    if (prop == XCB_ATOM_NONE) continue;
    // The length counts 4-byte units, so at most 4096 bytes of a title are read. A property whose
    // type is not the one asked for comes back without a value, and the loop goes on to the next.
    Reply<xcb_get_property_reply_t> r(
        xcb_get_property_reply(c, xcb_get_property(c, 0, w, prop, type, 0, 1024), nullptr));
    if (r && r->format == 8 && xcb_get_property_value_length(r.get()) > 0) {
      return {static_cast<const char*>(xcb_get_property_value(r.get())),
              static_cast<size_t>(xcb_get_property_value_length(r.get()))};
    }
  }
  return {};
}

// Where window w's client area lies on the screen; nothing when it is gone.
std::optional<image::Rectangle> rectOf(xcb_connection_t* c, xcb_window_t root, xcb_window_t w) {
  Reply<xcb_get_geometry_reply_t> g(xcb_get_geometry_reply(c, xcb_get_geometry(c, w), nullptr));
  if (!g) return std::nullopt;
  // GetGeometry's position is relative to the parent, which may be a window manager's frame, so
  // the window's own origin (0, 0) is translated to the root's coordinates instead.
  Reply<xcb_translate_coordinates_reply_t> t(
      xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, w, root, 0, 0), nullptr));
  if (!t) return std::nullopt;
  return image::Rectangle{t->dst_x, t->dst_y, t->dst_x + g->width, t->dst_y + g->height};
}

// Every mapped window under root with a title, in stacking order, depth first.
std::vector<WindowInfo> titledWindows(xcb_connection_t* c, xcb_window_t root) {
  const xcb_atom_t netName = atom(c, "_NET_WM_NAME"), utf8 = atom(c, "UTF8_STRING");
  std::vector<WindowInfo> out;
  // A stack in place of recursion, seeded with the root, which is itself never listed.
  std::vector<xcb_window_t> todo{root};
  while (!todo.empty()) {
    const xcb_window_t w = todo.back();
    todo.pop_back();
    Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, w), nullptr));
    if (!tree) continue;  // gone meanwhile
    const xcb_window_t* kids = xcb_query_tree_children(tree.get());
    const int n = xcb_query_tree_children_length(tree.get());
    // QueryTree lists children from bottom to top; pushed in reverse, the bottommost is popped
    // first. For children A and B the walk takes A, everything under A, then B.
    for (int i = n - 1; i >= 0; --i) todo.push_back(kids[i]);
    if (w == root) continue;
    Reply<xcb_get_window_attributes_reply_t> a(
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, w), nullptr));
    // Viewable means mapped with all ancestors mapped too, and input-only windows have no pixels.
    // The children are on the stack by now, so skipping a window here, or below for want of a
    // title, does not skip what lies inside it.
    if (!a || a->map_state != XCB_MAP_STATE_VIEWABLE ||
        a->_class != XCB_WINDOW_CLASS_INPUT_OUTPUT) {
      continue;
    }
    std::string title = titleOf(c, w, netName, utf8);
    if (title.empty()) continue;
    if (auto r = rectOf(c, root, w)) out.push_back({w, std::move(title), *r});
  }
  return out;
}

// Equal titles win over titles that merely contain the name: with windows "term" and "xterm", the
// name "term" gives the first alone, while "ter" gives both. Letter case counts, and the stacking
// order is kept.
std::vector<WindowInfo> matching(std::vector<WindowInfo> all, const std::string& name) {
  std::vector<WindowInfo> exact, holding;
  for (WindowInfo& w : all) {
    if (w.title == name) {
      exact.push_back(w);
    } else if (w.title.find(name) != std::string::npos) {
      holding.push_back(w);
    }
  }
  return exact.empty() ? holding : exact;
}

// Owns the connection. xcb_connect returns an object even when it fails, and that one has to be
// disconnected as well, so connect() stores it here before it looks for an error.
struct Connection {
  xcb_connection_t* c = nullptr;
  int screen = 0;
  ~Connection() {
    if (c) xcb_disconnect(c);
  }
};

// "display :1" or, for the DISPLAY variable, "display :1 (DISPLAY)".
Status connect(const std::string& name, Connection& out, std::string& shown) {
  const char* env = std::getenv("DISPLAY");
  if (name.empty() && (!env || !*env)) {
    return {Code::IO,
            "no display: DISPLAY is not set (set it, e.g. DISPLAY=:0, or give --display)"};
  }
  shown = name.empty() ? env : name;
  // A null name makes XCB read DISPLAY itself. The screen number comes from the name's end: ":1.2"
  // sets it to 2, ":1" to 0.
  out.c = xcb_connect(name.empty() ? nullptr : name.c_str(), &out.screen);
  if (const int err = xcb_connection_has_error(out.c); err != 0) {
    return {Code::IO, "cannot open display " + shown +
                          (err == XCB_CONN_CLOSED_PARSE_ERR ? ": not a display name"
                                                            : ": no X server answers there")};
  }
  return {};
}

// Null when the display has no screen n, which the callers report as a failure.
xcb_screen_t* screenOf(xcb_connection_t* c, int n) {
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
  for (int i = 0; it.rem > 0; ++i, xcb_screen_next(&it)) {
    if (i == n) return it.data;
  }
  return nullptr;
}

// The byte order of the drawable's pixels, or why they cannot be read.
base::Result<image::ByteOrder> pixelOrder(xcb_connection_t* c, const xcb_screen_t* screen,
                                          uint8_t depth, xcb_visualid_t visual) {
  const xcb_setup_t* setup = xcb_get_setup(c);
  const std::string what = "pixels of depth " + std::to_string(depth);
  if (depth != 24 && depth != 32) {
    return Status{Code::InvalidArgument,
                  "the screen's " + what +
                      " cannot be read: only 24 and 32 bits are (run the X server at 24 bits)"};
  }
  // Depth is the number of meaningful bits, not the room a pixel takes in an image; the server's
  // format list gives that. It stays 0 when no format has this depth, and the check below then
  // refuses it.
  int bpp = 0;
  for (auto it = xcb_setup_pixmap_formats_iterator(setup); it.rem > 0; xcb_format_next(&it)) {
    if (it.data->depth == depth) bpp = it.data->bits_per_pixel;
  }
  const xcb_visualtype_t* vt = nullptr;
  for (auto d = xcb_screen_allowed_depths_iterator(screen); d.rem > 0 && !vt; xcb_depth_next(&d)) {
    for (auto v = xcb_depth_visuals_iterator(d.data); v.rem > 0; xcb_visualtype_next(&v)) {
      if (v.data->visual_id == visual) vt = v.data;
    }
  }
  if (bpp != 32 || !vt || setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST) {
    return Status{Code::InvalidArgument, what + " are not 32-bit little-endian pixels"};
  }
  // The lowest byte of a little-endian pixel comes first in memory: a blue mask of 0xff puts blue
  // at byte 0, green follows at byte 1 and red, 0xff0000, lies at byte 2.
  if (vt->red_mask == 0xff0000 && vt->green_mask == 0xff00 && vt->blue_mask == 0xff) {
    return image::ByteOrder::BGRA;
  }
  if (vt->red_mask == 0xff && vt->green_mask == 0xff00 && vt->blue_mask == 0xff0000) {
    return image::ByteOrder::RGBA;
  }
  return Status{Code::InvalidArgument, what + " do not hold one byte each of red, green and blue"};
}

}  // namespace

// What one capture keeps between grabs. The destructor's body runs before the members are
// destroyed, so dropShm still has the connection to detach the segment with.
struct Capture::Impl {
  Connection conn;
  std::string display;
  xcb_window_t root = 0;
  xcb_window_t target = 0;
  bool isScreen = true;
  std::string title;
  image::ByteOrder order = image::ByteOrder::BGRA;
  int64_t width = 0, height = 0;
  bool mapped = true;
  // Never cleared once set: every later grab then reports the target as closed.
  bool closed = false;

  bool shmWanted = true;
  // Cleared when a larger segment cannot be had; from then on this capture uses plain GetImage.
  bool shmOn = false;
  xcb_shm_seg_t seg = 0;
  // Null while no segment is held; seg means something only when this is set.
  uint8_t* shmAddr = nullptr;
  size_t shmSize = 0;
  Reply<xcb_get_image_reply_t> plain;  // the last GetImage reply, whose pixels a frame views
  std::vector<uint8_t> band;           // a frame's worth, for GetImage replies of a few rows

  ~Impl() { dropShm(); }

  void dropShm() {
    if (shmAddr) {
      // A broken connection can take no request, but the mapping in this process has to go either
      // way. The segment is already marked for removal, so the last detach frees it.
      if (!xcb_connection_has_error(conn.c)) xcb_shm_detach(conn.c, seg);
      shmdt(shmAddr);
      shmAddr = nullptr;
      shmSize = 0;
    }
  }

  // A segment of at least `size` bytes attached to the server, or false (shared memory then
  // stays off: the server is elsewhere, or refuses it).
  bool ensureShm(size_t size) {
    // A larger segment is kept, so a window that shrinks and grows back costs no new one.
    if (shmAddr && shmSize >= size) return true;
    dropShm();
    const int id = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
    if (id < 0) return false;
    void* addr = shmat(id, nullptr, 0);
    if (addr == reinterpret_cast<void*>(-1)) {
      shmctl(id, IPC_RMID, nullptr);
      return false;
    }
    seg = xcb_generate_id(conn.c);
    // The checked request waits for the server's answer. Marking the segment for removal before
    // the server has attached could make its attach fail on some systems.
    xcb_generic_error_t* err = xcb_request_check(
        conn.c, xcb_shm_attach_checked(conn.c, seg, static_cast<uint32_t>(id), 0));
    // Marked for removal once both sides hold it: it goes with this process, however it ends.
    shmctl(id, IPC_RMID, nullptr);
    if (err) {
      std::free(err);
      shmdt(addr);
      return false;
    }
    shmAddr = static_cast<uint8_t*>(addr);
    shmSize = size;
    return true;
  }

  // Takes the events about the target: resized, unmapped, mapped, destroyed.
  void drainEvents() {
    // Polling returns null once nothing is waiting, so a grab never blocks here.
    while (xcb_generic_event_t* e = xcb_poll_for_event(conn.c)) {
      // The top bit marks an event that a client sent with SendEvent; left in, it would keep such
      // an event from matching any case.
      switch (e->response_type & 0x7f) {
        case XCB_CONFIGURE_NOTIFY: {
          const auto* ev = reinterpret_cast<xcb_configure_notify_event_t*>(e);
          // Moves arrive as this event too, but rows are read in the target's own coordinates, so
          // only the size matters.
          if (ev->window == target) width = ev->width, height = ev->height;
          break;
        }
        case XCB_UNMAP_NOTIFY:
          if (reinterpret_cast<xcb_unmap_notify_event_t*>(e)->window == target) mapped = false;
          break;
        case XCB_MAP_NOTIFY:
          if (reinterpret_cast<xcb_map_notify_event_t*>(e)->window == target) mapped = true;
          break;
        case XCB_DESTROY_NOTIFY:
          if (reinterpret_cast<xcb_destroy_notify_event_t*>(e)->window == target) closed = true;
          break;
        default:
          break;
      }
      std::free(e);
    }
  }

  std::string describe() const {
    if (isScreen) return "the screen of " + display;
    return "window " + hexId(target) + (title.empty() ? "" : " \"" + title + "\"");
  }

  Grab lost() const {
    return failure(GrabState::DisplayLost, "display " + display + " closed the connection");
  }

  // A refused GetImage: the window is gone, hidden or partly off the screen, or worse.
  Grab refused(xcb_generic_error_t* err) {
    // Takes over err and frees it. It may be null, as when the connection broke before an answer
    // came, and the code is then 0.
    const uint8_t code = err ? err->error_code : 0;
    std::free(err);
    if (xcb_connection_has_error(conn.c)) return lost();
    // The target may have been unmapped or destroyed after the grab first read its events; reading
    // them again lets the message name the real cause.
    drainEvents();
    if (closed || code == kBadWindow || code == kBadDrawable) {
      closed = true;
      return failure(GrabState::Closed, describe() + " was closed");
    }
    // GetImage answers BadMatch both for a window that is not viewable and for one reaching past
    // the screen's edge; mapped tells the two apart.
    if (code == kBadMatch) {
      return failure(GrabState::Hidden, describe() + (mapped ? " is not wholly on the screen"
                                                             : " is minimised or unmapped"));
    }
    return failure(GrabState::Failed, "the X server refused to give " + describe() +
                                          "'s pixels (error " + std::to_string(code) + ")");
  }

  Grab grab(Rows rows) {
    if (xcb_connection_has_error(conn.c)) return lost();
    drainEvents();
    if (closed) return failure(GrabState::Closed, describe() + " was closed");
    if (!mapped) return failure(GrabState::Hidden, describe() + " is minimised or unmapped");
    // The sizes come from 16-bit protocol fields, so the casts lose nothing.
    const auto w = static_cast<uint16_t>(width), h = static_cast<uint16_t>(height);
    const size_t stride = static_cast<size_t>(w) * 4, size = stride * h;
    if (size == 0) return failure(GrabState::Hidden, describe() + " has no pixels");
    // Cuts the asked rows to the target. With a height of 600, rows 500 to 900 become 500 to 600,
    // so n is 100; rows 700 to 900 become 600 to 600, so n is 0.
    const auto y0 = static_cast<uint16_t>(std::clamp<int64_t>(rows.y0, 0, h));
    const auto y1 = static_cast<uint16_t>(std::clamp<int64_t>(rows.y1, y0, h));
    const auto n = static_cast<uint16_t>(y1 - y0);
    // Checked at each grab because the target may have outgrown the segment since the last one.
    if (shmOn && !ensureShm(size)) shmOn = false;
    std::span<const uint8_t> pixels;
    if (n == 0) {
      // None of the rows lie in the target (a window smaller than asked for): a frame of its
      // size with nothing read, which tells the caller the size.
      if (!shmOn) band.resize(size);
      pixels = shmOn ? std::span<const uint8_t>(shmAddr, size) : std::span<const uint8_t>(band);
    } else if (shmOn) {
      // The server writes the rows at their place in a whole frame: at a width of 800 a row takes
      // 3200 bytes, so row 100 starts at byte 320000. The reply itself carries no pixels; its
      // arrival means that they are in the segment.
      xcb_generic_error_t* err = nullptr;
      Reply<xcb_shm_get_image_reply_t> r(xcb_shm_get_image_reply(
          conn.c,
          xcb_shm_get_image(conn.c, target, 0, static_cast<int16_t>(y0), w, n, ~0U,
                            XCB_IMAGE_FORMAT_Z_PIXMAP, seg, static_cast<uint32_t>(y0 * stride)),
          &err));
      if (!r) return refused(err);
      pixels = {shmAddr, size};
    } else {
      xcb_generic_error_t* err = nullptr;
      // Frees the previous reply, and with it the pixels of a frame that viewed it.
      plain.reset(xcb_get_image_reply(conn.c,
                                      xcb_get_image(conn.c, XCB_IMAGE_FORMAT_Z_PIXMAP, target, 0,
                                                    static_cast<int16_t>(y0), w, n, ~0U),
                                      &err));
      if (!plain) return refused(err);
      const auto got = static_cast<size_t>(xcb_get_image_data_length(plain.get()));
      // Keeps the copy below, and the view of a whole frame, within the bytes that came.
      if (got < stride * n) return failure(GrabState::Failed, "short GetImage reply");
      if (n == h) {
        pixels = {xcb_get_image_data(plain.get()), got};  // the whole frame: viewed in the reply
      } else {
        // A band goes to its place in a frame of the target's size, so that its coordinates
        // are the target's.
        band.resize(size);
        // Rows outside the band keep what earlier grabs left there, or zeros; the rectangle
        // returned below names the rows just read.
        std::memcpy(band.data() + y0 * stride, xcb_get_image_data(plain.get()), stride * n);
        pixels = band;
      }
    }
    auto view = image::wrapFrame(pixels, w, h, stride, order);
    if (!view.ok()) return failure(GrabState::Failed, view.status().message());
    return {GrabState::Ok, std::move(view.value()), pixels, image::Rectangle{0, y0, w, y1}, {}};
  }
};

// These members are defined here, where Impl is complete, because unique_ptr needs the whole type
// to delete it.
Capture::Capture(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Capture::Capture(Capture&&) noexcept = default;
Capture& Capture::operator=(Capture&&) noexcept = default;
Capture::~Capture() = default;

Grab Capture::grab(Rows rows) { return impl_->grab(rows); }
bool Capture::sharedMemory() const { return impl_->shmOn; }
uint32_t Capture::drawable() const { return impl_->target; }
std::string Capture::displayName() const { return impl_->display; }
std::string Capture::describe() const { return impl_->describe(); }

// Uses a connection of its own, closed on return. No match gives an empty list here, whereas
// Capture::open reports NotFound.
base::Result<std::vector<WindowInfo>> findWindows(const std::string& display,
                                                  const std::string& name) {
  Connection conn;
  std::string shown;
  D2R_RETURN_IF_ERROR(connect(display, conn, shown));
  const xcb_screen_t* screen = screenOf(conn.c, conn.screen);
  if (!screen)
    return Status{Code::IO, "display " + shown + " has no screen " + std::to_string(conn.screen)};
  return matching(titledWindows(conn.c, screen->root), name);
}

base::Result<Capture> Capture::open(const Target& t) {
  // impl owns the connection from here on, so each early return below also closes it.
  auto impl = std::make_unique<Impl>();
  D2R_RETURN_IF_ERROR(connect(t.display, impl->conn, impl->display));
  xcb_connection_t* c = impl->conn.c;
  const xcb_screen_t* screen = screenOf(c, impl->conn.screen);
  if (!screen) {
    return Status{Code::IO, "display " + impl->display + " has no screen " +
                                std::to_string(impl->conn.screen)};
  }
  impl->root = impl->target = screen->root;
  // A name takes precedence over an id; with neither, the target stays the root window.
  if (t.windowName) {
    const std::vector<WindowInfo> found = matching(titledWindows(c, screen->root), *t.windowName);
    if (found.empty()) {
      return Status{Code::NotFound, "no window on " + impl->display + " has a title holding \"" +
                                        *t.windowName + "\""};
    }
    // Several matches are refused rather than one being picked, and the message lists each as id,
    // title, size and position, such as 0x1a00007 "term" 800x600+10+20.
    if (found.size() > 1) {
      std::string list;
      for (const WindowInfo& w : found) {
        list += "\n  " + hexId(w.id) + " \"" + w.title + "\" " + std::to_string(w.rect.width()) +
                "x" + std::to_string(w.rect.height()) + "+" + std::to_string(w.rect.x0) + "+" +
                std::to_string(w.rect.y0);
      }
      return Status{Code::InvalidArgument, std::to_string(found.size()) + " windows match \"" +
                                               *t.windowName +
                                               "\"; give one with --window-id:" + list};
    }
    impl->target = found.front().id;
  } else if (t.windowId) {
    impl->target = *t.windowId;
  }
  // An id that names the root window counts as the screen too.
  impl->isScreen = impl->target == screen->root;

  Reply<xcb_get_geometry_reply_t> g(
      xcb_get_geometry_reply(c, xcb_get_geometry(c, impl->target), nullptr));
  Reply<xcb_get_window_attributes_reply_t> a(
      xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, impl->target), nullptr));
  // Either reply is missing when the id names no window, or when the window went away after the
  // search.
  if (!g || !a) {
    return Status{Code::NotFound, "no window " + hexId(impl->target) + " on " + impl->display};
  }
  // Read before the pixel check, whose failure message names the target through describe().
  if (!impl->isScreen) {
    impl->title = titleOf(c, impl->target, atom(c, "_NET_WM_NAME"), atom(c, "UTF8_STRING"));
  }
  auto order = pixelOrder(c, screen, g->depth, a->visual);
  if (!order.ok())
    return Status{order.status().code(), impl->describe() + ": " + order.status().message()};
  impl->order = order.value();
  impl->width = g->width;
  impl->height = g->height;
  // Only the target's own mapping counts here, as it does in the events that update this later.
  impl->mapped = a->map_state != XCB_MAP_STATE_UNMAPPED;
  // Resizes, unmapping and closing arrive as events, read before every grab.
  const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
  // Each client has its own event mask on a window, so this leaves the choices of others, such as
  // the window manager, as they are.
  xcb_change_window_attributes(c, impl->target, XCB_CW_EVENT_MASK, &mask);

  if (t.sharedMemory) {
    // A request of an extension the server lacks would end the connection: ask first.
    const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c, &xcb_shm_id);
    if (ext && ext->present) {
      Reply<xcb_shm_query_version_reply_t> v(
          xcb_shm_query_version_reply(c, xcb_shm_query_version(c), nullptr));
      impl->shmOn = v != nullptr;
    }
    if (impl->shmOn) {
      // Tried at once, so that a server that cannot attach the segment, such as one on another
      // machine, is served by GetImage from the first grab.
      impl->shmOn = impl->ensureShm(static_cast<size_t>(impl->width) * 4 * impl->height);
    }
  }
  // XCB may still hold the event request in its buffer; sending it now lets events arrive before
  // the first grab.
  xcb_flush(c);
  return Capture(std::move(impl));
}

}  // namespace d2r::capture
