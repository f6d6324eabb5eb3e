#include "page_writer.h"

#include <libdeflate.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <new>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <stdexcept>
#include <string_view>

#include "d2r/base/escape.h"
#include "d2r/base/file.h"
#include "d2r/image/deflate.h"
#include "d2r/image/png.h"
#include "d2r/plugin/ranges_file.h"
#include "page_assets.h"

namespace calibratetool {

namespace {

using nlohmann::json;

int64_t area(const d2r::image::Rectangle& r) { return r.empty() ? 0 : r.width() * r.height(); }

// A range as the page takes it: [LowerH, LowerS, LowerV, UpperH, UpperS, UpperV].
json rangeArray(const d2r::vision::ColorRange& r) {
  return json::array({r.LowerH, r.LowerS, r.LowerV, r.UpperH, r.UpperS, r.UpperV});
}

std::string base64(std::span<const uint8_t> data) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string s;
  s.reserve((data.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    const uint32_t v = uint32_t{data[i]} << 16 | uint32_t{data[i + 1]} << 8 | data[i + 2];
    for (int k = 18; k >= 0; k -= 6) s.push_back(kAlphabet[(v >> k) & 63]);
  }
  if (i < data.size()) {
    const bool two = i + 1 < data.size();
    const uint32_t v = uint32_t{data[i]} << 16 | (two ? uint32_t{data[i + 1]} << 8 : 0);
    s.push_back(kAlphabet[(v >> 18) & 63]);
    s.push_back(kAlphabet[(v >> 12) & 63]);
    s.push_back(two ? kAlphabet[(v >> 6) & 63] : '=');
    s.push_back('=');
  }
  return s;
}

// Level 1: on noisy frames the levels from 1 to 9 came within 0.5 % of one another in size;
// on the most detailed world 9 took 4.8 % off the globes for 7.6 times the time, 12 took 9 %
// for 19 times.
constexpr int kLevel = 1;

std::vector<uint8_t> deflate(libdeflate_compressor* c, std::span<const uint8_t> data) {
  std::vector<uint8_t> out(libdeflate_deflate_compress_bound(c, data.size()));
  const size_t n = libdeflate_deflate_compress(c, data.data(), data.size(), out.data(), out.size());
  // The bound holds any input, so n is 0 only if libdeflate breaks its promise.
  if (n == 0) throw std::runtime_error("page: compression failed");
  out.resize(n);
  out.shrink_to_fit();  // held until the page is written: not the bound's size
  return out;
}
// The engine's range test on a table of edge cases, for the page's self-test to check its
// own test against: hues either side of a wrap, exactly 360, bounds in the wrong order; and
// for its copies of the plugin's rules, what checkRange says of each range (null: on the
// scale) and the ranges file rangesJson writes of the first two.
json rangeCases() {
  const std::vector<d2r::vision::ColorRange> ranges = {
      {350, 60, 20, 370, 255, 255}, {226, 100, 20, 240, 255, 255}, {0, 0, 0, 360, 255, 255},
      {0, 0, 0, 359, 255, 255},     {300, 0, 0, 361, 255, 255},    {5, 0, 0, 365, 255, 255},
      {10, 0, 0, 5, 255, 255},      {359, 50, 50, 720, 200, 200},  {0, 255, 255, 0, 255, 255},
      {346, 80, 55, 365, 254, 250}, {200, 0, 0, 360, 255, 255},    {100, 0, 0, 100, 255, 255},
      {10, 100, 0, 20, 50, 255},    {340, 0, 200, 380, 255, 100},  {-1, 0, 0, 10, 255, 255},
      {361, 0, 0, 400, 255, 255},   {0, 256, 0, 10, 255, 255},     {0, 0, 0, 10, 255, -1},
      {360, 0, 0, 720, 255, 255}};
  const std::vector<int64_t> hues = {0,   1,   4,   5,   6,   10,  11,  100, 226,
                                     240, 241, 299, 300, 345, 346, 350, 358, 359};
  const std::vector<std::pair<int64_t, int64_t>> sv = {{0, 0},     {59, 20},   {60, 19}, {60, 20},
                                                       {80, 55},   {200, 200}, {201, 1}, {255, 250},
                                                       {255, 251}, {255, 255}};
  const d2r::vision::Pipeline pipeline;
  json jr = json::array();
  for (const auto& r : ranges) jr.push_back(rangeArray(r));
  json jc = json::array();
  std::string accepted;  // '1' where colour c is in range r, at r * colours + c
  for (int64_t h : hues) {
    for (const auto& [s, v] : sv) jc.push_back({h, s, v});
  }
  for (const auto& r : ranges) {
    for (int64_t h : hues) {
      for (const auto& [s, v] : sv) accepted += pipeline.colorInRange({h, s, v}, r) ? '1' : '0';
    }
  }
  const auto plugin = [](const d2r::vision::ColorRange& r) {
    return d2r::HSVRange{r.LowerH, r.LowerS, r.LowerV, r.UpperH, r.UpperS, r.UpperV};
  };
  json errors = json::array();
  for (const auto& r : ranges) {
    const auto e = d2r::checkRange(plugin(r));
    errors.push_back(e ? json(*e) : json());
  }
  return {{"ranges", jr},
          {"colors", jc},
          {"accepted", accepted},
          {"errors", errors},
          {"rangesFile", d2r::rangesJson(plugin(ranges[0]), plugin(ranges[1]))}};
}

// JSON that can sit inside a <script> element: no "<", ">" or "&" outside escapes, so no
// file name can end the element or start markup. They only occur inside strings.
std::string scriptSafeJson(const json& j) {
  const std::string raw = j.dump(-1, ' ', false, json::error_handler_t::replace);
  std::string s;
  s.reserve(raw.size());
  for (char c : raw) {
    if (c == '<') {
      s += "\\u003c";
    } else if (c == '>') {
      s += "\\u003e";
    } else if (c == '&') {
      s += "\\u0026";
    } else {
      s += c;
    }
  }
  return s;
}

size_t pixelCount(const PageRegion& r) { return static_cast<size_t>(area(r.rect)); }

// Every kSample-th pixel of a globe carries the engine's HSV, for the page to check its own
// conversion against: prime, so the samples walk across the rows rather than down a column.
constexpr size_t kSample = 61;

void pushHsvPlanes(const std::vector<d2r::vision::HSV>& hsv, std::vector<uint8_t>& out) {
  for (const auto& c : hsv) out.push_back(static_cast<uint8_t>(c.H & 0xff));
  for (const auto& c : hsv) out.push_back(static_cast<uint8_t>(c.H >> 8));
  for (const auto& c : hsv) out.push_back(static_cast<uint8_t>(c.S));
  for (const auto& c : hsv) out.push_back(static_cast<uint8_t>(c.V));
}

d2r::vision::HSV hsvAt(const PageRegion& r, size_t i) {
  return d2r::vision::RGBToHSV8(r.rgb[3 * i], r.rgb[3 * i + 1], r.rgb[3 * i + 2]);
}

// A strip as the page reads it: its R, G, B planes and the engine's H (two bytes), S and V of
// every pixel, so the strip readings are the engine's by construction.
void encodeStrip(const PageRegion& r, std::vector<uint8_t>& out) {
  const size_t n = pixelCount(r);
  for (size_t c = 0; c < 3; ++c) {
    for (size_t i = 0; i < n; ++i) out.push_back(r.rgb[3 * i + c]);
  }
  std::vector<d2r::vision::HSV> hsv(n);
  for (size_t i = 0; i < n; ++i) hsv[i] = hsvAt(r, i);
  pushHsvPlanes(hsv, out);
}

// A globe as plain image data: G, R - G and B - G (the channels of a frame move together), each
// plane through PNG's Paeth filter, which deflate takes to well under the size of a palette of
// distinct colours that grows with the noise. The page computes H, S and V itself; the
// sampled HSV after the planes is the engine's, for its self-test.
void encodeGlobe(const PageRegion& r, std::vector<uint8_t>& out) {
  const size_t n = pixelCount(r);
  const auto w = static_cast<size_t>(std::max<int64_t>(0, r.rect.width()));
  const size_t h = w == 0 ? 0 : n / w;
  std::vector<uint8_t> planes(3 * n);
  for (size_t i = 0; i < n; ++i) {
    const uint8_t g = r.rgb[3 * i + 1];
    planes[i] = g;
    planes[n + i] = static_cast<uint8_t>(r.rgb[3 * i] - g);
    planes[2 * n + i] = static_cast<uint8_t>(r.rgb[3 * i + 2] - g);
  }
  const size_t at = out.size();
  out.resize(at + 3 * n);
  uint8_t* o = out.data() + at;
  // The first row is filtered against a row of zeros and each row's first pixel against
  // zeros on its left, so that the loop over the rest has no test and vectorises.
  const std::vector<uint8_t> zeros(w, 0);
  for (size_t plane = 0; plane < 3; ++plane) {
    const uint8_t* p = planes.data() + plane * n;
    for (size_t y = 0; y < h; ++y, o += w) {
      const uint8_t* row = p + y * w;
      const uint8_t* up = y > 0 ? row - w : zeros.data();
      if (w > 0) o[0] = static_cast<uint8_t>(row[0] - d2r::image::paethPredictor(0, up[0], 0));
      for (size_t x = 1; x < w; ++x) {
        o[x] =
            static_cast<uint8_t>(row[x] - d2r::image::paethPredictor(row[x - 1], up[x], up[x - 1]));
      }
    }
  }
  std::vector<d2r::vision::HSV> hsv;
  for (size_t i = 0; i < n; i += kSample) hsv.push_back(hsvAt(r, i));
  pushHsvPlanes(hsv, out);
}

// f's strips or its globes, in the page's order whatever the caller's.
std::vector<uint8_t> encodeKind(libdeflate_compressor* c, const PageFrame& f, bool strips) {
  std::vector<uint8_t> out;
  const auto names =
      strips ? std::array{"health_slice", "mana_slice"} : std::array{"health_globe", "mana_globe"};
  for (const char* name : names) {
    for (const PageRegion& r : f.regions) {
      if (r.name != name) continue;
      if (strips) {
        encodeStrip(r, out);
      } else {
        encodeGlobe(r, out);
      }
    }
  }
  return deflate(c, out);
}

EncodedFrame encodeWith(libdeflate_compressor* c, PageFrame& f) {
  EncodedFrame e{encodeKind(c, f, true), encodeKind(c, f, false)};
  for (PageRegion& r : f.regions) r.rgb = {};  // the page's now: freed as the page goes
  return e;
}

d2r::base::Status checkRegions(const PageFrame& f) {
  if (f.encoded) return {};
  for (const PageRegion& r : f.regions) {
    if (r.rgb.size() != pixelCount(r) * 3) {
      return d2r::base::Status{d2r::base::Code::InvalidArgument,
                               "page: region " + r.name + " has " + std::to_string(r.rgb.size()) +
                                   " bytes for a " + std::to_string(r.rect.width()) + "x" +
                                   std::to_string(r.rect.height()) + " rectangle"};
    }
  }
  return {};
}

d2r::base::Status checkRegions(const PageInput& input) {
  for (const PageFrame& f : input.frames) {
    D2R_RETURN_IF_ERROR(checkRegions(f));
  }
  return {};
}

json orbFrameJson(const PageOrbFrame& o) {
  json j = json::object();
  if (o.fillLine) j["fillLine"] = *o.fillLine;
  if (o.truth) j["truth"] = *o.truth;
  j["flagged"] = o.flagged;
  return j;
}

json orbJson(const PageOrb& o) {
  json j = {{"configured", rangeArray(o.configured)}, {"suggested", rangeArray(o.suggested)}};
  if (!o.from.empty()) j["from"] = o.from;
  if (o.trust) j["trust"] = {{"trusted", o.trust->trusted}, {"reasons", o.trust->reasons}};
  return j;
}

json metaJson(const PageInput& input) {
  json frames = json::array();
  for (const PageFrame& f : input.frames) {
    json jf = {{"file", f.file}};
    // Shown with U+FFFD when not UTF-8; its bytes too, so the page can name the real file.
    if (!d2r::base::isUtf8(f.file)) jf["fileBytes"] = d2r::base::escapedBytes(f.file);
    if (!f.error.empty()) {
      jf["error"] = f.error;
      frames.push_back(std::move(jf));
      continue;
    }
    jf["width"] = f.width;
    jf["height"] = f.height;
    json regions = json::object();
    for (const PageRegion& r : f.regions) {
      const d2r::image::Rectangle& rc = r.rect;
      regions[r.name] = {rc.x0, rc.y0, rc.x0 + std::max<int64_t>(0, rc.width()),
                         rc.y0 + std::max<int64_t>(0, rc.height())};
    }
    jf["regions"] = std::move(regions);
    jf["health"] = orbFrameJson(f.health);
    jf["mana"] = orbFrameJson(f.mana);
    frames.push_back(std::move(jf));
  }
  return {
      {"frames", std::move(frames)},
      {"ranges", {{"health", orbJson(input.health)}, {"mana", orbJson(input.mana)}}},
      {"sample", kSample},
      {"rangeCases", rangeCases()},
  };
}

// One of frame i's blobs ("s" its strips, "g" its globes) in an element of its own.
d2r::base::Status writeBlob(PageSink& sink, const char* kind, size_t i,
                            std::span<const uint8_t> bytes) {
  // Base64 holds no character that could end its element.
  const std::string text = base64(bytes);
  const std::string open = std::string("<script type=\"application/octet-stream\" id=\"") + kind +
                           std::to_string(i) + "\">";
  for (std::string_view piece :
       {std::string_view(open), std::string_view(text), std::string_view("</script>\n")}) {
    D2R_RETURN_IF_ERROR(sink.write(piece));
  }
  return {};
}

// The frames whose globes come before the page's script: the first window's cards (in the
// order given, the page's first), which the page draws as it starts. The other globes come
// after the script, so that the page starts without reading them, and each card draws its
// globes as they arrive. With every globe before the script the first cards took 0.43-0.63 s
// on 200 frames and 0.83-1.02 s on 500; this way 0.28-0.43 s and 0.40-0.58 s.
constexpr size_t kFirstWindow = 24;

// Frames [from, to)'s strips or globes, in order, each dropped once written. A frame encoded
// ahead (the calibrator encodes them on its workers as they are read) holds its globes until
// they are written; one not encoded is encoded here, its pixels freed with its globes, so
// that what is held is at most the page's own encoding.
d2r::base::Status writeBlobs(PageInput& input, PageSink& sink, d2r::image::Compressor& c,
                             bool strips, size_t from, size_t to) {
  for (size_t i = from; i < std::min(to, input.frames.size()); ++i) {
    PageFrame& f = input.frames[i];
    if (!f.error.empty()) continue;
    std::vector<uint8_t> bytes;
    if (f.encoded) {
      bytes = std::move(strips ? f.encoded->strips : f.encoded->globes);
    } else {
      if (!c) c = d2r::image::newCompressor(kLevel);
      if (!c) throw std::bad_alloc();
      bytes = encodeKind(c.get(), f, strips);
    }
    if (!strips) {
      f.encoded.reset();
      for (PageRegion& r : f.regions) r.rgb = {};
    }
    D2R_RETURN_IF_ERROR(writeBlob(sink, strips ? "s" : "g", i, bytes));
  }
  return {};
}

class StringSink : public PageSink {
 public:
  d2r::base::Status write(std::string_view text) override {
    s.append(text);
    return {};
  }
  std::string s;
};

class FileSink : public PageSink {
 public:
  explicit FileSink(d2r::base::ReplacingFile& f) : file_(f) {}
  d2r::base::Status write(std::string_view text) override {
    return file_.write({reinterpret_cast<const uint8_t*>(text.data()), text.size()});
  }

 private:
  d2r::base::ReplacingFile& file_;
};

// An embedded file, piece by piece.
d2r::base::Status writePieces(PageSink& sink, std::span<const std::string_view> pieces) {
  for (std::string_view piece : pieces) {
    D2R_RETURN_IF_ERROR(sink.write(piece));
  }
  return {};
}

}  // namespace

d2r::base::Result<EncodedFrame> encodeFrame(PageFrame& f) {
  D2R_RETURN_IF_ERROR(checkRegions(f));
  const d2r::image::Compressor c = d2r::image::newCompressor(kLevel);
  if (!c) throw std::bad_alloc();
  return encodeWith(c.get(), f);
}

d2r::base::Status writePage(PageInput input, PageSink& sink) {
  D2R_RETURN_IF_ERROR(checkRegions(input));
  // The template's markers in order; only the template is searched, so nothing inserted (a
  // file name, the script) can be taken for one.
  static_assert(std::size(page_assets::kHtml) == 1, "the template is searched whole");
  const std::string_view tmpl = page_assets::kHtml[0];
  const std::string data = scriptSafeJson(metaJson(input));
  const std::vector<std::string_view> markers = {"/*@page.css@*/", "@data@", "@frames@",
                                                 "/*@page.js@*/", "@globes@"};
  d2r::image::Compressor c;  // made for the first frame not encoded ahead
  size_t from = 0;
  for (std::string_view marker : markers) {
    const size_t at = tmpl.find(marker, from);
    if (at == std::string_view::npos)
      return d2r::base::Status{d2r::base::Code::InvalidArgument,
                               "page: template without its markers"};
    D2R_RETURN_IF_ERROR(sink.write(tmpl.substr(from, at - from)));
    d2r::base::Status e;
    if (marker == markers[0]) {
      e = writePieces(sink, page_assets::kCss);
    } else if (marker == markers[1]) {
      e = sink.write(data);
    } else if (marker == markers[2]) {
      e = writeBlobs(input, sink, c, true, 0, input.frames.size());
      if (e.ok()) e = writeBlobs(input, sink, c, false, 0, kFirstWindow);
    } else if (marker == markers[3]) {
      e = writePieces(sink, page_assets::kJs);
    } else {
      e = writeBlobs(input, sink, c, false, kFirstWindow, input.frames.size());
    }
    if (!e.ok()) return e;
    from = at + marker.size();
  }
  return sink.write(tmpl.substr(from));
}

d2r::base::Result<std::string> renderPage(PageInput input) {
  StringSink sink;
  D2R_RETURN_IF_ERROR(writePage(std::move(input), sink));
  return std::move(sink.s);
}

d2r::base::Status writePage(PageInput input, const std::string& path) {
  D2R_RETURN_IF_ERROR(checkRegions(input));
  // Beside the old page until whole, so that a failed or interrupted write leaves it intact:
  // the temporary file goes with `out` unless committed.
  d2r::base::Result<d2r::base::ReplacingFile> out = d2r::base::ReplacingFile::create(path);
  if (!out.ok()) return out.status();
  FileSink sink(out.value());
  try {
    D2R_RETURN_IF_ERROR(writePage(std::move(input), sink));
  } catch (const std::bad_alloc&) {
    return d2r::base::Status{d2r::base::Code::OutOfMemory, "write " + path + ": out of memory"};
  } catch (const std::runtime_error& e) {
    return d2r::base::Status{d2r::base::Code::IO, e.what()};
  }
  return out.value().commit();
}

}  // namespace calibratetool
