// Operator and escape checks: pointer arithmetic, operators without a method, pointers into the
// frame that escape it.
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "transform/context.h"
#include "transform/diag_kinds.h"
#include "transform/intern/layout.h"
#include "transform/validate/rules_impl.h"
#include "transform/validate/validate_impl.h"

namespace osk::validate {

namespace {

// Judges binary operators by the type of their left operand, and return statements by whether the
// returned type can hold a pointer. Both checkers carry no state between nodes: each Pre call
// looks at one node, reads what earlier work recorded in the context, and reports there. Operators
// go through a table that pairs the symbol with a method name, then through pointer rules, and
// last through the test for types that need a method. Nodes with unresolved types are left alone,
// and the walk continues into children in every case.
constexpr std::string_view kEscapeSuggest =
    "obtain the pointer from an allocator's alloc method, or decorate the binding with "
    ":<markStablePtr() if you're authoring an allocator";

bool isEquality(token::Kind op) { return op == token::Kind::Eq || op == token::Kind::NotEq; }

// Expects a resolved type; unlike the other type queries here that take an optional one, it makes
// no test for an unresolved index.
bool isFloat(const intern::Pool& pool, intern::Index t) {
  const auto* p = pool.Get(t).As<intern::PrimitiveType>();
  return p != nullptr && (p->Kind == intern::PrimF32 || p->Kind == intern::PrimF64);
}

// True for the record kinds that are compile-time values rather than types.
bool isComptimeValue(const intern::Value& v) {
  // A new kind of compile-time value must be listed here. Otherwise operandIsTypeValue takes it
  // for a type, and operator reports on such operands are dropped.
  switch (v.Kind()) {
    case intern::ValueKind::StructValue:
    case intern::ValueKind::IntValue:
    case intern::ValueKind::StringValue:
    case intern::ValueKind::SeqValue:
    case intern::ValueKind::FnValue:
    case intern::ValueKind::ClosureValue:
    case intern::ValueKind::BoolValue:
    case intern::ValueKind::EnumValue:
    case intern::ValueKind::FloatValue:
      return true;
    default:
      return false;
  }
}

// Pointer arithmetic and operators without a meaning for their operand type.
class operatorChecker final : public Checker {
 public:
  explicit operatorChecker(transform::Context& ctx) : ctx_(ctx) {}
  bool Pre(ast::Node* n) override;
  void Post(ast::Node*) override {}

 private:
  transform::Context& ctx_;
};

// Returned values holding a pointer not proven stable.
class escapeChecker final : public Checker {
 public:
  explicit escapeChecker(transform::Context& ctx) : ctx_(ctx) {}
  bool Pre(ast::Node* n) override;
  void Post(ast::Node*) override {}

 private:
  transform::Context& ctx_;
};

}  // namespace

// Gives the symbol and method name used in reports. An operator without an entry yields nullopt,
// which makes operatorChecker skip it entirely.
std::optional<OperatorMethod> operatorMethodName(token::Kind op) {
  switch (op) {
    case token::Kind::Plus:
      return OperatorMethod{"+", "@add"};
    case token::Kind::Minus:
      return OperatorMethod{"-", "@sub"};
    case token::Kind::Star:
      return OperatorMethod{"*", "@mul"};
    case token::Kind::Slash:
      return OperatorMethod{"/", "@div"};
    case token::Kind::Percent:
      return OperatorMethod{"%", "@rem"};
    case token::Kind::Eq:
      return OperatorMethod{"==", "@eq"};
    // Several operators share a method: `!=` goes with `@eq`, `>` with `@lt` and `>=` with `@le`.
    // A report on `a > b` therefore shows `>` as the operator but names `@lt` as what is lacking.
    case token::Kind::NotEq:
      return OperatorMethod{"!=", "@eq"};
    case token::Kind::Lt:
      return OperatorMethod{"<", "@lt"};
    case token::Kind::Gt:
      return OperatorMethod{">", "@lt"};
    case token::Kind::LtEq:
      return OperatorMethod{"<=", "@le"};
    case token::Kind::GtEq:
      return OperatorMethod{">=", "@le"};
    case token::Kind::Pipe:
      return OperatorMethod{"|", "@bor"};
    case token::Kind::Amp:
      return OperatorMethod{"&", "@band"};
    case token::Kind::Caret:
      return OperatorMethod{"^", "@bxor"};
    case token::Kind::Shl:
      return OperatorMethod{"<<", "@shl"};
    case token::Kind::Shr:
      return OperatorMethod{">>", "@shr"};
    default:
      return std::nullopt;
  }
}

bool operatorRequiresMethod(const intern::Pool& pool, intern::Index t) {
  const intern::Value& v = pool.Get(t);
  switch (v.Kind()) {
    case intern::ValueKind::ArrayType:
    case intern::ValueKind::StructType:
    case intern::ValueKind::EnumType:
    case intern::ValueKind::InterfaceType:
    case intern::ValueKind::ClosureType:
      return true;
    case intern::ValueKind::UnionType:
      // A union that SingletonUnion accepts needs no method, unlike other unions.
      return !intern::SingletonUnion(pool, *v.As<intern::UnionType>());
    default:
      return false;
  }
}

// Tries the evidence in order: the syntax itself, then a recorded value, then the declaration an
// identifier is bound to.
bool operandIsTypeValue(const transform::Context& ctx, ast::Expr e) {
  if (!e) return false;
  if (ast::As<ast::TypeOfExpr>(e)) return true;
  // A recorded value settles the question either way; the declaration is not consulted after it,
  // even when the entry is unresolved.
  if (const auto it = ctx.KnownValues.find(e.get()); it != ctx.KnownValues.end()) {
    const intern::Index v = it->second;
    return v != intern::IndexUnresolved && !isComptimeValue(ctx.Pool.Get(v));
  }
  if (!ast::As<ast::Ident>(e)) return false;
  const transform::Symbol* sym = boundSymbol(ctx, e.get());
  if (sym == nullptr) return false;
  const auto* decl = ast::As<ast::ValueDecl>(sym->Decl);
  // Follows one step only: a name declared directly with a typeof expression counts, but a second
  // name declared from the first does not.
  return decl != nullptr && ast::As<ast::TypeOfExpr>(decl->Value) != nullptr;
}

// Tells whether a value of this type can hold a pointer through its fields, variant payloads or
// tuple elements. The kinds that count are pointers, array pointers and interfaces; any kind
// without a case, CPointerType among them, counts as holding none.
bool typeContainsPointer(const intern::Pool& pool, intern::Index t) {
  if (t == intern::IndexUnresolved) return false;
  // A type without members (the common primitive) is answered by its kind alone.
  switch (pool.Get(t).Kind()) {
    case intern::ValueKind::PointerType:
    case intern::ValueKind::ArrayPointerType:
    case intern::ValueKind::InterfaceType:
      return true;
    case intern::ValueKind::StructType:
    case intern::ValueKind::EnumType:
    case intern::ValueKind::TupleType:
      break;
    default:
      return false;
  }
  // Depth-first over by-value members with an explicit stack: a type met again (a type that
  // contains itself by value, or a member shared by two paths) has already been searched.
  std::vector<intern::Index> todo{t};
  std::unordered_set<intern::Index> seen;
  while (!todo.empty()) {
    const intern::Index cur = todo.back();
    todo.pop_back();
    // The insert both marks the type and tells whether it is new. For a struct with two fields of
    // type T, T is pushed twice but searched once, which also ends the loop for types that reach
    // themselves.
    if (cur == intern::IndexUnresolved || !seen.insert(cur).second) continue;
    const intern::Value& v = pool.Get(cur);
    switch (v.Kind()) {
      case intern::ValueKind::PointerType:
      case intern::ValueKind::ArrayPointerType:
      case intern::ValueKind::InterfaceType:
        return true;
      case intern::ValueKind::StructType:
        for (const intern::FieldEntry& f : v.As<intern::StructType>()->Fields) {
          todo.push_back(f.Type);
        }
        break;
      case intern::ValueKind::EnumType:
        for (const intern::VariantEntry& var : v.As<intern::EnumType>()->Variants) {
          // Payloads of every variant are searched, since the type alone does not tell which
          // variant a value holds.
          todo.insert(todo.end(), var.Payload.begin(), var.Payload.end());
        }
        break;
      case intern::ValueKind::TupleType: {
        const std::span<const intern::Index> elems = pool.SeqGet(v.As<intern::TupleType>()->Elems);
        todo.insert(todo.end(), elems.begin(), elems.end());
        break;
      }
      default:
        break;
    }
  }
  return false;
}

bool operatorChecker::Pre(ast::Node* n) {
  auto* b = ast::As<ast::BinaryExpr>(n);
  if (b == nullptr) return true;
  const std::optional<OperatorMethod> m = operatorMethodName(b->Op);
  if (!m) return true;
  // Types compared, or joined by `|`, make no operation to judge. Asked only where a report
  // would follow: most operators are fine whatever their operands denote.
  const auto onTypes = [&] {
    // For equality one type operand is enough, while `|` needs both: `A | B` on two types is left
    // alone, but with a type on one side only it is still judged.
    if (isEquality(b->Op))
      return operandIsTypeValue(ctx_, b->LHS) || operandIsTypeValue(ctx_, b->RHS);
    return b->Op == token::Kind::Pipe && operandIsTypeValue(ctx_, b->LHS) &&
           operandIsTypeValue(ctx_, b->RHS);
  };
  // The left operand's type decides everything below; the right one is looked up only for a C
  // pointer with `+` or `-`.
  const intern::Index t = nodeType(ctx_, b->LHS.get());
  if (t == intern::IndexUnresolved) return true;
  const intern::Pool& pool = ctx_.Pool;
  const auto pointerArithmetic = [&] {
    if (onTypes()) return;
    ctx_.Diag(transform::PointerArithmetic(transform::DiagBase{b->Span}, std::string(m->sym),
                                           intern::Format(pool, t)));
  };
  const intern::Value& v = pool.Get(t);
  if (v.Is<intern::CPointerType>()) {
    if (b->Op == token::Kind::Plus || b->Op == token::Kind::Minus) {
      // Pointer plus integer is C-style scaling; only pointer minus pointer has no meaning.
      const intern::Index r = nodeType(ctx_, b->RHS.get());
      // An unresolved right operand is given the benefit of the doubt and not reported.
      if (r != intern::IndexUnresolved && pool.Get(r).Is<intern::CPointerType>()) {
        pointerArithmetic();
      }
    } else if (!token::IsComparison(b->Op)) {
      // Other operators, such as `*` or `<<`, are reported on a C pointer, while comparisons pass.
      pointerArithmetic();
    }
    return true;
  }
  if (v.Is<intern::PointerType>()) {
    // Stricter than for C pointers: only `==` and `!=` are allowed, so `p + 1` and `p < q` are
    // both reported.
    if (!isEquality(b->Op)) pointerArithmetic();
    return true;
  }
  // Looked up only where it decides.
  const auto substituted = [&] {
    // A node found in either collection gets no missing-method report. The pointer rules above do
    // not ask this.
    return ctx_.BinaryCallSubst.contains(b) || ctx_.CompoundDeadBinaries.contains(b);
  };
  const auto notImplemented = [&] {
    if (onTypes()) return;
    ctx_.Diag(transform::OperatorNotImplemented(transform::DiagBase{b->Span}, std::string(m->sym),
                                                std::string(m->method), intern::Format(pool, t)));
  };
  // Floats are primitives, for which operatorRequiresMethod answers false, so `%` on them needs a
  // case of its own.
  if (b->Op == token::Kind::Percent && isFloat(pool, t)) {
    if (!substituted()) notImplemented();
    return true;
  }
  // The exemption covers equality alone: `==` on an enum that EquatableEnum accepts passes, while
  // `<` on the same enum still needs a method.
  if (operatorRequiresMethod(pool, t) && !(isEquality(b->Op) && intern::EquatableEnum(pool, t)) &&
      !substituted()) {
    notImplemented();
  }
  return true;
}

bool escapeChecker::Pre(ast::Node* n) {
  const auto* r = ast::As<ast::ReturnStmt>(n);
  // A bare return hands nothing out, so nothing can escape.
  if (r == nullptr || !r->Value) return true;
  const intern::Index t = nodeType(ctx_, r->Value.get());
  // The lookup in StableExprs is by the returned expression's own node, so an entry for some part
  // of that expression does not exempt the whole.
  if (t == intern::IndexUnresolved || !typeContainsPointer(ctx_.Pool, t) ||
      ctx_.StableExprs.contains(r->Value.get())) {
    return true;
  }
  ctx_.Diag(transform::FrameBoundEscape(transform::DiagBase{r->Value->Span}, "return",
                                        intern::Format(ctx_.Pool, t), std::string(kEscapeSuggest)));
  // Continuing into the value matters, as a function literal inside it can have return statements
  // of its own.
  return true;
}

std::unique_ptr<Checker> newOperatorChecker(transform::Context& ctx, ast::File*) {
  return std::make_unique<operatorChecker>(ctx);
}

std::unique_ptr<Checker> newEscapeChecker(transform::Context& ctx, ast::File*) {
  return std::make_unique<escapeChecker>(ctx);
}

}  // namespace osk::validate
