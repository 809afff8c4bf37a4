// The termination oracle: which statements never complete normally.
#include "transform/terminate/terminate.h"

#include <cstddef>
#include <string_view>

#include "transform/context.h"
#include "transform/terminate/terminate_impl.h"
#include "visitor/visitor.h"

namespace osk::terminate {

namespace {

bool isLoop(const ast::Node* n) {
  return n->kind == ast::NodeKind::ForStmt || n->kind == ast::NodeKind::ForInStmt;
}

// Where an unlabelled `break` without a value lands first, seen from the construct whose body is
// walked. A value block takes only a `break` with a value: a plain one goes through it.
enum class Catchers {
  Loops,   // a loop's body: only nested loops catch it (a switch arm or a block is no loop)
  Scopes,  // a block statement's body: nested loops and block statements do
};

bool catches(const ast::Node* n, Catchers c) {
  if (isLoop(n)) return true;
  return c == Catchers::Scopes && n->kind == ast::NodeKind::BlockStmt;
}

bool isValueBlock(const ast::Node* n) {
  return n->kind == ast::NodeKind::Block && static_cast<const ast::Block*>(n)->ValueBlock;
}

// Looks for a `break` that leaves the construct whose body it walks: an unlabelled one that
// nothing nested in the body catches first (a value block nested there catches one with a
// value), or one naming the construct's own label. Nested function literals are not entered.
class BreakFinder final : public visitor::Visitor {
 public:
  BreakFinder(std::string_view label, Catchers c) : label_(label), catchers_(c) {}

  // Post follows every Pre, also a refused one.
  bool Pre(ast::Node* n) override {
    if (catches(n, catchers_)) ++depth_;
    if (isValueBlock(n)) ++valueDepth_;
    if (found_ || n->kind == ast::NodeKind::ArrowExpr) return false;
    if (const auto* b = ast::As<ast::BreakStmt>(n)) {
      // A labelled break never matches an unlabelled construct: its label is not empty.
      if (!b->Label.empty()) {
        found_ = b->Label == label_;
      } else {
        found_ = (b->Value ? valueDepth_ : depth_) == 0;
      }
    }
    return true;
  }
  void Post(ast::Node* n) override {
    if (catches(n, catchers_)) --depth_;
    if (isValueBlock(n)) --valueDepth_;
  }
  bool Found() const { return found_; }

 private:
  std::string_view label_;
  Catchers catchers_;
  int depth_ = 0;       // constructs entered below the body that catch a plain break
  int valueDepth_ = 0;  // value blocks entered below the body
  bool found_ = false;
};

bool breaks(ast::Block* body, std::string_view label, Catchers c) {
  BreakFinder f(label, c);
  visitor::Walk(f, body);
  return f.Found();
}

// An int or string value: the type of a subject that can hold only that value.
bool isLiteralValue(const intern::Value* v) {
  return v->Is<intern::IntValue>() || v->Is<intern::StringValue>();
}

}  // namespace

bool Terminator::Terminates(ast::Stmt s) const {
  if (!s) return false;
  switch (s.kind()) {
    case ast::NodeKind::PanicStmt:
    case ast::NodeKind::ReturnStmt:
      return true;
    case ast::NodeKind::Block:
      return blockTerminates(static_cast<ast::Block*>(s.get()));
    case ast::NodeKind::BlockStmt: {
      // A `break` that leaves the block statement (its label, or a plain one it catches)
      // completes it, whatever follows the break in its body.
      auto* b = static_cast<ast::BlockStmt*>(s.get());
      return blockTerminates(b->Body) && !breaks(b->Body, b->Label, Catchers::Scopes);
    }
    case ast::NodeKind::IfStmt: {
      auto* i = static_cast<ast::IfStmt*>(s.get());
      if (knownCond_ != nullptr) {
        if (const std::optional<bool> v = knownCond_(i)) {
          return *v ? blockTerminates(i->Then) : Terminates(i->Else);
        }
      }
      return i->Else && blockTerminates(i->Then) && Terminates(i->Else);
    }
    case ast::NodeKind::ForStmt: {
      auto* f = static_cast<ast::ForStmt*>(s.get());
      if (f->Cond) return false;
      return f->Body == nullptr || !breaks(f->Body, f->Label, Catchers::Loops);
    }
    case ast::NodeKind::SwitchStmt:
      return switchTerminates(static_cast<ast::SwitchStmt*>(s.get()));
    case ast::NodeKind::ExprStmt: {
      // A switch arm's body written as an `if`, a `switch` or a labelled block stands as an
      // expression; it completes exactly when that statement does.
      const ast::Expr e = static_cast<ast::ExprStmt*>(s.get())->Expr;
      if (e && (e.kind() == ast::NodeKind::IfStmt || e.kind() == ast::NodeKind::SwitchStmt ||
                e.kind() == ast::NodeKind::Block)) {
        return Terminates(ast::Stmt::Of(e.get()));
      }
      return false;
    }
    default:
      return false;
  }
}

bool Terminator::blockTerminates(ast::Block* b) const {
  if (b == nullptr) return false;
  for (const ast::Stmt st : b->Stmts) {
    if (Terminates(st)) return true;
  }
  return false;
}

bool Terminator::switchTerminates(ast::SwitchStmt* s) const {
  if (s->Arms.empty()) return false;
  bool wildcard = false;
  bool typeOnly = true;
  for (const ast::Arm& arm : s->Arms) {
    eachPattern(arm, [&](ast::Pattern p) {
      if (p && p.kind() == ast::NodeKind::WildcardPattern) {
        wildcard = true;
      } else if (!p || p.kind() != ast::NodeKind::TypePattern) {
        typeOnly = false;
      }
    });
    if (!Terminates(arm.Body)) return false;
  }
  return wildcard || typeOnly || switchExhaustive(s);
}

bool Terminator::switchExhaustive(ast::SwitchStmt* s) const {
  if (ctx_ == nullptr) return false;
  const transform::Context& ctx = *ctx_;
  const intern::Pool& pool = ctx.Pool;
  const std::span<const ast::Arm> arms = s->Arms.span();

  if (const intern::Index e = EnumOfSwitchSubject(ctx, s->Subject); e != intern::IndexUnresolved) {
    return EnumCoverageMissing(pool, e, arms).empty();
  }

  if (const intern::Index u = UnionOfSwitchSubject(ctx, s->Subject); u != intern::IndexUnresolved) {
    const std::vector<intern::Index> live = LiveMembersOf(ctx, s->Subject, u);
    std::vector<bool> covered(live.size(), false);
    std::vector<std::string> printed;  // of the live members, made when a name is first compared
    const auto coverWhere = [&](auto&& pred) {
      for (std::size_t i = 0; i < live.size(); ++i) {
        if (!covered[i] && pred(i)) covered[i] = true;
      }
    };
    for (const ast::Arm& arm : arms) {
      eachPattern(arm, [&](ast::Pattern p) {
        std::string_view name;
        if (const auto* lp = ast::As<ast::LiteralPattern>(p)) {
          coverWhere([&](std::size_t i) { return LiteralCoversValue(pool, lp->Value, live[i]); });
          return;
        }
        if (const auto* tp = ast::As<ast::TypePattern>(p)) {
          // The written type counts whether or not it is still live.
          const intern::Index t = recordedType(ctx, tp->Type.get());
          if (t != intern::IndexUnresolved) coverWhere([&](std::size_t i) { return live[i] == t; });
          return;
        }
        if (const auto* np = ast::As<ast::NamePattern>(p)) {
          name = np->Name;
        } else if (const auto* sp = ast::As<ast::StructPattern>(p)) {
          name = sp->Name;
        } else {
          return;
        }
        if (printed.empty()) {
          printed.reserve(live.size());
          for (const intern::Index m : live) printed.push_back(intern::Format(pool, m));
        }
        coverWhere([&](std::size_t i) { return printed[i] == name; });
      });
    }
    for (const bool c : covered) {
      if (!c) return false;
    }
    return true;
  }

  // A subject whose type is one literal value is covered by a pattern of that value.
  const intern::Index t = recordedType(ctx, s->Subject.get());
  const intern::Value* v = entryOf(pool, t);
  if (v == nullptr || !isLiteralValue(v)) return false;
  for (const ast::Arm& arm : arms) {
    bool hit = false;
    eachPattern(arm, [&](ast::Pattern p) {
      if (const auto* lp = ast::As<ast::LiteralPattern>(p))
        hit = hit || LiteralCoversValue(pool, lp->Value, t);
    });
    if (hit) return true;
  }
  return false;
}

}  // namespace osk::terminate
