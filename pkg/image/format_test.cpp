#include "d2r/image/format.h"

#include <gtest/gtest.h>

#include <string>

namespace d2r::image {
namespace {

// Each format by its signature, wherever in the first bytes it stands; a signature cut short
// or of no format here is Unknown.
TEST(SniffFormat, TellsEachFormatByItsSignature) {
  struct Case {
    std::string head;
    ImageFormat want;
  };
  const Case cases[] = {
      {std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16), ImageFormat::Png},
      {"\xFF\xD8\xFF\xE0", ImageFormat::Jpeg},
      {"GIF89a", ImageFormat::Gif},
      {"BM6\x10", ImageFormat::Bmp},
      {std::string("RIFF\x24\0\0\0WEBPVP8 ", 16), ImageFormat::WebP},
      {std::string("MM\0*", 4), ImageFormat::Tiff},
      {std::string("\0\0\0\x1c"
                   "ftypavif",
                   12),
       ImageFormat::Avif},
      {std::string("\0\0\0\x18"
                   "ftypheic",
                   12),
       ImageFormat::Heif},
      {"\xFF\x0A", ImageFormat::JpegXl},
      {"qoif", ImageFormat::Qoi},
      {"\x89PN", ImageFormat::Unknown},  // cut short
      {"plain text", ImageFormat::Unknown},
      {"", ImageFormat::Unknown},
  };
  for (const Case& c : cases) {
    const auto* p = reinterpret_cast<const uint8_t*>(c.head.data());
    EXPECT_EQ(sniffFormat({p, c.head.size()}), c.want) << c.head;
  }
  EXPECT_EQ(describe(ImageFormat::Avif), "an AVIF image");
  EXPECT_EQ(describe(ImageFormat::Unknown), "");
}

}  // namespace
}  // namespace d2r::image
