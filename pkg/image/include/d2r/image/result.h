// Expected failures travel as values: an Error, or a Result that holds a value or an Error.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace image {

struct Error {
  std::string message;
};

// A missing error means success. An alias cannot carry [[nodiscard]]: every function that
// returns one is marked itself.
using Status = std::optional<Error>;

// Never dropped unread: the compiler warns where a caller ignores one.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::move(value)) {}      // NOLINT: implicit on purpose, like a return value
  Result(Error error) : v_(std::move(error)) {}  // NOLINT

  bool ok() const { return v_.index() == 0; }
  T& value() { return std::get<0>(v_); }
  const T& value() const { return std::get<0>(v_); }
  const Error& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, Error> v_;
};

}  // namespace image
