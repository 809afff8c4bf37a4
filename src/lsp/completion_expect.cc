// The type the cursor's position expects: of an annotated binding, a return, a condition, a
// struct literal field or a call argument. The code being typed has often not been typed by the
// solver, so the written type syntax is denoted here where no type was recorded for it, user
// type constructors included (instantiated on the spot). New types are interned; an entry
// already in the pool is never completed in place, so earlier answers stay as they were.
#include <algorithm>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ast/tree.h"
#include "lsp/completion_impl.h"
#include "transform/context.h"
#include "transform/queries.h"
#include "transform/query/engine.h"

namespace osk::lsp {
namespace {

using intern::Index;

// The "no type" answer of each rule and each denotation step. Callers compare against it before
// using an index in the pool.
constexpr Index kNone{};

// A constructor applied inside its own body would be instantiated again and again: past this
// many nested applications the type is not denoted.
constexpr std::size_t kMaxDenoteDepth = 32;

// A type constructor's instance made here while the pool already holds an instance of the same
// identity whose members are still unknown is filed under its site with this bit set: offsets
// stay below 2 GiB, so no instance the solver makes has it, and the entry already there is left
// as it is.
constexpr std::uint32_t kCompletionSite = 0x80000000u;

// The struct, enum or interface literal a constructor's body gives: the body itself, or the one
// value of the returns among its block's own statements when that is such a literal.
ast::Node* typeCtorBody(const ast::ArrowExpr& arrow) {
  const auto isTypeLiteral = [](const ast::Node* n) {
    return n != nullptr &&
           (n->kind == ast::NodeKind::StructExpr || n->kind == ast::NodeKind::EnumExpr ||
            n->kind == ast::NodeKind::InterfaceExpr);
  };
  ast::Node* body = arrow.Body.get();
  if (isTypeLiteral(body)) return body;
  const auto* block = ast::As<ast::Block>(body);
  if (block == nullptr) return nullptr;
  ast::Node* found = nullptr;
  for (ast::Stmt s : block->Stmts) {
    const auto* ret = ast::As<ast::ReturnStmt>(s);
    // A bare return gives no type and is passed over.
    if (ret == nullptr || !ret->Value) continue;
    // A return of something else, or a second literal, leaves no single body to choose, so the
    // constructor is given up as a whole.
    if (!isTypeLiteral(ret->Value.get()) || found != nullptr) return nullptr;
    found = ret->Value.get();
  }
  return found;
}

}  // namespace

// The rules are asked in this order and the first real answer wins, so moving one changes the
// result wherever two of them apply.
intern::Index Completer::expectedTypeAt(std::int64_t offset) {
  for (auto rule : {&Completer::bindingExpectation, &Completer::returnExpectation,
                    &Completer::conditionExpectation, &Completer::structFieldExpectation,
                    &Completer::argExpectation}) {
    if (const Index t = (this->*rule)(offset); t != kNone) return t;
  }
  return kNone;
}

intern::Index Completer::bindingExpectation(std::int64_t offset) {
  const std::int64_t i = identStart(text_, offset);
  // The lookup uses the start of the word, not the cursor: the tree may predate the word being
  // typed, and its declaration may end before the cursor.
  const auto* d = ast::As<ast::ValueDecl>(declCovering(std::min(i, offset)));
  // An annotation that ends beyond the cursor means the cursor is still before or in the type,
  // where no value is expected.
  if (d == nullptr || !d->Type || d->Type->Span.End > offset) return kNone;
  const std::int64_t from = d->Type->Span.End;
  const std::int64_t to = std::min<std::int64_t>(offset, text_.size());
  // Spans come from the tree and may exceed the current text; without this check the slice below
  // could start past its end.
  if (from < 0 || from > to) return kNone;
  // The cursor is in the initialiser only once an equals sign stands between the annotation and
  // it: "con n: i32 = " expects i32, while "con n: i32 " expects nothing.
  if (text_.substr(from, to - from).find('=') == std::string_view::npos) return kNone;
  return typeOfAnnotation(d->Type);
}

intern::Index Completer::returnExpectation(std::int64_t offset) {
  // Applies only to the first word after the keyword. In "return a + b" with the cursor at "b",
  // the byte before the word is no longer part of "return".
  if (!precededByKeyword(text_, offset, "return")) return kNone;
  const ast::ArrowExpr* a = enclosingArrow(offset);
  // Only the innermost function counts. If it has no written return type, the search does not go
  // on to an outer function, whose type would not apply to this return.
  if (a == nullptr || !a->Return) return kNone;
  return typeOfAnnotation(a->Return);
}

intern::Index Completer::conditionExpectation(std::int64_t offset) {
  // As with return, this covers the first word of the condition, on the same line as the keyword.
  if (!precededByKeyword(text_, offset, "if") && !precededByKeyword(text_, offset, "for"))
    return kNone;
  if (atStatementStart(offset)) return kNone;
  return boolType();
}

// Prefers the bool that the builtin scope holds, so the index is the one the program's own names
// resolve to. Interning the primitive is the fallback when the scope or its value is missing.
intern::Index Completer::boolType() {
  if (ctx_.BuiltinScope != nullptr) {
    if (const transform::Symbol* s = ctx_.BuiltinScope->Lookup("bool");
        s != nullptr && s->Value != kNone)
      return s->Value;
  }
  return ctx_.Pool.Intern(intern::PrimitiveType{intern::PrimBool, ""});
}

std::optional<std::pair<ast::StructLit*, std::string>> Completer::structLitValuePosition(
    std::int64_t offset) {
  ast::StructLit* lit = enclosingStructLit(offset);
  if (lit == nullptr) return std::nullopt;
  const std::size_t n = lit->Fields.size();
  for (std::size_t i = 0; i < n; ++i) {
    const ast::StructLitField& f = lit->Fields[i];
    // A parsed value settles the question by its span, with both ends inclusive. The rest of the
    // loop handles a field whose value is still missing or not covered.
    if (f.Value && f.Value->Span.Start <= offset && offset <= f.Value->Span.End)
      return std::make_pair(lit, std::string(f.Name));
    const std::int64_t e = f.NameSpan.End;
    // No usable name span, so there is no place from which to look for the colon.
    if (e <= 0) continue;
    // The field's stretch runs to the next field's name, or to the end of the literal for the last
    // field or when the next name has no usable position.
    std::int64_t next = lit->Span.End;
    if (i + 1 < n && lit->Fields[i + 1].NameSpan.Start >= 1)
      next = lit->Fields[i + 1].NameSpan.Start;
    const std::int64_t to = std::min<std::int64_t>(next, text_.size());
    if (e > to) continue;
    const std::size_t colon = text_.substr(e, to - e).find(':');
    // The colon must lie before the cursor. In "P{x: }" with the cursor at 5, the name ends at 3,
    // the colon is found at 3 + 0, and 5 is within the literal's end at 6, so the field is "x".
    if (colon != std::string_view::npos && e + static_cast<std::int64_t>(colon) < offset &&
        offset <= next)
      return std::make_pair(lit, std::string(f.Name));
  }
  return std::nullopt;
}

intern::Index Completer::structFieldExpectation(std::int64_t offset) {
  const auto pos = structLitValuePosition(offset);
  if (!pos || pos->second.empty()) return kNone;
  Index t = typeOf(pos->first);
  // A literal still being typed often has no recorded type, so the type written in front of it is
  // denoted instead.
  if (t == kNone) t = typeOfAnnotation(pos->first->Type);
  if (t == kNone) return kNone;
  const auto* st = ctx_.Pool.Get(behindPointer(t)).As<intern::StructType>();
  if (st == nullptr) return kNone;
  for (const intern::FieldEntry& f : st->Fields) {
    // This can itself be kNone: instantiateTypeCtor keeps a field whose type it could not denote,
    // with that index as its type.
    if (f.Name == pos->second) return f.Type;
  }
  return kNone;
}

intern::Index Completer::argExpectation(std::int64_t offset) {
  const ast::CallExpr* call = nullptr;
  for (ast::Node* n : nodes(offset)) {
    const auto* c = ast::As<ast::CallExpr>(n);
    if (c == nullptr || !c->Callee || c->Span.Start >= c->Span.End) continue;
    if (!(c->Span.Start < offset && offset <= c->Span.End)) continue;
    // A cursor on the callee or directly behind it is not among the arguments yet. For "f(" the
    // callee ends at 1 and the cursor is at 2, so the call qualifies.
    if (c->Callee->Span.End >= offset) continue;
    // The narrowest call wins, so inside "f(g(" the parameters of g are used.
    if (call == nullptr || c->Span.End - c->Span.Start < call->Span.End - call->Span.Start)
      call = c;
  }
  if (call == nullptr) return kNone;
  const std::int64_t from = call->Callee->Span.End;
  const std::int64_t to = std::min<std::int64_t>(offset, text_.size());
  if (from < 0 || from > to) return kNone;
  const std::string_view between = text_.substr(from, to - from);
  // The number of commas is the index of the argument: "f(a, " has one, so j is 1 and the second
  // written parameter is wanted.
  const auto j = static_cast<std::size_t>(std::count(between.begin(), between.end(), ','));

  // Only a callee that is a plain name is followed to its declaration; for other callees no type
  // is expected.
  if (!ast::As<ast::Ident>(call->Callee)) return kNone;
  const transform::Symbol* s = symbolOf(call->Callee.get());
  if (s == nullptr) return kNone;
  const ast::ValueDecl* d = valueDeclOf(*s);
  const auto* arrow = d == nullptr ? nullptr : ast::As<ast::ArrowExpr>(d->Value);
  if (arrow == nullptr) return kNone;
  // The parameters as written: the ones the elaborator adds in front are not in the text.
  std::size_t k = 0;
  for (const ast::Param& p : arrow->Params) {
    if (p.Implicit) continue;
    // k counts written parameters only. With an implicit T followed by a and b, and j = 1, T is
    // skipped, a is compared as 0 and b as 1, so the type of b is returned. Too many commas run
    // off the end and give kNone.
    if (k++ == j) return typeOfAnnotation(p.Type);
  }
  return kNone;
}

intern::Index Completer::typeOfAnnotation(ast::Type t) {
  if (!t) return kNone;
  // The type recorded by the analysis is preferred, so the answer agrees with the rest of the
  // program; syntax is denoted only without one.
  if (const Index rec = typeOf(t.get()); rec != kNone) return rec;
  return denoteType(t);
}

intern::Index Completer::denoteType(ast::Type t) {
  if (!t) return kNone;
  // Looked up again because the function calls itself for the parts of a type, and a part may have
  // a record where the whole has none.
  if (const Index rec = typeOf(t.get()); rec != kNone) return rec;
  intern::Pool& pool = ctx_.Pool;
  switch (t.kind()) {
    case ast::NodeKind::Ident:
      return denoteIdent(static_cast<const ast::Ident*>(t.get()));
    case ast::NodeKind::CallExpr:
      return denoteTypeCall(static_cast<const ast::CallExpr*>(t.get()));
    case ast::NodeKind::PointerType: {
      const auto* p = static_cast<const ast::PointerType*>(t.get());
      const Index e = denoteType(p->Element);
      // An unknown element makes the whole type unknown; interning a pointer to kNone would leave
      // a meaningless entry in the pool.
      return e == kNone ? kNone : pool.Intern(intern::PointerType{e, p->Const});
    }
    case ast::NodeKind::ArrayPointerType: {
      const Index e = denoteType(static_cast<const ast::ArrayPointerType*>(t.get())->Element);
      return e == kNone ? kNone : pool.Intern(intern::ArrayPointerType{e, false});
    }
    case ast::NodeKind::CPointerType: {
      const Index e = denoteType(static_cast<const ast::CPointerType*>(t.get())->Element);
      return e == kNone ? kNone : pool.Intern(intern::CPointerType{e});
    }
    case ast::NodeKind::UnionType:
    case ast::NodeKind::TupleType: {
      const bool isUnion = t.kind() == ast::NodeKind::UnionType;
      const ast::List<ast::Type>& parts = isUnion
                                              ? static_cast<const ast::UnionType*>(t.get())->Members
                                              : static_cast<const ast::TupleType*>(t.get())->Elems;
      std::vector<Index> denoted;
      for (ast::Type part : parts) {
        const Index e = denoteType(part);
        // One unknown member rejects the union or tuple, since leaving it out would denote a
        // different type.
        if (e == kNone) return kNone;
        denoted.push_back(e);
      }
      const intern::SeqIndex seq = pool.SeqIntern(denoted);
      return isUnion ? pool.Intern(intern::UnionType{seq}) : pool.Intern(intern::TupleType{seq});
    }
    default:
      return kNone;
  }
}

intern::Index Completer::denoteIdent(const ast::Ident* x) {
  // The placeholder has no type of its own. denoteTypeCall gives it a meaning in the one place
  // where it is accepted.
  if (x == nullptr || x->Name == "_") return kNone;
  // A symbol without a value does not end the search: the builtin scope is asked next, and its
  // value may also be kNone.
  if (const transform::Symbol* s = symbolOf(x); s != nullptr && s->Value != kNone) return s->Value;
  if (ctx_.BuiltinScope == nullptr) return kNone;
  const transform::Symbol* b = ctx_.BuiltinScope->Lookup(x->Name);
  return b == nullptr ? kNone : b->Value;
}

intern::Index Completer::denoteTypeCall(const ast::CallExpr* call) {
  const auto* callee = ast::As<ast::Ident>(call->Callee);
  if (callee == nullptr) return kNone;
  const transform::Symbol* s = symbolOf(callee);
  auto* decl = s == nullptr ? nullptr : ast::As<ast::ValueDecl>(s->Decl);
  const auto* arrow = decl == nullptr ? nullptr : ast::As<ast::ArrowExpr>(decl->Value);
  // The callee must be a declaration whose value is a function with a body, applied to exactly as
  // many arguments as it has parameters. Partial applications are not denoted.
  if (arrow == nullptr || !arrow->Body || call->Args.size() != arrow->Params.size()) return kNone;
  std::vector<Index> args;
  for (std::size_t i = 0; i < call->Args.size(); ++i) {
    const ast::Type arg = ast::Type::Of(call->Args[i].get());
    if (!arg) return kNone;
    Index t = denoteType(arg);
    if (t == kNone) {
      const auto* hole = ast::As<ast::Ident>(arg);
      // An unknown argument is fatal except for "_" as the first argument of the well-known
      // Result, which stands for the empty union. So "Result(_, i32)" can be denoted, while
      // "Result(i32, _)" cannot.
      if (i != 0 || hole == nullptr || hole->Name != "_" || decl != ctx_.WellKnown.Result)
        return kNone;
      t = intern::EmptyUnion(ctx_.Pool);
    }
    args.push_back(t);
  }
  return instantiateTypeCtor(decl, *arrow, args);
}

intern::Index Completer::instantiateTypeCtor(ast::ValueDecl* decl, const ast::ArrowExpr& arrow,
                                             const std::vector<intern::Index>& args) {
  ast::Node* body = typeCtorBody(arrow);
  // Interface bodies are recognised by typeCtorBody but not instantiated; the struct and enum
  // branches below are the only ones that build a result.
  if (body == nullptr || body->kind == ast::NodeKind::InterfaceExpr) return kNone;
  intern::Pool& pool = ctx_.Pool;
  const intern::SeqIndex argSeq = pool.SeqIntern(args);
  const std::pair<const ast::ValueDecl*, intern::SeqIndex> app{decl, argSeq};
  // The same constructor with the same arguments is already being built further up, so expanding
  // it again would not end. The depth limit catches chains whose arguments differ at every step.
  const bool again = std::ranges::find(denoting_, app) != denoting_.end();
  if (again || denoting_.size() >= kMaxDenoteDepth) return kNone;
  // Must be matched by the pop at the end. A return added in between would leave the entry behind,
  // and later uses of this application would be taken for recursion.
  denoting_.push_back(app);

  std::unordered_map<std::string_view, Index> params;
  for (std::size_t i = 0; i < arrow.Params.size() && i < args.size(); ++i)
    params.emplace(arrow.Params[i].Name, args[i]);
  // The identity of an instance is the constructor, its argument sequence and the position of the
  // body. Equal applications therefore share one entry in the pool.
  intern::OriginKey key;
  key.Mode = intern::OriginInstance;
  key.Callee = decl;
  key.Args = argSeq;
  key.Site = static_cast<std::uint32_t>(body->Span.Start);

  Index result = kNone;
  if (const auto* se = ast::As<ast::StructExpr>(body)) {
    std::vector<intern::FieldEntry> fields;
    for (const ast::Field& f : se->Fields) {
      if (!f.Type) continue;
      fields.push_back({std::string(f.Name), f.Public, substTypeExpr(f.Type, params)});
    }
    // The fields are copied here because they may be needed for the second attempt, which can then
    // move them.
    result = pool.Intern(intern::StructType{key, fields});
    // Empty fields in the result, although this body has some, show that an entry with unknown
    // members already held the key. The marked site gives a separate identity: 0x40 becomes
    // 0x80000040.
    if (pool.Get(result).As<intern::StructType>()->Fields.empty() && !fields.empty()) {
      key.Site |= kCompletionSite;
      result = pool.Intern(intern::StructType{key, std::move(fields)});
    }
  } else if (const auto* ee = ast::As<ast::EnumExpr>(body)) {
    std::vector<intern::VariantEntry> variants;
    for (const ast::Variant& v : ee->Variants) {
      intern::VariantEntry entry{std::string(v.Name), {}};
      // A payload type that cannot be denoted stays in place as kNone, so the variant keeps its
      // number of payload entries.
      for (ast::Type p : v.Payload) entry.Payload.push_back(substTypeExpr(p, params));
      variants.push_back(std::move(entry));
    }
    result = pool.Intern(intern::EnumType{key, variants});
    // Same fallback as for structs, with the variants as the sign that the existing entry is
    // incomplete.
    if (pool.Get(result).As<intern::EnumType>()->Variants.empty() && !variants.empty()) {
      key.Site |= kCompletionSite;
      result = pool.Intern(intern::EnumType{key, std::move(variants)});
    }
  }
  denoting_.pop_back();
  return result;
}

intern::Index Completer::substTypeExpr(ast::Type t,
                                       const std::unordered_map<std::string_view, Index>& params) {
  if (!t) return kNone;
  if (const auto* x = ast::As<ast::Ident>(t)) {
    // Parameters are looked up before symbols and builtins, so a parameter with the name of a
    // builtin type stands for its argument within the constructor's body.
    if (const auto it = params.find(x->Name); it != params.end()) return it->second;
    return denoteIdent(x);
  }
  return denoteType(t);
}

}  // namespace osk::lsp
