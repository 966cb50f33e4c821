/*
 * Checks that a Result carries either a value or an error, using a helper that fails on odd
 * numbers, and that a default-constructed void Result counts as success while value() on an error
 * throws.
 */
#include "kivo/result.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

kivo::Result<int, std::string> half(int n) {
  if (n % 2 != 0) return kivo::unexpected(std::string("odd"));
  return n / 2;
}

TEST(Result, CarriesValueOrError) {
  auto a = half(8);
  ASSERT_TRUE(a.ok());
  EXPECT_EQ(*a, 4);
  auto b = half(3);
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error(), "odd");
  EXPECT_EQ(b.value_or(-1), -1);
  EXPECT_THROW((void)b.value(), std::logic_error);
}

TEST(Result, VoidResult) {
  kivo::Result<void, std::string> fine;
  EXPECT_TRUE(fine.ok());
  kivo::Result<void, std::string> bad = kivo::unexpected(std::string("no"));
  EXPECT_EQ(bad.error(), "no");
}

}  // namespace
