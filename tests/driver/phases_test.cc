// The pass lists: names and order, fresh lists per call, and the emitting list's lowering pass.
#include "transform/phases/phases.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/fs.h"
#include "parser/parser.h"
#include "transform/context.h"

namespace osk::phases {
namespace {

std::vector<std::string> names(const std::vector<Phase>& list) {
  std::vector<std::string> out;
  for (const Phase& p : list) {
    out.push_back(p.Name);
    EXPECT_EQ(p.Pass->Name(), p.Name);
  }
  return out;
}

const std::vector<std::string> kAnalysis = {"imports", "fn-desugar", "builtins", "elaborate",
                                            "resolve", "markers",    "solver",   "validate"};

TEST(Phases, AllNamesThePassesInOrder) {
  const std::vector<Phase> a = All();
  const std::vector<Phase> b = All();
  EXPECT_EQ(names(a), kAnalysis);
  EXPECT_EQ(names(b), names(a));
  for (std::size_t i = 0; i < a.size(); ++i) EXPECT_NE(a[i].Pass.get(), b[i].Pass.get());
}

TEST(Phases, EmitEndsWithLowering) {
  const std::vector<Phase> e = Emit();
  std::vector<std::string> want = kAnalysis;
  want.push_back("lower");
  EXPECT_EQ(names(e), want);

  // A program without functions lowers to no function at all.
  parser::Result parsed = parser::Parse("");
  auto ctx = transform::NewContext(parsed.File, std::make_shared<MapFS>(), std::move(parsed.Arena));
  auto r = e.back().Pass->Run(*ctx);
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  ASSERT_TRUE(ctx->LIR.has_value());
  EXPECT_TRUE(ctx->LIR->empty());
}

}  // namespace
}  // namespace osk::phases
