// Byte sources: bytes read front to back, as a file gives them out, and adapters over them.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>

#include "d2r/base/status.h"

namespace d2r::base {

// Bytes read front to back, as a file gives them out.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Fills a, then b, and returns how many bytes it placed: fewer than both hold only when
  // the input ended first. A failed read is an error ("read PATH: reason").
  virtual Result<size_t> read(std::span<uint8_t> a, std::span<uint8_t> b = {}) = 0;
  // The next n bytes where the source already holds them in memory, consumed as if read;
  // empty when it does not (a file), and then they are to be read.
  virtual std::span<const uint8_t> borrow(size_t /*n*/) { return {}; }
  // How many bytes are left, when the source knows (a regular file's size): a hint only.
  virtual std::optional<uint64_t> remaining() const { return std::nullopt; }
};

// Bytes already taken from a source (a header read to learn a file's kind and size), then
// the rest of that source: read as if nothing had been taken.
class PrefixedSource final : public ByteSource {
 public:
  PrefixedSource(std::span<const uint8_t> prefix, ByteSource& rest)
      : prefix_(prefix), rest_(rest) {}

  Result<size_t> read(std::span<uint8_t> a, std::span<uint8_t> b) override {
    size_t n = take(a);
    if (a.empty()) n += take(b);
    if (a.empty() && b.empty()) return n;
    D2R_ASSIGN_OR_RETURN(const size_t got, a.empty() ? rest_.read(b) : rest_.read(a, b));
    return n + got;
  }
  std::optional<uint64_t> remaining() const override {
    const auto rest = rest_.remaining();
    return rest ? std::optional<uint64_t>(*rest + prefix_.size()) : std::nullopt;
  }

 private:
  size_t take(std::span<uint8_t>& into) {
    const size_t k = std::min(into.size(), prefix_.size());
    if (k > 0) std::memcpy(into.data(), prefix_.data(), k);
    prefix_ = prefix_.subspan(k);
    into = into.subspan(k);
    return k;
  }
  std::span<const uint8_t> prefix_;
  ByteSource& rest_;
};

}  // namespace d2r::base
