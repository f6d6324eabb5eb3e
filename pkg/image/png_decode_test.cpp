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
#include "d2r/testing/files.h"
#include "d2r/testing/png_testing.h"

namespace d2r::image {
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
  base::Result<std::unique_ptr<StoredImage>> (*decode)(std::span<const uint8_t>);
};
const Road kRoads[] = {
    {"decode", [](std::span<const uint8_t> d) { return decode(d); }},
    {"decodePngSpng", [](std::span<const uint8_t> d) { return decodePngSpng(d); }},
};

// A decode's error message, or "(decoded)" when it succeeded.
std::string outcome(const base::Result<std::unique_ptr<StoredImage>>& r) {
  return r.ok() ? std::string("(decoded)") : r.status().message();
}
std::string errorOf(std::span<const uint8_t> data) { return outcome(decode(data)); }

TEST(PngDecode, HandmadeRgbReadsBackWithItsOwnFormat) {
  const Bytes png = rgbFile();
  auto r = decode(png);
  ASSERT_TRUE(r.ok()) << r.status().message();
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
  ASSERT_TRUE(r.ok()) << r.status().message();
  EXPECT_EQ(r.value()->at(0, 1), (Color{70 * 257, 80 * 257, 90 * 257, 65535}));
}

// Image data is bounded by what the header's image can need: for a 2x2 RGB image, 14
// filtered bytes, one eighth more, 12 bytes for each of its 2 rows and 64 KiB. Up to the bound
// the stream itself decides (here: bytes after its end); one byte more is refused unread.
TEST(PngDecode, ImageDataPastTheHeadersBoundIsRefused) {
  const size_t bound = 14 + 14 / 8 + 12 * 2 + 65536;
  for (const size_t total : {bound, bound + 1}) {
    Bytes data = zlib(kRgbRows);
    data.resize(total, 0);
    const Bytes png = file({ihdr(2, 2, 8, 2), chunk("IDAT", Bytes(data.begin(), data.begin() + 9)),
                            chunk("IDAT", Bytes(data.begin() + 9, data.end())), kIend});
    for (const Road& road : kRoads) {
      EXPECT_EQ(outcome(road.decode(png)), total == bound
                                               ? "png: data after the end of the image data"
                                               : "png: too much image data")
          << road.name << ", " << total << " bytes";
    }
  }
}

// A 1x1 image followed by 600 IDAT chunks of 1 MiB, CRCs good, from a source that makes them
// as they are read (a pipe that never ends would do the same): refused at the first of them,
// having read no more than its header.
TEST(PngDecode, EndlessImageDataIsRefusedAtTheFirstChunkPastTheBound) {
  class Endless final : public base::ByteSource {
   public:
    Endless() : head_(file({ihdr(1, 1, 8, 2)})), body_(1 << 20, 0) {
      const Bytes c = chunk("IDAT", body_);
      crc_.assign(c.end() - 4, c.end());
      header_.assign(c.begin(), c.begin() + 8);
    }
    base::Result<size_t> read(std::span<uint8_t> a, std::span<uint8_t> b) override {
      for (std::span<uint8_t> s : {a, b}) {
        for (uint8_t& byte : s) byte = next();
      }
      read_ += a.size() + b.size();
      return a.size() + b.size();
    }
    uint64_t bytesRead() const { return read_; }

   private:
    uint8_t next() {
      if (pos_ < head_.size()) return head_[pos_++];
      const uint64_t at = (pos_++ - head_.size()) % (body_.size() + 12);
      if (at < 8) return header_[at];
      if (at < 8 + body_.size()) return body_[at - 8];
      return crc_[at - 8 - body_.size()];
    }
    Bytes head_, body_, header_, crc_;
    uint64_t pos_ = 0, read_ = 0;
  };
  Endless in;
  EXPECT_EQ(outcome(decode(in)), "png: too much image data");
  EXPECT_LT(in.bytesRead(), 64u);  // the signature, IHDR and the first IDAT's header
}

// Index 2 and 255 lie past a two-entry palette: opaque black, not a refusal.
TEST(PngDecode, PaletteIndexPastTheEndIsOpaqueBlack) {
  const Bytes rows = {0, 0, 1, 2, 255};
  const Bytes png = file({ihdr(4, 1, 8, 3), chunk("PLTE", {200, 100, 50, 10, 20, 30}),
                          chunk("tRNS", {128}), chunk("IDAT", zlib(rows)), kIend});
  auto r = decode(png);
  ASSERT_TRUE(r.ok()) << r.status().message();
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

// Callers act on the kind of a refusal, not on its words; both roads give the same kind.
TEST(PngDecode, EachRefusalSaysItsKind) {
  const Bytes png = rgbFile();
  Bytes badCrc = png;
  badCrc[29] ^= 1;  // IHDR's CRC: 8 signature bytes, 8 of header and 13 of data before it
  struct Case {
    const char* name;
    Bytes data;
    base::Code code;
  };
  const Case cases[] = {
      {"not a PNG", {1, 2, 3}, base::Code::UnknownFormat},
      {"cut short", Bytes(png.begin(), png.end() - 5), base::Code::Damaged},
      {"bad CRC", badCrc, base::Code::Damaged},
      {"too large", file({ihdr(kMaxDimension + 1, 1, 8, 2), kIend}), base::Code::TooLarge},
  };
  for (const Case& c : cases) {
    for (const Road& road : kRoads) {
      const auto r = road.decode(c.data);
      ASSERT_FALSE(r.ok()) << c.name;
      EXPECT_EQ(r.status().code(), c.code)
          << c.name << ", " << road.name << ": " << r.status().message();
    }
  }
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
      EXPECT_EQ(outcome(r), c.message) << road.name;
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
    const auto r = decode(png);
    const std::string e = outcome(r);
    std::fprintf(stderr, "%s\n", e.c_str());
    std::exit(e == "png: out of memory" && r.status().code() == base::Code::OutOfMemory ? 0 : 1);
  };
  EXPECT_EXIT(decodeInHalfAGiB(), ::testing::ExitedWithCode(0), "png: out of memory");
}

// A chunk's length is the file's claim: a short file claiming a 48 MiB IDAT (within what its
// 4096x4096 RGB image may need), first or after another one, is cut short, and must not ask
// for the memory it claims. Run with 256 MiB of address space, where asking for it on every
// road would fail as "out of memory".
TEST(PngDecodeDeathTest, ShortFilesClaimingHugeChunksAreTruncatedNotOutOfMemory) {
  if (testing::kAddressSanitizer)
    GTEST_SKIP() << "needs RLIMIT_AS, which AddressSanitizer cannot run under";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const Bytes claim = {0x03, 0x00, 0x00, 0x00, 'I', 'D', 'A', 'T', 0x78, 0x01, 0, 0};
  Bytes first = file({ihdr(4096, 4096, 8, 2)});
  first.insert(first.end(), claim.begin(), claim.end());
  Bytes second = file({ihdr(4096, 4096, 8, 2), chunk("IDAT", {0x78, 0x01})});
  second.insert(second.end(), claim.begin(), claim.end());
  auto decodeBoth = [&] {
    const rlim_t limit = rlim_t{256} << 20;
    const rlimit lim{limit, limit};
    setrlimit(RLIMIT_AS, &lim);
    bool all = true;
    for (const Bytes* png : {&first, &second}) {
      for (const Road& road : kRoads) {
        const auto r = road.decode(*png);
        const std::string e = outcome(r);
        std::fprintf(stderr, "%s\n", e.c_str());
        all = all && e == "png: unexpected end of file";
      }
    }
    std::exit(all ? 0 : 1);
  };
  EXPECT_EXIT(decodeBoth(), ::testing::ExitedWithCode(0), "");
}

std::vector<testing::Refused> damagedFiles() {
  const Bytes hdr = ihdr(2, 2, 8, 2);
  const Bytes z = zlib(kRgbRows);
  const Bytes good = rgbFile();
  Bytes badAdler = z;
  badAdler.back() ^= 1;
  Bytes runsOn = z;
  runsOn[2] ^= 26;  // found by trying: now the stream makes more than the image, then fails
  Bytes tooMuch = kRgbRows;
  tooMuch.insert(tooMuch.end(), {0, 1, 2, 3, 4, 5, 6});  // a third row
  const Bytes garbage = {0x78, 0x9c, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
  Bytes junkAfter = z;
  junkAfter.insert(junkAfter.end(), {1, 2, 3});
  Bytes badDepth = ihdr(2, 2, 3, 2);
  const char* cut = "png: unexpected end of file";
  const char* damaged = "png: damaged image data";
  std::vector<testing::Refused> v = {
      {"bad CRC in IHDR",
       file({chunk("IHDR", Bytes(hdr.begin() + 8, hdr.end() - 4), 1), chunk("IDAT", z), kIend}),
       "png: bad CRC in IHDR chunk"},
      {"bad CRC in the only IDAT", file({hdr, chunk("IDAT", z, 1), kIend}),
       "png: bad CRC in IDAT chunk"},
      {"bad CRC in the last IDAT",
       file({hdr, chunk("IDAT", Bytes(z.begin(), z.begin() + 5)),
             chunk("IDAT", Bytes(z.begin() + 5, z.end()), 1), kIend}),
       "png: bad CRC in IDAT chunk"},
      {"bad CRC in IEND", file({hdr, chunk("IDAT", z), chunk("IEND", {}, 1)}),
       "png: bad CRC in IEND chunk"},
      {"bad CRC in an ancillary chunk before IDAT",
       file({hdr, chunk("tEXt", {'a', 0, 'b'}, 1), chunk("IDAT", z), kIend}),
       "png: bad CRC in tEXt chunk"},
      {"bad CRC in an ancillary chunk after IDAT",
       file({hdr, chunk("IDAT", z), chunk("tEXt", {'a', 0, 'b'}, 1), kIend}),
       "png: bad CRC in tEXt chunk"},
      {"missing IEND", file({hdr, chunk("IDAT", z)}), cut},
      {"bad IHDR (RGB at 3 bits)", file({badDepth, chunk("IDAT", z), kIend}),
       "png: invalid IHDR chunk: bit depth 3 with colour type 2"},
      {"IHDR of 12 bytes", file({chunk("IHDR", Bytes(12, 1)), chunk("IDAT", z), kIend}),
       "png: invalid IHDR chunk: 12 bytes, not 13"},
      {"bad zlib data", file({hdr, chunk("IDAT", garbage), kIend}), damaged},
      {"wrong Adler-32", file({hdr, chunk("IDAT", badAdler), kIend}), damaged},
      {"damaged stream that runs past the image", file({hdr, chunk("IDAT", runsOn), kIend}),
       damaged},
      {"too much image data", file({hdr, chunk("IDAT", zlib(tooMuch)), kIend}),
       "png: too much image data"},
      {"bytes after the zlib stream", file({hdr, chunk("IDAT", junkAfter), kIend}),
       "png: data after the end of the image data"},
      {"an IDAT after the zlib stream's end",
       file({hdr, chunk("IDAT", z), chunk("IDAT", {1, 2, 3}), kIend}),
       "png: data after the end of the image data"},
      {"IDATs not in one run",
       file({hdr, chunk("IDAT", Bytes(z.begin(), z.begin() + 5)), chunk("tEXt", {'a', 0, 'b'}),
             chunk("IDAT", Bytes(z.begin() + 5, z.end())), kIend}),
       "png: IDAT chunks not consecutive"},
      {"too little image data",
       file({hdr, chunk("IDAT", zlib(Bytes(kRgbRows.begin(), kRgbRows.begin() + 7))), kIend}),
       "png: too little image data"},
      {"IEND not empty", file({hdr, chunk("IDAT", z), chunk("IEND", {0})}),
       "png: invalid IEND chunk: not empty"},
      {"chunk type not letters", file({hdr, chunk("tE#t", {1}), chunk("IDAT", z), kIend}),
       "png: invalid chunk type"},
  };
  for (auto& d : testing::damagedChunkFiles()) v.push_back(std::move(d));
  return v;
}

// One wording per fault, the same on both roads.
TEST(PngDecode, DamagedFilesRefusedInTheirOwnWords) {
  for (const testing::Refused& d : damagedFiles()) {
    SCOPED_TRACE(d.name);
    for (const Road& road : kRoads) {
      auto r = road.decode(d.png);
      EXPECT_EQ(outcome(r), d.message) << road.name;
    }
  }
}

// Wherever a file ends early, in a chunk's length, type, body or CRC, the words are the same.
TEST(PngDecode, CutAnywhereIsTheSameTruncation) {
  const Bytes png = file({ihdr(2, 2, 8, 2), chunk("tEXt", {'a', 0, 'b'}), chunk("PLTE", {1, 2, 3}),
                          chunk("IDAT", zlib(kRgbRows)), kIend});
  ASSERT_EQ(errorOf(png), "(decoded)");
  for (size_t n = 8; n < png.size(); ++n) {
    EXPECT_EQ(errorOf({png.data(), n}), "png: unexpected end of file") << "cut at " << n;
  }
}

// A source that fails with a read error once anything at or past `failAt` is asked for,
// as a file whose disk gives out there would.
class FailingSource final : public base::ByteSource {
 public:
  FailingSource(std::span<const uint8_t> data, size_t failAt) : data_(data), failAt_(failAt) {}
  base::Result<size_t> read(std::span<uint8_t> a, std::span<uint8_t> b) override {
    if (pos_ + a.size() + b.size() > failAt_)
      return base::Status(base::Code::IO, "read shot.png: input/output error");
    size_t n = 0;
    for (std::span<uint8_t> s : {a, b}) {
      const size_t k = std::min(s.size(), data_.size() - pos_);
      if (k > 0) std::memcpy(s.data(), data_.data() + pos_, k);
      pos_ += k;
      n += k;
    }
    return n;
  }

 private:
  std::span<const uint8_t> data_;
  size_t failAt_, pos_ = 0;
};

// A read error at any point, not only at the first byte, comes back as that read error; and
// nothing past IEND is ever asked for, however much follows.
TEST(PngDecode, ReadErrorsAnywhereAreReportedAndNothingPastIendIsRead) {
  Bytes png = rgbFile();
  const size_t end = png.size();
  png.resize(end + 4096, 0xee);  // a tail that would fail the read if it were asked for
  for (size_t at = 0; at < end; ++at) {
    FailingSource in(png, at);
    auto r = decode(in);
    EXPECT_EQ(outcome(r), "read shot.png: input/output error") << "failing at " << at;
    EXPECT_EQ(r.status().code(), base::Code::IO) << "failing at " << at;
  }
  FailingSource in(png, end);
  auto r = decode(in);
  ASSERT_TRUE(r.ok()) << r.status().message();
  EXPECT_EQ(r.value()->at(1, 1), (Color{100 * 257, 110 * 257, 120 * 257, 65535}));
}

// Metadata the decoder does not use is checked and skipped, whatever its number, size or
// content: compressed text and ICC profiles are never inflated, so garbage in them passes.
TEST(PngDecode, MetadataIsSkippedWhateverItHolds) {
  const Bytes hdr = ihdr(2, 2, 8, 2), data = chunk("IDAT", zlib(kRgbRows));
  const Bytes text = chunk("tEXt", {'k', 0, 'v'});
  Bytes manyTexts = file({hdr});
  for (int i = 0; i < 1001; ++i) manyTexts.insert(manyTexts.end(), text.begin(), text.end());
  for (const Bytes& c : {data, kIend}) manyTexts.insert(manyTexts.end(), c.begin(), c.end());
  Bytes bigText = {'k', 0};
  bigText.resize(3 << 20, 'v');
  const Bytes notZlib = {'k', 0, 0, 0xde, 0xad, 0xbe, 0xef};
  struct Case {
    const char* name;
    Bytes png;
  };
  const Case cases[] = {
      {"1001 tEXt chunks", manyTexts},
      {"a 3 MiB tEXt chunk", file({hdr, chunk("tEXt", bigText), data, kIend})},
      {"zTXt and iCCP that do not inflate",
       file({hdr, chunk("iCCP", notZlib), chunk("zTXt", notZlib), data, chunk("zTXt", notZlib),
             kIend})},
      {"an unknown ancillary chunk and a repeated gAMA",
       file({hdr, chunk("gAMA", {0, 0, 0, 0}), chunk("gAMA", {9}), chunk("quIt", {1, 2}), data,
             kIend})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const Road& road : kRoads) {
      auto r = road.decode(c.png);
      ASSERT_TRUE(r.ok()) << road.name << ": " << r.status().message();
      EXPECT_EQ(r.value()->at(0, 1), (Color{70 * 257, 80 * 257, 90 * 257, 65535})) << road.name;
    }
  }
}

// ---- PngSuite: every valid file pixel by pixel against its JSON, every damaged one refused.

// The JSON files are one flat array of unsigned integers; nothing else is accepted.
std::optional<std::vector<uint32_t>> readJsonArray(const std::filesystem::path& p) {
  auto bytes = d2r::testing::readBytes(p);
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
  if (names.empty()) GTEST_SKIP() << d2r::testing::noPngSuite(kSuite);
  int checked = 0;
  for (const std::string& name : names) {
    if (name[0] == 'x') continue;
    SCOPED_TRACE(name);
    auto png = d2r::testing::readBytes(kSuite / "png" / (name + ".png"));
    auto want = readJsonArray(kSuite / "json" / (name + ".json"));
    ASSERT_TRUE(png && want) << "unreadable fixture";
    for (const Road& road : kRoads) {
      SCOPED_TRACE(road.name);
      auto r = road.decode(*png);
      if (!r.ok()) {
        ADD_FAILURE() << r.status().message();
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
  if (names.empty()) GTEST_SKIP() << d2r::testing::noPngSuite(kSuite);
  const std::vector<std::string> badSignature = {"xcrn0g04", "xlfn0g04", "xs1n0g01",
                                                 "xs2n0g01", "xs4n0g01", "xs7n0g01"};
  int refused = 0;
  for (const std::string& name : names) {
    if (name[0] != 'x') continue;
    auto png = d2r::testing::readBytes(kSuite / "png" / (name + ".png"));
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
}  // namespace d2r::image
