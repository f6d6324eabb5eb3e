// Arbitrary text through the ranges file's parser, as --ranges and d2r::loadColors read it,
// optionally wrapped in deep nesting: a first byte of 0xFF makes the next two bytes a depth
// (up to 65535, each level "[" or "{\"k\":" by the fourth byte's low bit) wrapped around the
// rest, nesting far deeper than the fuzzer's input length alone would reach. Whatever the
// text, the parser returns: a refusal of one short line naming the file, or ranges on the
// engine's scale that the calibrator's writer gives back exactly.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "d2r/plugin/ranges_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  if (size >= 4 && data[0] == 0xFF) {
    const size_t depth = size_t{data[1]} << 8 | data[2];
    const bool objects = (data[3] & 1) != 0;
    std::string wrapped;
    for (size_t i = 0; i < depth; ++i) wrapped += objects ? "{\"k\":" : "[";
    wrapped.append(text, 4);
    for (size_t i = 0; i < depth; ++i) wrapped += objects ? "}" : "]";
    text = std::move(wrapped);
  }
  const auto got = d2r::parseColors(text, "r.json");
  if (!got.ok()) {
    const std::string& m = got.status().message();
    if (m.rfind("r.json: ", 0) != 0 || m.size() > 400 || m.find('\n') != std::string::npos) {
      std::abort();
    }
    return 0;
  }
  const d2r::Colors& c = got.value();
  if (d2r::checkRange(c.HealthFilled) || d2r::checkRange(c.ManaFilled)) std::abort();
  const auto back = d2r::parseColors(d2r::rangesJson(c.HealthFilled, c.ManaFilled), "back");
  if (!back.ok() || !(back.value().HealthFilled == c.HealthFilled) ||
      !(back.value().ManaFilled == c.ManaFilled)) {
    std::abort();
  }
  return 0;
}
