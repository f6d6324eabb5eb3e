// Expected failures travel as values: a Status that is ok or names what went wrong, and a
// Result that holds a value or such a Status. D2R_RETURN_IF_ERROR and D2R_ASSIGN_OR_RETURN
// pass a failure up to the caller.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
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
  Internal,         // a fault of this project's own (a Result made from an ok Status)
};

class [[nodiscard]] Status {
 public:
  Status() = default;  // ok
  Status(Code code, std::string message) : code_(code), message_(std::move(message)) {}

  // The failure of an operation on a file, "<operation> <path>: <reason>" ("open x.png: no
  // such file or directory"), with its three parts kept apart for callers that name the file
  // themselves.
  static Status onPath(Code code, std::string_view operation, std::string path,
                       std::string_view reason) {
    Status s(code, std::string(operation) + " " + path + ": " + std::string(reason));
    s.operation_ = operation.size();
    s.path_ = std::move(path);
    return s;
  }

  bool ok() const { return code_ == Code::Ok; }
  Code code() const { return code_; }
  // Empty when ok.
  const std::string& message() const { return message_; }
  // The file it is about ("" when none), the operation ("open", "read", "write") and what
  // went wrong, the whole message when it is about no file.
  const std::string& path() const { return path_; }
  std::string_view operation() const { return std::string_view(message_).substr(0, operation_); }
  std::string_view reason() const {
    if (path_.empty() && operation_ == 0) return message_;
    return std::string_view(message_).substr(operation_ + 1 + path_.size() + 2);
  }

  friend bool operator==(const Status&, const Status&) = default;

 private:
  Code code_ = Code::Ok;
  std::string message_;
  std::string path_;
  size_t operation_ = 0;  // the operation's length at the message's start
};

namespace internal {
// Stops the process: value() of a Result that holds a failure is a fault of the caller's.
[[noreturn]] void valueOfAFailure(const Status& status);
inline Status okStatusRefused() {
  return {Code::Internal, "a Result was made from an ok Status, which holds no value"};
}
}  // namespace internal

// A value, or the Status of the failure that left none. Made from an ok Status (a fault: it
// would hold neither), it holds an Internal failure instead, so that no failure passes for a
// success; value() of a failure stops the process with its message.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::move(value)) {}  // NOLINT: implicit on purpose, like a return value
  Result(Status status)                      // NOLINT: a failed Status only
      : v_(status.ok() ? internal::okStatusRefused() : std::move(status)) {}

  bool ok() const { return v_.index() == 0; }
  T& value() & {
    if (!ok()) internal::valueOfAFailure(std::get<1>(v_));
    return *std::get_if<0>(&v_);
  }
  const T& value() const& {
    if (!ok()) internal::valueOfAFailure(std::get<1>(v_));
    return *std::get_if<0>(&v_);
  }
  T&& value() && { return std::move(value()); }
  // Ok when a value is held.
  const Status& status() const {
    static const Status kOk;
    return ok() ? kOk : std::get<1>(v_);
  }

 private:
  std::variant<T, Status> v_;
};

namespace internal {
inline const Status& statusOf(const Status& s) { return s; }
template <class T>
const Status& statusOf(const Result<T>& r) {
  return r.status();
}
}  // namespace internal

}  // namespace d2r::base

#define D2R_STATUS_CONCAT_INNER_(a, b) a##b
#define D2R_STATUS_CONCAT_(a, b) D2R_STATUS_CONCAT_INNER_(a, b)

// Returns the Status of expr (a Status or a Result) from the enclosing function when it is a
// failure.
#define D2R_RETURN_IF_ERROR(expr)                                                \
  do {                                                                           \
    if (::d2r::base::Status d2r_status_ = ::d2r::base::internal::statusOf(expr); \
        !d2r_status_.ok()) {                                                     \
      return d2r_status_;                                                        \
    }                                                                            \
  } while (0)

// Evaluates expr, a Result: returns its failure from the enclosing function, or moves its
// value into lhs (a declaration or an lvalue).
#define D2R_ASSIGN_OR_RETURN(lhs, expr) \
  D2R_ASSIGN_OR_RETURN_(D2R_STATUS_CONCAT_(d2r_result_, __LINE__), lhs, expr)
#define D2R_ASSIGN_OR_RETURN_(result, lhs, expr) \
  auto result = (expr);                          \
  if (!result.ok()) return result.status();      \
  lhs = std::move(result).value()
