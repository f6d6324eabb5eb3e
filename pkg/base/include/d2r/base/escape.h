// Escaping: text from files and users (names, messages naming them) made safe to show on a
// terminal or in a table, or to carry to machines byte for byte.
#pragma once

#include <string>
#include <string_view>

namespace d2r::base {

// Whether text is valid UTF-8 (no overlong forms, surrogates or code points past U+10FFFF).
[[nodiscard]] bool isUtf8(std::string_view text);

// Text, a file name or a message naming one, as it is safe to show on a terminal or in a
// table: C0 and C1 control characters, DEL and bytes that are not UTF-8 escaped (ESC as
// "\e", newline "\n", tab "\t", carriage return "\r", others "\xNN" or "\u0085"), so
// that it can neither drive the terminal nor break a line. Backslashes stay as they are.
[[nodiscard]] std::string printable(std::string_view text);

// The same for machines: every byte that is not printable UTF-8 as "\xNN" and each
// backslash as "\\", so that the exact bytes of a name that is not UTF-8 can be recovered.
[[nodiscard]] std::string escapedBytes(std::string_view text);

}  // namespace d2r::base
