#include "page_writer.h"

#include <libdeflate.h>

#include <algorithm>
#include <array>
#include <memory>
#include <new>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "d2r/base/file.h"
#include "d2r/image/deflate.h"
#include "page_assets.h"

namespace calibrator {

namespace {

using nlohmann::json;

int64_t area(const d2r::image::Rectangle& r) { return r.empty() ? 0 : r.width() * r.height(); }

json rangeJson(const d2r::vision::ColorRange& r) {
  return json::array({r.LowerH, r.LowerS, r.LowerV, r.UpperH, r.UpperS, r.UpperV});
}

// One region as the page reads it: a palette of its distinct colours, each with its HSV and
// the number of pixels that have it, then every pixel's palette index. Planes of one byte
// each (R of all entries, then G, ...) because deflate finds their runs far better than in
// interleaved records. The page counts accepted pixels from the multiplicities, so its
// integer counts are the engine's.
struct EncodedRegion {
  size_t colors = 0;
  size_t indexBytes = 0;
};

d2r::base::Result<EncodedRegion> encodeRegion(const PageRegion& region, std::vector<uint8_t>& out) {
  const auto pixels = static_cast<size_t>(area(region.rect));
  if (region.rgb.size() != pixels * 3 || region.hsv.size() != pixels) {
    return d2r::base::Status{d2r::base::Code::InvalidArgument,
                             "page: region " + region.name + " has " +
                                 std::to_string(region.hsv.size()) + " pixels for a " +
                                 std::to_string(region.rect.width()) + "x" +
                                 std::to_string(region.rect.height()) + " rectangle"};
  }
  // Keyed by colour and HSV together: a caller's HSV is embedded as given, never assumed.
  std::unordered_map<uint64_t, uint32_t> slot;
  std::vector<uint64_t> palette;
  std::vector<uint32_t> count;
  std::vector<uint32_t> index(pixels);
  for (size_t i = 0; i < pixels; ++i) {
    const d2r::vision::HSV& c = region.hsv[i];
    if (c.H < 0 || c.H > 359 || c.S < 0 || c.S > 255 || c.V < 0 || c.V > 255) {
      return d2r::base::Status{
          d2r::base::Code::InvalidArgument,
          "page: region " + region.name + " has an HSV outside the engine's scale"};
    }
    const uint64_t key = uint64_t{region.rgb[3 * i]} << 48 | uint64_t{region.rgb[3 * i + 1]} << 40 |
                         uint64_t{region.rgb[3 * i + 2]} << 32 | static_cast<uint64_t>(c.H) << 16 |
                         static_cast<uint64_t>(c.S) << 8 | static_cast<uint64_t>(c.V);
    const auto [it, added] = slot.try_emplace(key, static_cast<uint32_t>(palette.size()));
    if (added) {
      palette.push_back(key);
      count.push_back(0);
    }
    ++count[it->second];
    index[i] = it->second;
  }
  const size_t n = palette.size();
  // Byte planes of each entry: R, G, B, H low, H high, S, V, then the count's four bytes.
  constexpr std::array<int, 7> kShifts = {48, 40, 32, 16, 24, 8, 0};
  for (int shift : kShifts) {
    for (uint64_t key : palette) out.push_back(static_cast<uint8_t>(key >> shift));
  }
  for (int shift = 0; shift < 32; shift += 8) {
    for (uint32_t c : count) out.push_back(static_cast<uint8_t>(c >> shift));
  }
  if (n > 0x1000000)
    return d2r::base::Status{d2r::base::Code::TooLarge,
                             "page: region " + region.name + " has too many colours"};
  const size_t indexBytes = n <= 0x100 ? 1 : n <= 0x10000 ? 2 : 3;
  for (size_t b = 0; b < indexBytes; ++b) {
    for (uint32_t i : index) out.push_back(static_cast<uint8_t>(i >> (8 * b)));
  }
  return EncodedRegion{n, indexBytes};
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

d2r::base::Result<std::vector<uint8_t>> deflate(std::span<const uint8_t> data) {
  // Level 9 of 12: nearly the smallest output at a fraction of the slowest levels' time.
  const d2r::image::Compressor c = d2r::image::newCompressor(9);
  if (!c) return d2r::base::Status{d2r::base::Code::OutOfMemory, "page: out of memory"};
  std::vector<uint8_t> out(libdeflate_deflate_compress_bound(c.get(), data.size()));
  const size_t n =
      libdeflate_deflate_compress(c.get(), data.data(), data.size(), out.data(), out.size());
  if (n == 0) return d2r::base::Status{d2r::base::Code::IO, "page: compression failed"};
  out.resize(n);
  return out;
}

// The engine's range test on a table of edge cases, for the page's self-test to check its
// own test against: hues either side of a wrap, exactly 360, bounds in the wrong order.
json rangeCases() {
  const std::vector<d2r::vision::ColorRange> ranges = {
      {350, 60, 20, 370, 255, 255}, {226, 100, 20, 240, 255, 255}, {0, 0, 0, 360, 255, 255},
      {0, 0, 0, 359, 255, 255},     {300, 0, 0, 361, 255, 255},    {5, 0, 0, 365, 255, 255},
      {10, 0, 0, 5, 255, 255},      {359, 50, 50, 720, 200, 200},  {0, 255, 255, 0, 255, 255},
      {346, 80, 55, 365, 254, 250}, {200, 0, 0, 360, 255, 255},    {100, 0, 0, 100, 255, 255},
      {10, 100, 0, 20, 50, 255},    {340, 0, 200, 380, 255, 100}};
  const std::vector<int64_t> hues = {0,   1,   4,   5,   6,   10,  11,  100, 226,
                                     240, 241, 299, 300, 345, 346, 350, 358, 359};
  const std::vector<std::pair<int64_t, int64_t>> sv = {{0, 0},     {59, 20},   {60, 19}, {60, 20},
                                                       {80, 55},   {200, 200}, {201, 1}, {255, 250},
                                                       {255, 251}, {255, 255}};
  const d2r::vision::Pipeline pipeline;
  json jr = json::array();
  for (const auto& r : ranges) jr.push_back(rangeJson(r));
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
  return {{"ranges", jr}, {"colors", jc}, {"accepted", accepted}};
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

// The template with each marker replaced by its text. Markers are looked up in the template
// alone, so nothing inserted (a file name, the script) can be taken for one.
std::string fillTemplate(std::string_view tmpl,
                         std::vector<std::pair<std::string_view, std::string_view>> parts) {
  std::vector<std::pair<size_t, size_t>> at;  // template position, part
  for (size_t i = 0; i < parts.size(); ++i) {
    const size_t pos = tmpl.find(parts[i].first);
    if (pos != std::string_view::npos) at.emplace_back(pos, i);
  }
  std::sort(at.begin(), at.end());
  std::string s;
  size_t from = 0;
  for (const auto& [pos, i] : at) {
    s.append(tmpl.substr(from, pos - from));
    s.append(parts[i].second);
    from = pos + parts[i].first.size();
  }
  s.append(tmpl.substr(from));
  return s;
}

}  // namespace

d2r::base::Result<std::string> renderPage(const PageInput& input) {
  std::vector<uint8_t> blob;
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
      const size_t offset = blob.size();
      d2r::base::Result<EncodedRegion> e = encodeRegion(r, blob);
      if (!e.ok()) return e.status();
      const d2r::image::Rectangle& rc = r.rect;
      regions[r.name] = {{"rect",
                          {rc.x0, rc.y0, rc.x0 + std::max<int64_t>(0, rc.width()),
                           rc.y0 + std::max<int64_t>(0, rc.height())}},
                         {"colors", e.value().colors},
                         {"indexBytes", e.value().indexBytes},
                         {"offset", offset}};
    }
    jf["regions"] = std::move(regions);
    frames.push_back(std::move(jf));
  }
  d2r::base::Result<std::vector<uint8_t>> packed = deflate(blob);
  if (!packed.ok()) return packed.status();

  const json data = {
      {"frames", std::move(frames)},
      {"ranges",
       {{"health",
         {{"configured", rangeJson(input.health.configured)},
          {"suggested", rangeJson(input.health.suggested)}}},
        {"mana",
         {{"configured", rangeJson(input.mana.configured)},
          {"suggested", rangeJson(input.mana.suggested)}}}}},
      {"blobBytes", blob.size()},
      {"rangeCases", rangeCases()},
  };
  // Base64 holds no character that could end its element.
  const std::string blobText = base64(packed.value());
  const std::string dataText = scriptSafeJson(data);
  return fillTemplate(page_assets::kHtml, {{"/*@page.css@*/", page_assets::kCss},
                                           {"/*@page.js@*/", page_assets::kJs},
                                           {"@blob@", blobText},
                                           {"@data@", dataText}});
}

d2r::base::Status writePage(const PageInput& input, const std::string& path) {
  // Every frame's regions in one document: with many frames it may not fit in memory.
  std::optional<d2r::base::Result<std::string>> rendered;
  try {
    rendered.emplace(renderPage(input));
  } catch (const std::bad_alloc&) {
    return d2r::base::Status{d2r::base::Code::OutOfMemory, "write " + path + ": out of memory"};
  }
  d2r::base::Result<std::string>& page = *rendered;
  if (!page.ok()) return page.status();
  // Beside the old page until whole, so that a failed or interrupted write leaves it intact.
  d2r::base::Result<d2r::base::ReplacingFile> out = d2r::base::ReplacingFile::create(path);
  if (!out.ok()) return out.status();
  const std::string& s = page.value();
  d2r::base::Status err = out.value().write({reinterpret_cast<const uint8_t*>(s.data()), s.size()});
  if (!err.ok()) return err;
  return out.value().commit();
}

}  // namespace calibrator
