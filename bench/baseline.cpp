// The floor the tools are measured against: read each file and decode it with libspng into a
// buffer in the file's own format, and nothing else, one file after the other. Deliberately
// plain, no fast paths.
#include <spng.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
struct CtxFree {
  void operator()(spng_ctx* c) const { spng_ctx_free(c); }
};
struct Free {
  void operator()(void* p) const { std::free(p); }
};

int fail(const char* what, const char* detail) {
  std::fprintf(stderr, "decode_baseline: %s: %s\n", what, detail);
  return 1;
}

int decodeFile(const char* path) {
  std::unique_ptr<std::FILE, FileCloser> f(std::fopen(path, "rb"));
  if (!f) return fail("open", path);
  struct stat st {};
  if (fstat(fileno(f.get()), &st) != 0) return fail("stat", path);
  std::vector<unsigned char> data(static_cast<size_t>(st.st_size));
  if (std::fread(data.data(), 1, data.size(), f.get()) != data.size()) return fail("read", path);

  std::unique_ptr<spng_ctx, CtxFree> ctx(spng_ctx_new(0));
  if (!ctx) return fail("spng", "no context");
  int rc = spng_set_png_buffer(ctx.get(), data.data(), data.size());
  spng_ihdr ihdr{};
  if (rc == 0) rc = spng_get_ihdr(ctx.get(), &ihdr);
  if (rc != 0) return fail("spng", spng_strerror(rc));
  // 8-bit RGB as RGB8 is byte for byte what RAW gives; RAW keeps every other format as stored.
  const int fmt = (ihdr.color_type == SPNG_COLOR_TYPE_TRUECOLOR && ihdr.bit_depth == 8)
                      ? SPNG_FMT_RGB8
                      : SPNG_FMT_RAW;
  size_t size = 0;
  rc = spng_decoded_image_size(ctx.get(), fmt, &size);
  if (rc != 0) return fail("spng", spng_strerror(rc));
  std::unique_ptr<void, Free> out(std::malloc(size));
  if (!out) return fail("malloc", "out of memory");
  rc = spng_decode_image(ctx.get(), out.get(), size, fmt, 0);
  if (rc != 0) return fail("spng", spng_strerror(rc));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return fail("usage", "decode_baseline FILE...");
  for (int i = 1; i < argc; ++i) {
    if (decodeFile(argv[i]) != 0) return 1;
  }
  return 0;
}
