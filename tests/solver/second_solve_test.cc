// What solving the same unchanged program again adds, as an incremental update does it (the
// pass run on an analyzer that adopted the previous one): the catch rewrite makes its switches
// afresh in every walk, so each solve adds the same nodes, identities and arena bytes, and the
// symbols and match paths of their binders. The figures are printed for the record.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "catchdef_util.h"

namespace osk::solver {
namespace {

using testing::Walked;

struct Footprint {
  std::uint64_t ids = 0;    // identities handed out, over every file and the context's own
  std::size_t bytes = 0;    // synthesis arena
  std::size_t symbols = 0;  // entries of Symbols.Of
  std::size_t nodes = 0;    // synthesized nodes of the substitutes the solve left
  std::size_t matchBind = 0;
};

Footprint measure(const Walked& w) {
  transform::Context& ctx = w.ctx();
  Footprint f;
  f.ids = ctx.IDs.Local();
  for (const auto& [file, gen] : ctx.FileGens) f.ids += gen->Local();
  f.bytes = ctx.SynthArena().BytesUsed();
  f.symbols = ctx.Symbols.Of.size();
  const auto count = [&](const transform::Overlays& ov) {
    for (const auto& [c, e] : ov.CatchSubst) {
      ast::EachNode(e.get(), [&](ast::Node* n) { f.nodes += w.own(n) ? 0 : 1; });
    }
  };
  count(ctx);
  for (const auto& [key, inst] : ctx.Monomorphs) count(*inst);
  f.matchBind = AnalyzerOf(ctx)->matchBind.size();
  return f;
}

TEST(SecondSolve, EachSolveOfAnUnchangedProgramAddsTheSame) {
  Walked w(R"(fn Box(known T: type) type {
  return struct { v: T, n: i32 = 1 }
}
fn one(k: i64) fn(i32) i64 {
  return (x: i32) i64 => k
}
fn get(known T: type, o: ?T, r: Result(bool, T)) Result(bool, T) {
  con a = try r
  con b = o catch a
  return Ok(b)
}
fn plain(o: ?i32, r: Result(bool, i32)) Result(bool, i32) {
  con a = try r
  con b = o catch { 3 }
  con c = Box(i32){ v: a }
  return Ok(b + c.n)
}
fn main() {
  get(i32, None, Ok(1))
  get(bool, None, Ok(true))
  plain(None, Ok(2))
  con f = one(1)
}
)");
  ASSERT_NE(w.a, nullptr);
  const Footprint first = measure(w);
  EXPECT_GT(first.nodes, 0u);
  Footprint prev = first;
  std::vector<Footprint> added;
  for (int run = 0; run < 2; ++run) {
    ASSERT_TRUE(Resolve(Adopt(w.ctx(), AnalyzerOf(w.ctx()))));
    const Footprint now = measure(w);
    added.push_back(Footprint{now.ids - prev.ids, now.bytes - prev.bytes,
                              now.symbols - prev.symbols, now.nodes, now.matchBind});
    prev = now;
  }
  // Every solve rewrites the same catches afresh: the same growth each time, and the new
  // substitutes replace the old ones in the tables.
  EXPECT_EQ(added[0].ids, added[1].ids);
  EXPECT_EQ(added[0].bytes, added[1].bytes);
  EXPECT_EQ(added[0].symbols, added[1].symbols);
  EXPECT_EQ(added[0].nodes, first.nodes);
  EXPECT_EQ(added[0].ids, first.nodes);  // every synthesized node is stamped
  std::printf("first solve: %zu synthesized nodes, %llu identities in all, %zu arena bytes\n",
              first.nodes, static_cast<unsigned long long>(first.ids), first.bytes);
  std::printf(
      "each further solve adds: %zu nodes, %llu identities, %zu arena bytes, %zu symbol "
      "entries; match paths after it: %zu\n",
      added[0].nodes, static_cast<unsigned long long>(added[0].ids), added[0].bytes,
      added[0].symbols, added[0].matchBind);
}

}  // namespace
}  // namespace osk::solver
