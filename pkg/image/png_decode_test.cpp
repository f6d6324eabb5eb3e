#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "d2r/image/png.h"
#include "d2r/testing/png_testing.h"

namespace image {
namespace {

// Handmade PNG files: chunks with real CRCs, so each fixture damages exactly one thing.
using testing::Bytes;
using testing::chunk;
using testing::ihdr;
using testing::zlib;
Bytes file(std::initializer_list<Bytes> chunks) { return testing::pngFile(chunks); }

const Bytes kIend = chunk("IEND", {});

// A 2x2 8-bit RGB image, filter byte 0 on each row.
const Bytes kRgbRows = {0, 10, 20, 30, 40, 50, 60, 0, 70, 80, 90, 100, 110, 120};

Bytes rgbFile() { return file({ihdr(2, 2, 8, 2), chunk("IDAT", zlib(kRgbRows)), kIend}); }

// decode() sends plain 8-bit RGB and RGBA down its quick road; libspng alone must agree.
struct Road {
  const char* name;
  Result<std::unique_ptr<StoredImage>> (*decode)(std::span<const uint8_t>);
};
const Road kRoads[] = {
    {"decode", [](std::span<const uint8_t> d) { return decode(d); }},
    {"decodePngSpng", [](std::span<const uint8_t> d) { return decodePngSpng(d); }},
};

std::string errorOf(std::span<const uint8_t> data) {
  auto r = decode(data);
  return r.ok() ? std::string("(decoded)") : r.error().message;
}

TEST(PngDecode, HandmadeRgbReadsBackWithItsOwnFormat) {
  const Bytes png = rgbFile();
  auto r = decode(png);
  ASSERT_TRUE(r.ok()) << r.error().message;
  const StoredImage& img = *r.value();
  EXPECT_EQ(img.bounds(), (Rectangle{0, 0, 2, 2}));
  EXPECT_EQ(img.format(), (PixelFormat{ColorType::RGB, 8}));
  // 6 through libspng; 7 on the fast road, which keeps each row's filter byte before it.
  EXPECT_GE(img.layout().stride, 6u);
  EXPECT_EQ(img.at(1, 1), (Color{100 * 257, 110 * 257, 120 * 257, 65535}));
  EXPECT_EQ(0, std::memcmp(img.row(1), &kRgbRows[8], 6));
}

TEST(PngDecode, ImageDataSplitOverManyIdatChunks) {
  const Bytes z = zlib(kRgbRows);
  Bytes png = file({ihdr(2, 2, 8, 2)});
  for (uint8_t byte : z) {
    const Bytes c = chunk("IDAT", {byte});
    png.insert(png.end(), c.begin(), c.end());
  }
  png.insert(png.end(), kIend.begin(), kIend.end());
  auto r = decode(png);
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(r.value()->at(0, 1), (Color{70 * 257, 80 * 257, 90 * 257, 65535}));
}

// Index 2 and 255 lie past a two-entry palette: opaque black, not a refusal.
TEST(PngDecode, PaletteIndexPastTheEndIsOpaqueBlack) {
  const Bytes rows = {0, 0, 1, 2, 255};
  const Bytes png = file({ihdr(4, 1, 8, 3), chunk("PLTE", {200, 100, 50, 10, 20, 30}),
                          chunk("tRNS", {128}), chunk("IDAT", zlib(rows)), kIend});
  auto r = decode(png);
  ASSERT_TRUE(r.ok()) << r.error().message;
  const StoredImage& img = *r.value();
  const uint32_t a = 128 * 257;
  EXPECT_EQ(img.at(0, 0),
            (Color{200 * 257 * a / 65535, 100 * 257 * a / 65535, 50 * 257 * a / 65535, a}));
  EXPECT_EQ(img.at(1, 0), (Color{10 * 257, 20 * 257, 30 * 257, 65535}));
  EXPECT_EQ(img.at(2, 0), (Color{0, 0, 0, 65535}));
  EXPECT_EQ(img.at(3, 0), (Color{0, 0, 0, 65535}));
}

TEST(PngDecode, RefusesWhatIsNotPng) {
  const Bytes jpeg = {0xff, 0xd8, 0xff, 0xe0, 0, 16, 'J', 'F', 'I', 'F', 0};
  const std::string text = "just some text, long enough to hold a signature";
  const Bytes png = rgbFile();
  const Bytes sevenBytes(png.begin(), png.begin() + 7);
  EXPECT_EQ(errorOf({}), "image: unknown format");
  EXPECT_EQ(errorOf(jpeg), "image: unknown format");
  EXPECT_EQ(errorOf({reinterpret_cast<const uint8_t*>(text.data()), text.size()}),
            "image: unknown format");
  EXPECT_EQ(errorOf(sevenBytes), "image: unknown format");
}

TEST(PngDecode, TooLargeHeadersRefusedNamingTheSize) {
  // No image data at all: the header alone must be enough to refuse.
  struct Case {
    uint32_t w, h;
    uint8_t depth, colorType;
    const char* message;
  };
  const Case cases[] = {
      {100000, 100000, 8, 2,
       "png: image too large: 100000x100000 needs 28611 MiB decoded, more than the 1024 MiB "
       "allowed"},
      {100000, 100000, 1, 0,  // packed samples are stored a byte each
       "png: image too large: 100000x100000 needs 9537 MiB decoded, more than the 1024 MiB "
       "allowed"},
      {16384, 16384, 16, 6,
       "png: image too large: 16384x16384 needs 2048 MiB decoded, more than the 1024 MiB allowed"},
      {16385, 16384, 8, 6,
       "png: image too large: 16385x16384 needs 1025 MiB decoded, more than the 1024 MiB allowed"},
      {2147483647, 1, 8, 2,
       "png: image too large: 2147483647x1 is more than 16777216 pixels a side"},
      {1, 16777217, 1, 0, "png: image too large: 1x16777217 is more than 16777216 pixels a side"},
  };
  for (const Case& c : cases) {
    const Bytes png = file({ihdr(c.w, c.h, c.depth, c.colorType), kIend});
    for (const Road& road : kRoads) {
      auto r = road.decode(png);
      EXPECT_EQ(r.ok() ? "(decoded)" : r.error().message, c.message) << road.name;
    }
  }
  // Inside the bounds the header passes, and the missing data is what is refused.
  EXPECT_EQ(errorOf(file({ihdr(16384, 16384, 8, 6), kIend})), "png: missing IDAT chunk");
}

// The largest image allowed, 16384 x 16384 RGBA at 8 bits, needs 1 GiB; with 512 MiB of
// address space the buffer cannot be had, and that must be an error, not an abort.
TEST(PngDecodeDeathTest, OutOfMemoryIsAnError) {
  // The sanitizer's shadow memory does not fit in a limited address space.
  if (testing::kAddressSanitizer)
    GTEST_SKIP() << "needs RLIMIT_AS, which AddressSanitizer cannot run under";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Stored (uncompressed) zeros: enough data that the stream could fill the image.
  const Bytes png =
      file({ihdr(16384, 16384, 8, 6), chunk("IDAT", zlib(Bytes(1100 * 1024, 0), 0)), kIend});
  auto decodeInHalfAGiB = [&png] {
    const rlim_t limit = rlim_t{512} << 20;
    const rlimit lim{limit, limit};
    setrlimit(RLIMIT_AS, &lim);
    const std::string e = errorOf(png);
    std::fprintf(stderr, "%s\n", e.c_str());
    std::exit(e == "png: out of memory" ? 0 : 1);
  };
  EXPECT_EXIT(decodeInHalfAGiB(), ::testing::ExitedWithCode(0), "png: out of memory");
}

struct Damage {
  const char* name;
  Bytes png;
};

std::vector<Damage> damagedFiles() {
  const Bytes hdr = ihdr(2, 2, 8, 2);
  const Bytes z = zlib(kRgbRows);
  const Bytes good = rgbFile();
  Bytes badAdler = z;
  badAdler.back() ^= 1;
  Bytes tooMuch = kRgbRows;
  tooMuch.insert(tooMuch.end(), {0, 1, 2, 3, 4, 5, 6});  // a third row
  const Bytes garbage = {0x78, 0x9c, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
  Bytes junkAfter = z;
  junkAfter.insert(junkAfter.end(), {1, 2, 3});
  Bytes badDepth = ihdr(2, 2, 3, 2);
  return {
      {"bad CRC in IHDR",
       file({chunk("IHDR", Bytes(hdr.begin() + 8, hdr.end() - 4), 1), chunk("IDAT", z), kIend})},
      {"bad CRC in the only IDAT", file({hdr, chunk("IDAT", z, 1), kIend})},
      {"bad CRC in the last IDAT", file({hdr, chunk("IDAT", Bytes(z.begin(), z.begin() + 5)),
                                         chunk("IDAT", Bytes(z.begin() + 5, z.end()), 1), kIend})},
      {"bad CRC in IEND", file({hdr, chunk("IDAT", z), chunk("IEND", {}, 1)})},
      {"bad CRC in an ancillary chunk before IDAT",
       file({hdr, chunk("tEXt", {'a', 0, 'b'}, 1), chunk("IDAT", z), kIend})},
      {"bad CRC in an ancillary chunk after IDAT",
       file({hdr, chunk("IDAT", z), chunk("tEXt", {'a', 0, 'b'}, 1), kIend})},
      {"missing IEND", file({hdr, chunk("IDAT", z)})},
      {"missing IDAT", file({hdr, kIend})},
      {"bad IHDR (RGB at 3 bits)", file({badDepth, chunk("IDAT", z), kIend})},
      {"bad zlib data", file({hdr, chunk("IDAT", garbage), kIend})},
      {"wrong Adler-32", file({hdr, chunk("IDAT", badAdler), kIend})},
      {"too much image data", file({hdr, chunk("IDAT", zlib(tooMuch)), kIend})},
      {"bytes after the zlib stream", file({hdr, chunk("IDAT", junkAfter), kIend})},
      {"an IDAT after the zlib stream's end",
       file({hdr, chunk("IDAT", z), chunk("IDAT", {1, 2, 3}), kIend})},
      {"IDATs not in one run",
       file({hdr, chunk("IDAT", Bytes(z.begin(), z.begin() + 5)), chunk("tEXt", {'a', 0, 'b'}),
             chunk("IDAT", Bytes(z.begin() + 5, z.end())), kIend})},
      {"too little image data",
       file({hdr, chunk("IDAT", zlib(Bytes(kRgbRows.begin(), kRgbRows.begin() + 7))), kIend})},
      {"truncated in IDAT", Bytes(good.begin(), good.begin() + 45)},
      {"truncated in IEND", Bytes(good.begin(), good.end() - 2)},
      {"signature only", Bytes(good.begin(), good.begin() + 8)},
  };
}

TEST(PngDecode, DamagedFilesRefusedWithPngMessage) {
  for (const Damage& d : damagedFiles()) {
    EXPECT_EQ(errorOf(d.png).rfind("png: ", 0), 0u) << d.name << ": " << errorOf(d.png);
  }
}

// ---- PngSuite: every valid file pixel by pixel against its JSON, every damaged one refused.

std::optional<Bytes> readAll(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// The JSON files are one flat array of unsigned integers; nothing else is accepted.
std::optional<std::vector<uint32_t>> readJsonArray(const std::filesystem::path& p) {
  auto bytes = readAll(p);
  if (!bytes) return std::nullopt;
  const std::string s(bytes->begin(), bytes->end());
  size_t i = 0;
  auto skipSpace = [&] {
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
  };
  skipSpace();
  if (i == s.size() || s[i++] != '[') return std::nullopt;
  std::vector<uint32_t> v;
  for (;;) {
    skipSpace();
    if (i < s.size() && s[i] == ']' && v.empty()) break;
    if (i == s.size() || !std::isdigit(static_cast<unsigned char>(s[i]))) return std::nullopt;
    uint32_t n = 0;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])))
      n = n * 10 + (s[i++] - '0');
    v.push_back(n);
    skipSpace();
    if (i == s.size()) return std::nullopt;
    if (s[i] == ']') break;
    if (s[i++] != ',') return std::nullopt;
  }
  ++i;
  skipSpace();
  if (i != s.size()) return std::nullopt;
  return v;
}

const std::filesystem::path kSuite = D2R_SHARED_DIR "/pngsuite";

// Compares every pixel through at() and every row through rgb8Row(); stops at the first
// mismatch so that one fault does not flood the log.
void expectMatchesJson(const std::string& name, const StoredImage& img,
                       const std::vector<uint32_t>& want) {
  // Names end in colour type and depth: "basn3p08" is palette, 8 bits.
  const uint8_t type = static_cast<uint8_t>(name[4] - '0');
  const uint8_t depth = static_cast<uint8_t>(std::stoi(name.substr(6, 2)));
  ASSERT_EQ(img.format(), (PixelFormat{static_cast<ColorType>(type), depth}));
  const Rectangle b = img.bounds();
  ASSERT_EQ(b.x0, 0);
  ASSERT_EQ(b.y0, 0);
  ASSERT_EQ(want.size(), static_cast<size_t>(b.width() * b.height() * 4));
  const uint32_t scale = depth == 16 ? 1 : 257;
  std::vector<uint8_t> scratch(static_cast<size_t>(b.width()) * 3);
  size_t k = 0;
  for (int64_t y = 0; y < b.y1; ++y) {
    const uint8_t* row = img.rgb8Row(y, 0, b.x1, scratch.data());
    for (int64_t x = 0; x < b.x1; ++x, k += 4) {
      const uint32_t a = want[k + 3] * scale;
      Color c{0, 0, 0, 0};
      if (a != 0) {
        c = {want[k] * scale * a / 65535, want[k + 1] * scale * a / 65535,
             want[k + 2] * scale * a / 65535, a};
      }
      const Color got = img.at(x, y);
      ASSERT_EQ(got, c) << "pixel (" << x << ", " << y << ")";
      const uint8_t* p = row + 3 * x;
      ASSERT_EQ(p[0], got.r >> 8) << "rgb8Row at (" << x << ", " << y << ")";
      ASSERT_EQ(p[1], got.g >> 8) << "rgb8Row at (" << x << ", " << y << ")";
      ASSERT_EQ(p[2], got.b >> 8) << "rgb8Row at (" << x << ", " << y << ")";
    }
  }
}

std::vector<std::string> suiteNames() {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(kSuite / "png", ec)) {
    if (e.path().extension() == ".png") names.push_back(e.path().stem().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST(PngSuite, EveryValidFileMatchesItsPixels) {
  const auto names = suiteNames();
  if (names.empty()) GTEST_SKIP() << "no PngSuite at " << kSuite;
  int checked = 0;
  for (const std::string& name : names) {
    if (name[0] == 'x') continue;
    SCOPED_TRACE(name);
    auto png = readAll(kSuite / "png" / (name + ".png"));
    auto want = readJsonArray(kSuite / "json" / (name + ".json"));
    ASSERT_TRUE(png && want) << "unreadable fixture";
    for (const Road& road : kRoads) {
      SCOPED_TRACE(road.name);
      auto r = road.decode(*png);
      if (!r.ok()) {
        ADD_FAILURE() << r.error().message;
        continue;
      }
      expectMatchesJson(name, *r.value(), *want);
    }
    ++checked;
  }
  EXPECT_EQ(checked, 161);
}

TEST(PngSuite, EveryDamagedFileRefused) {
  const auto names = suiteNames();
  if (names.empty()) GTEST_SKIP() << "no PngSuite at " << kSuite;
  const std::vector<std::string> badSignature = {"xcrn0g04", "xlfn0g04", "xs1n0g01",
                                                 "xs2n0g01", "xs4n0g01", "xs7n0g01"};
  int refused = 0;
  for (const std::string& name : names) {
    if (name[0] != 'x') continue;
    auto png = readAll(kSuite / "png" / (name + ".png"));
    ASSERT_TRUE(png) << name;
    const std::string e = errorOf(*png);
    if (std::find(badSignature.begin(), badSignature.end(), name) != badSignature.end()) {
      EXPECT_EQ(e, "image: unknown format") << name;
    } else {
      EXPECT_EQ(e.rfind("png: ", 0), 0u) << name << ": " << e;
    }
    ++refused;
  }
  EXPECT_EQ(refused, 14);
}

}  // namespace
}  // namespace image
