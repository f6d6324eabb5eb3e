// Expected failures travel as values: a Status that is ok or names what went wrong, and a
// Result that holds a value or such a Status.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <variant>

namespace d2r::base {

// What kind of failure a Status reports, for callers that act on it; the message is for
// people and stays the one the failing step wrote.
enum class Code : uint8_t {
  Ok,
  NotFound,       // no file at the path
  IO,             // the system refused a read, a write, an open or a folder
  UnknownFormat,  // not an image this project reads
  Damaged,        // a file or stream that breaks its format's rules
  TooLarge,       // more than a bound this project sets
  OutOfMemory,
  InvalidArgument,  // a caller's value that cannot be used (a frame's size, a region's pixels)
};

class [[nodiscard]] Status {
 public:
  Status() = default;  // ok
  Status(Code code, std::string message) : code_(code), message_(std::move(message)) {}

  bool ok() const { return code_ == Code::Ok; }
  Code code() const { return code_; }
  // Empty when ok.
  const std::string& message() const { return message_; }

  friend bool operator==(const Status&, const Status&) = default;

 private:
  Code code_ = Code::Ok;
  std::string message_;
};

// A value, or the Status of the failure that left none.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::move(value)) {}  // NOLINT: implicit on purpose, like a return value
  Result(Status status) : v_(std::move(status)) {}  // NOLINT: a failed Status only

  bool ok() const { return v_.index() == 0; }
  T& value() { return std::get<0>(v_); }
  const T& value() const { return std::get<0>(v_); }
  // Ok when a value is held.
  const Status& status() const {
    static const Status kOk;
    return ok() ? kOk : std::get<1>(v_);
  }

 private:
  std::variant<T, Status> v_;
};

}  // namespace d2r::base
