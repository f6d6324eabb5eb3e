// The real executable against screenshots that are hostile or just unusual in how they are
// read: devices, pipes that stay open, long tails, many or huge chunks, tight address
// space, sizes near the bounds, damaged palette chunks. Each row says how the run must end:
// exit status, the stderr line, the report's opening lines and the crops it leaves.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "d2r/image/png.h"
#include "d2r/testing/endless_png.h"
#include "d2r/testing/image_testing.h"
#include "d2r/testing/png_testing.h"
#include "tool_testing.h"

namespace {

namespace fs = std::filesystem;
using tool_testing::Sandbox;
using ToolRun = d2r::testing::Captured;
using d2r::image::testing::Bytes;
using d2r::image::testing::chunk;

using tool_testing::kShot;
constexpr uint64_t kMiB = uint64_t{1} << 20;

// A w x h 8-bit RGB screenshot, flat so that it compresses to little: a red health globe,
// a blue mana globe, grey elsewhere.
Bytes flatShot(int64_t w, int64_t h) {
  const auto img = d2r::image::testing::makeRGB({0, 0, w, h}, [](int64_t x, int64_t y) {
    if (y >= 870 && x >= 240 && x < 600) return d2r::image::testing::RGB{200, 20, 20};
    if (y >= 870 && x >= 1330 && x < 1690) return d2r::image::testing::RGB{20, 30, 200};
    return d2r::image::testing::RGB{90, 90, 90};
  });
  auto png = d2r::image::encodePng(*img);
  EXPECT_TRUE(png.ok());
  return png.ok() ? png.value() : Bytes{};
}

void append(Bytes& to, const Bytes& more) { to.insert(to.end(), more.begin(), more.end()); }

// Signature, IHDR, `z` cut into IDATs of `step` bytes, IEND.
Bytes splitIdat(uint32_t w, uint32_t h, uint8_t depth, uint8_t colorType, const Bytes& z,
                size_t step) {
  Bytes png = d2r::image::testing::pngFile({d2r::image::testing::ihdr(w, h, depth, colorType)});
  png.reserve(z.size() + z.size() / step * 12 + 64);
  for (size_t off = 0; off < z.size(); off += step) {
    const auto from = z.begin() + static_cast<std::ptrdiff_t>(off);
    append(png,
           chunk("IDAT",
                 Bytes(from, from + static_cast<std::ptrdiff_t>(std::min(step, z.size() - off)))));
  }
  append(png, chunk("IEND", {}));
  return png;
}

// Rows of zeros stored uncompressed, so that the image data is as long as the rows.
Bytes storedRows(uint32_t w, uint32_t h, int bpp) {
  return d2r::image::testing::zlib(Bytes((size_t{w} * bpp + 1) * h, 0), 0);
}

// `png` with `extra` inserted after IHDR (the signature's 8 bytes and IHDR's 25).
Bytes withAfterHeader(const Bytes& png, const Bytes& extra) {
  Bytes out(png.begin(), png.begin() + 33);
  append(out, extra);
  out.insert(out.end(), png.begin() + 33, png.end());
  return out;
}

// Writes a file of `png` with one tEXt chunk of `textBytes` bytes after IHDR, a piece at a
// time, so that a test of a huge chunk does not hold it in memory.
void writeWithHugeText(const fs::path& path, const Bytes& png, size_t textBytes) {
  std::ofstream o(path, std::ios::binary);
  auto put = [&](const void* p, size_t n) {
    o.write(static_cast<const char*>(p), static_cast<std::streamsize>(n));
  };
  put(png.data(), 33);
  const uint8_t head[8] = {uint8_t(textBytes >> 24),
                           uint8_t(textBytes >> 16),
                           uint8_t(textBytes >> 8),
                           uint8_t(textBytes),
                           't',
                           'E',
                           'X',
                           't'};
  put(head, 8);
  uint32_t crc = static_cast<uint32_t>(libdeflate_crc32(0, head + 4, 4));
  Bytes piece(kMiB, 'v');
  piece[0] = 'k';
  piece[1] = 0;  // keyword "k", then text
  for (size_t left = textBytes; left > 0;) {
    const size_t n = std::min(left, piece.size());
    crc = static_cast<uint32_t>(libdeflate_crc32(crc, piece.data(), n));
    put(piece.data(), n);
    piece[0] = piece[1] = 'v';
    left -= n;
  }
  const uint8_t be[4] = {uint8_t(crc >> 24), uint8_t(crc >> 16), uint8_t(crc >> 8), uint8_t(crc)};
  put(be, 4);
  put(png.data() + 33, png.size() - 33);
  ASSERT_TRUE(o.good()) << "writing " << path;
}

// How a run must end: a load failure with `error`, or (error empty) a whole report of an
// image of `size` that leaves exactly `crops`.
struct Expect {
  std::string error;
  std::string size;
  std::set<std::string> crops;
};
const std::set<std::string> kAllCrops = {"health_globe", "mana_globe", "health_slice",
                                         "mana_slice"};

Expect fullRun(const std::string& size, std::set<std::string> crops = kAllCrops) {
  return {"", size, std::move(crops)};
}
Expect refused(const std::string& error) { return {error, "", {}}; }

void check(const Sandbox& box, const ToolRun& o, const Expect& e) {
  ASSERT_TRUE(o.exited) << "killed by signal " << o.signal;
  if (!e.error.empty()) {
    EXPECT_EQ(tool_testing::loadFailure(box, o), e.error);
    return;
  }
  tool_testing::expectFullRun(o, e.size);
  std::set<std::string> crops;
  std::error_code ec;
  for (const auto& f : fs::directory_iterator(box.at("testdata/debug"), ec)) {
    const std::string n = f.path().filename().string();
    if (n.rfind("debug_", 0) == 0 && f.path().extension() == ".png") {
      crops.insert(n.substr(6, n.size() - 10));
    }
  }
  EXPECT_EQ(crops, e.crops);
}

// Keeps whatever a row's setup must hold open during the run (a pipe's writing end).
using KeepAlive = std::shared_ptr<void>;

struct Row {
  Row(const char* n, std::function<KeepAlive(const Sandbox&)> s, Expect e,
      std::optional<rlim_t> limit = std::nullopt, uint64_t rss = 0, bool needs = false)
      : name(n),
        setup(std::move(s)),
        expect(std::move(e)),
        addressSpace(limit),
        maxRss(rss),
        needsLimit(needs) {}
  const char* name;
  std::function<KeepAlive(const Sandbox&)> setup;
  Expect expect;
  std::optional<rlim_t> addressSpace;  // RLIMIT_AS of the run
  uint64_t maxRss;                     // bound on the run's peak memory, when not 0
  bool needsLimit;                     // the row means nothing without its address limit
};

void runRows(const std::vector<Row>& rows) {
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // AddressSanitizer reserves terabytes of shadow memory: no address limit under it, and
    // its memory use is its own.
    const bool asan = d2r::image::testing::kAddressSanitizer;
    if (asan && r.needsLimit) continue;
    const Sandbox box;
    const KeepAlive keepAlive = r.setup(box);
    const ToolRun o = box.run(asan ? std::nullopt : r.addressSpace);
    check(box, o, r.expect);
    if (r.maxRss > 0 && !asan) {
      EXPECT_LT(static_cast<uint64_t>(o.maxRssKiB) * 1024, r.maxRss);
    }
  }
}

// Writes `png` at the screenshot's path.
std::function<KeepAlive(const Sandbox&)> file(Bytes png) {
  return [png = std::move(png)](const Sandbox& b) {
    b.write(kShot, png);
    return KeepAlive();
  };
}

TEST(HostileInput, DevicesPipesAndLongTailsAreReadOnlyAsFarAsThePng) {
  const Bytes small = flatShot(1920, 1080);
  ASSERT_LT(small.size(), 65536u) << "must fit in a pipe's buffer";
  const std::vector<Row> rows = {
      {"symlink to /dev/zero",
       [](const Sandbox& b) {
         fs::create_symlink("/dev/zero", b.at(kShot));
         return KeepAlive();
       },
       refused("image: unknown format"), rlim_t{256} * kMiB},
      {"symlink to /dev/urandom",
       [](const Sandbox& b) {
         fs::create_symlink("/dev/urandom", b.at(kShot));
         return KeepAlive();
       },
       refused("image: unknown format"), rlim_t{256} * kMiB},
      // The writer has sent a whole PNG and keeps the pipe open: the run must not wait for
      // an end of file that never comes.
      {"FIFO whose writer stays",
       [&small](const Sandbox& b) {
         const std::string path = b.at(kShot).string();
         EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
         const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);  // no wait for a reader
         EXPECT_GE(fd, 0);
         EXPECT_EQ(::write(fd, small.data(), small.size()), static_cast<ssize_t>(small.size()));
         return KeepAlive(new int(fd), [](void* p) {
           ::close(*static_cast<int*>(p));
           delete static_cast<int*>(p);
         });
       },
       fullRun("1920x1080")},
      // 4 GiB of sparse zeros after IEND cost no disk, and must cost no time or memory.
      {"4 GiB tail after IEND",
       [&small](const Sandbox& b) {
         b.write(kShot, small);
         fs::resize_file(b.at(kShot), small.size() + (uint64_t{4} << 30));
         return KeepAlive();
       },
       fullRun("1920x1080"), rlim_t{1} << 30, 64 * kMiB},
      {"directory",
       [](const Sandbox& b) {
         fs::create_directory(b.at(kShot));
         return KeepAlive();
       },
       refused("read testdata/d2r_1080p.png: is a directory")},
  };
  runRows(rows);
}

TEST(HostileInput, ImageDataUnderAnAddressLimitEndsInOneLine) {
  // 4096 x 4096 RGB: 48 MiB of rows, stored uncompressed in 1 MiB IDATs. The decoder holds
  // the image data once and the pixels once (it needs some 112 MiB of address space); the
  // whole file, the joined data and the pixels did not fit in 128 MiB, and the joining threw
  // past the image layer.
  const Bytes big = splitIdat(4096, 4096, 8, 2, storedRows(4096, 4096, 3), kMiB);
  // 577 x 577 RGB, 1 MB of stored rows: a million one-byte IDATs, a 13 MB file.
  const Bytes tiny = splitIdat(577, 577, 8, 2, storedRows(577, 577, 3), 1);
  Bytes claim = d2r::image::testing::pngFile({d2r::image::testing::ihdr(4096, 4096, 8, 2)});
  append(claim, {0x03, 0x00, 0x00, 0x00, 'I', 'D', 'A', 'T', 0x78, 0x01, 0, 0, 0, 0});
  const std::vector<Row> rows = {
      {"4096x4096 in 1 MiB IDATs with room", file(big), fullRun("4096x4096"), rlim_t{128} * kMiB, 0,
       true},
      {"4096x4096 in 1 MiB IDATs without room", file(big), refused("png: out of memory"),
       rlim_t{72} * kMiB, 0, true},
      {"a million one-byte IDATs", file(tiny), fullRun("577x577", {}), rlim_t{32} * kMiB, 0, true},
      // A chunk's length is a claim: a short file claiming 48 MiB (as much as its image
      // may need) is short, not out of memory.
      {"a 47-byte file claiming a 48 MiB IDAT", file(claim), refused("png: unexpected end of file"),
       rlim_t{32} * kMiB, 0, true},
  };
  runRows(rows);
}

// Image data past what the header's image can need is refused as soon as its chunk's length
// is read: a 1x1 image followed by 600 MiB of it, or by a FIFO's endless stream of it, costs
// next to nothing.
TEST(HostileInput, ImageDataPastWhatTheImageNeedsIsRefusedAtOnce) {
  using d2r::image::testing::EndlessImageData;
  const std::vector<Row> rows = {
      {"1x1 followed by 600 MiB of IDAT",
       [](const Sandbox& b) {
         EXPECT_TRUE(d2r::image::testing::writeOneByOneWithImageData(b.at(kShot), 600));
         return KeepAlive();
       },
       refused("png: too much image data"), std::nullopt, 64 * kMiB},
      {"1x1 followed by endless IDAT through a FIFO",
       [](const Sandbox& b) {
         auto feed = std::make_shared<EndlessImageData>(b.at(kShot).string());
         EXPECT_TRUE(feed->ok());
         return KeepAlive(feed);
       },
       refused("png: too much image data"), std::nullopt, 64 * kMiB},
  };
  runRows(rows);
}

// Past the decode, memory is still taken: the crops' encoding, each section's pixels. A limit
// that lets the screenshot decode but not what follows must end the run as a limit, never as
// an uncaught std::bad_alloc (it was: exit 134 inside the recommendations). Where the edges
// lie depends on the build and its libraries, so the limit rises a MiB at a time from where
// the decode is refused ("png: out of memory") to where the whole run fits. Below that the
// loader, or the C++ runtime's own reserve for throwing, does not fit: no program's concern.
TEST(HostileInput, AnyAddressLimitPastTheLoaderEndsTheRunWithAnExitStatus) {
  if (d2r::image::testing::kAddressSanitizer) GTEST_SKIP() << "no address limit under ASan";
  const Bytes shot = flatShot(1920, 1080);  // little image data: the decode needs the pixels
  bool refused = false, fullRun = false;
  for (rlim_t mib = 4; mib <= 64 && !fullRun; ++mib) {
    SCOPED_TRACE(std::to_string(mib) + " MiB of address space");
    const Sandbox box;
    box.write(kShot, shot);
    const ToolRun o = box.run(mib * kMiB);
    if (!refused) {
      refused =
          o.exited && o.status == 1 && tool_testing::loadFailure(box, o) == "png: out of memory";
      if (!refused && !(o.exited && o.status == 0)) continue;
    }
    ASSERT_TRUE(o.exited) << "killed by signal " << o.signal << "; stderr: " << o.err;
    if (o.status == 0) {
      tool_testing::expectFullRun(o, "1920x1080");
      fullRun = true;
    } else {
      EXPECT_EQ(o.status, 1);
      const auto message = tool_testing::stampedMessage(o.err);
      EXPECT_TRUE(message && !message->empty()) << "not one time-stamped line: " << o.err;
    }
  }
  EXPECT_TRUE(refused) << "no limit refused the decode";
  EXPECT_TRUE(fullRun) << "64 MiB should hold the whole run";
}

TEST(HostileInput, SizesAreBoundedByDecodedBytesNotBySides) {
  // Zero rows stored: 2 MB of image data claiming 16384 x 16384 RGBA at 16 bits, 2 GiB.
  const Bytes bomb16 =
      splitIdat(16384, 16384, 16, 6, d2r::image::testing::zlib(Bytes(2000000, 0), 0), kMiB);
  const std::vector<Row> rows = {
      // A capture of several monitors side by side is wider than 16384.
      {"16385x1", file(flatShot(16385, 1)), fullRun("16385x1", {})},
      {"425x16385", file(flatShot(425, 16385)),
       fullRun("425x16385", {"health_globe", "health_slice"})},
      {"16385x1080", file(flatShot(16385, 1080)), fullRun("16385x1080")},
      {"16384x16384 RGBA16 of zero rows", file(bomb16),
       refused("png: image too large: 16384x16384 needs 2048 MiB decoded, more than the 1024 "
               "MiB allowed"),
       std::nullopt, 64 * kMiB},
  };
  runRows(rows);
}

TEST(HostileInput, MetadataIsCheckedAndSkippedWithBoundedMemory) {
  const Bytes shot = flatShot(1920, 1080);
  Bytes texts;
  for (int i = 0; i < 1001; ++i) append(texts, chunk("tEXt", {'k', 0, 'v'}));
  const Bytes notZlib = {'k', 0, 0, 0xde, 0xad, 0xbe, 0xef};
  Bytes compressed = chunk("iCCP", notZlib);
  append(compressed, chunk("zTXt", notZlib));
  const std::vector<Row> rows = {
      {"1001 tEXt chunks", file(withAfterHeader(shot, texts)), fullRun("1920x1080")},
      {"one 100 MB tEXt",
       [&shot](const Sandbox& b) {
         writeWithHugeText(b.at(kShot), shot, 100'000'000);
         return KeepAlive();
       },
       fullRun("1920x1080"), std::nullopt, 64 * kMiB},
      // Were they inflated, these would be refused as damaged.
      {"zTXt and iCCP that do not inflate", file(withAfterHeader(shot, compressed)),
       fullRun("1920x1080")},
  };
  runRows(rows);
}

TEST(HostileInput, DamagedPaletteAndTransparencyChunksAreRefusedByName) {
  std::vector<Row> rows;
  for (const auto& d : d2r::image::testing::damagedChunkFiles()) {
    rows.push_back({d.name, file(d.png), refused(d.message)});
  }
  runRows(rows);
}

}  // namespace
