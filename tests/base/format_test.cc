/*
 * Checks the exact text Quote and Sprintf produce, including for invalid bytes and for arguments
 * that do not match the verbs.
 */
#include "base/format.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace osk {
namespace {

TEST(Quote, Escapes) {
  struct Case {
    std::string in, want;
  };
  // The NUL case passes a length, since a plain literal would end at it. Escapes grow with the
  // value: C2 AD decodes to U+00AD and takes four digits, F3 A0 80 81 to U+E0001 and takes eight.
  const Case cases[] = {
      {"abc", R"("abc")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\n\t\r", R"("\n\t\r")"},
      {std::string("\0", 1), R"("\x00")"},
      {"\x7f", R"("\x7f")"},
      {"\xc2\xad", R"("\u00ad")"},  // soft hyphen: format character
      {"\xc2\xa0", R"("\u00a0")"},  // no-break space is not printable
      {"h\xc3\xa9llo \xe2\x82\xac", "\"h\xc3\xa9llo \xe2\x82\xac\""},  // printable UTF-8 kept
      {"\xff", R"("\xff")"},                                           // invalid byte
      {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},
      {"\xf3\xa0\x80\x81", R"("\U000e0001")"},  // tag character: format, astral
  };
  for (const auto& c : cases) EXPECT_EQ(Quote(c.in), c.want) << c.in;
}

TEST(Sprintf, Verbs) {
  // The number is the largest 64-bit unsigned value; read as signed it would print as -1.
  EXPECT_EQ(Sprintf("%s has %d items (%v) %q %%",
                    {"list", 3, std::uint64_t{18446744073709551615u}, "a\"b"}),
            "list has 3 items (18446744073709551615) \"a\\\"b\" %");
  EXPECT_EQ(Sprintf("%v %v %v", {-7, true, 1.5}), "-7 true 1.5");
  EXPECT_EQ(Sprintf("missing %s and %d", {"one"}), "missing one and %!d(MISSING)");
  EXPECT_EQ(Sprintf("extra", {1}), "extra%!(EXTRA 1)");
  EXPECT_EQ(Sprintf("trailing %", {}), "trailing %");
  const Error e("boom");
  EXPECT_EQ(Sprintf("%s|%v|%w|%q", {e, e, e, e}), "boom|boom|boom|\"boom\"");
}

}  // namespace
}  // namespace osk
