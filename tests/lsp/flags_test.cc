/*
 * Checks the parsing of the server's command line by flattening a result, parsed flags or an exit,
 * into one string per case. The usage text is compared in full on its own, because the table looks
 * at no more than the first line of an exit message.
 */
#include "lsp/flags.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace osk::lsp {
namespace {

// The fields in want are joined by "|", so "|wasm|false" reads as no packages path, the default
// target and stdio not given.
struct Case {
  std::vector<std::string_view> args;
  std::string want;  // "packages|target|stdio", or "exit N: first line"
};

// Cuts the text at its first newline; when there is none, find returns npos and substr keeps the
// whole text.
std::string render(const std::expected<ServerFlags, FlagExit>& r) {
  if (r) return r->Packages + "|" + r->Target + "|" + (r->Stdio ? "true" : "false");
  return "exit " + std::to_string(r.error().Status) + ": " +
         r.error().Text.substr(0, r.error().Text.find('\n'));
}

// Among the rules the rows fix: a repeated flag takes its last value, "-target=" replaces the
// default with an empty string, and help exits with 0 before a later unknown flag is reached.
TEST(Flags, Parse) {
  const Case cases[] = {
      {{}, "|wasm|false"},
      {{"-target", "arm64-linux"}, "|arm64-linux|false"},
      {{"--target=x86-64", "-packages=/p"}, "/p|x86-64|false"},
      {{"--packages", "/q", "-stdio"}, "/q|wasm|true"},
      {{"-stdio=false", "--stdio=T"}, "|wasm|true"},
      {{"-target="}, "||false"},
      {{"-stdio", "extra", "-target", "x"}, "|wasm|true"},  // stops at the first non-flag
      {{"--", "-target", "x"}, "|wasm|false"},
      {{"-", "-target", "x"}, "|wasm|false"},
      {{"-target", "a", "-target", "b"}, "|b|false"},
      {{"-verbose"}, "exit 2: flag provided but not defined: -verbose"},
      {{"-target"}, "exit 2: flag needs an argument: -target"},
      {{"-stdio=maybe"}, "exit 2: invalid boolean value \"maybe\" for -stdio: parse error"},
      {{"---target=x"}, "exit 2: bad flag syntax: ---target=x"},
      {{"-=x"}, "exit 2: bad flag syntax: -=x"},
      {{"-h"}, "exit 0: Usage of osk-language-server:"},
      {{"--help", "-verbose"}, "exit 0: Usage of osk-language-server:"},
  };
  for (const auto& c : cases) {
    std::string args;
    for (auto a : c.args) args += std::string(a) + " ";
    EXPECT_EQ(render(ParseServerFlags(c.args)), c.want) << args;
  }
}

TEST(Flags, UsageListsEveryFlag) {
  EXPECT_EQ(ServerUsage(),
            "Usage of osk-language-server:\n"
            "  -packages string\n"
            "    \tpackage search root (default: auto)\n"
            "  -stdio\n"
            "    \tcommunicate over stdin/stdout (the default and only transport)\n"
            "  -target string\n"
            "    \tanalysis target: wasm, x86-64, x86-32, arm64, arm32 or risc-v-64, each also "
            "with -linux (default \"wasm\")\n");
  // A bad command line prints the usage after the reason.
  const auto r = ParseServerFlags({"-x"});
  // Must stop the test here, because calling error() on a result that holds flags is undefined.
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text, "flag provided but not defined: -x\n" + ServerUsage());
}

}  // namespace
}  // namespace osk::lsp
