// Text for people: printf-style formatting into a string, and a list of names cut to a few.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <span>
#include <string>

namespace d2r::base {

// printf's formatting into a string of whatever length it takes.
template <class... Args>
[[nodiscard]] std::string format(const char* fmt, Args... args) {
  // The format strings are the callers' literals; the compiler checks them there.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
  const int n = std::snprintf(nullptr, 0, fmt, args...);
  std::string s(static_cast<size_t>(std::max(n, 0)), '\0');
  std::snprintf(s.data(), s.size() + 1, fmt, args...);
#pragma GCC diagnostic pop
  return s;
}

// "a, b, c", or the first `shown` of `count` names and how many more: "a, b, c and 4 more".
// names may hold only the first few of the count.
[[nodiscard]] inline std::string someOf(std::span<const std::string> names, size_t count,
                                        size_t shown = 3) {
  std::string out;
  for (size_t k = 0; k < names.size() && k < shown; ++k) {
    if (k) out += ", ";
    out += names[k];
  }
  if (count > shown) out += " and " + std::to_string(count - shown) + " more";
  return out;
}

}  // namespace d2r::base
