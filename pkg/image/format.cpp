/*
 * Recognises an image format from signature bytes at fixed offsets and maps each format to an
 * English phrase. The signatures are tried in turn and the first match wins; only the leading
 * bytes are compared, so a match doesn't mean the rest of the image is sound.
 */
#include "d2r/image/format.h"

#include <cstring>

namespace d2r::image {
namespace {

// The length is checked first, so a head cut short fails to match instead of being read past its
// end. The count n is passed because a signature may hold a zero byte, as "II*\0" does.
bool has(std::span<const uint8_t> head, size_t at, const char* magic, size_t n) {
  return head.size() >= at + n && std::memcmp(head.data() + at, magic, n) == 0;
}

}  // namespace

ImageFormat sniffFormat(std::span<const uint8_t> head) {
  if (has(head, 0, "\x89PNG\r\n\x1a\n", 8)) return ImageFormat::Png;
  if (has(head, 0, "\xFF\xD8\xFF", 3)) return ImageFormat::Jpeg;
  if (has(head, 0, "GIF87a", 6) || has(head, 0, "GIF89a", 6)) return ImageFormat::Gif;
  if (has(head, 0, "BM", 2)) return ImageFormat::Bmp;
  // Bytes 4 to 7 hold the RIFF size, which varies, so they are skipped.
  if (has(head, 0, "RIFF", 4) && has(head, 8, "WEBP", 4)) return ImageFormat::WebP;
  if (has(head, 0, "II*\0", 4) || has(head, 0, "MM\0*", 4)) return ImageFormat::Tiff;
  if (has(head, 4, "ftypavif", 8) || has(head, 4, "ftypavis", 8)) return ImageFormat::Avif;
  // Seven bytes leave the brand's last letter open, so "heic" and "heix" both match.
  if (has(head, 4, "ftyphei", 7) || has(head, 4, "ftypmif1", 8)) return ImageFormat::Heif;
  if (has(head, 0, "\xFF\x0A", 2) || has(head, 4, "JXL ", 4)) return ImageFormat::JpegXl;
  if (has(head, 0, "qoif", 4)) return ImageFormat::Qoi;
  return ImageFormat::Unknown;
}

std::string_view describe(ImageFormat format) {
  switch (format) {
    case ImageFormat::Png:
      return "a PNG image";
    case ImageFormat::Jpeg:
      return "a JPEG image";
    case ImageFormat::Gif:
      return "a GIF image";
    case ImageFormat::Bmp:
      return "a BMP image";
    case ImageFormat::WebP:
      return "a WebP image";
    case ImageFormat::Tiff:
      return "a TIFF image";
    case ImageFormat::Avif:
      return "an AVIF image";
    case ImageFormat::Heif:
      return "a HEIF image";
    case ImageFormat::JpegXl:
      return "a JPEG XL image";
    case ImageFormat::Qoi:
      return "a QOI image";
    case ImageFormat::Unknown:
      break;
  }
  return "";
}

}  // namespace d2r::image
