/*
 * Runs one table of inputs through both escapers and the validity check, so that each row fixes
 * how all three treat the same bytes.
 */
#include "d2r/base/escape.h"

#include <gtest/gtest.h>

#include <string>

namespace d2r::base {
namespace {

// Names shown on a terminal cannot drive it; the machine form keeps every byte.
TEST(Printable, EscapesControlsAndBytesThatAreNotUtf8) {
  struct Case {
    std::string in, shown, bytes;
    bool utf8;
  };
  // A hex escape in a literal takes in every hex digit after it, so the character following an
  // input byte must not be one.
  const Case cases[] = {
      {"plain/f0.png", "plain/f0.png", "plain/f0.png", true},
      {"\x1b]0;title\x07.png", "\\e]0;title\\x07.png", "\\x1b]0;title\\x07.png", true},
      {"a\nb\tc\rd\x7f", "a\\nb\\tc\\rd\\x7f", "a\\x0ab\\x09c\\x0dd\\x7f", true},
      {"odd\xff.png", "odd\\xff.png", "odd\\xff.png", false},
      {"c1\xc2\x9b[31m", "c1\\u009b[31m", "c1\\xc2\\x9b[31m", true},
      {"caf\xc3\xa9 \\ x", "caf\xc3\xa9 \\ x", "caf\xc3\xa9 \\\\ x", true},
      {"overlong \xc0\xaf, surrogate \xed\xa0\x80",
       "overlong \\xc0\\xaf, surrogate \\xed\\xa0\\x80",
       "overlong \\xc0\\xaf, surrogate \\xed\\xa0\\x80", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(printable(c.in), c.shown);
    EXPECT_EQ(escapedBytes(c.in), c.bytes);
    // The escaped form names the failing row without sending raw control bytes to the terminal.
    EXPECT_EQ(isUtf8(c.in), c.utf8) << c.shown;
  }
}

}  // namespace
}  // namespace d2r::base
