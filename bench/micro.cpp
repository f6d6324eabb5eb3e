// Micro-benchmarks of the hot pieces: the colour conversion, the row read of every pixel
// format, each report section on the sample screenshot, both orbs read from a live frame,
// decoding the sample (the dispatching decoder against libspng alone) and writing a globe crop.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "d2r/base/file.h"
#include "d2r/debug/report.h"
#include "d2r/image/frame.h"
#include "d2r/image/image.h"
#include "d2r/image/image_file.h"
#include "d2r/image/png.h"
#include "d2r/plugin/config.h"
#include "d2r/plugin/orbs.h"
#include "d2r/plugin/regions.h"
#include "d2r/testing/files.h"
#include "d2r/testing/image_testing.h"
#include "d2r/vision/vision.h"

namespace {

// D2R_SOURCE_DIR has to be a string literal macro set by the build, since the compiler joins it to
// the rest of the path. loadSample and readSample both start from this one file, so replacing it
// changes the input of every benchmark but the colour conversions and the row reads.
const char* const kSample = D2R_SOURCE_DIR "/testdata/d2r_1080p.png";

// A fixed pseudo-random sequence, so that every run measures the same pixels.
struct Lcg {
  // Each Lcg starts from this same seed, so a benchmark that makes its own gets the same inputs
  // whatever else ran before it.
  uint32_t s = 12345;
  uint32_t next() {
    // Unsigned arithmetic wraps modulo 2^32, which is the generator's modulus, so the overflow is
    // intended.
    s = s * 1664525u + 1013904223u;
    // The low bits of a generator with a power-of-two modulus repeat quickly (the lowest one
    // merely alternates), so they are dropped. Callers get 24 bits and mask or cast them down to
    // the 8 they want.
    return s >> 8;
  }
};

struct FileCloser {
  // unique_ptr calls its deleter only for a non-null pointer, so fclose never sees the null of a
  // failed fopen.
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// The report sections still format and buffer their text, but no terminal or disk takes part in
// the time.
FilePtr devNull() { return FilePtr(std::fopen("/dev/null", "w")); }

using d2r::image::testing::TempDir;

// The sample, or nothing (and the benchmark skipped) when it cannot be loaded.
std::unique_ptr<d2r::image::StoredImage> loadSample(benchmark::State& st) {
  auto r = d2r::image::loadImage(kSample);
  if (!r.ok()) {
    // SkipWithError only marks the run as failed. The null returned below is what tells the caller
    // to leave before it touches the image.
    st.SkipWithError(r.status().message().c_str());
    return nullptr;
  }
  // value() refers to the pointer held inside r, which a return would not move by itself;
  // unique_ptr cannot be copied, so the move is spelled out.
  return std::move(r.value());
}

d2r::base::FileContent readSample(benchmark::State& st) {
  auto r = d2r::base::readFile(kSample);
  if (!r.ok()) {
    st.SkipWithError(r.status().message().c_str());
    // Failure shows as empty content, which BM_DecodeSample checks for before its loop.
    return {};
  }
  return std::move(r.value());
}

void BM_RGBToHSV(benchmark::State& st) {
  Lcg lcg;
  std::vector<d2r::image::Color> colors(4096);
  for (auto& c : colors) {
    // Multiplying by 257 spreads an 8-bit value over the full 16-bit range: 0 stays 0, 128 becomes
    // 32896 (0x8080) and 255 becomes 65535, the same full scale as the alpha.
    c = {(lcg.next() & 255) * 257, (lcg.next() & 255) * 257, (lcg.next() & 255) * 257, 65535};
  }
  size_t i = 0;
  // The mask wraps the index because 4096 is a power of two; a different table size needs a
  // different wrap.
  for (auto _ : st) benchmark::DoNotOptimize(d2r::vision::RGBToHSV(colors[i++ & 4095]));
  st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_RGBToHSV);

void BM_RGBToHSV8(benchmark::State& st) {
  Lcg lcg;
  std::vector<uint8_t> rgb(3 * 4096);
  for (auto& v : rgb) v = static_cast<uint8_t>(lcg.next());
  size_t i = 0;
  for (auto _ : st) {
    // i counts pixels, not bytes. The last one, 4095, starts at byte 12285 and its third byte is
    // 12287, the end of the buffer; the next i wraps to byte 0.
    const uint8_t* p = &rgb[3 * (i++ & 4095)];
    benchmark::DoNotOptimize(d2r::vision::RGBToHSV8(p[0], p[1], p[2]));
  }
  st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_RGBToHSV8);

// A 1920x1080 image of the given format filled with valid pseudo-random samples; a palette
// short of full, so that some indices fall past its end.
std::unique_ptr<d2r::image::StoredImage> makeStored(d2r::image::PixelFormat f) {
  const bool paletted = f.colorType == d2r::image::ColorType::Paletted;
  // With 8 bits the palette gets 255 entries, so index 255 falls past its end; 4 bits give 15 and
  // 2 bits give 3. One bit keeps both of its entries, and formats without a palette pass 0.
  const size_t entries = paletted ? (size_t{1} << f.bitDepth) - (f.bitDepth > 1 ? 1 : 0) : 0;
  return d2r::image::testing::randomStored(f, {0, 0, 1920, 1080}, 12345, entries);
}

void BM_rgb8Row(benchmark::State& st, d2r::image::PixelFormat f) {
  const auto img = makeStored(f);
  if (!img) {
    st.SkipWithError("cannot build the image");
    return;
  }
  const d2r::image::Rectangle b = img->bounds();
  // Room for one full row at three bytes a pixel, allocated once so that the loop does not time
  // the allocation.
  std::vector<uint8_t> scratch(static_cast<size_t>(b.width()) * 3);
  for (auto _ : st) {
    for (int64_t y = b.y0; y < b.y1; ++y) {
      benchmark::DoNotOptimize(img->rgb8Row(y, b.x0, b.x1, scratch.data()));
    }
    // Makes the compiler treat the rows written to scratch as read, so it cannot drop those
    // writes.
    benchmark::ClobberMemory();
  }
  // One iteration reads the whole image, 1920 * 1080 = 2073600 pixels, so the reported rate is
  // pixels per second and comparable between formats.
  st.SetItemsProcessed(st.iterations() * b.width() * b.height());
}

// Adds one benchmark per pixel format at run time, named like BM_rgb8Row/Gray1, where the
// BENCHMARK macros register theirs before main starts. A new format needs just another entry in
// the table.
void registerRowReads() {
  using d2r::image::ColorType;
  struct Kind {
    const char* name;
    d2r::image::PixelFormat f;
  };
  static constexpr Kind kinds[] = {
      {"Gray1", {ColorType::Gray, 1}},
      {"Gray2", {ColorType::Gray, 2}},
      {"Gray4", {ColorType::Gray, 4}},
      {"Gray8", {ColorType::Gray, 8}},
      {"Gray16", {ColorType::Gray, 16}},
      {"RGB8", {ColorType::RGB, 8}},
      {"RGB16", {ColorType::RGB, 16}},
      {"Paletted1", {ColorType::Paletted, 1}},
      {"Paletted2", {ColorType::Paletted, 2}},
      {"Paletted4", {ColorType::Paletted, 4}},
      {"Paletted8", {ColorType::Paletted, 8}},
      {"GrayAlpha8", {ColorType::GrayAlpha, 8}},
      {"GrayAlpha16", {ColorType::GrayAlpha, 16}},
      {"RGBA8", {ColorType::RGBA, 8}},
      {"RGBA16", {ColorType::RGBA, 16}},
  };
  for (const auto& k : kinds) {
    benchmark::RegisterBenchmark((std::string("BM_rgb8Row/") + k.name).c_str(), BM_rgb8Row, k.f)
        ->Unit(benchmark::kMicrosecond);
  }
}

// The whole report on the decoded screenshot, crops written: what d2r-debug does after loading.
void BM_WriteReport(benchmark::State& st) {
  // Loading, regions, configuration and the directory are all prepared ahead of the loop, so only
  // the report itself is timed.
  const auto img = loadSample(st);
  if (!img) return;
  const auto regions = d2r::buildRegions();
  const auto config = d2r::DefaultConfig();
  const TempDir dir;
  const FilePtr out = devNull();
  for (auto _ : st) debug::writeReport(out.get(), *img, config, regions, dir.path());
}
BENCHMARK(BM_WriteReport)->Unit(benchmark::kMicrosecond);

// Of the sections timed on their own, this is the one that also takes a directory, so its figure
// can include file work the others do not have.
void BM_RegionAnalysisSection(benchmark::State& st) {
  const auto img = loadSample(st);
  if (!img) return;
  const auto regions = d2r::buildRegions();
  const auto config = d2r::DefaultConfig();
  const TempDir dir;
  const FilePtr out = devNull();
  for (auto _ : st)
    debug::regionAnalysisSection(out.get(), *img, regions, config.Colors, dir.path());
}
BENCHMARK(BM_RegionAnalysisSection)->Unit(benchmark::kMicrosecond);

void BM_SliceReadingSection(benchmark::State& st) {
  const auto img = loadSample(st);
  if (!img) return;
  const auto config = d2r::DefaultConfig();
  const FilePtr out = devNull();
  for (auto _ : st) debug::sliceReadingSection(out.get(), *img, config.Colors);
}
BENCHMARK(BM_SliceReadingSection)->Unit(benchmark::kMicrosecond);

void BM_PixelSamplingSection(benchmark::State& st) {
  const auto img = loadSample(st);
  if (!img) return;
  const auto regions = d2r::buildRegions();
  const FilePtr out = devNull();
  for (auto _ : st) debug::pixelSamplingSection(out.get(), *img, regions);
}
BENCHMARK(BM_PixelSamplingSection)->Unit(benchmark::kMicrosecond);

void BM_RecommendationsSection(benchmark::State& st) {
  const auto img = loadSample(st);
  if (!img) return;
  const auto regions = d2r::buildRegions();
  const FilePtr out = devNull();
  for (auto _ : st) debug::recommendationsSection(out.get(), *img, regions);
}
BENCHMARK(BM_RecommendationsSection)->Unit(benchmark::kMicrosecond);

// What the bot pays a frame: wrapping a captured 1920x1080 frame (blue first, as capture APIs
// hand them out) and reading both orbs from it, against the same read from the decoded PNG.
void BM_ReadBothOrbs(benchmark::State& st, bool liveFrame) {
  const auto img = loadSample(st);
  if (!img) return;
  const std::vector<uint8_t> bgra =
      d2r::image::testing::frameBytes(*img, d2r::image::ByteOrder::BGRA, 0);
  const auto colors = d2r::DefaultConfig().Colors;
  for (auto _ : st) {
    // The frame is wrapped in both variants, so the wrapping cost is in both figures and their
    // difference comes from the reads.
    auto frame =
        d2r::image::wrapBGRA8(bgra, d2r::kFrameWidth, d2r::kFrameHeight, d2r::kFrameWidth * 4);
    if (!frame.ok()) {
      st.SkipWithError(frame.status().message().c_str());
      return;
    }
    // The two operands have different types, so the cast gives them a common base reference.
    // Nothing is copied, and f is valid only while this iteration's frame lives.
    const d2r::image::Image& f =
        liveFrame ? static_cast<const d2r::image::Image&>(frame.value()) : *img;
    benchmark::DoNotOptimize(d2r::readOrbs(f, colors));
  }
}
BENCHMARK_CAPTURE(BM_ReadBothOrbs, live_bgra_frame, true)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ReadBothOrbs, decoded_png, false)->Unit(benchmark::kMicrosecond);

// The decoder the tool uses (fast road where it applies, else libspng) against libspng alone.
void BM_DecodeSample(benchmark::State& st, bool spngOnly) {
  const auto content = readSample(st);
  const auto data = content.bytes();
  if (data.empty()) return;
  for (auto _ : st) {
    auto r = spngOnly ? d2r::image::decodePngSpng(data) : d2r::image::decode(data);
    if (!r.ok()) {
      // SkipWithError does not leave the loop, so the return has to, before r.value() is used on a
      // failed result.
      st.SkipWithError(r.status().message().c_str());
      return;
    }
    benchmark::DoNotOptimize(r.value().get());
  }
  // Counts the bytes of the PNG file, not of the decoded pixels, so the rate is compressed input
  // per second.
  st.SetBytesProcessed(st.iterations() * static_cast<int64_t>(data.size()));
}
BENCHMARK_CAPTURE(BM_DecodeSample, decode, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DecodeSample, decodePngSpng, true)->Unit(benchmark::kMillisecond);

void BM_EncodeGlobeCrop(benchmark::State& st) {
  const auto img = loadSample(st);
  if (!img) return;
  // Cropped once outside the loop, so the time is that of encoding to memory alone.
  // BM_SaveGlobeCrop uses the same crop, which lets the two be compared.
  const auto crop = d2r::image::cropImage(*img, d2r::kHealthGlobe.rect);
  for (auto _ : st) {
    auto r = d2r::image::encodePng(*crop);
    if (!r.ok()) {
      st.SkipWithError(r.status().message().c_str());
      return;
    }
    benchmark::DoNotOptimize(r.value().data());
  }
}
BENCHMARK(BM_EncodeGlobeCrop)->Unit(benchmark::kMicrosecond);

void BM_SaveGlobeCrop(benchmark::State& st) {
  const auto img = loadSample(st);
  if (!img) return;
  const auto crop = d2r::image::cropImage(*img, d2r::kHealthGlobe.rect);
  const TempDir dir;
  // One fixed path for all iterations: the first creates the file and later ones write over it, so
  // the directory does not fill up.
  const std::string path = d2r::base::joinPath(dir.path(), "debug_health_globe.png");
  for (auto _ : st) {
    if (const auto err = d2r::image::saveImage(*crop, path); !err.ok()) {
      st.SkipWithError(err.message().c_str());
      return;
    }
  }
}
BENCHMARK(BM_SaveGlobeCrop)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  // Has to come before RunSpecifiedBenchmarks, which runs only what is registered by then.
  registerRowReads();
  benchmark::Initialize(&argc, argv);
  // Initialize removes the flags it knows from argv, so whatever is left here is a mistyped or
  // unknown argument and ends the program before anything is measured.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
