#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "zelk/json.hpp"

namespace zj = zelk::json;

TEST(Json, Smoke) {
  auto n = zj::parse(R"({"a":[1,-2,3.5,"x",true,null]})");
  ASSERT_TRUE(n) << n.error().message;
  EXPECT_EQ(zj::dump(*n), R"({"a":[1,-2,3.5,"x",true,null]})");
}
