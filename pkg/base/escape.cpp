/*
 * Turns arbitrary bytes into valid UTF-8 without control characters. Both escapers and the
 * validity check step through the input with one strict decoder, whose result is the length to
 * advance by, or 0 where no valid sequence starts.
 */
#include "d2r/base/escape.h"

#include <algorithm>
#include <cstdint>

namespace d2r::base {

namespace {

// The length of the valid UTF-8 sequence at s[i] and its code point; 0 when there is none.
size_t utf8At(std::string_view s, size_t i, uint32_t& cp) {
  const auto byte = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
  const uint8_t b = byte(i);
  size_t n = 0;
  uint32_t min = 0;
  if (b < 0x80) {
    cp = b;
    return 1;
  } else if (b >= 0xc2 && b <= 0xdf) {
    n = 2, cp = b & 0x1f, min = 0x80;
  } else if (b >= 0xe0 && b <= 0xef) {
    n = 3, cp = b & 0x0f, min = 0x800;
  } else if (b >= 0xf0 && b <= 0xf4) {
    n = 4, cp = b & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  // Checked before the continuation bytes are read, so a sequence cut short by the end of the text
  // never reads past it.
  if (i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    if ((byte(i + k) & 0xc0) != 0x80) return 0;
    cp = (cp << 6) | (byte(i + k) & 0x3f);
  }
  // Refuses overlong forms: e0 80 af decodes to 0x2f, below the 0x800 that three bytes must reach.
  if (cp < min || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return 0;
  return n;
}

bool isControl(uint32_t cp) { return cp < 0x20 || (cp >= 0x7f && cp <= 0x9f); }

void appendHex(std::string& out, const char* prefix, uint32_t v, int digits) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += prefix;
  for (int d = digits - 1; d >= 0; --d) out += kHex[(v >> (4 * d)) & 0xf];
}

}  // namespace

bool isUtf8(std::string_view text) {
  uint32_t cp = 0;
  for (size_t i = 0; i < text.size();) {
    const size_t n = utf8At(text, i, cp);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

// A backslash passes through unchanged, so the result cannot be turned back: a newline and a typed
// \n look alike.
std::string printable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  uint32_t cp = 0;
  for (size_t i = 0; i < text.size();) {
    const size_t n = utf8At(text, i, cp);
    if (n == 0) {
      appendHex(out, "\\x", static_cast<uint8_t>(text[i]), 2);
      ++i;
      continue;
    }
    if (!isControl(cp)) {
      out.append(text.substr(i, n));
    } else if (cp == 0x1b) {
      out += "\\e";
    } else if (cp == '\n') {
      out += "\\n";
    } else if (cp == '\t') {
      out += "\\t";
    } else if (cp == '\r') {
      out += "\\r";
    } else if (cp < 0x80) {
      appendHex(out, "\\x", cp, 2);
    } else {
      // Four digits are enough, since controls end at 0x9f.
      appendHex(out, "\\u", cp, 4);
    }
    i += n;
  }
  return out;
}

std::string escapedBytes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  uint32_t cp = 0;
  for (size_t i = 0; i < text.size();) {
    const size_t n = utf8At(text, i, cp);
    if (n == 0 || isControl(cp)) {
      // An invalid byte has n == 0 but still counts as one; a two-byte control has both bytes
      // written, so c2 9b gives \xc2\x9b.
      for (size_t k = 0; k < std::max<size_t>(n, 1); ++k) {
        appendHex(out, "\\x", static_cast<uint8_t>(text[i + k]), 2);
      }
    } else if (cp == '\\') {
      // Doubled, so that a backslash from the input cannot be taken for the start of an escape.
      out += "\\\\";
    } else {
      out.append(text.substr(i, n));
    }
    i += std::max<size_t>(n, 1);
  }
  return out;
}

}  // namespace d2r::base
