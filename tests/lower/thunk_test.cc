// Receiver thunks: what interface calls compute through them, which witness slots get one, and
// that the IR they leave is the same on every run.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "lower/lower_util.h"
#include "transform/context.h"
#include "transform/lir/lir.h"

namespace osk::lowertest {
namespace {

// Sq takes its receiver by value and needs thunks; Rc takes a pointer and is its own target.
const std::string kShapes =
    "interface Shape {\n  fn area() i32,\n  fn scaled(k: i32, d: i32) i32,\n}\n"
    "struct Sq {\n  pub s: i32,\n}\n"
    "struct Rc {\n  pub w: i32,\n  pub h: i32,\n}\n"
    "fn (q: Sq) area() i32 {\n  return q.s * q.s\n}\n"
    "fn (q: Sq) scaled(k: i32, d: i32) i32 {\n  return q.s * k - d\n}\n"
    "fn (r: *con Rc) area() i32 {\n  return r.w * r.h\n}\n"
    "fn (r: *con Rc) scaled(k: i32, d: i32) i32 {\n  return r.w * k - r.h * d\n}\n"
    "fn measure(s: Shape, k: i32) i32 {\n  return s.area() * 1000 + s.scaled(k, 1)\n}\n";

// The emit names of LIR that start with prefix.
std::vector<std::string> namesStarting(const Lowering& l, std::string_view prefix) {
  std::vector<std::string> out;
  for (const std::string& n : l.Names()) {
    if (n.starts_with(prefix)) out.push_back(n);
  }
  return out;
}

TEST(Thunks, InterfaceCallsComputeThroughThunks) {
  CheckCases({
      {"by-value and by-pointer receivers behind one interface",
       kShapes + "export fn f(a: i32, square: bool) i32 {\n"
                 "  con q = Sq{ s: a }\n"
                 "  if square {\n    return measure(&q, 3)\n  }\n"
                 "  con r = Rc{ w: a, h: 2 }\n"
                 "  return measure(&r, 3)\n"
                 "}\n",
       "f",
       {{{"4", "true"}, "16011"}, {{"4", "false"}, "8010"}}},
      {"an interface value kept in a local and called twice",
       kShapes + "export fn f(a: i32) i32 {\n"
                 "  con q = Sq{ s: a }\n"
                 "  con s: Shape = &q\n"
                 "  return s.area() + s.scaled(2, a)\n"
                 "}\n",
       "f",
       {{{"5"}, "30"}, {{"-2"}, "2"}}},
  });
}

TEST(Thunks, ValueReceiversGetOneThunkEachPointerReceiversNone) {
  // Without inlining, which would splice the small methods into their thunks.
  const Lowering l =
      LowerInlined(kShapes +
                       "export fn f(a: i32) i32 {\n"
                       "  con r = Rc{ w: a, h: 2 }\n"
                       "  con q = Sq{ s: a }\n"
                       "  con one = Sq{ s: 1 }\n"
                       "  return measure(&q, 1) + measure(&one, 2) + measure(&r, 3)\n"
                       "}\n",
                   std::nullopt);
  ASSERT_TRUE(l.error.empty()) << l.error;
  std::vector<std::string> thunks;
  for (const std::string& n : l.Names()) {
    if (n.ends_with(".ifacethunk")) thunks.push_back(n);
  }
  // One per by-value method, however many boxings name it.
  ASSERT_EQ(thunks.size(), 2U) << ::testing::PrintToString(l.Names());
  const std::vector<std::string> scaled = namesStarting(l, "scaled");
  std::string sqScaled;
  for (const std::string& n : scaled) {
    if (l.Fn(n + ".ifacethunk") != nullptr) sqScaled = n;
  }
  ASSERT_FALSE(sqScaled.empty()) << ::testing::PrintToString(l.Names());
  // The call's flags are the method's own: a witness slot resolved it first.
  const std::string thunk = sqScaled + ".ifacethunk";
  EXPECT_EQ(l.Dump(thunk).substr(l.Dump(thunk).find('\n') + 1),
            "  s0 recv: *con Sq\n"
            "  s1 k: i32\n"
            "  s2 d: i32\n"
            "Block\n"
            "  Return\n"
            "    Call Target=" +
                sqScaled +
                " : i32\n"
                "      Load : Sq\n"
                "        Get Slot=s0 : *con Sq\n"
                "      Get Slot=s1 : i32\n"
                "      Get Slot=s2 : i32\n");

  // Every witness slot names the thunk for Sq and the method itself for Rc.
  std::vector<std::string> targets;
  for (const auto& [key, w] : l.ctx->WitnessTables) {
    for (const std::string& t : w->SlotTargets) targets.push_back(t);
  }
  std::sort(targets.begin(), targets.end());
  std::vector<std::string> want;
  for (const std::string& n : namesStarting(l, "area")) {
    if (!n.ends_with(".ifacethunk") && l.Fn(n + ".ifacethunk") == nullptr) want.push_back(n);
  }
  for (const std::string& n : scaled) {
    if (!n.ends_with(".ifacethunk") && n != sqScaled) want.push_back(n);
  }
  for (const std::string& t : thunks) want.push_back(t);
  std::sort(want.begin(), want.end());
  EXPECT_EQ(targets, want);
}

TEST(Thunks, TwoLoweringsGiveTheSameIR) {
  const std::string src = kShapes +
                          "export fn f(a: i32) i32 {\n"
                          "  con r = Rc{ w: a, h: 2 }\n"
                          "  con q = Sq{ s: a }\n"
                          "  return measure(&q, 1) + measure(&r, 3)\n"
                          "}\n"
                          "export fn g(q: *con Sq) Shape {\n  return q\n}\n";
  auto dumpAll = [](const Lowering& l) {
    std::string out;
    for (const std::string& n : l.Names()) out += l.Dump(n);
    std::vector<std::string> tables;
    for (const auto& [key, w] : l.ctx->WitnessTables) {
      tables.push_back(::testing::PrintToString(w->SlotTargets));
    }
    std::sort(tables.begin(), tables.end());
    for (const std::string& t : tables) out += t + "\n";
    return out;
  };
  const Lowering a = Lower(src);
  const Lowering b = Lower(src);
  ASSERT_TRUE(a.error.empty()) << a.error;
  EXPECT_EQ(dumpAll(a), dumpAll(b));
}

}  // namespace
}  // namespace osk::lowertest
