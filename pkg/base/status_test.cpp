#include "d2r/base/status.h"

#include <gtest/gtest.h>

#include <string>

namespace d2r::base {
namespace {

// A Status is ok until it names a failure; a Result holds a value or the failure's Status.
TEST(Status, OkOrAnErrorWithItsCode) {
  const Status ok;
  EXPECT_TRUE(ok.ok());
  EXPECT_EQ(ok.code(), Code::Ok);
  EXPECT_EQ(ok.message(), "");
  const Status err(Code::Damaged, "png: bad CRC in IHDR chunk");
  EXPECT_FALSE(err.ok());
  EXPECT_EQ(err.code(), Code::Damaged);
  EXPECT_EQ(err.message(), "png: bad CRC in IHDR chunk");

  const Result<std::string> value = std::string("seven");
  ASSERT_TRUE(value.ok());
  EXPECT_EQ(value.value(), "seven");
  EXPECT_TRUE(value.status().ok());
  const Result<std::string> failed = err;
  EXPECT_FALSE(failed.ok());
  EXPECT_EQ(failed.status(), err);
}

// A Result cannot pass for a success it is not: one made from an ok Status holds a failure,
// and value() of a failure stops with the failure's message rather than throwing.
TEST(Result, CannotLie) {
  const Result<int> fromOk = Status{};
  EXPECT_FALSE(fromOk.ok());
  EXPECT_FALSE(fromOk.status().ok());
  EXPECT_EQ(fromOk.status().code(), Code::Internal);
  const Result<int> failed = Status(Code::Damaged, "png: bad CRC in IHDR chunk");
  EXPECT_DEATH((void)failed.value(), "value\\(\\) of a failed Result: png: bad CRC in IHDR chunk");
}

// The failure of an operation on a file keeps its operation, path and reason apart.
TEST(Status, OnAPathKeepsItsParts) {
  const Status s = Status::onPath(Code::NotFound, "open", "in/x: y.png", "no such file");
  EXPECT_EQ(s.message(), "open in/x: y.png: no such file");
  EXPECT_EQ(s.operation(), "open");
  EXPECT_EQ(s.path(), "in/x: y.png");
  EXPECT_EQ(s.reason(), "no such file");
  const Status plain(Code::Damaged, "png: truncated");
  EXPECT_EQ(plain.path(), "");
  EXPECT_EQ(plain.operation(), "");
  EXPECT_EQ(plain.reason(), "png: truncated");
}

// The propagation macros pass a failure up and a value on.
Result<int> half(int n) {
  if (n % 2 != 0) return Status(Code::InvalidArgument, "odd");
  return n / 2;
}
Result<int> quarter(int n) {
  D2R_ASSIGN_OR_RETURN(const int h, half(n));
  D2R_ASSIGN_OR_RETURN(const int q, half(h));
  return q;
}
Status evenQuarter(int n) {
  D2R_RETURN_IF_ERROR(quarter(n));
  D2R_RETURN_IF_ERROR(Status());
  return Status();
}
TEST(Status, MacrosPassAFailureUp) {
  EXPECT_EQ(quarter(12).value(), 3);
  EXPECT_EQ(quarter(6).status().message(), "odd");
  EXPECT_TRUE(evenQuarter(8).ok());
  EXPECT_EQ(evenQuarter(10).message(), "odd");
}

}  // namespace
}  // namespace d2r::base
