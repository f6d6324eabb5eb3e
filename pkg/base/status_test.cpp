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

}  // namespace
}  // namespace d2r::base
