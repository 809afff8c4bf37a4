/*
 * Checks that Check, Fatal and OrFatal fail with exactly the text they are given, read through
 * FatalMessage, which yields an empty string when nothing fails.
 */
#include "base/check.h"

#include <gtest/gtest.h>

#include <expected>
#include <string>

#include "common/fatal.h"

namespace osk {
namespace {

using testing::FatalMessage;

TEST(Check, ThrowsTheFixedMessageOnlyWhenBroken) {
  EXPECT_EQ(FatalMessage([] { Check(true, "pkg: never"); }), "");
  EXPECT_EQ(FatalMessage([] { Check(false, "pkg: what broke"); }), "pkg: what broke");
  EXPECT_EQ(FatalMessage([] { Fatal("pkg: always"); }), "pkg: always");
}

TEST(Check, OrFatalUnwrapsOrThrowsTheErrorText) {
  EXPECT_EQ(OrFatal(std::expected<std::string, Error>("v")), "v");
  // A void result has no value to compare, so success shows only as the empty text.
  EXPECT_EQ(FatalMessage([] { OrFatal(std::expected<void, Error>()); }), "");
  const auto failed = [] {
    return std::expected<int, Error>(std::unexpected(Error("pkg: no size")));
  };
  EXPECT_EQ(FatalMessage([&] { (void)OrFatal(failed()); }), "pkg: no size");
  EXPECT_EQ(FatalMessage(
                [] { OrFatal(std::expected<void, Error>(std::unexpected(Error("pkg: gone")))); }),
            "pkg: gone");
}

}  // namespace
}  // namespace osk
