// Which statements never complete normally, judged on syntax alone (no context): every
// terminating form, loops with and without breaks, labels, nested switches and blocks, and
// `if` statements whose condition a hook reports known.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "parse.h"
#include "transform/terminate/terminate.h"

namespace osk::terminate {
namespace {

struct Case {
  const char* body;  // the statements of a function body
  bool plain;        // Terminates without the hook
  bool hooked;       // with the hook: a condition written T is known true, F known false
};

std::optional<bool> knownByName(const ast::IfStmt* s) {
  if (const auto* id = ast::As<ast::Ident>(s->Cond)) {
    if (id->Name == "T") return true;
    if (id->Name == "F") return false;
  }
  return std::nullopt;
}

void check(std::span<const Case> cases) {
  const Terminator plain;
  const Terminator hooked(nullptr, knownByName);
  for (const Case& c : cases) {
    testing::ParsedBody p(c.body);
    ASSERT_NE(p.body, nullptr) << c.body;
    EXPECT_EQ(plain.Terminates(p.body), c.plain) << "plain: " << c.body;
    EXPECT_EQ(hooked.Terminates(p.body), c.hooked) << "hooked: " << c.body;
  }
}

TEST(Terminates, StatementsOfEveryKind) {
  const Case cases[] = {
      {"", false, false},
      {"return", true, true},
      {"return 1", true, true},
      {"panic \"no\"", true, true},
      {"x = 1", false, false},
      {"f()", false, false},
      {"con y = 1", false, false},
      {"break", false, false},
      {"continue", false, false},
      // What a deferred or recovering body does is not the statement's own completion.
      {"defer { return }", false, false},
      {"recover(e) { return }", false, false},
      {"con g = () => { return 1 }", false, false},
      // A block terminates when any of its statements does.
      {"x = 1\nreturn 0\nx = 2", true, true},
      {"x = 1\ny = 2", false, false},
      {"{ return }", true, true},
      {"#b { x = 1\npanic \"no\" }", true, true},
      {"{ { { return } } }", true, true},
      {"{ x = 1 }", false, false},
  };
  check(cases);
}

TEST(Terminates, IfStatementsAndKnownConditions) {
  const Case cases[] = {
      {"if c { return }", false, false},
      {"if c { return } else { return }", true, true},
      {"if c { return } else { x = 1 }", false, false},
      {"if c { x = 1 } else { return }", false, false},
      {"if c { return } else if d { return } else { panic \"no\" }", true, true},
      {"if c { return } else if d { return }", false, false},
      {"if Some(v) = o { return } else { return }", true, true},
      // Known true: the then block decides; known false: the else branch, absent or not.
      {"if T { return }", false, true},
      {"if T { x = 1 } else { return }", false, false},
      {"if F { return }", false, false},
      {"if F { return } else { x = 1 }", false, false},
      {"if F { x = 1 } else { return }", false, true},
      {"if F { x = 1 } else if T { return }", false, true},
      {"if c { if T { return } } else { return }", false, true},
      {"{ if T { panic \"no\" } }\nx = 1", false, true},
  };
  check(cases);
}

TEST(Terminates, LoopsAndTheBreaksThatLeaveThem) {
  const Case cases[] = {
      {"for { }", true, true},
      {"for { x = 1 }", true, true},
      {"for { continue }", true, true},
      {"for c { }", false, false},
      {"for c { return }", false, false},
      {"for x in xs { return }", false, false},
      {"for { break }", false, false},
      {"for { if c { break } }", false, false},
      {"for { if T { return }\nbreak }", false, false},
      // An unlabelled break leaves the innermost loop; arms and blocks are no loops.
      {"for { for { break } }", true, true},
      {"for { for c { break } }", true, true},
      {"for { for x in xs { break } }", true, true},
      {"for { switch x { _: break } }", false, false},
      {"for { switch x { 1: { break }, _: continue } }", false, false},
      {"for { { break } }", false, false},
      {"for { #b { break } }", false, false},
      {"for { switch x { 1: return, _: continue } }", true, true},
      // A labelled break leaves the loop of that label only.
      {"#outer for { for { break #outer } }", false, false},
      {"#outer for { for x in xs { if c { break #outer } } }", false, false},
      {"#outer for { #inner for { break #inner } }", true, true},
      {"#outer for { #b { break #b } }", true, true},
      {"for { break #outer }", true, true},
      {"#outer for { con v = #v { break #v 1 } }", true, true},
      // A valued break lands in a value block of the body; a plain one goes through it. One
      // with no value block in the body (misplaced, or for a block outside) leaves the loop.
      {"for { con v = { if c { break 1 }\n2 } }", true, true},
      {"for { con v = { if c { break }\n2 } }", false, false},
      {"for { break 1 }", false, false},
      // Nor do breaks of nested function literals.
      {"for { con g = () => { break } }", true, true},
      {"for { con g = () => { for { } }\nbreak }", false, false},
  };
  check(cases);
}

TEST(Terminates, BlockStatementsAndTheBreaksThatLeaveThem) {
  const Case cases[] = {
      // A break that leaves the block completes it, whatever follows in its body.
      {"#b { if c { break #b }\nreturn }", false, false},
      {"#b { if T { break #b }\nreturn }", false, false},
      {"{ if c { break }\nreturn }", false, false},
      {"#b { { break #b }\nreturn }", false, false},
      {"#b { return\nbreak #b }", false, false},
      // A plain break lands in the innermost loop or block statement, a valued one in the
      // innermost value block.
      {"#b { for { break }\nreturn }", true, true},
      {"#b { { break }\nreturn }", true, true},
      {"#b { con v = #v { break 1 }\nreturn }", true, true},
      {"#b { con v = { if c { break }\n1 }\nreturn }", false, false},
      // Breaks of other labels and of nested function literals leave nothing here.
      {"#b { #c { break #c }\nreturn }", true, true},
      {"#b { con g = () => { break #b }\nreturn }", true, true},
  };
  check(cases);
}

TEST(Terminates, SwitchesWithoutTypes) {
  const Case cases[] = {
      {"switch x { }", false, false},
      // Without a context only a wildcard or type patterns alone settle coverage.
      {"switch x { 1: return }", false, false},
      {"switch x { 1: return, _: return }", true, true},
      {"switch x { 1: return, any: { panic \"no\" } }", true, true},
      {"switch x { 1, _: return }", true, true},
      {"switch x { 1: return, _: { x = 1 } }", false, false},
      {"switch x { _: f(), 1: return }", false, false},
      {"switch typeof x { *con i32: return, ?i32: return }", true, true},
      {"switch typeof x { *con i32: return, i32: return }", false, false},
      {"switch x { A: return, B: return }", false, false},
      {"switch x { _: switch y { _: return } }", true, true},
      {"switch x { _: switch y { 1: return } }", false, false},
      {"switch x { _: { if T { return } } }", false, true},
      {"switch x { _: { for { } } }", true, true},
      // An arm's body written as an if, a switch or a labelled block is that statement.
      {"switch x { 1: if c { return } else { return }, _: return }", true, true},
      {"switch x { 1: if c { return }, _: return }", false, false},
      {"switch x { 1: if T { return }, _: return }", false, true},
      {"switch x { _: #l { return } }", true, true},
      {"switch x { _: #l { break #l 1 } }", false, false},
      {"switch x { _: return }\nx = 1", true, true},
  };
  check(cases);
}

}  // namespace
}  // namespace osk::terminate
