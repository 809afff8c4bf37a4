// C interop types: C declarations get their types, C twins of structs and enums are derived,
// opaque C structs used by value are reported.
#include <algorithm>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "transform/context.h"
#include "transform/diag_kinds.h"
#include "transform/solver/analyzer_impl.h"
#include "transform/symbols.h"
#include "visitor/walk_tree.h"

namespace osk::solver {

namespace {

// The C int type: the value of the C namespace's "int", an i32 that carries its C name.
Index cIntType(const transform::Context& ctx) {
  if (ctx.CNamespace == nullptr) return Index{};
  const transform::Symbol* s = ctx.CNamespace->LookupLocal("int");
  return s != nullptr ? s->Value : Index{};
}

intern::OriginKey structuralOrigin() {
  intern::OriginKey o;
  o.Mode = intern::OriginStructural;
  o.Structural = true;
  return o;
}

// Whether a field of this type keeps its type in a C twin (struct fields are twinned apart).
// An enum is asked about once its content is known.
bool cRepresentable(const intern::Pool& pool, Index t) {
  if (t == Index{}) return true;
  const intern::Value& v = pool.Get(t);
  switch (v.Kind()) {
    case intern::ValueKind::COpaqueType:
    case intern::ValueKind::FnType:
    case intern::ValueKind::TupleType:
    case intern::ValueKind::ClosureType:
    case intern::ValueKind::ArrayPointerType:
    case intern::ValueKind::ArrayType:
    case intern::ValueKind::InterfaceType:
      return false;
    case intern::ValueKind::EnumType:
      for (const intern::VariantEntry& var : v.As<intern::EnumType>()->Variants) {
        if (!var.Payload.empty()) return false;
      }
      return true;
    default:
      return true;
  }
}

// Whether every struct, enum and C union that t reaches as ContainsOpaque walks it has its
// members in place, as settled tells of one such type.
template <class SettledFn>
bool membersSettled(const intern::Pool& pool, Index t, const SettledFn& settled) {
  std::vector<Index> work{t};
  std::unordered_set<Index> seen;
  while (!work.empty()) {
    const Index cur = work.back();
    work.pop_back();
    if (cur == Index{} || !seen.insert(cur).second) continue;
    const intern::Value& v = pool.Get(cur);
    if ((v.Is<intern::StructType>() || v.Is<intern::EnumType>() || v.Is<intern::CUnionType>()) &&
        !settled(cur))
      return false;
    intern::OpaqueReachParts(pool, v, work);
  }
  return true;
}

// Whether the fields of a C struct or union reach it again (a linked list, two structs that
// point at each other, one that holds itself by value), through the C structs and unions and
// the type aliases their types name. Such a type cannot be made of its fields: they need it
// first. A declared struct is named ahead of its members and ends a cycle itself, so the walk
// does not enter it.
bool reachesItself(Analyzer& a, const ast::Node* root) {
  std::vector<ast::Node*> work;
  std::unordered_set<const ast::Node*> entered;  // C declarations and aliases
  const auto enter = [&](ast::Node* decl) {
    std::span<ast::Field> fields;
    if (auto* s = ast::As<ast::CStructDecl>(decl)) {
      fields = s->Fields.span();
    } else if (auto* u = ast::As<ast::CUnionDecl>(decl)) {
      fields = u->Fields.span();
    }
    if (fields.empty() || !entered.insert(decl).second) return;
    for (ast::Field& f : fields) work.push_back(f.Type.get());
  };
  enter(const_cast<ast::Node*>(root));
  while (!work.empty()) {
    ast::Node* n = work.back();
    work.pop_back();
    if (n == nullptr) continue;
    if (const transform::Symbol* sym = a.cMember(n)) {
      if (sym->Kind != transform::SymCType) continue;
      if (sym->Decl == root) return true;
      enter(sym->Decl);
      continue;
    }
    if (n->kind == ast::NodeKind::Ident || n->kind == ast::NodeKind::FieldExpr) {
      if (ast::ValueDecl* d = a.declOf(n); d != nullptr && d->Kind == ast::DeclType && d->Value) {
        switch (d->Value->kind) {
          case ast::NodeKind::StructExpr:
          case ast::NodeKind::EnumExpr:
          case ast::NodeKind::ErrorExpr:
          case ast::NodeKind::InterfaceExpr:
          case ast::NodeKind::ArrowExpr:
            break;
          default:
            if (entered.insert(d).second) work.push_back(d->Value.get());  // a type alias
        }
        continue;
      }
    }
    visitor::EachChild(n, [&](ast::Node* c) { work.push_back(c); });
  }
  return false;
}

}  // namespace

Out<Index> Analyzer::cTypeValue(transform::Symbol* sym, EnvID env) {
  if (sym == nullptr) return Out<Index>::NotApplicable();
  if (sym->Kind == transform::SymPrimType) return sym->Value;
  if (sym->Kind != transform::SymCType) return Out<Index>::NotApplicable();
  if (sym->Value != Index{}) return sym->Value;

  Index t{};
  auto* s = ast::As<ast::CStructDecl>(sym->Decl);
  auto* u = ast::As<ast::CUnionDecl>(sym->Decl);
  if (s != nullptr && s->Opaque) {
    t = ctx->Pool.Intern(intern::COpaqueType{std::string(s->Name)});
  } else if ((s != nullptr || u != nullptr) && reachesItself(*this, sym->Decl)) {
    // Named first, its fields filled in afterwards as for a declared struct: the pointers in
    // them need only its handle.
    if (s != nullptr) {
      intern::OriginKey origin = structuralOrigin();
      origin.CDecl = s;
      t = ctx->Pool.Intern(intern::StructType{origin, {}});
    } else {
      t = ctx->Pool.Intern(intern::CUnionType{{}, u});
    }
    deferStructContent(t, s != nullptr ? s->Fields.span() : u->Fields.span(), env);
    opaqueFieldsAfterRun_.push_back(sym);
  } else if (s != nullptr || u != nullptr) {
    std::span<ast::Field> declared = s != nullptr ? s->Fields.span() : u->Fields.span();
    std::vector<intern::FieldEntry> entries;
    entries.reserve(declared.size());
    for (ast::Field& f : declared) {
      if (!f.Type) return failedStep();
      // Nothing is kept of a field list that does not settle: the next call starts over.
      OSK_TAKE(const Index ft, needResolveType(f.Type, env));
      entries.push_back(intern::FieldEntry{std::string(f.Name), f.Public, ft});
    }
    // A declared struct among the fields may not have its members yet: what it holds is then
    // known, and the fields reported, once the run is over.
    if (std::ranges::all_of(entries, [this](const intern::FieldEntry& e) {
          return containsOpaque(e.Type) || e.Type == Index{} || opaqueMemo.contains(e.Type);
        })) {
      diagOpaqueFields(declared, entries);
    } else {
      opaqueFieldsAfterRun_.push_back(sym);
    }
    if (s != nullptr) {
      t = ctx->Pool.Intern(intern::StructType{structuralOrigin(), std::move(entries)});
    } else {
      t = ctx->Pool.Intern(intern::CUnionType{std::move(entries)});
    }
  } else if (ast::As<ast::CEnumDecl>(sym->Decl) != nullptr) {
    t = cIntType(*ctx);
  }
  if (t == Index{}) return failedStep();
  sym->Value = t;
  return t;
}

void Analyzer::diagOpaqueFields(std::span<ast::Field> declared,
                                std::span<const intern::FieldEntry> entries) {
  for (std::size_t i = 0; i < entries.size() && i < declared.size(); ++i) {
    if (!containsOpaque(entries[i].Type) || !declared[i].Type) continue;
    const ast::Type syntax = declared[i].Type;
    ctx->DiagAt(syntax.get(),
                transform::COpaqueByValue(transform::DiagBase{syntax->Span},
                                          intern::Format(ctx->Pool, entries[i].Type)));
  }
}

void Analyzer::diagOpaqueFieldsAfterRun() {
  for (const transform::Symbol* sym : opaqueFieldsAfterRun_) {
    if (sym->Value == Index{}) continue;
    std::span<ast::Field> declared;
    if (auto* s = ast::As<ast::CStructDecl>(sym->Decl)) {
      declared = s->Fields.span();
    } else if (auto* u = ast::As<ast::CUnionDecl>(sym->Decl)) {
      declared = u->Fields.span();
    }
    const intern::Value& v = ctx->Pool.Get(sym->Value);
    if (const auto* st = v.As<intern::StructType>()) {
      diagOpaqueFields(declared, st->Fields);
    } else if (const auto* cu = v.As<intern::CUnionType>()) {
      diagOpaqueFields(declared, cu->Fields);
    }
  }
  opaqueFieldsAfterRun_.clear();
}

bool Analyzer::containsOpaque(Index t) {
  if (t == Index{}) return false;
  if (auto it = opaqueMemo.find(t); it != opaqueMemo.end()) return it->second;
  const bool r = intern::ContainsOpaque(ctx->Pool, t);
  // A declared type whose members are still to come answers "no" for now only: keeping that
  // answer would hide an opaque struct that its members bring later.
  if (r || membersSettled(ctx->Pool, t, [this](Index n) {
        return !content.contains(n) ||
               sol->Done(sol->Find(Key{KindContent, 0, n, emptyEnv}.Sched()));
      }))
    opaqueMemo.emplace(t, r);
  return r;
}

Step Analyzer::resolveCTwin(ast::CTwinType* twin, Index operand) {
  if (operand == Index{}) return failedStep();
  const std::string operandText = intern::Format(ctx->Pool, operand);
  switch (twin->Which) {
    case token::Kind::CStruct: {
      OSK_TAKE(std::monostate deep, contentDeepResumed(operand));
      (void)deep;
      if (!ctx->Pool.Get(operand).Is<intern::StructType>()) {
        diagCTwin(twin, "c_struct", operandText, "", "operand must be a struct type");
        return failedStep();
      }
      std::optional<std::vector<intern::FieldEntry>> fields =
          cStructTwinFields(twin, operandText, operand);
      if (!fields) return failedStep();  // the offending fields were reported
      return done(ctx->Pool.Intern(intern::StructType{structuralOrigin(), std::move(*fields)}));
    }
    case token::Kind::CEnum: {
      OSK_TAKE(std::monostate content, needContent(operand));
      (void)content;
      const auto* e = ctx->Pool.Get(operand).As<intern::EnumType>();
      if (e == nullptr) {
        diagCTwin(twin, "c_enum", operandText, "", "operand must be a payload-less enum");
        return failedStep();
      }
      for (const intern::VariantEntry& v : e->Variants) {
        if (v.Payload.empty()) continue;
        diagCTwin(twin, "c_enum", operandText, "",
                  "operand has payload variants; only a payload-less enum has a C twin");
        return failedStep();
      }
      const Index cInt = cIntType(*ctx);
      if (cInt == Index{}) return failedStep();
      return done(cInt);
    }
    case token::Kind::CUnion:
      diagCTwin(twin, "c_union", operandText, "",
                "c_union(T) is not yet supported: a Osk union's members are unnamed and have no "
                "C union member to map onto");
      return failedStep();
    default:
      return failedStep();
  }
}

std::optional<std::vector<intern::FieldEntry>> Analyzer::cStructTwinFields(
    ast::CTwinType* twin, std::string_view operandText, Index structType) {
  // Struct-typed fields are twinned too, depth first on a stack of our own: struct types may
  // nest as deep as the program makes them. A struct met again inside itself (a type that
  // holds itself by value) stops the derivation; one met again elsewhere reuses its twin, so
  // shared nested structs are derived, and their fields reported, once.
  struct Frame {
    Index type;
    std::size_t next = 0;
    std::vector<intern::FieldEntry> out;
    bool ok = true;
  };
  struct Derived {
    Index twin;
    bool ok = true;
  };
  intern::Pool& pool = ctx->Pool;
  std::unordered_map<Index, Derived> derived;
  std::unordered_set<Index> onPath{structType};
  std::vector<Frame> stack;
  stack.push_back(Frame{structType});
  while (true) {
    Frame& top = stack.back();
    const auto& fields = pool.Get(top.type).As<intern::StructType>()->Fields;
    if (top.next == fields.size()) {
      if (stack.size() == 1) break;
      Frame finished = std::move(stack.back());
      stack.pop_back();
      onPath.erase(finished.type);
      const Index twinType =
          pool.Intern(intern::StructType{structuralOrigin(), std::move(finished.out)});
      derived.emplace(finished.type, Derived{twinType, finished.ok});
      Frame& parent = stack.back();
      const intern::FieldEntry& f =
          pool.Get(parent.type).As<intern::StructType>()->Fields[parent.next];
      parent.out.push_back(intern::FieldEntry{f.Name, f.Public, twinType});
      parent.ok = parent.ok && finished.ok;
      ++parent.next;
      continue;
    }
    const intern::FieldEntry& f = fields[top.next];
    if (f.Type != Index{} && pool.Get(f.Type).Is<intern::StructType>()) {
      if (auto it = derived.find(f.Type); it != derived.end()) {
        top.out.push_back(intern::FieldEntry{f.Name, f.Public, it->second.twin});
        top.ok = top.ok && it->second.ok;
        ++top.next;
      } else if (onPath.contains(f.Type)) {
        diagCTwin(twin, "c_struct", operandText, f.Name,
                  "is of type " + intern::Format(pool, f.Type) +
                      ", which contains itself by value");
        top.out.push_back(f);
        top.ok = false;
        ++top.next;
      } else {
        onPath.insert(f.Type);
        stack.push_back(Frame{f.Type});  // top is not used past this point
      }
      continue;
    }
    if (!cRepresentable(pool, f.Type)) {
      diagCTwin(twin, "c_struct", operandText, f.Name,
                "is not C-representable: " + intern::Format(pool, f.Type));
      top.ok = false;
    }
    top.out.push_back(f);
    ++top.next;
  }
  if (!stack.back().ok) return std::nullopt;
  return std::move(stack.back().out);
}

void Analyzer::diagCTwin(ast::CTwinType* twin, std::string_view which, std::string_view operand,
                         std::string_view field, std::string_view reason) {
  ast::Node* at = twin->Operand ? twin->Operand.get() : twin;
  ctx->DiagAt(at, transform::CTwinDerive(transform::DiagBase{at->Span}, std::string(which),
                                         std::string(operand), std::string(field),
                                         std::string(reason)));
}

std::optional<CEnumMemberRef> Analyzer::cEnumMember(ast::FieldExpr* f) {
  if (f == nullptr) return std::nullopt;
  auto* path = ast::As<ast::FieldExpr>(f->Subject);
  if (path == nullptr) return std::nullopt;
  const transform::Symbol* sym = cMember(path);
  if (sym == nullptr || sym->Kind != transform::SymCType) return std::nullopt;
  auto* decl = ast::As<ast::CEnumDecl>(sym->Decl);
  if (decl == nullptr) return std::nullopt;
  for (const ast::CEnumVariant& v : decl->Variants) {
    if (v.Name == f->Name) return CEnumMemberRef{decl, v.Name};
  }
  return std::nullopt;
}

Out<Index> Analyzer::cCallType(ast::CallExpr* call, ast::FieldExpr* callee, EnvID env) {
  transform::Symbol* sym = cMember(callee);
  if (sym == nullptr) return Out<Index>::NotApplicable();
  switch (sym->Kind) {
    case transform::SymPrimType:
      // A C type name applied to one value converts to it.
      if (sym->Value != Index{} && call->Args.size() == 1) return sym->Value;
      return Out<Index>::NotApplicable();
    case transform::SymCFn:
    case transform::SymCFnBody: {
      auto* fn = ast::As<ast::CFnDecl>(sym->Decl);
      if (fn != nullptr && fn->Return) {
        OSK_TAKE(const Index r, needResolveType(fn->Return, env));
        return r;
      }
      return unit();
    }
    case transform::SymCType: {
      if (call->Args.size() != 1) return Out<Index>::NotApplicable();
      OSK_TAKE(const Index t, cTypeValue(sym, env));
      // A C struct that is not opaque; a C union or enum name is not called.
      if (t == Index{} || !ctx->Pool.Get(t).Is<intern::StructType>())
        return Out<Index>::NotApplicable();
      return t;
    }
    default:
      return Out<Index>::NotApplicable();
  }
}

}  // namespace osk::solver
