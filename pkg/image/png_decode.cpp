// PNG decoding through libspng, keeping the file's own samples (SPNG_FMT_RAW: no scaling,
// 16-bit big-endian, tRNS not applied) so that StoredImage does all the colour arithmetic.
#include <libdeflate.h>
#include <spng.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "d2r/image/png.h"
#include "png_chunks.h"
#include "png_fast.h"

namespace image {

namespace {

// Bounds what hostile ancillary chunks (text, ICC profiles...) may make libspng hold.
constexpr size_t kChunkLimit = size_t{64} << 20;
constexpr size_t kCacheLimit = size_t{64} << 20;

Error pngError(int code) { return Error{std::string("png: ") + spng_strerror(code)}; }
Error outOfMemory() { return Error{"png: out of memory"}; }

struct CtxFree {
  void operator()(spng_ctx* c) const { spng_ctx_free(c); }
};
using Ctx = std::unique_ptr<spng_ctx, CtxFree>;

// The compressed image data: the one IDAT's payload in place, or several joined in `joined`.
struct ImageData {
  std::span<const uint8_t> bytes;
  Buffer joined;
};

// libspng neither reads IEND's CRC nor notices a file cut inside it, so the chunk structure
// is walked here first: every chunk inside the file with a good CRC, the IDATs in one run,
// IEND last. Bytes after IEND are ignored, as most decoders do.
Result<ImageData> walkChunks(std::span<const uint8_t> data) {
  std::vector<std::span<const uint8_t>> idats;
  bool idatRunOver = false;
  for (size_t pos = 8;;) {
    png::Chunk c;
    switch (png::readChunk(data, pos, c)) {
      case png::ChunkStatus::Ok:
        break;
      case png::ChunkStatus::Truncated:
        return pngError(SPNG_EOF);
      case png::ChunkStatus::TooLong:
        return pngError(SPNG_ECHUNK_STDLEN);
      case png::ChunkStatus::BadCrc:
        return pngError(SPNG_ECHUNK_CRC);
    }
    if (c.type == png::kIDAT) {
      if (idatRunOver) return pngError(SPNG_ECHUNK_POS);
      idats.push_back(c.body);
    } else if (!idats.empty()) {
      idatRunOver = true;
    }
    if (c.type == png::kIEND) break;
  }
  if (idats.empty()) return Error{"png: missing IDAT"};
  if (idats.size() == 1) return ImageData{idats.front(), nullptr};
  size_t total = 0;
  for (const auto& s : idats) total += s.size();
  ImageData d{{}, allocateBuffer(total)};
  if (!d.joined) return outOfMemory();
  uint8_t* o = d.joined.get();
  for (const auto& s : idats) o = std::copy(s.begin(), s.end(), o);
  d.bytes = {d.joined.get(), total};
  return d;
}

// Adam7 passes: first column, first row, column step, row step. A plain image is one pass.
struct Pass {
  uint32_t x0, y0, dx, dy;
};
constexpr Pass kAdam7[7] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                            {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
constexpr Pass kPlain[1] = {{0, 0, 1, 1}};

std::span<const Pass> passesOf(const spng_ihdr& h) {
  if (h.interlace_method == SPNG_INTERLACE_ADAM7) return kAdam7;
  return kPlain;
}

uint32_t passWidth(const Pass& p, uint32_t w) {
  return w > p.x0 ? (w - p.x0 + p.dx - 1) / p.dx : 0;
}
uint32_t passHeight(const Pass& p, uint32_t h) {
  return h > p.y0 ? (h - p.y0 + p.dy - 1) / p.dy : 0;
}

// The inflated size of the image data: each pass's rows, each with its filter byte.
size_t filteredSize(const spng_ihdr& h, int channels) {
  size_t n = 0;
  for (const Pass& p : passesOf(h)) {
    const size_t w = passWidth(p, h.width), rows = passHeight(p, h.height);
    if (w == 0 || rows == 0) continue;
    n += rows * (1 + (w * static_cast<size_t>(channels) * h.bit_depth + 7) / 8);
  }
  return n;
}

// libspng stops reading the zlib stream once the image is full, so data left beyond it (or a
// stream that ends after it) would pass unseen. Inflating once into `scratch`, which must
// hold `expected` bytes, settles that the stream holds exactly the image.
Status checkImageData(std::span<const uint8_t> z, uint8_t* scratch, size_t expected) {
  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  if (d == nullptr) return outOfMemory();
  size_t in = 0, out = 0;
  const libdeflate_result r =
      libdeflate_zlib_decompress_ex(d, z.data(), z.size(), scratch, expected, &in, &out);
  libdeflate_free_decompressor(d);
  if (r == LIBDEFLATE_INSUFFICIENT_SPACE) return Error{"png: too much image data"};
  if (r != LIBDEFLATE_SUCCESS) return pngError(SPNG_EZLIB);
  if (out < expected) return Error{"png: too little image data"};
  if (in < z.size()) return Error{"png: data after the end of the image data"};
  return std::nullopt;
}

// Decodes packed 1-, 2- or 4-bit samples a scanline at a time and spreads them, one byte
// each and values kept, to their places in `out`; this also deinterlaces, which libspng's
// whole-image decode gets wrong for packed samples.
int decodePacked(spng_ctx* c, const spng_ihdr& h, int channels, uint8_t* out, size_t stride) {
  int rc = spng_decode_image(c, nullptr, 0, SPNG_FMT_RAW, SPNG_DECODE_PROGRESSIVE);
  if (rc != 0) return rc;
  const size_t samplesPerRow = static_cast<size_t>(h.width) * static_cast<size_t>(channels);
  std::vector<uint8_t> line((samplesPerRow * h.bit_depth + 7) / 8);
  const std::span<const Pass> passes = passesOf(h);
  const int depth = h.bit_depth, perByte = 8 / depth;
  const unsigned mask = (1u << depth) - 1;
  for (;;) {
    spng_row_info ri{};
    if ((rc = spng_get_row_info(c, &ri)) != 0) break;
    rc = spng_decode_scanline(c, line.data(), line.size());
    if (rc != 0 && rc != SPNG_EOI) break;
    const Pass& p = passes[static_cast<size_t>(ri.pass)];
    uint8_t* o = out + static_cast<size_t>(ri.row_num) * stride;
    const size_t n = static_cast<size_t>(passWidth(p, h.width)) * static_cast<size_t>(channels);
    for (size_t i = 0; i < n; ++i) {
      const int shift = 8 - depth * (static_cast<int>(i % perByte) + 1);
      const size_t x = p.x0 + (i / static_cast<size_t>(channels)) * p.dx;
      o[x * static_cast<size_t>(channels) + i % static_cast<size_t>(channels)] =
          static_cast<uint8_t>((line[i / perByte] >> shift) & mask);
    }
    if (rc == SPNG_EOI) return 0;
  }
  return rc;
}

}  // namespace

bool hasPngSignature(std::span<const uint8_t> data) {
  return data.size() >= sizeof png::kSignature &&
         std::memcmp(data.data(), png::kSignature, sizeof png::kSignature) == 0;
}

Result<std::unique_ptr<StoredImage>> decode(std::span<const uint8_t> data) {
  if (!hasPngSignature(data)) return Error{"image: unknown format"};
  // Plain 8-bit RGB and RGBA files take the quick road; it steps aside for anything else or
  // anything doubtful, and libspng decides.
  if (auto img = decodePngFast(data)) return img;
  return decodePngSpng(data);
}

Result<std::unique_ptr<StoredImage>> decodePngSpng(std::span<const uint8_t> data) {
  Ctx ctx(spng_ctx_new(0));
  if (!ctx) return outOfMemory();
  spng_ctx* c = ctx.get();
  // Ancillary chunks are discarded on a bad CRC by default; a damaged file is refused instead.
  int rc = spng_set_crc_action(c, SPNG_CRC_ERROR, SPNG_CRC_ERROR);
  if (rc == 0) rc = spng_set_chunk_limits(c, kChunkLimit, kCacheLimit);
  if (rc == 0) rc = spng_set_png_buffer(c, data.data(), data.size());
  if (rc != 0) return pngError(rc);

  spng_ihdr ihdr{};
  if ((rc = spng_get_ihdr(c, &ihdr)) != 0) return pngError(rc);
  // Checked by hand rather than with spng_set_image_limits so that the message can name
  // the header's dimensions.
  if (ihdr.width > kMaxDimension || ihdr.height > kMaxDimension) {
    return Error{"png: image too large: " + std::to_string(ihdr.width) + "x" +
                 std::to_string(ihdr.height) + " exceeds " + std::to_string(kMaxDimension) + "x" +
                 std::to_string(kMaxDimension)};
  }

  StoredImage::Layout layout;
  layout.format = {static_cast<ColorType>(ihdr.color_type), ihdr.bit_depth};
  layout.rect = {0, 0, ihdr.width, ihdr.height};

  if (layout.format.colorType == ColorType::Paletted) {
    spng_plte plte{};
    if ((rc = spng_get_plte(c, &plte)) != 0) return pngError(rc);
    spng_trns trns{};
    const bool hasTrns = (rc = spng_get_trns(c, &trns)) == 0;
    if (!hasTrns && rc != SPNG_ECHUNKAVAIL) return pngError(rc);
    layout.palette.resize(plte.n_entries);
    for (uint32_t i = 0; i < plte.n_entries; ++i) {
      const spng_plte_entry& e = plte.entries[i];
      const uint8_t a = hasTrns && i < trns.n_type3_entries ? trns.type3_alpha[i] : 255;
      layout.palette[i] = {e.red, e.green, e.blue, a};
    }
  } else if (layout.format.colorType == ColorType::Gray ||
             layout.format.colorType == ColorType::RGB) {
    spng_trns trns{};
    rc = spng_get_trns(c, &trns);
    if (rc == 0) {
      layout.hasKey = true;
      layout.key = layout.format.colorType == ColorType::Gray
                       ? std::array<uint16_t, 3>{trns.gray, 0, 0}
                       : std::array<uint16_t, 3>{trns.red, trns.green, trns.blue};
    } else if (rc != SPNG_ECHUNKAVAIL) {
      return pngError(rc);
    }
  }

  const size_t width = ihdr.width, height = ihdr.height;
  const int channels = channelsOf(layout.format.colorType);
  const size_t stride = width * static_cast<size_t>(storedBytesPerPixel(layout.format));
  layout.stride = stride;

  auto idat = walkChunks(data);
  if (!idat.ok()) return idat.error();

  // The image's own buffer doubles as the scratch of the check, so it is one filter byte a
  // row larger than the pixels need (packed samples of a narrow image may need a little more).
  const size_t filtered = filteredSize(ihdr, channels);
  Buffer pixels = allocateBuffer(std::max(stride * height, filtered));
  if (!pixels) return outOfMemory();
  if (Status s = checkImageData(idat.value().bytes, pixels.get(), filtered)) return *s;

  if (ihdr.bit_depth < 8) {
    rc = decodePacked(c, ihdr, channels, pixels.get(), stride);
  } else {
    rc = spng_decode_image(c, pixels.get(), stride * height, SPNG_FMT_RAW, 0);
  }
  if (rc != 0) return pngError(rc);
  // libspng stops once it has the image data; reading on through IEND lets it check the
  // chunks that follow as well.
  if ((rc = spng_decode_chunks(c)) != 0) return pngError(rc);

  const uint8_t* pix = pixels.get();
  auto img = StoredImage::make(std::move(layout), std::move(pixels), pix);
  if (!img) return Error{"png: unsupported pixel format"};
  return img;
}

}  // namespace image
