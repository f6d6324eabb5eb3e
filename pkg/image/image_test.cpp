/*
 * Tests how stored samples read as colours, how views share and clip them, and the rectangle, RGBA
 * and forEachRGB8 helpers. The table from cases drives two tests: makeRow turns an entry into a
 * one-row image, which is read pixel by pixel and through expectRgb8RowMatchesAt, first whole and
 * then as a view. The view tests also compare row addresses, since equal colours alone would not
 * tell a view from a copy.
 */
#include "d2r/image/image.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "d2r/testing/image_testing.h"

namespace d2r::image {
namespace {

constexpr uint32_t kOpaque = 65535;

Color gray(uint32_t v) { return {v, v, v, kOpaque}; }

// One row of stored samples and the colours they must read as.
struct Case {
  const char* name;
  PixelFormat format;
  // As StoredImage holds them: one byte a sample up to depth 8, two bytes with the high one first
  // at depth 16.
  std::vector<uint8_t> samples;
  // One colour a pixel; makeRow takes the width of the image from its size.
  std::vector<Color> want;
  bool hasKey = false;
  // In raw sample units, not scaled to 8 bits. Grey formats use only the first element.
  std::array<uint16_t, 3> key{};
  std::vector<PaletteEntry> palette{};
};

std::vector<Case> cases() {
  using enum ColorType;
  // Expected values are premultiplied and truncated. In the 16-bit RGBA entry, 0x1234 at alpha
  // 0x8000 is 4660 * 32768 / 65535 = 2330. In the 2-bit grey key entry the key 1 matches the
  // stored 1, not the 85 it would scale to, and the sample 2 reads as 170 * 257.
  return {
      {"grey 1-bit replicates to 255", {Gray, 1}, {0, 1}, {gray(0), gray(65535)}},
      {"grey 2-bit 1 is 85", {Gray, 2}, {1, 3}, {gray(85 * 257), gray(65535)}},
      {"grey 4-bit 1 is 17", {Gray, 4}, {1, 15}, {gray(17 * 257), gray(65535)}},
      {"grey 8-bit", {Gray, 8}, {0x80, 0}, {gray(0x8080), gray(0)}},
      {"grey 2-bit key is the raw sample",
       {Gray, 2},
       {1, 2},
       {Color{}, gray(170 * 257)},
       true,
       {1, 0, 0}},
      {"grey 8-bit key", {Gray, 8}, {0x80, 0x81}, {Color{}, gray(0x8181)}, true, {0x80, 0, 0}},
      {"grey 16-bit key",
       {Gray, 16},
       {0x12, 0x34, 0x12, 0x35},
       {Color{}, gray(0x1235)},
       true,
       {0x1234, 0, 0}},
      {"grey-alpha 8-bit premultiplies, truncating",
       {GrayAlpha, 8},
       {200, 128, 9, 0},
       {Color{25800, 25800, 25800, 32896}, Color{}}},
      {"grey-alpha 16-bit",
       {GrayAlpha, 16},
       {0xff, 0xff, 0x80, 0x00},
       {Color{32768, 32768, 32768, 32768}}},
      {"RGB 8-bit",
       {RGB, 8},
       {1, 2, 3, 250, 251, 252},
       {Color{257, 514, 771, kOpaque}, Color{64250, 64507, 64764, kOpaque}}},
      {"RGB 8-bit key",
       {RGB, 8},
       {1, 2, 3, 1, 2, 4},
       {Color{}, Color{257, 514, 1028, kOpaque}},
       true,
       {1, 2, 3}},
      {"RGB 16-bit key",
       {RGB, 16},
       {0x12, 0x34, 0xab, 0xcd, 0, 1, 0x12, 0x34, 0xab, 0xcd, 0, 2},
       {Color{}, Color{0x1234, 0xabcd, 2, kOpaque}},
       true,
       {0x1234, 0xabcd, 1}},
      {"RGBA 8-bit premultiplies; alpha 0 is all zero",
       {RGBA, 8},
       {200, 255, 0, 128, 255, 255, 255, 0},
       {Color{25800, 32896, 0, 32896}, Color{}}},
      {"RGBA 16-bit",
       {RGBA, 16},
       {0x12, 0x34, 0xab, 0xcd, 0xff, 0xff, 0x80, 0x00},
       {Color{2330, 21990, 32768, 32768}}},
      {"palette 8-bit with alpha; index past the end is opaque black",
       {Paletted, 8},
       {0, 1, 2, 255},
       {Color{776, 1552, 2328, 77 * 257}, Color{40 * 257, 50 * 257, 60 * 257, kOpaque},
        Color{0, 0, 0, kOpaque}, Color{0, 0, 0, kOpaque}},
       false,
       {},
       {{10, 20, 30, 77}, {40, 50, 60, 255}}},
      {"palette 2-bit",
       {Paletted, 2},
       {3, 0},
       {Color{0, 0, 0, kOpaque}, Color{1 * 257, 2 * 257, 3 * 257, kOpaque}},
       false,
       {},
       {{1, 2, 3, 255}}},
  };
}

// The row lies at (5, 7) so that every read also shows that coordinates are kept.
constexpr int64_t kX0 = 5, kY0 = 7;

std::unique_ptr<StoredImage> makeRow(const Case& c) {
  StoredImage::Layout l;
  l.format = c.format;
  l.rect = {kX0, kY0, kX0 + static_cast<int64_t>(c.want.size()), kY0 + 1};
  // There is a single row, so the stride is the whole sample count.
  l.stride = c.samples.size();
  l.palette = c.palette;
  l.hasKey = c.hasKey;
  l.key = c.key;
  base::Buffer b = base::allocateBuffer(c.samples.size());
  std::memcpy(b.get(), c.samples.data(), c.samples.size());
  // Taken before the call: arguments are evaluated in no fixed order, so b.get() beside
  // std::move(b) could read an emptied buffer.
  const uint8_t* pix = b.get();
  return StoredImage::make(std::move(l), std::move(b), pix);
}

// Holds the two ways of reading a pixel to the same answer: each row byte must be the top byte of
// the channel that at returns.
void expectRgb8RowMatchesAt(const Image& img, int64_t y, int64_t x0, int64_t x1) {
  std::vector<uint8_t> scratch(static_cast<size_t>(x1 - x0) * 3);
  // Reads through the returned pointer, because unkeyed 8-bit RGB returns its stored row and never
  // fills scratch.
  const uint8_t* p = img.rgb8Row(y, x0, x1, scratch.data());
  for (int64_t x = x0; x < x1; ++x, p += 3) {
    const Color c = img.at(x, y);
    EXPECT_EQ(p[0], c.r >> 8) << "x=" << x;
    EXPECT_EQ(p[1], c.g >> 8) << "x=" << x;
    EXPECT_EQ(p[2], c.b >> 8) << "x=" << x;
  }
}

TEST(StoredImage, ColourOfEveryFormat) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    auto img = makeRow(c);
    ASSERT_NE(img, nullptr);
    EXPECT_EQ(img->format(), c.format);
    for (size_t i = 0; i < c.want.size(); ++i) {
      // The row begins at (5, 7), so at must subtract the image's origin.
      EXPECT_EQ(img->at(kX0 + static_cast<int64_t>(i), kY0), c.want[i]) << "pixel " << i;
    }
    const int64_t x1 = kX0 + static_cast<int64_t>(c.want.size());
    expectRgb8RowMatchesAt(*img, kY0, kX0, x1);
    // A span that starts past the row's first pixel.
    if (c.want.size() > 1) expectRgb8RowMatchesAt(*img, kY0, kX0 + 1, x1);
  }
}

TEST(StoredImage, ViewOfEveryFormatReadsTheSourcePixels) {
  for (const Case& c : cases()) {
    // The view below drops the first pixel, so a one-pixel row would leave it empty.
    if (c.want.size() < 2) continue;
    SCOPED_TRACE(c.name);
    auto img = makeRow(c);
    const Rectangle r{kX0 + 1, kY0, img->bounds().x1, kY0 + 1};
    auto view = img->subImage(r);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->bounds(), r);
    // A view keeps the source's coordinates, so the same x names the same pixel in both.
    for (int64_t x = r.x0; x < r.x1; ++x) EXPECT_EQ(view->at(x, kY0), img->at(x, kY0));
    expectRgb8RowMatchesAt(*view, kY0, r.x0, r.x1);
  }
}

TEST(StoredImage, ViewsShareThePixelsAndNest) {
  // 4 x 3 RGB, pixel (x, y) = (10x + y, 0, 0); the image lies at (100, 200).
  const Rectangle rect{100, 200, 104, 203};
  base::Buffer b = base::allocateBuffer(4 * 3 * 3);
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 4; ++x) {
      uint8_t* p = b.get() + (y * 4 + x) * 3;
      // Each of the 12 pixels gets its own red value, from 0 to 32, so a wrong offset cannot read
      // the right colour by chance.
      p[0] = static_cast<uint8_t>(10 * x + y);
      p[1] = p[2] = 0;
    }
  }
  // The stride is 4 pixels * 3 bytes = 12. l and b are passed by copy, which leaves the test its
  // own handle on the buffer for the write further down.
  StoredImage::Layout l{{ColorType::RGB, 8}, rect, 12, {}, false, {}};
  const uint8_t* pix = b.get();
  auto img = StoredImage::make(l, b, pix);
  ASSERT_NE(img, nullptr);

  auto view = img->subImage({101, 201, 104, 203});
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->at(101, 201), img->at(101, 201));
  // (101, 201) is column 1, row 1 of the image: 10 * 1 + 1 = 11.
  EXPECT_EQ(view->at(101, 201).r, 11u * 257);
  // A view of a view, whose one pixel is column 3, row 2: 10 * 3 + 2 = 32.
  auto inner = view->subImage({103, 202, 104, 203});
  ASSERT_NE(inner, nullptr);
  EXPECT_EQ(inner->bounds(), (Rectangle{103, 202, 104, 203}));
  EXPECT_EQ(inner->at(103, 202).r, 32u * 257);

  // Same memory, not a copy: a write through the buffer shows in both views.
  auto* stored = dynamic_cast<const StoredImage*>(inner.get());
  ASSERT_NE(stored, nullptr);
  // inner starts at x = 103, three pixels of 3 bytes into the source's row.
  EXPECT_EQ(stored->row(202), img->row(202) + 3 * 3);
  b.get()[(2 * 4 + 3) * 3] = 99;
  EXPECT_EQ(inner->at(103, 202).r, 99u * 257);
  EXPECT_EQ(view->at(103, 202).r, 99u * 257);
  // 8-bit RGB without a key hands out its own row.
  uint8_t scratch[9];
  // The view starts one pixel in, hence the 3 bytes. The address lies in the stored row, so
  // scratch was not used.
  EXPECT_EQ(view->rgb8Row(202, 101, 104, scratch), img->row(202) + 3);
}

// A view reaching past the image is the clipped part, over the same pixels; one wholly
// outside has no pixels. Checked against the rows' addresses, so no view points past them.
TEST(StoredImage, ViewsAreClippedToTheImage) {
  // 4 x 3 RGB at (100, 200); pixel (x, y) has red 10 * (x - 100) + (y - 200).
  auto img = testing::makeRGB({100, 200, 104, 203}, [](int64_t x, int64_t y) {
    return testing::RGB{static_cast<uint8_t>(10 * (x - 100) + (y - 200)), 0, 0};
  });
  struct Case {
    Rectangle asked, want;
  };
  // Right and bottom edges are exclusive, so a rectangle starting at x = 104 already misses the
  // image. In each of the three cases without pixels the result shrinks to the image's own corner.
  const Case cases[] = {
      {{102, 190, 110, 202}, {102, 200, 104, 202}},  // past the top and the right
      {{-5, -5, 1000, 1000}, {100, 200, 104, 203}},  // around the whole image
      {{104, 200, 108, 203}, {100, 200, 100, 200}},  // just right of it: no pixels
      {{50, 300, 60, 310}, {100, 200, 100, 200}},    // far outside
      {{103, 202, 101, 201}, {100, 200, 100, 200}},  // inverted
  };
  for (const Case& c : cases) {
    // The leading colons pick GoogleTest's namespace; a plain testing here is the one that holds
    // makeRGB.
    SCOPED_TRACE(::testing::PrintToString(c.asked));
    const auto view = img->subImage(c.asked);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->bounds(), c.want);
    const auto* stored = dynamic_cast<const StoredImage*>(view.get());
    ASSERT_NE(stored, nullptr);
    // Without pixels there is no row address or last pixel to compare.
    if (c.want.empty()) continue;
    // Each pixel takes 3 bytes: the first case starts at x = 102, so its rows begin 6 bytes into
    // the image's.
    EXPECT_EQ(stored->row(c.want.y0), img->row(c.want.y0) + (c.want.x0 - 100) * 3);
    EXPECT_EQ(view->at(c.want.x1 - 1, c.want.y1 - 1), img->at(c.want.x1 - 1, c.want.y1 - 1));
  }
}

// Rectangles that do not meet have the empty rectangle in common, never a negative size.
TEST(Rectangle, IntersectIsTheCommonPartOrEmpty) {
  struct Case {
    Rectangle a, b, want;
  };
  const Case cases[] = {
      {{0, 0, 10, 10}, {5, 5, 20, 20}, {5, 5, 10, 10}},
      {{0, 0, 10, 10}, {2, 3, 4, 5}, {2, 3, 4, 5}},
      {{0, 0, 10, 10}, {10, 0, 20, 10}, {}},   // touching edges
      {{0, 0, 10, 10}, {20, 30, 25, 35}, {}},  // far apart: was -10 wide and -20 high
      {{0, 0, 10, 10}, {5, 5, 5, 8}, {}},      // an empty one inside
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.b));
    // Both orders are tried, as the common part must not depend on which rectangle asks.
    EXPECT_EQ(c.a.intersect(c.b), c.want);
    EXPECT_EQ(c.b.intersect(c.a), c.want);
  }
}

TEST(StoredImage, RefusesFormatsPngDoesNotAllow) {
  // One entry for each colour type, with a depth that some other type may accept, except 3, which
  // none does.
  const PixelFormat bad[] = {{ColorType::RGB, 4},
                             {ColorType::Paletted, 16},
                             {ColorType::GrayAlpha, 2},
                             {ColorType::Gray, 3},
                             {ColorType::RGBA, 1}};
  for (PixelFormat f : bad) {
    // 8 bytes would hold one pixel of even the widest format, 16-bit RGBA, so the null result can
    // come only from the format check.
    StoredImage::Layout l{f, {0, 0, 1, 1}, 8, {}, false, {}};
    base::Buffer b = base::allocateBuffer(8);
    const uint8_t* pix = b.get();
    EXPECT_EQ(StoredImage::make(l, b, pix), nullptr) << int(f.colorType) << "/" << int(f.bitDepth);
  }
}

// The rectangle is 3 x 2 and starts at (2, 3), so its last pixel is (4, 4).
TEST(RGBA, SetKeepsEightBitsAndItsRectangle) {
  RGBA img({2, 3, 5, 5});
  EXPECT_EQ(img.bounds(), (Rectangle{2, 3, 5, 5}));
  EXPECT_EQ(img.at(2, 3), Color{});
  // The low bytes are dropped: 0x12ff is kept as 0x12 and read back as 0x1212.
  img.set(4, 4, Color{0x12ff, 0x3400, 0xabcd, 0xffff});
  EXPECT_EQ(img.at(4, 4), (Color{0x12 * 257, 0x34 * 257, 0xab * 257, kOpaque}));
  // x = 5 is the exclusive right edge, and x = 1 on the next line is just left of the rectangle.
  img.set(5, 4, Color{kOpaque, kOpaque, kOpaque, kOpaque});  // outside: ignored
  img.set(1, 3, Color{kOpaque, kOpaque, kOpaque, kOpaque});
  EXPECT_EQ(img.at(2, 4), Color{});
  EXPECT_EQ(img.at(4, 3), Color{});
  expectRgb8RowMatchesAt(img, 4, 2, 5);
  // Null even for a rectangle inside the image: RGBA offers no views, so cropImage copies it.
  EXPECT_EQ(img.subImage({2, 3, 3, 4}), nullptr);
}

TEST(ForEachRGB8, VisitsTheClippedRegionInOrder) {
  RGBA img({0, 0, 3, 2});
  img.set(2, 1, Color{0x4000, 0x8000, 0xc000, kOpaque});
  std::string seen;
  // The region clips to (1,0)-(3,2), two pixels on each of two rows. Recording coordinates with
  // colours checks the order as well: left to right, then down.
  forEachRGB8(img, {1, -5, 10, 2}, [&](int64_t x, int64_t y, uint8_t r, uint8_t g, uint8_t b) {
    seen += std::to_string(x) + "," + std::to_string(y) + ":" + std::to_string(r) + "/" +
            std::to_string(g) + "/" + std::to_string(b) + " ";
  });
  // The bytes are the top halves of the channels: 0x4000 gives 64, 0x8000 gives 128 and 0xc000
  // gives 192.
  EXPECT_EQ(seen, "1,0:0/0/0 2,0:0/0/0 1,1:0/0/0 2,1:64/128/192 ");
  int calls = 0;
  // A region that misses the image must not call back even once.
  forEachRGB8(img, {5, 5, 9, 9}, [&](auto...) { ++calls; });
  EXPECT_EQ(calls, 0);
}

}  // namespace
}  // namespace d2r::image
