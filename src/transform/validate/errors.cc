// Error-handling checks: try against the enclosing body's return type, recover and panic reasons,
// error-set members.
#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "transform/context.h"
#include "transform/diag_kinds.h"
#include "transform/validate/rules_impl.h"
#include "transform/validate/validate_impl.h"

namespace osk::validate {

namespace {

// Validates error handling during a walk over the syntax tree, using the node types already
// resolved in the context. Three independent checkers judge `try`, `recover` with `panic`, and
// error-set members, and each problem goes straight to the context as a diagnostic. The first two
// keep stacks that Pre pushes and Post pops, so they rely on getting both calls for every node
// that opens a body. Types that could not be resolved are passed over rather than reported. The
// two type queries outside the anonymous namespace classify fallible types and byte-array
// pointers, and the checkers build on them.
constexpr std::string_view kTryNotFallible = "the operand is not fallible (it is ";
constexpr std::string_view kTryNoChannel =
    "the enclosing function does not return an error union or optional — handle the failure "
    "with `catch` or a bare call";
constexpr std::string_view kTryOptionalThroughError =
    "cannot propagate an optional through an error-returning function — a `None` carries no "
    "error to become an `Err`; use `catch` to map the `None` case to an error";
constexpr std::string_view kTryErrorThroughOptional =
    "cannot propagate an error through an optional-returning function — an `Err` cannot "
    "collapse to `None`; use `catch` to map the `Err` case";
constexpr std::string_view kRecoverOutsideDefer =
    "`recover` is a panic handler usable only inside a `defer` body";
constexpr std::string_view kRecoverNoBinder =
    "`recover` requires a `(reason)` binder: `recover(reason) { … }`";
constexpr std::string_view kMemberPayload =
    "a payload-carrying error member is not supported yet — declare it without a payload";
constexpr std::string_view kMemberMessage = "its message must be a fixed string literal";

// Interned types are looked up by index, and an unresolved index answers false, so callers may
// pass one. A primitive with a non-empty CName never matches, even when its Kind is the one asked
// for.
bool isPrimitive(const intern::Pool& pool, intern::Index t, intern::PrimKind k) {
  if (t == intern::IndexUnresolved) return false;
  const auto* p = pool.Get(t).As<intern::PrimitiveType>();
  return p != nullptr && p->Kind == k && p->CName.empty();
}

// Every `try` against the declared return type of the innermost body it would leave.
class tryChecker final : public Checker {
 public:
  explicit tryChecker(transform::Context& ctx) : ctx_(ctx) {}
  bool Pre(ast::Node* n) override;
  void Post(ast::Node* n) override;

 private:
  // One enclosing body that a `try` could leave.
  struct tryRetCtx {
    intern::Index idx{};  // its declared return type; 0 when none or unresolved
    bool known = false;   // false when a written return type has no resolved type
  };

  void check(ast::CatchExpr* c);
  bool errInChannel(intern::Index err, intern::Index fnErr) const;
  bool errSetFits(intern::Index err, intern::Index fnErr) const;
  bool emptyErrorSet(intern::Index err) const;

  // Held by reference, so the context must outlive the checker.
  transform::Context& ctx_;
  std::vector<tryRetCtx> rets_;  // innermost last
};

// `recover` placement and binder, and the reason given to `panic`.
class recoverChecker final : public Checker {
 public:
  explicit recoverChecker(transform::Context& ctx) : ctx_(ctx) {}
  bool Pre(ast::Node* n) override;
  void Post(ast::Node* n) override;

 private:
  void checkPanicReason(ast::PanicStmt* p);

  transform::Context& ctx_;
  int deferDepth_ = 0;      // defers around the node within the current function literal
  std::vector<int> saved_;  // the depths put aside at each function literal entered
};

// The members of error sets.
class errorMemberChecker final : public Checker {
 public:
  explicit errorMemberChecker(transform::Context& ctx) : ctx_(ctx) {}
  bool Pre(ast::Node* n) override;
  void Post(ast::Node*) override {}

 private:
  transform::Context& ctx_;
};

}  // namespace

// Recognizes the two fallible enums by the generic they were instantiated from, not by name or
// shape: an unrelated enum that happens to have an `Err` variant is not fallible.
Fallible fallibleKind(const transform::Context& ctx, intern::Index t) {
  if (t == intern::IndexUnresolved) return {};
  const auto* e = ctx.Pool.Get(t).As<intern::EnumType>();
  if (e == nullptr || e->Origin.Mode != intern::OriginInstance || e->Origin.Callee == nullptr) {
    return {};
  }
  if (e->Origin.Callee == ctx.WellKnown.Optional) return {FallibleKind::Optional, {}};
  if (e->Origin.Callee != ctx.WellKnown.Result) return {};
  // Stays unresolved when the `Err` variant does not carry exactly one payload. The result is
  // still an error union, and tryChecker::check then compares no error types for it.
  intern::Index err{};
  for (const intern::VariantEntry& v : e->Variants) {
    if (v.Name != "Err") continue;
    if (v.Payload.size() == 1) err = v.Payload[0];
    break;
  }
  return {FallibleKind::ErrorUnion, err};
}

// Accepts two shapes: an array pointer whose element is the plain u8 primitive, and a struct of
// exactly two fields, `ptr` then `len`, where `ptr` is a C pointer to u8. The field `len` is
// matched by name only.
bool isU8ArrayPointer(const intern::Pool& pool, intern::Index t) {
  if (t == intern::IndexUnresolved) return false;
  const intern::Value& v = pool.Get(t);
  if (const auto* ap = v.As<intern::ArrayPointerType>()) {
    return isPrimitive(pool, ap->Elem, intern::PrimU8);
  }
  const auto* s = v.As<intern::StructType>();
  // The size test must stay first, because the tests after it index fields 0 and 1.
  if (s == nullptr || s->Fields.size() != 2 || s->Fields[0].Name != "ptr" ||
      s->Fields[1].Name != "len" || s->Fields[0].Type == intern::IndexUnresolved) {
    return false;
  }
  const auto* cp = pool.Get(s->Fields[0].Type).As<intern::CPointerType>();
  return cp != nullptr && isPrimitive(pool, cp->Elem, intern::PrimU8);
}

// tryChecker.

bool tryChecker::Pre(ast::Node* n) {
  switch (n->kind) {
    case ast::NodeKind::ArrowExpr: {
      const auto* arrow = static_cast<ast::ArrowExpr*>(n);
      // Without a written return type there is certainly no channel, so the entry is known and a
      // `try` inside is reported.
      if (!arrow->Return) {
        rets_.push_back({intern::IndexUnresolved, true});
      } else if (const intern::Index t = nodeType(ctx_, arrow->Return.get());
                 t != intern::IndexUnresolved) {
        rets_.push_back({t, true});
      } else {
        // A return type is written but has no resolved type. Marking the entry unknown makes check
        // stay silent, so one unresolved type does not bring a second, misleading report on every
        // `try` in the body.
        rets_.push_back({intern::IndexUnresolved, false});
      }
      break;
    }
    // A `try` inside one of these bodies is reported even when the function around it returns an
    // error union, since the entry pushed here hides the function's own.
    case ast::NodeKind::DeferStmt:
    case ast::NodeKind::RecoverStmt:
      // Their bodies return nothing.
      rets_.push_back({intern::IndexUnresolved, true});
      break;
    // Only the propagating form leaves the body; the other forms are not checked here.
    case ast::NodeKind::CatchExpr:
      if (static_cast<ast::CatchExpr*>(n)->Form == ast::CPropagate) {
        check(static_cast<ast::CatchExpr*>(n));
      }
      break;
    default:
      break;
  }
  return true;
}

void tryChecker::Post(ast::Node* n) {
  switch (n->kind) {
    // These must be the same three kinds for which Pre pushes. A kind missing from one of the
    // lists would leave later `try` expressions judged against the wrong body.
    case ast::NodeKind::ArrowExpr:
    case ast::NodeKind::DeferStmt:
    case ast::NodeKind::RecoverStmt:
      if (!rets_.empty()) rets_.pop_back();
      break;
    default:
      break;
  }
}

// Looks for an exact member by index and does not search inside members. An fnErr that is not a
// union has no members to match, hence false.
bool tryChecker::errInChannel(intern::Index err, intern::Index fnErr) const {
  const auto* u = ctx_.Pool.Get(fnErr).As<intern::UnionType>();
  if (u == nullptr) return false;
  for (const intern::Index m : ctx_.Pool.SeqGet(u->Members)) {
    if (m == err) return true;
  }
  return false;
}

// One error set into the function's channel: a member of its union, or any concrete set into
// the open `error`.
bool tryChecker::errSetFits(intern::Index err, intern::Index fnErr) const {
  // The last case works in one direction only: a concrete set A fits a function declared with
  // `error`, while `error` does not fit a function declared with A.
  return err == fnErr || errInChannel(err, fnErr) ||
         (isPrimitive(ctx_.Pool, fnErr, intern::PrimError) && ctx_.IsConcreteErrorType(err));
}

// Only a union with zero members counts as empty; a type that is not a union answers false.
bool tryChecker::emptyErrorSet(intern::Index err) const {
  const auto* u = ctx_.Pool.Get(err).As<intern::UnionType>();
  return u != nullptr && ctx_.Pool.SeqGet(u->Members).empty();
}

// Works through the cases in order, either returning when the `try` is acceptable or when too
// little is known, or filling in the reason. Reaching the end therefore means there is something
// to report.
void tryChecker::check(ast::CatchExpr* c) {
  if (rets_.empty() || !rets_.back().known) return;
  const tryRetCtx top = rets_.back();
  const intern::Index operand = nodeType(ctx_, c->Subject.get());
  if (operand == intern::IndexUnresolved) return;
  const Fallible op = fallibleKind(ctx_, operand);
  // An unresolved index in a known entry comes back as not fallible, which leads to the
  // missing-channel report below.
  const Fallible fn = fallibleKind(ctx_, top.idx);
  std::string reason;
  // The operand is judged before the function, so `try` on a plain value gets this message even
  // where the function has no channel either.
  if (op.kind == FallibleKind::None) {
    reason = std::string(kTryNotFallible) + intern::Format(ctx_.Pool, operand) +
             ", not an error union or optional)";
  } else if (fn.kind == FallibleKind::None) {
    reason = kTryNoChannel;
  } else if (op.kind == FallibleKind::ErrorUnion && fn.kind == FallibleKind::ErrorUnion &&
             op.err != intern::IndexUnresolved && fn.err != intern::IndexUnresolved &&
             op.err != fn.err) {
    // An error set left empty (a function that never fails) has nothing to propagate; a union
    // of sets propagates when each of its sets does (`A | B` into `A | B | C`, or into `error`).
    bool accepted = emptyErrorSet(op.err) || errSetFits(op.err, fn.err);
    // Example: with A | B going into A | B | C, the operand's union is not itself a member, so the
    // first test fails; then A and B are each found and the `try` is accepted. Going into A | C, B
    // is not found and the mismatch is reported.
    if (const auto* u = ctx_.Pool.Get(op.err).As<intern::UnionType>(); !accepted && u != nullptr) {
      const auto sets = ctx_.Pool.SeqGet(u->Members);
      accepted = std::ranges::all_of(sets, [&](intern::Index m) {
        return m != intern::IndexUnresolved && errSetFits(m, fn.err);
      });
    }
    if (accepted) return;
    reason = "the operand's error type " + intern::Format(ctx_.Pool, op.err) +
             " does not match the enclosing function's " + intern::Format(ctx_.Pool, fn.err);
  } else if (op.kind == fn.kind) {
    // Both are optionals, or both are error unions whose error types are equal or not fully
    // resolved.
    return;
  } else if (op.kind == FallibleKind::Optional) {
    // The kinds differ from here on: an optional operand in a function returning an error union,
    // or the reverse in the last branch.
    reason = kTryOptionalThroughError;
  } else {
    reason = kTryErrorThroughOptional;
  }
  ctx_.Diag(transform::InvalidTry(transform::DiagBase{c->Span}, std::move(reason)));
}

// recoverChecker.

bool recoverChecker::Pre(ast::Node* n) {
  switch (n->kind) {
    case ast::NodeKind::DeferStmt:
      ++deferDepth_;
      break;
    case ast::NodeKind::ArrowExpr:
      // A function literal is a body of its own: a defer around it does not cover it.
      saved_.push_back(deferDepth_);
      // Example: in a defer body holding a function literal, the depth 1 is saved and the literal
      // starts at 0, so a `recover` directly inside it is reported. Post puts the 1 back for the
      // rest of the defer body.
      deferDepth_ = 0;
      break;
    case ast::NodeKind::PanicStmt:
      checkPanicReason(static_cast<ast::PanicStmt*>(n));
      break;
    case ast::NodeKind::RecoverStmt: {
      const auto* r = static_cast<ast::RecoverStmt*>(n);
      if (deferDepth_ == 0) {
        ctx_.Diag(transform::RecoverOutsideDefer(transform::DiagBase{r->Span},
                                                 std::string(kRecoverOutsideDefer)));
      }
      // Tested apart from the placement, so one `recover` can get both reports. They share a
      // diagnostic kind and differ in the message.
      if (r->Binding.empty()) {
        ctx_.Diag(transform::RecoverOutsideDefer(transform::DiagBase{r->Span},
                                                 std::string(kRecoverNoBinder)));
      }
      break;
    }
    default:
      break;
  }
  return true;
}

void recoverChecker::Post(ast::Node* n) {
  switch (n->kind) {
    case ast::NodeKind::DeferStmt:
      --deferDepth_;
      break;
    case ast::NodeKind::ArrowExpr:
      if (!saved_.empty()) {
        deferDepth_ = saved_.back();
        saved_.pop_back();
      }
      break;
    default:
      break;
  }
}

void recoverChecker::checkPanicReason(ast::PanicStmt* p) {
  // A `panic` without a reason is accepted.
  if (!p->Message) return;
  const intern::Index t = nodeType(ctx_, p->Message.get());
  if (t == intern::IndexUnresolved || isU8ArrayPointer(ctx_.Pool, t)) return;
  ctx_.Diag(transform::PanicReasonType(transform::DiagBase{p->Message->Span},
                                       intern::Format(ctx_.Pool, t)));
}

// errorMemberChecker.

bool errorMemberChecker::Pre(ast::Node* n) {
  const auto* e = ast::As<ast::ErrorExpr>(n);
  if (e == nullptr) return true;
  for (std::size_t i = 0; i < e->Members.size(); ++i) {
    const ast::Variant& m = e->Members[i];
    // Messages pair with members by index and may be fewer. With three members and two messages,
    // the third gets an empty expression and is reported below as having no fixed message.
    const ast::Expr msg = i < e->Messages.size() ? e->Messages[i] : ast::Expr{};
    const std::string name(m.Name);
    if (!m.Payload.empty()) {
      ctx_.Diag(transform::InvalidErrorMember(transform::DiagBase{m.NameSpan}, name,
                                              std::string(kMemberPayload)));
    }
    // Independent of the payload test, so a single member can get both reports.
    if (!ast::As<ast::StringLit>(msg)) {
      // Points at the offending message when there is one, otherwise at the member's name.
      ctx_.Diag(transform::InvalidErrorMember(transform::DiagBase{msg ? msg->Span : m.NameSpan},
                                              name, std::string(kMemberMessage)));
    }
  }
  return true;
}

// The checker classes are local to this source file, so the rest of the validator obtains them
// through these factories and sees only the Checker interface.
std::unique_ptr<Checker> newErrorMemberChecker(transform::Context& ctx, ast::File*) {
  return std::make_unique<errorMemberChecker>(ctx);
}

std::unique_ptr<Checker> newTryChecker(transform::Context& ctx, ast::File*) {
  return std::make_unique<tryChecker>(ctx);
}

std::unique_ptr<Checker> newRecoverChecker(transform::Context& ctx, ast::File*) {
  return std::make_unique<recoverChecker>(ctx);
}

}  // namespace osk::validate
