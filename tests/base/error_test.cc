/*
 * Checks how Errorf chains errors through %w, and what Message, Cause and Is then report.
 */
#include "base/error.h"

#include <gtest/gtest.h>

#include "base/format.h"

namespace osk {
namespace {

TEST(Error, WrapKeepsCauseAndSentinel) {
  const Error notFound("file does not exist");
  const Error wrapped = Errorf("read manifest %s: %w", {"a/package.oskpac", notFound});
  // Makes a chain of three. Is finds both inner errors from the top, while Cause goes down one
  // step at a time.
  const Error outer = Errorf("%s: %w", {"imports", wrapped});

  EXPECT_EQ(outer.Message(), "imports: read manifest a/package.oskpac: file does not exist");
  EXPECT_TRUE(outer.Is(notFound));
  EXPECT_TRUE(outer.Is(wrapped));
  ASSERT_NE(outer.Cause(), nullptr);
  EXPECT_EQ(outer.Cause()->Message(), wrapped.Message());
  ASSERT_NE(outer.Cause()->Cause(), nullptr);
  EXPECT_TRUE(outer.Cause()->Cause()->Is(notFound));
  EXPECT_EQ(notFound.Cause(), nullptr);
}

TEST(Error, EqualTextIsNotTheSameSentinel) {
  // Two separately made errors stay distinct to Is although their messages match.
  const Error a("gone");
  const Error b("gone");
  EXPECT_FALSE(a.Is(b));
  // %v renders an error's text without wrapping it.
  EXPECT_FALSE(Errorf("x: %v", {a}).Is(a));
  EXPECT_EQ(Errorf("x: %v", {a}).Message(), "x: gone");
}

}  // namespace
}  // namespace osk
