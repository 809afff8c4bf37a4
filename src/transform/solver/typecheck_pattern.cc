// Pattern bindings and writable places: a name bound inside a pattern (or an unannotated loop
// variable) gets its type by following the path that the parent links recorded from what is
// matched down to the binder; a place expression is tested for storage that may be written.
// Neither reports: a binder without a type fails its key, and writes into places that are not
// writable are the validation pass's to report.
#include "transform/context.h"
#include "transform/solver/analyzer_impl.h"

namespace osk::solver {

Step Analyzer::typeOfMatchBinding(ast::Node* binder, EnvID env) {
  Out<Index> t = matchBindingType(binder, env);
  if (!t.Ok()) return t.Step();
  return done(t.Value());
}

Out<Index> Analyzer::bindPatternType(ast::BindPattern* b, EnvID env) {
  if (!b->Type || isUnderscore(b->Type.get())) return matchBindingType(b, env);
  Out<BinderNarrowing> n = narrowBinderType(b, b->Type, env);
  if (n.Applies()) {
    if (!n.Ok()) return n.Up();
    if (n.Value().type != Index{}) return n.Value().type;
  }
  return needResolveType(b->Type, env);
}

Out<Index> Analyzer::matchBindingType(ast::Node* binder, EnvID env) {
  const auto it = matchBind.find(binder->NodeID());
  if (it == matchBind.end()) return failedStep();
  const MatchBindInfo& info = it->second;  // the table is only read while solving

  if (info.iterable) {
    if (info.iterable.kind() == ast::NodeKind::RangeExpr) return i32();
    OSK_TAKE(const Index t, needType(info.iterable, env));
    if (const std::optional<Index> elem = indexElemType(t)) return *elem;
    ast::ArrowExpr* index = resolveMethod(t, "@index", 1);
    if (index == nullptr || !index->Return) return failedStep();
    OSK_TAKE(const Index r, needResolveType(index->Return, methodReceiverEnv(index, t)));
    return r;
  }

  Index t{};
  if (info.typeNode) {
    OSK_TAKE(t, needResolveType(info.typeNode, env));
  } else if (info.subject) {
    OSK_TAKE(t, needType(info.subject, env));
  } else {
    return failedStep();
  }
  if (info.path.empty()) return t;
  // A pointer to what is matched is looked through once, at the root.
  if (const auto* p = ctx->Pool.Get(t).As<intern::PointerType>()) t = p->Elem;
  for (const PatStep& step : info.path) {
    OSK_TAKE(t, applyPatStep(t, step));
    if (t == Index{}) return failedStep();
  }
  return t;
}

Out<Index> Analyzer::applyPatStep(Index t, const PatStep& step) {
  if (t == Index{}) return Index{};
  intern::Pool& pool = ctx->Pool;
  if (step.tuple) {
    const auto* tt = pool.Get(t).As<intern::TupleType>();
    if (tt == nullptr) return Index{};
    const std::span<const Index> elems = pool.SeqGet(tt->Elems);
    if (step.index < 0 || static_cast<std::size_t>(step.index) >= elems.size()) return Index{};
    return elems[static_cast<std::size_t>(step.index)];
  }

  if (!step.field.empty()) {  // a struct pattern
    if (const auto* u = pool.Get(t).As<intern::UnionType>()) {
      const SeqIndex members = u->Members;
      for (const Index m : pool.SeqGet(members)) {
        if (intern::Format(pool, m) != step.structName) continue;
        OSK_TAKE(std::monostate unused, needContent(m));
        (void)unused;
        return structFieldType(m, step.field).value_or(Index{});
      }
      return Index{};
    }
    OSK_TAKE(std::monostate unused, needContent(t));
    (void)unused;
    return structFieldType(t, step.field).value_or(Index{});  // the pattern's name is not compared
  }

  // A call pattern: a variant's payload, or a struct's fields by position.
  const intern::ValueKind kind = pool.Get(t).Kind();
  if (kind != intern::ValueKind::StructType && kind != intern::ValueKind::EnumType) return Index{};
  OSK_TAKE(std::monostate unused, needContent(t));
  (void)unused;
  if (step.index < 0) return Index{};
  const auto i = static_cast<std::size_t>(step.index);
  if (const auto* s = pool.Get(t).As<intern::StructType>())
    return i < s->Fields.size() ? s->Fields[i].Type : Index{};
  for (const intern::VariantEntry& v : pool.Get(t).As<intern::EnumType>()->Variants) {
    if (v.Name == step.variant) return i < v.Payload.size() ? v.Payload[i] : Index{};
  }
  return Index{};
}

std::optional<Index> Analyzer::structFieldType(Index structType, std::string_view field) const {
  if (structType == Index{}) return std::nullopt;
  const auto* s = ctx->Pool.Get(structType).As<intern::StructType>();
  if (s == nullptr) return std::nullopt;
  for (const intern::FieldEntry& f : s->Fields) {
    if (f.Name == field) return f.Type;
  }
  return std::nullopt;
}

// Writable places. The operand types are read without waiting: one not finished yet counts as
// none. A chain of fields and indexes is followed in a loop.

bool Analyzer::placeWritable(ast::Expr e, EnvID env) {
  const auto typeNow = [&](ast::Expr x) -> Index {
    if (!x) return Index{};
    Out<Index> t = needType(x, env);
    return t.Ok() ? t.Value() : Index{};
  };
  while (e) {
    switch (e.kind()) {
      case ast::NodeKind::UnaryExpr: {
        auto* u = static_cast<ast::UnaryExpr*>(e.get());
        if (u->Op != token::Kind::Star) return false;
        const Index t = typeNow(u->Operand);
        const auto* p = t != Index{} ? ctx->Pool.Get(t).As<intern::PointerType>() : nullptr;
        return p != nullptr && !p->Const;
      }
      // Through a pointer, the pointer decides, not the root name that holds it.
      case ast::NodeKind::IndexExpr:
      case ast::NodeKind::FieldExpr: {
        const ast::Expr subject = e.kind() == ast::NodeKind::IndexExpr
                                      ? static_cast<ast::IndexExpr*>(e.get())->Subject
                                      : static_cast<ast::FieldExpr*>(e.get())->Subject;
        const Index t = typeNow(subject);
        if (t != Index{}) {
          const intern::Value& v = ctx->Pool.Get(t);
          if (const auto* p = v.As<intern::PointerType>()) return !p->Const;
          if (const auto* p = v.As<intern::ArrayPointerType>()) return !p->Const;
        }
        e = subject;
        continue;
      }
      case ast::NodeKind::Ident: {
        auto s = ctx->Symbols.Of.find(e.get());
        return s != ctx->Symbols.Of.end() && symMutable(s->second);
      }
      default:
        return false;
    }
  }
  return false;
}

bool Analyzer::symMutable(const transform::Symbol* sym) {
  if (sym == nullptr) return false;
  switch (sym->Kind) {
    case transform::SymGlobal:
    case transform::SymLocal: {
      const auto* d = ast::As<ast::ValueDecl>(sym->Decl);
      return d != nullptr && d->Kind == ast::DeclMut;
    }
    case transform::SymForVar: {
      const auto* b = ast::As<ast::Binding>(sym->Decl);
      return b != nullptr && b->Mut;
    }
    default:
      return false;  // parameters, pattern binders, declarations, imports
  }
}

}  // namespace osk::solver
