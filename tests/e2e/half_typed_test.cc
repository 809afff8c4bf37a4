// The e2e clean programs as an editor sends them while they are typed: each file of each clean
// case is cut at the points of TypingCuts and compiled with the rest of its case as it is. No
// prefix may end the compile without a result, and none may report a stalled or runaway
// compile-time evaluation: half-typed code holds no such thing, and one mistake gets its own
// diagnostic, not a report on the whole run. What a prefix costs is measured by
// bench_half_typed, not here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "base/fs.h"
#include "driver/diagnostics.h"
#include "driver/driver.h"
#include "driver/target.h"
#include "e2e/corpus.h"
#include "transform/context.h"

namespace osk::e2e {
namespace {

// Prefixes whose stall or budget report belongs to work still open on compile-time evaluation,
// as "<case>/<file>:<line>:<col>" of the cut. Temporary: entries leave as that work lands.
const std::set<std::string> kKnownOpenReports = {};

// "line:col" (1-based, bytes) of an offset.
std::string lineCol(std::string_view text, std::size_t at) {
  const std::string_view before = text.substr(0, at);
  const auto line = 1 + std::ranges::count(before, '\n');
  const std::size_t nl = before.rfind('\n');
  const std::size_t col = at - (nl == std::string_view::npos ? 0 : nl + 1) + 1;
  return std::to_string(line) + ":" + std::to_string(col);
}

bool stallOrBudget(std::string_view op) {
  return op == "unresolvableCycle" || op == "comptimeBudgetExceeded";
}

class HalfTyped : public testing::TestWithParam<Case> {};

TEST_P(HalfTyped, PrefixesCompileWithoutStallOrBudgetReport) {
  const CaseFiles c = FilesOf(GetParam());
  const Options opt = OptionsOf(c.files.at(c.entry));
  const auto target = driver::ResolveTarget(opt.target);
  ASSERT_TRUE(target.has_value());
  std::uint32_t seed = 1;
  for (const auto& [path, text] : c.files) {
    if (!path.ends_with(".osk")) continue;
    for (const std::size_t cut : TypingCuts(text, seed++)) {
      auto fsys = std::make_shared<MapFS>(c.files);
      fsys->Set(path, text.substr(0, cut));
      const std::string where = GetParam().name + "/" + path + ":" + lineCol(text, cut);
      driver::Compiled got = driver::CompileProgram(fsys, c.entry, opt.kind, {}, false, target->OS,
                                                    target->Arch, kPackages);
      ASSERT_TRUE(got.Result.has_value())
          << where << ": " << (got.Err ? got.Err->Message() : std::string("no result"));
      EXPECT_FALSE(got.Err.has_value()) << where << ": " << got.Err->Message();
      for (const driver::ResolvedDiag& d :
           driver::ResolveDiags(got.Result->Ctx.get(), got.Result->ParseDiags, got.Result->Diags)) {
        if (!stallOrBudget(d.Op) || kKnownOpenReports.contains(where)) continue;
        const std::size_t from = cut > 160 ? cut - 160 : 0;
        ADD_FAILURE() << "cut at " << where << ": " << d.Path << ":" << d.Range.Start.Line << ":"
                      << d.Range.Start.Col << " " << d.Op << "\n--- the prefix ends:\n"
                      << text.substr(from, cut - from);
      }
    }
  }
}

std::string caseName(const testing::TestParamInfo<Case>& info) {
  std::string n = info.param.name;
  for (char& ch : n) {
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  }
  return n;
}

INSTANTIATE_TEST_SUITE_P(Clean, HalfTyped, testing::ValuesIn(CasesIn(kRoot + "/clean")), caseName);

}  // namespace
}  // namespace osk::e2e
