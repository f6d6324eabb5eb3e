// The libspng road: the chunk reader's findings decoded by libspng, keeping the file's own
// samples (SPNG_FMT_RAW: no scaling, 16-bit big-endian, tRNS not applied) so that StoredImage
// does all the colour arithmetic.
#include <libdeflate.h>
#include <spng.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "d2r/image/deflate.h"
#include "d2r/image/internal/png_chunks.h"
#include "d2r/image/internal/png_spng.h"

namespace d2r::image {

namespace {

base::Status pngError(int code) {
  if (code == SPNG_EMEM) return png::outOfMemory();
  return {base::Code::Damaged, std::string("png: ") + spng_strerror(code)};
}

struct CtxFree {
  void operator()(spng_ctx* c) const { spng_ctx_free(c); }
};
using Ctx = std::unique_ptr<spng_ctx, CtxFree>;

// libspng reads the PNG that the chunk reader found, rebuilt on the fly from its chunks:
// signature, IHDR, PLTE, the image data in IDATs of at most 1 GiB, IEND. CRCs are not
// rewritten (libspng is told to use the data as it is): the reader has checked them.
class RebuiltStream {
 public:
  explicit RebuiltStream(const png::ImageChunks& p) : idat_(p.idat) {
    size_t n = 0;
    auto put = [&](const void* src, size_t len) {
      std::memcpy(head_ + n, src, len);
      n += len;
    };
    auto putHeader = [&](uint32_t len, const char* type) {
      png::putBe32(head_ + n, len);
      n += 4;
      put(type, 4);
    };
    put(png::kSignature, sizeof png::kSignature);
    putHeader(sizeof p.ihdr, "IHDR");
    put(p.ihdr, sizeof p.ihdr);
    put(kNoCrc, 4);
    if (p.plteSize > 0) {
      putHeader(static_cast<uint32_t>(p.plteSize), "PLTE");
      put(p.plte.data(), p.plteSize);
      put(kNoCrc, 4);
    }
    piece_ = {head_, n};
  }

  static int read(spng_ctx*, void* user, void* dst, size_t length) {
    return static_cast<RebuiltStream*>(user)->fill(static_cast<uint8_t*>(dst), length);
  }

 private:
  int fill(uint8_t* dst, size_t length) {
    while (length > 0) {
      if (piece_.empty() && !next()) return SPNG_IO_EOF;
      const size_t n = std::min(length, piece_.size());
      std::memcpy(dst, piece_.data(), n);
      dst += n;
      length -= n;
      piece_ = piece_.subspan(n);
    }
    return 0;
  }

  // Moves to the next piece: an IDAT's header, its data and CRC, and at last IEND.
  bool next() {
    static constexpr uint8_t kIend[12] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xae, 0x42, 0x60, 0x82};
    static constexpr size_t kMaxIdat = size_t{1} << 30;
    switch (stage_) {
      case Stage::Header: {
        if (idat_.empty() && sentIdat_) {
          piece_ = kIend;
          stage_ = Stage::Done;
          return true;
        }
        const size_t n = std::min(idat_.size(), kMaxIdat);
        png::putBe32(idatHeader_, static_cast<uint32_t>(n));
        std::memcpy(idatHeader_ + 4, "IDAT", 4);
        piece_ = idatHeader_;
        data_ = idat_.first(n);
        idat_ = idat_.subspan(n);
        sentIdat_ = true;
        stage_ = Stage::Data;
        return true;
      }
      case Stage::Data:
        piece_ = data_;
        stage_ = Stage::Crc;
        return true;
      case Stage::Crc:
        piece_ = kNoCrc;
        stage_ = Stage::Header;
        return true;
      case Stage::Done:
        return false;
    }
    return false;
  }

  enum class Stage { Header, Data, Crc, Done };
  static constexpr uint8_t kNoCrc[4] = {};
  uint8_t head_[8 + 25 + 12 + 768] = {};
  uint8_t idatHeader_[8] = {};
  std::span<const uint8_t> piece_, idat_, data_;
  Stage stage_ = Stage::Header;
  bool sentIdat_ = false;
};

// A stream that makes more than the image holds is either whole and too long, or damaged so
// that it runs on. Inflating again with room for as much again (4 KiB at least, 16 MiB at
// most) tells the two apart, at a cost on this failure only; past that room, or without the
// memory, the message says both.
base::Status overflowError(libdeflate_decompressor* d, std::span<const uint8_t> z,
                           size_t expected) {
  const size_t room = expected + std::clamp(expected, size_t{4} << 10, size_t{16} << 20);
  if (base::Buffer more = base::allocateBuffer(room)) {
    size_t in = 0, out = 0;
    const libdeflate_result r =
        libdeflate_zlib_decompress_ex(d, z.data(), z.size(), more.get(), room, &in, &out);
    if (r == LIBDEFLATE_SUCCESS)
      return base::Status(base::Code::Damaged, "png: too much image data");
    if (r == LIBDEFLATE_BAD_DATA)
      return base::Status(base::Code::Damaged, "png: damaged image data");
  }
  return base::Status(base::Code::Damaged, "png: damaged image data, or too much of it");
}

// libspng stops reading the zlib stream once the image is full, so data left beyond it (or a
// stream that ends after it) would pass unseen. Inflating once into `scratch`, which must
// hold `expected` bytes, settles that the stream holds exactly the image.
base::Status checkImageData(std::span<const uint8_t> z, uint8_t* scratch, size_t expected) {
  const Decompressor d = newDecompressor();
  if (!d) return png::outOfMemory();
  size_t in = 0, out = 0;
  const libdeflate_result r =
      libdeflate_zlib_decompress_ex(d.get(), z.data(), z.size(), scratch, expected, &in, &out);
  if (r == LIBDEFLATE_INSUFFICIENT_SPACE) return overflowError(d.get(), z, expected);
  if (r != LIBDEFLATE_SUCCESS) return base::Status(base::Code::Damaged, "png: damaged image data");
  if (out < expected) return base::Status(base::Code::Damaged, "png: too little image data");
  if (in < z.size())
    return base::Status(base::Code::Damaged, "png: data after the end of the image data");
  return {};
}

// Decodes packed 1-, 2- or 4-bit samples a scanline at a time and spreads them, one byte
// each and values kept, to their places in `out`; this also deinterlaces, which libspng's
// whole-image decode gets wrong for packed samples.
int decodePacked(spng_ctx* c, const spng_ihdr& h, int channels, uint8_t* out, size_t stride) {
  int rc = spng_decode_image(c, nullptr, 0, SPNG_FMT_RAW, SPNG_DECODE_PROGRESSIVE);
  if (rc != 0) return rc;
  const size_t samplesPerRow = static_cast<size_t>(h.width) * static_cast<size_t>(channels);
  std::vector<uint8_t> line((samplesPerRow * h.bit_depth + 7) / 8);
  const std::span<const png::Pass> passes = png::passesOf(h.interlace_method);
  const int depth = h.bit_depth, perByte = 8 / depth;
  const unsigned mask = (1u << depth) - 1;
  for (;;) {
    spng_row_info ri{};
    if ((rc = spng_get_row_info(c, &ri)) != 0) break;
    rc = spng_decode_scanline(c, line.data(), line.size());
    if (rc != 0 && rc != SPNG_EOI) break;
    const png::Pass& p = passes[static_cast<size_t>(ri.pass)];
    uint8_t* o = out + static_cast<size_t>(ri.row_num) * stride;
    const size_t n =
        static_cast<size_t>(png::passWidth(p, h.width)) * static_cast<size_t>(channels);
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

// libspng's allocations, noted when one fails: libspng words a failed allocation for its
// inflate as damaged image data ("IDAT stream error"), which it is not. Its allocator takes
// no context, so the note is the decoding thread's own.
thread_local bool spngAllocationFailed = false;

void* spngMalloc(size_t n) {
  void* p = std::malloc(n);
  if (p == nullptr && n > 0) spngAllocationFailed = true;
  return p;
}
void* spngRealloc(void* old, size_t n) {
  void* p = std::realloc(old, n);
  if (p == nullptr && n > 0) spngAllocationFailed = true;
  return p;
}
void* spngCalloc(size_t count, size_t n) {
  void* p = std::calloc(count, n);
  if (p == nullptr && count > 0 && n > 0) spngAllocationFailed = true;
  return p;
}
void spngFree(void* p) { std::free(p); }

base::Result<std::unique_ptr<StoredImage>> decodeWithSpng(const png::ImageChunks& chunks);

}  // namespace

base::Result<std::unique_ptr<StoredImage>> decodeSpng(const png::ImageChunks& chunks) {
  spngAllocationFailed = false;
  auto r = decodeWithSpng(chunks);
  if (!r.ok() && spngAllocationFailed) return png::outOfMemory();
  return r;
}

namespace {

base::Result<std::unique_ptr<StoredImage>> decodeWithSpng(const png::ImageChunks& chunks) {
  spng_alloc alloc{&spngMalloc, &spngRealloc, &spngCalloc, &spngFree};
  Ctx ctx(spng_ctx_new2(&alloc, 0));
  if (!ctx) return png::outOfMemory();
  spng_ctx* c = ctx.get();
  RebuiltStream stream(chunks);
  int rc = spng_set_crc_action(c, SPNG_CRC_USE, SPNG_CRC_USE);
  if (rc == 0) rc = spng_set_png_stream(c, &RebuiltStream::read, &stream);
  if (rc != 0) return pngError(rc);
  spng_ihdr ihdr{};
  if ((rc = spng_get_ihdr(c, &ihdr)) != 0) return pngError(rc);

  StoredImage::Layout layout;
  layout.format = {static_cast<ColorType>(ihdr.color_type), ihdr.bit_depth};
  layout.rect = {0, 0, ihdr.width, ihdr.height};
  if (layout.format.colorType == ColorType::Paletted) {
    layout.palette.resize(chunks.plteSize / 3);
    for (size_t i = 0; i < layout.palette.size(); ++i) {
      const uint8_t* e = &chunks.plte[3 * i];
      layout.palette[i] = {e[0], e[1], e[2], i < chunks.trnsSize ? chunks.trns[i] : uint8_t{255}};
    }
  } else if (chunks.hasTrns) {
    const auto be16 = [&](size_t i) {
      return static_cast<uint16_t>(chunks.trns[2 * i] << 8 | chunks.trns[2 * i + 1]);
    };
    layout.hasKey = true;
    layout.key = layout.format.colorType == ColorType::Gray
                     ? std::array<uint16_t, 3>{be16(0), 0, 0}
                     : std::array<uint16_t, 3>{be16(0), be16(1), be16(2)};
  }

  const size_t width = ihdr.width, height = ihdr.height;
  const int channels = channelsOf(layout.format.colorType);
  const size_t stride = width * static_cast<size_t>(storedBytesPerPixel(layout.format));
  layout.stride = stride;

  // The image's own buffer doubles as the scratch of the check, so it is one filter byte a
  // row larger than the pixels need (packed samples of a narrow image may need a little more).
  const size_t filtered = png::filteredSize(chunks);
  base::Buffer pixels = base::allocateBuffer(std::max(stride * height, filtered));
  if (!pixels) return png::outOfMemory();
  D2R_RETURN_IF_ERROR(checkImageData(chunks.idat, pixels.get(), filtered));

  if (ihdr.bit_depth < 8) {
    rc = decodePacked(c, ihdr, channels, pixels.get(), stride);
  } else {
    rc = spng_decode_image(c, pixels.get(), stride * height, SPNG_FMT_RAW, 0);
  }
  if (rc == SPNG_EMEM) return png::outOfMemory();
  if (rc != 0) return pngError(rc);

  const uint8_t* pix = pixels.get();
  auto img = StoredImage::make(std::move(layout), std::move(pixels), pix);
  if (!img) return base::Status(base::Code::Damaged, "png: unsupported pixel format");
  return img;
}

}  // namespace

}  // namespace d2r::image
