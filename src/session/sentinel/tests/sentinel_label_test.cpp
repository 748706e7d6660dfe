/*
 * Checks how a claim is labelled: a "__file__" prefix gives a bare file name, taken from the text
 * after it or else from the path.
 */
#include <gtest/gtest.h>

#include "session/sentinel/sentinel.hpp"

namespace {

using zelk::sentinel::claim_label;

TEST(SentinelLabels, AWholeFileClaimShowsAsItsFileName) {
  EXPECT_EQ(claim_label("__file__", "src/auth/login.rs"), "login.rs (whole file)");
  EXPECT_EQ(claim_label("__file__src/x.rs", "other.rs"), "x.rs (whole file)");
  EXPECT_EQ(claim_label("__file__", "top.rs"), "top.rs (whole file)");
  EXPECT_EQ(claim_label("parse", "a.rs"), "parse");
  EXPECT_EQ(claim_label("__file", "a.rs"), "__file");
}

}  // namespace
