// The chunk reader of both decode roads: a PNG read front to back, one chunk at a time, with
// its structure, header, palette and transparency checked, and IEND as the last byte read.
#include <libdeflate.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "d2r/image/internal/png_chunks.h"
#include "d2r/image/png.h"

namespace d2r::image::png {

namespace {

// Most of what the reader refuses breaks the format's rules; a size past a bound says so.
base::Status fail(const std::string& what, base::Code code = base::Code::Damaged) {
  return {code, "png: " + what};
}
base::Status truncated() { return fail("unexpected end of file"); }

std::string nameOf(const uint8_t* type) { return std::string(type, type + 4); }

bool isLetter(uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

uint32_t chunkCrc(const uint8_t* type, std::span<const uint8_t> body) {
  const uint32_t crc = static_cast<uint32_t>(libdeflate_crc32(0, type, 4));
  if (body.empty()) return crc;  // a null buffer would start the CRC over
  return static_cast<uint32_t>(libdeflate_crc32(crc, body.data(), body.size()));
}

// MiB, rounded up, so that a size just past the bound never reads as equal to it.
std::string mib(uint64_t bytes) { return std::to_string((bytes + (1u << 20) - 1) >> 20) + " MiB"; }

base::Status checkHeader(ImageChunks& p) {
  const uint8_t* d = p.ihdr;
  p.width = be32(d);
  p.height = be32(d + 4);
  p.depth = d[8];
  p.colorType = static_cast<ColorType>(d[9]);  // any byte; checked below
  p.interlace = d[12];
  const auto bad = [](const std::string& what) { return fail("invalid IHDR chunk: " + what); };
  if (p.width == 0) return bad("width 0");
  if (p.height == 0) return bad("height 0");
  if (p.width > 0x7fffffffu) return bad("width " + std::to_string(p.width) + " above 2^31-1");
  if (p.height > 0x7fffffffu) return bad("height " + std::to_string(p.height) + " above 2^31-1");
  if (channelsOf(p.colorType) == 0) return bad("colour type " + std::to_string(d[9]));
  const PixelFormat format{p.colorType, p.depth};
  if (!validDepth(format)) {
    return bad("bit depth " + std::to_string(p.depth) + " with colour type " +
               std::to_string(d[9]));
  }
  if (d[10] != 0) return bad("compression method " + std::to_string(d[10]));
  if (d[11] != 0) return bad("filter method " + std::to_string(d[11]));
  if (p.interlace > 1) return bad("interlace method " + std::to_string(p.interlace));

  const std::string dims = std::to_string(p.width) + "x" + std::to_string(p.height);
  if (p.width > kMaxDimension || p.height > kMaxDimension) {
    return fail("image too large: " + dims + " is more than " + std::to_string(kMaxDimension) +
                    " pixels a side",
                base::Code::TooLarge);
  }
  // Both sides are at most 2^24 and a pixel at most 8 bytes: no overflow.
  const uint64_t bytes =
      uint64_t{p.width} * p.height * static_cast<uint64_t>(storedBytesPerPixel(format));
  if (bytes > kMaxDecodedBytes) {
    return fail("image too large: " + dims + " needs " + mib(bytes) + " decoded, more than the " +
                    mib(kMaxDecodedBytes) + " allowed",
                base::Code::TooLarge);
  }
  return {};
}

// Where the image data goes: in the source's own memory while there is one IDAT and the
// source holds it, else joined in a buffer that grows as the data comes. A chunk's length
// is the file's claim, not a fact: the buffer grows by doubling as bytes arrive (starting
// from what a regular file still holds), so a short file claiming a huge chunk costs no
// more than it holds. No allocation here throws: a failed one is "out of memory".
class ImageData {
 public:
  explicit ImageData(base::BufferPool* pool) : pool_(pool) {}

  // Takes the body of an IDAT of `len` bytes from `in`, and the 12 bytes after it into
  // `tail`; returns how many of those it got. `expected` is the inflated size, a guide to
  // the buffer's first size.
  base::Result<size_t> take(base::ByteSource& in, size_t len, uint8_t* tail, size_t expected,
                            std::span<const uint8_t>& body) {
    if (size_ == 0 && borrowed_.empty()) {
      if (const std::span<const uint8_t> b = in.borrow(len); !b.empty()) {
        borrowed_ = body = b;
        D2R_ASSIGN_OR_RETURN(const size_t got, in.read({tail, 12}));
        return len + got;
      }
    }
    const size_t start = borrowed_.empty() ? size_ : borrowed_.size();
    for (size_t left = len;;) {
      D2R_RETURN_IF_ERROR(reserve(left, in.remaining(), expected));
      const size_t n = std::min(left, cap_ - size_);
      const bool last = n == left;
      uint8_t* dst = store_ ? store_.get() + size_ : nullptr;  // none yet for an empty IDAT
      D2R_ASSIGN_OR_RETURN(const size_t got,
                           last ? in.read({dst, n}, {tail, 12}) : in.read({dst, n}));
      size_ += std::min(got, n);
      left -= std::min(got, n);
      if (last || got < n) {
        body = store_ ? std::span<const uint8_t>(store_.get() + start, size_ - start)
                      : std::span<const uint8_t>();
        return len - left + (got > n ? got - n : 0);
      }
    }
  }

  std::span<const uint8_t> bytes() const {
    if (!borrowed_.empty()) return borrowed_;
    return {store_.get(), size_};
  }
  base::Buffer release() { return std::move(store_); }

 private:
  // Room for at least one more byte, and for all `left` if doubling allows.
  base::Status reserve(size_t left, std::optional<uint64_t> fileLeft, size_t expected) {
    if (!borrowed_.empty()) {  // a second IDAT: the first moves into the buffer
      base::Buffer first = base::allocateBuffer(borrowed_.size(), pool_);
      if (!first) return outOfMemory();
      std::memcpy(first.get(), borrowed_.data(), borrowed_.size());
      store_ = std::move(first);
      size_ = cap_ = borrowed_.size();
      borrowed_ = {};
    }
    if (left == 0 || cap_ - size_ >= left) return {};
    // Doubling, but no more to begin with than the chunk claims (up to 64 KiB).
    size_t cap = std::max(cap_ * 2, std::min(size_ + left, size_t{65536}));
    if (fileLeft) {
      // A regular file says how much it still holds: room for this chunk as far as it goes,
      // and the first time for the rest of the image data too (incompressible rows stored
      // take a little more than the rows).
      const uint64_t rest = std::min<uint64_t>(left, *fileLeft);
      cap = std::max(cap, size_ + static_cast<size_t>(rest));
      if (cap_ == 0) {
        const uint64_t guess = std::min<uint64_t>(*fileLeft, expected + expected / 16 + 65536);
        cap = std::max(cap, static_cast<size_t>(guess));
      }
    }
    base::Buffer bigger = base::allocateBuffer(cap, pool_);
    if (!bigger) return outOfMemory();
    if (size_ > 0) std::memcpy(bigger.get(), store_.get(), size_);
    store_ = std::move(bigger);
    cap_ = cap;
    return {};
  }

  base::BufferPool* pool_;
  base::Buffer store_;
  size_t size_ = 0, cap_ = 0;
  std::span<const uint8_t> borrowed_;
};

// Reads `len` bytes of a chunk nobody keeps, and the 12 after it into `tail`, in bounded
// pieces; returns the body's CRC, or an error (a truncation when the input ends first).
base::Result<uint32_t> skipBody(base::ByteSource& in, const uint8_t* type, size_t len,
                                uint8_t* tail) {
  uint8_t piece[16384];
  uint32_t crc = static_cast<uint32_t>(libdeflate_crc32(0, type, 4));
  for (size_t left = len;;) {
    const size_t n = std::min(left, sizeof piece);
    const bool last = n == left;
    if (const std::span<const uint8_t> b = in.borrow(n); !b.empty()) {
      crc = static_cast<uint32_t>(libdeflate_crc32(crc, b.data(), n));
      if (!last) {
        left -= n;
        continue;
      }
      D2R_ASSIGN_OR_RETURN(const size_t got, in.read({tail, 12}));
      if (got < 12) return truncated();
      return crc;
    }
    D2R_ASSIGN_OR_RETURN(const size_t got,
                         last ? in.read({piece, n}, {tail, 12}) : in.read({piece, n}));
    if (got < (last ? n + 12 : n)) return truncated();
    crc = static_cast<uint32_t>(libdeflate_crc32(crc, piece, n));
    if (last) return crc;
    left -= n;
  }
}

// One read of a PNG, chunk by chunk: the chunk at hand's header, what the chunks before it
// established, and what is kept of them. Each kind of chunk has its handler; each handler
// reads the chunk's body and the 12 bytes after it (its CRC and the next chunk's header) into
// tail_, or refuses the chunk.
class ChunkReader {
 public:
  ChunkReader(base::ByteSource& in, base::BufferPool* pool) : in_(in), data_(pool) {}

  base::Result<ImageChunks> read() {
    D2R_RETURN_IF_ERROR(readSignature());
    for (bool end = false; !end;) D2R_RETURN_IF_ERROR(next(end));
    if (!seenIdat_) return fail("missing IDAT chunk");
    p_.idat = data_.bytes();
    p_.idatStore = data_.release();
    if (cannotHold(p_.idat.size(), expected_)) return fail("too little image data");
    return std::move(p_);
  }

 private:
  // The signature, then the first chunk's header into tail_.
  base::Status readSignature() {
    uint8_t sig[8];
    D2R_ASSIGN_OR_RETURN(const size_t got, in_.read(sig));
    if (got < sizeof sig || std::memcmp(sig, kSignature, sizeof sig) != 0) {
      return {base::Code::UnknownFormat, "image: unknown format"};
    }
    D2R_ASSIGN_OR_RETURN(const size_t header, in_.read({tail_ + 4, 8}));
    if (header < 8) return truncated();
    return {};
  }

  // The chunk whose header tail_ holds, through its CRC; end once it was IEND.
  base::Status next(bool& end) {
    std::memcpy(head_, tail_ + 4, 8);
    len_ = be32(head_);
    const uint32_t id = be32(type());
    if (len_ > 0x7fffffffu) return fail("invalid chunk length");
    if (!std::all_of(type(), type() + 4, isLetter)) return fail("invalid chunk type");
    if (!seenHeader_ && id != kIHDR) return fail("first chunk is not IHDR");
    if (id == kIEND) {
      end = true;
      return onEnd();
    }
    if (id == kIDAT) return onImageData();
    if (seenIdat_) idatOver_ = true;
    if (id == kIHDR) return onHeader();
    if (id == kPLTE) return onPalette();
    if (id == kTRNS) return onTransparency();
    // Its meaning is unknown: a critical chunk is refused unread, an ancillary one skipped.
    if ((type()[0] & 0x20) == 0) return fail("unknown critical chunk " + nameOf(type()));
    return readBody(nullptr);
  }

  base::Status onEnd() {
    if (len_ != 0) return invalid("not empty");
    D2R_ASSIGN_OR_RETURN(const size_t got, in_.read({tail_ + 8, 4}));
    if (got < 4) return truncated();
    if (chunkCrc(type(), {}) != be32(tail_ + 8)) return fail("bad CRC in IEND chunk");
    return {};
  }

  base::Status onImageData() {
    if (idatOver_) return fail("IDAT chunks not consecutive");
    if (!seenPalette_ && p_.colorType == ColorType::Paletted) return fail("missing PLTE chunk");
    seenIdat_ = true;
    // Refused on the length alone, before a byte of the chunk is read or kept.
    imageData_ += len_;
    if (imageData_ > imageDataBound_) return fail("too much image data");
    std::span<const uint8_t> body;
    D2R_ASSIGN_OR_RETURN(const size_t got, data_.take(in_, len_, tail_, expected_, body));
    if (got < size_t{len_} + 12) return truncated();
    if (chunkCrc(type(), body) != be32(tail_)) return fail("bad CRC in IDAT chunk");
    return {};
  }

  base::Status onHeader() {
    const bool kept = len_ == sizeof p_.ihdr;
    D2R_RETURN_IF_ERROR(readBody(kept ? p_.ihdr : nullptr));
    if (seenHeader_) return invalid("a second IHDR");
    if (!kept) return invalid(std::to_string(len_) + " bytes, not 13");
    seenHeader_ = true;
    D2R_RETURN_IF_ERROR(checkHeader(p_));
    expected_ = filteredSize(p_);
    imageDataBound_ = maxImageData(p_);
    return {};
  }

  base::Status onPalette() {
    const bool kept = len_ <= p_.plte.size();
    D2R_RETURN_IF_ERROR(readBody(kept ? p_.plte.data() : nullptr));
    if (seenPalette_) return invalid("a second PLTE");
    if (seenIdat_) return invalid("after IDAT");
    if (p_.colorType == ColorType::Gray || p_.colorType == ColorType::GrayAlpha) {
      return invalid("in a greyscale image");
    }
    if (p_.hasTrns) return fail("invalid tRNS chunk: before PLTE");
    if (!kept || len_ == 0 || len_ % 3 != 0) {
      return invalid(std::to_string(len_) + " bytes, not 1 to 256 entries of 3");
    }
    if (p_.colorType == ColorType::Paletted && len_ / 3 > (size_t{1} << p_.depth)) {
      return invalid(std::to_string(len_ / 3) + " entries, more than a " +
                     std::to_string(p_.depth) + "-bit image can index");
    }
    seenPalette_ = true;
    p_.plteSize = len_;
    return {};
  }

  base::Status onTransparency() {
    // One too long to be valid is read through; the length checks below refuse it.
    const bool kept = len_ <= p_.trns.size();
    D2R_RETURN_IF_ERROR(readBody(kept ? p_.trns.data() : nullptr));
    if (p_.hasTrns) return invalid("a second tRNS");
    if (seenIdat_) return invalid("after IDAT");
    if (p_.colorType == ColorType::GrayAlpha || p_.colorType == ColorType::RGBA) {
      return invalid("in an image with alpha");
    }
    if (p_.colorType == ColorType::Paletted) {
      if (!seenPalette_) return invalid("before PLTE");
      if (len_ > p_.plteSize / 3) {
        return invalid(std::to_string(len_) + " entries for a palette of " +
                       std::to_string(p_.plteSize / 3));
      }
    } else if (const size_t want = p_.colorType == ColorType::Gray ? 2 : 6; len_ != want) {
      return invalid(std::to_string(len_) + " bytes, not " + std::to_string(want) + " for " +
                     (p_.colorType == ColorType::Gray ? "a grey image" : "an RGB image"));
    }
    p_.hasTrns = true;
    p_.trnsSize = len_;
    return {};
  }

  // The body into keep, or, without keep, read through for its CRC and dropped (a chunk
  // decoding does not use, or one too long to be valid); then the CRC.
  base::Status readBody(uint8_t* keep) {
    uint32_t crc = 0;
    if (keep != nullptr) {
      D2R_ASSIGN_OR_RETURN(const size_t got, in_.read({keep, len_}, {tail_, 12}));
      if (got < size_t{len_} + 12) return truncated();
      crc = chunkCrc(type(), {keep, len_});
    } else {
      D2R_ASSIGN_OR_RETURN(crc, skipBody(in_, type(), len_, tail_));
    }
    if (crc != be32(tail_)) return fail("bad CRC in " + nameOf(type()) + " chunk");
    return {};
  }

  const uint8_t* type() const { return head_ + 4; }
  base::Status invalid(const std::string& what) const {
    return fail("invalid " + nameOf(type()) + " chunk: " + what);
  }

  base::ByteSource& in_;
  uint8_t head_[8] = {};   // the chunk at hand's length and type
  uint8_t tail_[12] = {};  // a chunk's CRC, then the next one's header
  uint32_t len_ = 0;
  ImageChunks p_;
  ImageData data_;
  bool seenHeader_ = false, seenPalette_ = false, seenIdat_ = false, idatOver_ = false;
  size_t expected_ = 0;                          // the filtered rows' size, from IHDR
  uint64_t imageData_ = 0, imageDataBound_ = 0;  // IDAT bytes so far, and the most allowed
};

}  // namespace

size_t filteredSize(const ImageChunks& p) {
  const size_t bits = static_cast<size_t>(channelsOf(p.colorType)) * p.depth;
  size_t n = 0;
  for (const Pass& pass : passesOf(p.interlace)) {
    const size_t w = passWidth(pass, p.width), rows = passHeight(pass, p.height);
    if (w != 0 && rows != 0) n += rows * (1 + (w * bits + 7) / 8);
  }
  return n;
}

uint64_t maxImageData(const ImageChunks& p) {
  uint64_t rows = 0;
  for (const Pass& pass : passesOf(p.interlace)) {
    if (passWidth(pass, p.width) != 0) rows += passHeight(pass, p.height);
  }
  const uint64_t filtered = filteredSize(p);
  return filtered + filtered / 8 + 12 * rows + 65536;
}

base::Result<ImageChunks> readImageChunks(base::ByteSource& in, base::BufferPool* pool) {
  return ChunkReader(in, pool).read();
}

}  // namespace d2r::image::png

namespace d2r::image {

std::optional<uint64_t> decodeMemoryBound(std::span<const uint8_t> head,
                                          std::optional<uint64_t> sourceSize) {
  using namespace png;
  if (head.size() < kPngHeaderBytes || !hasPngSignature(head) || be32(head.data() + 8) != 13 ||
      be32(head.data() + 12) != kIHDR) {
    return std::nullopt;
  }
  ImageChunks p;
  std::memcpy(p.ihdr, head.data() + 16, sizeof p.ihdr);
  if (!checkHeader(p).ok()) return std::nullopt;
  uint64_t data = maxImageData(p);
  if (sourceSize) data = std::min(data, *sourceSize);
  // The rows' buffer (the stream is checked in it too), libspng's own rows, and the room a
  // stream that runs past the image is inflated into to be told apart.
  const uint64_t rows = filteredSize(p);
  return data + rows + std::min<uint64_t>(rows, 16u << 20) + 65536;
}

}  // namespace d2r::image
