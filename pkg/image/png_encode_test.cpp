// The encoder is judged through the decoder: what it writes must read back as the same
// format and the same colour at every pixel.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>

#include "d2r/image/png.h"
#include "d2r/testing/files.h"
#include "d2r/testing/image_testing.h"

namespace d2r::image {
namespace {

struct StoredCase {
  const char* name;
  PixelFormat format;
  size_t paletteSize = 0;  // entries given; indices may run past them
  bool key = false;
};

void PrintTo(const StoredCase& c, std::ostream* os) { *os << c.name; }

// A w x h stored image of the case's format filled with pseudo-random samples; semi-
// transparent palette entries, and a key equal to the first pixel so that it occurs.
std::unique_ptr<StoredImage> makeStored(const StoredCase& c, int64_t w, int64_t h) {
  return testing::randomStored(
      c.format, {0, 0, w, h},
      0x2545f491u + c.format.bitDepth * 7u + static_cast<uint32_t>(c.format.colorType),
      c.paletteSize, c.key);
}

std::unique_ptr<StoredImage> roundTrip(const Image& img) {
  auto png = encodePng(img);
  EXPECT_TRUE(png.ok()) << png.status().message();
  if (!png.ok()) return nullptr;
  auto back = decode(png.value());
  EXPECT_TRUE(back.ok()) << back.status().message();
  return back.ok() ? std::move(back.value()) : nullptr;
}

// Every pixel of got, at its origin-based position, equals want at the same offset from
// want's own origin.
void expectSamePixels(const Image& want, const Image& got) {
  const Rectangle w = want.bounds();
  ASSERT_EQ(got.bounds(), (Rectangle{0, 0, w.width(), w.height()}));
  EXPECT_EQ(testing::comparePixels(want, w, got, w.x0, w.y0), testing::PixelDiff{});
}

const StoredCase kStoredCases[] = {
    {"gray1", {ColorType::Gray, 1}},
    {"gray2", {ColorType::Gray, 2}},
    {"gray4", {ColorType::Gray, 4}},
    {"gray8", {ColorType::Gray, 8}},
    {"gray16", {ColorType::Gray, 16}},
    {"gray2_key", {ColorType::Gray, 2}, 0, true},
    {"gray16_key", {ColorType::Gray, 16}, 0, true},
    {"rgb8", {ColorType::RGB, 8}},
    {"rgb16", {ColorType::RGB, 16}},
    {"rgb8_key", {ColorType::RGB, 8}, 0, true},
    {"rgb16_key", {ColorType::RGB, 16}, 0, true},
    {"palette1", {ColorType::Paletted, 1}, 2},
    {"palette2", {ColorType::Paletted, 2}, 4},
    {"palette4_short", {ColorType::Paletted, 4}, 5},  // indices past the end: opaque black
    {"palette8", {ColorType::Paletted, 8}, 256},
    {"gray_alpha8", {ColorType::GrayAlpha, 8}},
    {"gray_alpha16", {ColorType::GrayAlpha, 16}},
    {"rgba8", {ColorType::RGBA, 8}},
    {"rgba16", {ColorType::RGBA, 16}},
};

class EncodeStored : public ::testing::TestWithParam<StoredCase> {};

// Odd widths leave a partly filled last byte in packed rows; the view starts mid-byte.
TEST_P(EncodeStored, ReadsBackInItsOwnFormatWithEveryPixel) {
  const auto src = makeStored(GetParam(), 13, 7);
  ASSERT_NE(src, nullptr);
  const auto whole = roundTrip(*src);
  ASSERT_NE(whole, nullptr);
  EXPECT_EQ(whole->format(), GetParam().format);
  expectSamePixels(*src, *whole);

  const auto view = src->subImage({3, 2, 12, 6});
  const auto part = roundTrip(*view);
  ASSERT_NE(part, nullptr);
  EXPECT_EQ(part->format(), GetParam().format);
  expectSamePixels(*view, *part);
}

INSTANTIATE_TEST_SUITE_P(AllFormats, EncodeStored, ::testing::ValuesIn(kStoredCases),
                         [](const auto& info) { return std::string(info.param.name); });

// An image that is not a decoded PNG: colours premultiplied from straight 8-bit samples the
// way the decoder premultiplies, at every alpha, transparent and opaque included.
class Straight : public Image {
 public:
  Rectangle bounds() const override { return {-5, 10, 251, 12}; }
  Color at(int64_t x, int64_t y) const override {
    const uint32_t a = static_cast<uint32_t>(x + 5) * 257;  // 0..255 along the row
    const uint32_t s = y == 10 ? 200u : static_cast<uint32_t>(x + 5) * 7 % 256;
    const auto premul = [a](uint32_t c8) { return c8 * 257 * a / 65535; };
    return {premul(s), premul(255 - s), premul(s / 2), a};
  }
};

TEST(EncodeOther, WrittenAsStraightRgbaThatReadsBackExactly) {
  const Straight src;
  const auto back = roundTrip(src);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->format(), (PixelFormat{ColorType::RGBA, 8}));
  expectSamePixels(src, *back);
}

TEST(EncodeOther, EmptyImageRefused) {
  const RGBA empty({4, 4, 4, 9});
  const auto png = encodePng(empty);
  ASSERT_FALSE(png.ok());
  EXPECT_EQ(png.status().message(), "png: invalid image size 0x5");
}

// Real files bring what handmade ones may miss: short palettes with tRNS, keys of every
// depth, interlaced sources.
TEST(EncodePngSuite, EveryDecodableFileReadsBackTheSame) {
  const std::filesystem::path dir = D2R_SHARED_DIR "/pngsuite/png";
  if (!std::filesystem::is_directory(dir)) GTEST_SKIP() << d2r::testing::noPngSuite(dir);
  int checked = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().extension() != ".png") continue;
    const std::vector<uint8_t> data =
        d2r::testing::readBytes(entry.path()).value_or(std::vector<uint8_t>{});
    auto src = decode(data);
    if (!src.ok()) continue;  // the damaged files
    SCOPED_TRACE(entry.path().filename().string());
    const auto back = roundTrip(*src.value());
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->format(), src.value()->format());
    expectSamePixels(*src.value(), *back);
    ++checked;
  }
  EXPECT_GT(checked, 100);
}

}  // namespace
}  // namespace d2r::image
