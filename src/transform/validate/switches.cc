// Switch and pattern checks: binders in multi-pattern arms, destructuring declarations and
// parameters, exhaustiveness of switches over enums and unions, value switches over unions that
// name member types, and untyped `_` arms. The enum and union facts are the terminate package's.
#include <algorithm>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "transform/context.h"
#include "transform/diag_kinds.h"
#include "transform/intern/layout.h"
#include "transform/queries.h"
#include "transform/terminate/terminate.h"
#include "transform/validate/validate_impl.h"

namespace osk::validate {
namespace {

using transform::Context;

// Handles patterns that have no other arm to fall back on (parameters and destructuring
// declarations) and switches that must cover their subject. It keeps no state between nodes, so
// Pre does all the work. The three node kinds Pre tests for must stay in this checker's row of
// checkerTable, or the walk never hands them over.
class switchChecker final : public Checker {
 public:
  explicit switchChecker(Context& ctx) : ctx_(ctx) {}

  bool Pre(ast::Node* n) override {
    if (auto* a = ast::As<ast::ArrowExpr>(n)) {
      for (ast::Param& p : a->Params) {
        // A parameter without a written type gives no enum to look up, so its pattern is passed
        // over here.
        if (p.Pattern && p.Type) {
          checkIrrefutable(p.Pattern, terminate::EnumFromTypeExpr(ctx_, p.Type));
        }
      }
    } else if (auto* d = ast::As<ast::ValueDecl>(n); d != nullptr && d->Pattern) {
      // Does not end the check: the same pattern still goes through checkIrrefutable below, so one
      // declaration can get two reports with the same span.
      if (d->Kind == ast::DeclMut) {
        ctx_.Diag(transform::MutDestructure(transform::DiagBase{d->Pattern->Span}));
      }
      if (d->Value) checkIrrefutable(d->Pattern, terminate::EnumOfSwitchSubject(ctx_, d->Value));
    } else if (auto* s = ast::As<ast::SwitchStmt>(n)) {
      checkSwitch(s);
    }
    return true;
  }
  void Post(ast::Node*) override {}

 private:
  // One pass over the arms reports binders and looks for a catch-all; coverage comes after it. The
  // enum lookup is tried before the union one, and a subject that is neither gets no coverage
  // check.
  void checkSwitch(ast::SwitchStmt* s) {
    bool wildcard = false;
    for (const ast::Arm& arm : s->Arms) {
      for (ast::Pattern p : ast::ArmPatterns(arm)) {
        if (!p) continue;
        // One wildcard in any arm is enough to skip coverage, but the loop runs on so that binders
        // in later arms are still reported.
        if (p.kind() == ast::NodeKind::WildcardPattern) wildcard = true;
        if (!arm.Alts.empty() && binds(p)) {
          ctx_.Diag(transform::MultiPatternBinder(transform::DiagBase{p->Span}));
        }
      }
    }
    if (wildcard) return;  // a catch-all arm covers the rest
    if (intern::Index e = terminate::EnumOfSwitchSubject(ctx_, s->Subject); e != intern::Index{}) {
      checkEnumExhaustiveness(s, e);
    } else if (intern::Index u = terminate::UnionOfSwitchSubject(ctx_, s->Subject);
               u != intern::Index{}) {
      checkUnionExhaustiveness(s, u);
    }
  }

  // Whether a pattern of a multi-pattern arm binds a name.
  static bool binds(ast::Pattern p) {
    switch (p.kind()) {
      case ast::NodeKind::StructPattern:
      case ast::NodeKind::BindPattern:
        return true;
      // A call pattern binds unless all its arguments are wildcards: `A(_, _)` does not, `A(_, x)`
      // does. Without arguments it binds nothing, and a null argument counts as a binder.
      case ast::NodeKind::CallPattern: {
        const auto* c = ast::As<ast::CallPattern>(p);
        return std::any_of(c->Args.begin(), c->Args.end(), [](ast::Pattern a) {
          return !a || a.kind() != ast::NodeKind::WildcardPattern;
        });
      }
      default:
        return false;
    }
  }

  // Reports a call pattern over an enum with two or more variants, since the value may then hold a
  // variant other than the one named. With one variant the pattern has no rival and passes. A type
  // of 0 reads as the empty record, which is no enum, so an unresolved type is passed over without
  // a report.
  void checkIrrefutable(ast::Pattern p, intern::Index enumType) {
    auto* call = ast::As<ast::CallPattern>(p);
    if (call == nullptr) return;
    const auto* e = recordOf(ctx_.Pool, enumType).As<intern::EnumType>();
    if (e == nullptr || e->Variants.size() <= 1) return;
    std::string name(call->Name);
    // The name shown is the callee's if there is one, then the declaration's, and last the
    // pattern's own.
    if (e->Origin.Callee != nullptr) {
      name = std::string(e->Origin.Callee->Name);
    } else if (e->Origin.DeclSite != nullptr) {
      name = std::string(e->Origin.DeclSite->Name);
    }
    transform::DiagBase base{p->Span};
    // The note picks in the opposite order to the name: the declaration site first, the callee
    // only when there is none. It can be null when the enum has neither.
    const ast::ValueDecl* site =
        e->Origin.DeclSite != nullptr ? e->Origin.DeclSite : e->Origin.Callee;
    if (auto note = transform::DeclNameNote(&ctx_, site, "enum defined here")) {
      base.related.push_back(*note);
    }
    ctx_.Diag(transform::RefutableDestructure(std::move(base), std::string(call->Name), name));
  }

  // The terminate package works out coverage; this only turns a non-empty list of uncovered
  // variants into one report.
  void checkEnumExhaustiveness(ast::SwitchStmt* s, intern::Index enumType) {
    std::vector<std::string> missing =
        terminate::EnumCoverageMissing(ctx_.Pool, enumType, s->Arms.span());
    if (missing.empty()) return;
    report(s, std::move(missing), "enum defined here");
  }

  // Marks every live member that some pattern covers and reports the others in member order.
  // covered[i] belongs to live[i], so the two must keep the same length and order. With live
  // members A, B and C and arms for A and C, covered ends as {true, false, true} and only B is
  // reported.
  void checkUnionExhaustiveness(ast::SwitchStmt* s, intern::Index unionType) {
    const std::vector<intern::Index> live = terminate::LiveMembersOf(ctx_, s->Subject, unionType);
    std::vector<bool> covered(live.size(), false);
    for (const ast::Arm& arm : s->Arms) {
      for (ast::Pattern p : ast::ArmPatterns(arm)) {
        if (!p) continue;
        // Stays empty for a pattern that carries no name, which sends it on to the type and
        // literal tests below. A named pattern is compared with the formatted member type and
        // nothing else.
        std::string_view name;
        if (auto* sp = ast::As<ast::StructPattern>(p)) name = sp->Name;
        if (auto* np = ast::As<ast::NamePattern>(p)) name = np->Name;
        for (std::size_t i = 0; i < live.size(); ++i) {
          if (!name.empty()) {
            if (intern::Format(ctx_.Pool, live[i]) == name) covered[i] = true;
          } else if (auto* tp = ast::As<ast::TypePattern>(p); tp != nullptr && tp->Type) {
            const intern::Index t = nodeType(ctx_, tp->Type.get());
            // Type 0 means the solver recorded nothing for the pattern, so it covers no member.
            if (t != intern::Index{} && t == live[i]) covered[i] = true;
          } else if (auto* lp = ast::As<ast::LiteralPattern>(p); lp != nullptr && lp->Value) {
            if (terminate::LiteralCoversValue(ctx_.Pool, lp->Value, live[i])) covered[i] = true;
          }
        }
      }
    }
    std::vector<std::string> missing;
    for (std::size_t i = 0; i < live.size(); ++i) {
      if (!covered[i]) missing.push_back(intern::Format(ctx_.Pool, live[i]));
    }
    if (missing.empty()) return;
    report(s, std::move(missing), "type defined here");
  }

  // Gives one diagnostic per switch, spanning the whole statement and listing everything missing.
  // The note is added only when the subject has a recorded type and a declaration note can be made
  // for it.
  void report(ast::SwitchStmt* s, std::vector<std::string> missing, std::string_view note) {
    transform::DiagBase base{s->Span};
    if (intern::Index t = nodeType(ctx_, s->Subject.get()); t != intern::Index{}) {
      if (auto n = transform::TypeDeclNote(&ctx_, t, note)) base.related.push_back(*n);
    }
    ctx_.Diag(transform::NonExhaustiveMatch(std::move(base), std::move(missing)));
  }

  Context& ctx_;
};

// Judges only switches whose subject expression itself has a union type, and reports at the
// subject, not at the pattern that gave it away.
class unionSwitchChecker final : public Checker {
 public:
  explicit unionSwitchChecker(Context& ctx) : ctx_(ctx) {}

  bool Pre(ast::Node* n) override {
    auto* s = ast::As<ast::SwitchStmt>(n);
    if (s == nullptr || !s->Subject) return true;
    if (auto* to = ast::As<ast::TypeOfExpr>(s->Subject); to != nullptr && to->Operand) {
      return true;  // `switch typeof x` dispatches on the member type
    }
    const auto* u = recordOf(ctx_.Pool, nodeType(ctx_, s->Subject.get())).As<intern::UnionType>();
    // A subject without a recorded type ends here too, because its empty record is no union.
    if (u == nullptr || intern::SingletonUnion(ctx_.Pool, *u)) return true;
    const auto members = ctx_.Pool.SeqGet(u->Members);
    for (const ast::Arm& arm : s->Arms) {
      for (ast::Pattern p : ast::ArmPatterns(arm)) {
        if (!p) continue;
        // A type pattern names a type outright. A bare name could mean something else, so it
        // counts only when it equals the formatted type of a member.
        bool names = p.kind() == ast::NodeKind::TypePattern;
        if (auto* np = ast::As<ast::NamePattern>(p)) {
          names = std::any_of(members.begin(), members.end(), [&](intern::Index m) {
            return intern::Format(ctx_.Pool, m) == np->Name;
          });
        }
        if (names) {
          ctx_.Diag(transform::UnionSwitchOverValue(transform::DiagBase{s->Subject->Span}));
          // The first hit settles the switch, so it gets at most one report; true still lets the
          // walk reach switches nested in its arms.
          return true;
        }
      }
    }
    return true;
  }
  void Post(ast::Node*) override {}

 private:
  Context& ctx_;
};

// Looks at each wildcard on its own, whatever the subject's type is. The report sits at the
// wildcard, so a switch with two such arms gets two.
class underscoreArmChecker final : public Checker {
 public:
  explicit underscoreArmChecker(Context& ctx) : ctx_(ctx) {}

  bool Pre(ast::Node* n) override {
    auto* s = ast::As<ast::SwitchStmt>(n);
    if (s == nullptr) return true;
    for (const ast::Arm& arm : s->Arms) {
      for (ast::Pattern p : ast::ArmPatterns(arm)) {
        auto* w = ast::As<ast::WildcardPattern>(p);
        if (w != nullptr && !w->Any && !w->Type) {
          ctx_.Diag(transform::CannotInferType(transform::DiagBase{w->Span}, "switch arm"));
        }
      }
    }
    return true;
  }
  void Post(ast::Node*) override {}

 private:
  Context& ctx_;
};

}  // namespace

// The file argument goes unused: the checker works from the context and the nodes it is handed.
std::unique_ptr<Checker> newSwitchChecker(Context& ctx, ast::File*) {
  return std::make_unique<switchChecker>(ctx);
}

std::unique_ptr<Checker> newUnionSwitchChecker(Context& ctx, ast::File*) {
  return std::make_unique<unionSwitchChecker>(ctx);
}

std::unique_ptr<Checker> newUnderscoreArmChecker(Context& ctx, ast::File*) {
  return std::make_unique<underscoreArmChecker>(ctx);
}

}  // namespace osk::validate
