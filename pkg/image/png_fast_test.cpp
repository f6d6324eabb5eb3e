// The fast decode road against libspng: on every input both refuse, or both accept with the
// same format and the same samples. Fixtures are built here chunk by chunk so that each
// shows one thing the fast road must notice.
#include "d2r/image/internal/png_fast.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "d2r/image/png.h"
#include "d2r/testing/files.h"
#include "d2r/testing/png_testing.h"

namespace d2r::image {
namespace {

using testing::Bytes;
using testing::ihdrData;
using testing::zlib;

// Appends one chunk with its CRC, spoiled by crcFlip.
void chunk(Bytes& out, const std::string& type, const Bytes& body, uint32_t crcFlip = 0) {
  const Bytes c = testing::chunk(type, body, crcFlip);
  out.insert(out.end(), c.begin(), c.end());
}

// The recipe of a fixture file; each field a way to spoil or vary the plain file.
struct Recipe {
  uint32_t w = 7, h = 5;
  uint8_t type = 2;                                           // RGB; 6 for RGBA
  std::vector<uint8_t> filters{0, 1, 2, 3, 4};                // used row by row, cycling
  size_t idatSplit = 0;                                       // > 0: IDAT chunks of this many bytes
  std::vector<std::pair<std::string, Bytes>> afterFirstIdat;  // between the IDAT chunks
  std::vector<std::pair<std::string, Bytes>> beforeIdat, afterIdat;
  uint32_t afterIdatCrcFlip = 0;
  Bytes afterStream;  // bytes inside IDAT after the zlib stream
  int extraRows = 0;  // rows more (or fewer) than the image has
  bool iend = true;
  Bytes afterIend;
  size_t badFilterRow = SIZE_MAX;  // row that gets filter byte 5
  bool flipAdler = false;
  uint32_t ihdrW = 0;  // written width, when not w
};

// The filtered image data of rows (each a filter byte, then the row filtered with it): the
// filters are used row by row, cycling; row badRow gets the invalid filter byte 5.
Bytes filterRows(const std::vector<Bytes>& rows, size_t count, size_t bpp,
                 const std::vector<uint8_t>& filters, size_t badRow = SIZE_MAX) {
  Bytes raw;
  const Bytes zeros(rows[0].size(), 0);
  for (size_t y = 0; y < count; ++y) {
    const Bytes& cur = rows[y];
    const Bytes& up = y == 0 ? zeros : rows[y - 1];
    const uint8_t f = filters[y % filters.size()];
    raw.push_back(y == badRow ? 5 : f);
    for (size_t i = 0; i < cur.size(); ++i) {
      const int a = i >= bpp ? cur[i - bpp] : 0, b = up[i], c = i >= bpp ? up[i - bpp] : 0;
      int pred = 0;
      if (f == 1) pred = a;
      if (f == 2) pred = b;
      if (f == 3) pred = (a + b) / 2;
      if (f == 4) {
        const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
        pred = (pa <= pb && pa <= pc) ? a : pb <= pc ? b : c;
      }
      raw.push_back(static_cast<uint8_t>(cur[i] - pred));
    }
  }
  return raw;
}

// Random samples, mostly close together (so that every Paeth choice comes up), some wild.
std::vector<Bytes> randomRows(size_t count, size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<Bytes> rows(count, Bytes(n));
  for (auto& r : rows)
    for (auto& v : r) v = static_cast<uint8_t>(rng() % 7 == 0 ? rng() : 100 + rng() % 8);
  return rows;
}

// Filters each row of random samples as asked, so that decoding must undo every filter.
Bytes build(const Recipe& s, unsigned seed = 1) {
  const size_t bpp = s.type == 2 ? 3 : 4;
  const std::vector<Bytes> rows = randomRows(s.h + std::max(0, s.extraRows), s.w * bpp, seed);
  const Bytes raw = filterRows(rows, s.h + s.extraRows, bpp, s.filters, s.badFilterRow);
  Bytes z = zlib(raw);
  if (s.flipAdler) z.back() ^= 1;
  z.insert(z.end(), s.afterStream.begin(), s.afterStream.end());

  Bytes png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  chunk(png, "IHDR", ihdrData(s.ihdrW ? s.ihdrW : s.w, s.h, 8, s.type));
  for (const auto& [t, b] : s.beforeIdat) chunk(png, t, b);
  const size_t step = s.idatSplit ? s.idatSplit : z.size();
  for (size_t off = 0; off < z.size(); off += step) {
    chunk(png, "IDAT", Bytes(z.begin() + off, z.begin() + std::min(z.size(), off + step)));
    if (off == 0)
      for (const auto& [t, b] : s.afterFirstIdat) chunk(png, t, b);
  }
  for (const auto& [t, b] : s.afterIdat) chunk(png, t, b, s.afterIdatCrcFlip);
  if (s.iend) chunk(png, "IEND", {});
  png.insert(png.end(), s.afterIend.begin(), s.afterIend.end());
  return png;
}

// decode() and the fast road each agree with libspng. Returns whether the fast road took it.
bool expectAgree(const Bytes& png, const std::string& what) {
  SCOPED_TRACE(what);
  const auto ref = decodePngSpng(png);
  const auto fast = decodePngFast(png);
  const auto both = decode(png);
  auto same = [&](const StoredImage& a, const StoredImage& b) {
    ASSERT_EQ(a.format(), b.format());
    ASSERT_EQ(a.bounds(), b.bounds());
    EXPECT_EQ(a.layout().hasKey, b.layout().hasKey);
    EXPECT_EQ(a.layout().key, b.layout().key);
    EXPECT_EQ(a.layout().palette, b.layout().palette);
    const size_t n = static_cast<size_t>(a.bounds().width()) * storedBytesPerPixel(a.format());
    for (int64_t y = a.bounds().y0; y < a.bounds().y1; ++y) {
      ASSERT_EQ(0, std::memcmp(a.row(y), b.row(y), n)) << "row " << y;
    }
  };
  EXPECT_EQ(ref.ok(), both.ok()) << (ref.ok() ? both.status().message() : ref.status().message());
  if (ref.ok() && both.ok()) same(*ref.value(), *both.value());
  if (fast) {
    EXPECT_TRUE(ref.ok()) << "fast road took a file libspng refuses: " << ref.status().message();
    if (ref.ok()) same(*ref.value(), *fast);
  }
  return fast != nullptr;
}

// Every pixel width PNG has at 8 and 16 bits, rows narrower and wider than a vector, through
// each of the unfilter's code paths.
TEST(PngFast, UnfilterRowsUndoesEveryFilter) {
  for (UnfilterCode code : {UnfilterCode::Best, UnfilterCode::Sse2, UnfilterCode::Scalar}) {
    for (size_t bpp : {1, 2, 3, 4, 6, 8}) {
      for (size_t width : {1, 2, 5, 6, 21, 100}) {
        SCOPED_TRACE("code " + std::to_string(static_cast<int>(code)) + " bpp " +
                     std::to_string(bpp) + " width " + std::to_string(width));
        const size_t n = width * bpp, h = 9;
        const std::vector<Bytes> rows = randomRows(h, n, static_cast<unsigned>(bpp * 1000 + width));
        Bytes raw = filterRows(rows, h, bpp, {4, 3, 1, 2, 0, 4, 1, 3, 4});
        ASSERT_TRUE(unfilterRows(raw.data(), n, h, static_cast<int>(bpp), code));
        for (size_t y = 0; y < h; ++y) {
          EXPECT_EQ(Bytes(raw.begin() + y * (n + 1) + 1, raw.begin() + (y + 1) * (n + 1)), rows[y])
              << "row " << y;
        }
        Bytes bad = filterRows(rows, h, bpp, {1}, 4);
        EXPECT_FALSE(unfilterRows(bad.data(), n, h, static_cast<int>(bpp), code));
      }
    }
  }
}

TEST(PngFast, TakesPlainRgbAndRgbaWithEveryFilter) {
  struct Case {
    const char* name;
    Recipe s;
  };
  std::vector<Case> cases;
  for (uint8_t type : {2, 6}) {
    for (uint8_t f = 0; f <= 4; ++f) {
      Recipe s;
      s.type = type;
      s.filters = {f};
      cases.push_back({"one filter", s});
    }
    Recipe mixed;
    mixed.type = type;
    mixed.w = 33;
    mixed.h = 17;
    mixed.filters = {4, 3, 1, 2, 0, 4, 4, 3};
    cases.push_back({"mixed filters", mixed});
    Recipe one;
    one.type = type;
    one.w = one.h = 1;
    cases.push_back({"1x1", one});
    Recipe split = mixed;
    split.idatSplit = 7;
    cases.push_back({"several IDATs", split});
    Recipe single = mixed;
    single.idatSplit = 1;
    cases.push_back({"one-byte IDATs", single});
  }
  Recipe meta;
  meta.beforeIdat = {{"sRGB", {0}},
                     {"gAMA", {0, 0, 0xb1, 0x8f}},
                     {"pHYs", {0, 0, 0x0e, 0xc4, 0, 0, 0x0e, 0xc4, 1}}};
  meta.afterIdat = {{"tEXt", {'S', 'o', 'f', 't', 'w', 'a', 'r', 'e', 0, 'x'}},
                    {"tIME", {7, 0xea, 12, 31, 5, 0, 0}}};
  cases.push_back({"screenshot metadata around IDAT", meta});
  for (const auto& c : cases) {
    for (unsigned seed : {1u, 2u, 3u}) {
      const std::string what = std::string(c.name) + " type " + std::to_string(c.s.type) +
                               " filter " + std::to_string(c.s.filters[0]);
      EXPECT_TRUE(expectAgree(build(c.s, seed), what)) << what;
    }
  }
}

// Each of these either leaves the fast road (libspng decides) or, where the fast road takes
// it, must decode the same.
TEST(PngFast, AgreesWithLibspngOnDoubtfulFiles) {
  std::vector<std::pair<std::string, Recipe>> cases;
  auto add = [&](const std::string& n, auto change) {
    Recipe s;
    s.w = 9;
    s.h = 6;
    change(s);
    cases.emplace_back(n, s);
  };
  add("empty IDAT among others", [](Recipe& s) {
    s.idatSplit = 20;
    s.afterFirstIdat = {{"IDAT", {}}};
  });
  add("tRNS in RGB", [](Recipe& s) { s.beforeIdat = {{"tRNS", {0, 100, 0, 101, 0, 102}}}; });
  add("tRNS of the wrong size", [](Recipe& s) { s.beforeIdat = {{"tRNS", {0, 100}}}; });
  add("tRNS in RGBA", [](Recipe& s) { s.type = 6, s.beforeIdat = {{"tRNS", {0, 1, 0, 2, 0, 3}}}; });
  add("suggested PLTE in RGB", [](Recipe& s) { s.beforeIdat = {{"PLTE", {1, 2, 3, 4, 5, 6}}}; });
  add("gAMA", [](Recipe& s) { s.beforeIdat = {{"gAMA", {0, 0, 0xb1, 0x8f}}}; });
  add("sRGB out of range", [](Recipe& s) { s.beforeIdat = {{"sRGB", {9}}}; });
  add("unknown ancillary", [](Recipe& s) { s.beforeIdat = {{"zzZz", {1, 2}}}; });
  add("unknown critical", [](Recipe& s) { s.beforeIdat = {{"ZZZZ", {1, 2}}}; });
  add("tEXt after IDAT", [](Recipe& s) { s.afterIdat = {{"tEXt", {'a', 0, 'b'}}}; });
  add("bad CRC in tEXt after IDAT", [](Recipe& s) {
    s.afterIdat = {{"tEXt", {'a', 0, 'b'}}};
    s.afterIdatCrcFlip = 1;
  });
  add("tEXt between IDATs", [](Recipe& s) {
    s.idatSplit = 30;
    s.afterFirstIdat = {{"tEXt", {'a', 0, 'b'}}};
  });
  add("second IHDR", [](Recipe& s) { s.afterIdat = {{"IHDR", ihdrData(9, 6, 8, 2)}}; });
  add("missing IEND", [](Recipe& s) { s.iend = false; });
  add("data after IEND", [](Recipe& s) { s.afterIend = {1, 2, 3}; });
  add("data after the zlib stream", [](Recipe& s) { s.afterStream = {0, 0, 0, 0}; });
  add("too much image data", [](Recipe& s) { s.extraRows = 1; });
  add("too little image data", [](Recipe& s) { s.extraRows = -1; });
  add("filter byte 5", [](Recipe& s) { s.badFilterRow = 3; });
  add("bad Adler-32", [](Recipe& s) { s.flipAdler = true; });
  add("width past the limit", [](Recipe& s) { s.ihdrW = kMaxDimension + 1; });
  for (const auto& [name, s] : cases) expectAgree(build(s), name);

  // Damage at the byte level: truncation everywhere, and CRC or length bytes spoiled.
  Recipe s;
  s.w = 6;
  s.h = 4;
  s.idatSplit = 25;
  const Bytes good = build(s);
  for (size_t n = 0; n < good.size(); ++n) {
    expectAgree(Bytes(good.begin(), good.begin() + n), "truncated to " + std::to_string(n));
  }
  for (size_t i = 8; i < good.size(); ++i) {
    for (uint8_t bit : {0x01, 0x80}) {
      Bytes bad = good;
      bad[i] ^= bit;
      expectAgree(bad, "bit flipped at " + std::to_string(i));
    }
  }
}

// The other formats and interlacing are libspng's: the fast road steps aside.
TEST(PngFast, LeavesOtherFormatsToLibspng) {
  for (const auto& [depth, type, interlace] : std::vector<std::tuple<uint8_t, uint8_t, uint8_t>>{
           {16, 2, 0}, {8, 0, 0}, {8, 4, 0}, {16, 6, 0}, {8, 2, 1}, {8, 6, 1}}) {
    Bytes png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    chunk(png, "IHDR", ihdrData(1, 1, depth, type, interlace));
    const size_t bytes = 1 + (depth / 8) * (type == 2 ? 3 : type == 6 ? 4 : type == 4 ? 2 : 1);
    chunk(png, "IDAT", zlib(Bytes(bytes, 0)));
    chunk(png, "IEND", {});
    EXPECT_FALSE(expectAgree(png, "depth " + std::to_string(depth) + " type " +
                                      std::to_string(type) + " interlace " +
                                      std::to_string(interlace)));
  }
}

TEST(PngFast, AgreesWithLibspngOnPngSuite) {
  const std::filesystem::path dir = D2R_SHARED_DIR "/pngsuite/png";
  if (!std::filesystem::is_directory(dir)) GTEST_SKIP() << d2r::testing::noPngSuite(dir);
  int files = 0, taken = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    if (e.path().extension() != ".png") continue;
    ++files;
    taken += expectAgree(d2r::testing::readBytes(e.path()).value_or(Bytes{}),
                         e.path().filename().string());
  }
  EXPECT_GT(files, 100);
  EXPECT_GT(taken, 0);  // the plain 8-bit RGB and RGBA files take the fast road
}

TEST(PngFast, TakesTheBundledScreenshot) {
  const Bytes png = d2r::testing::readBytes(D2R_SAMPLE).value_or(Bytes{});
  if (png.empty()) GTEST_SKIP() << "no bundled screenshot yet";
  EXPECT_TRUE(expectAgree(png, "d2r_1080p.png"));
}

}  // namespace
}  // namespace d2r::image
