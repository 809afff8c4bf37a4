// Assignment checks: writes to immutable bindings, through const pointers and into by-value
// parameters; compound assignments whose place holds a call (the place is evaluated twice).
#include <memory>
#include <optional>
#include <string>

#include "token/token.h"
#include "transform/context.h"
#include "transform/diag_kinds.h"
#include "transform/queries.h"
#include "transform/symbols.h"
#include "transform/validate/validate_impl.h"

namespace osk::validate {
namespace {

using transform::Context;
using transform::Symbol;

Symbol* symbolOf(const Context& ctx, const ast::Node* n) {
  auto it = ctx.Symbols.Of.find(const_cast<ast::Node*>(n));
  return it == ctx.Symbols.Of.end() ? nullptr : it->second;
}

// Whether a parameter's written type makes it a pointer (writes through it are the caller's):
// written as one, or a name that denotes one (a type alias).
bool pointerParam(const Context& ctx, const ast::Param* p) {
  if (!p->Type) return false;
  const ast::NodeKind k = p->Type.kind();
  if (k == ast::NodeKind::PointerType || k == ast::NodeKind::ArrayPointerType ||
      k == ast::NodeKind::CPointerType) {
    return true;
  }
  const intern::Value& t = recordOf(ctx.Pool, nodeType(ctx, p->Type.get()));
  return t.Is<intern::PointerType>() || t.Is<intern::ArrayPointerType>() ||
         t.Is<intern::CPointerType>();
}

class conChecker final : public Checker {
 public:
  explicit conChecker(Context& ctx) : ctx_(ctx) {}

  bool Pre(ast::Node* n) override {
    if (auto* s = ast::As<ast::AssignStmt>(n)) check(s->LHS);
    return true;
  }
  void Post(ast::Node*) override {}

 private:
  void check(ast::Expr target) {
    if (!target) return;
    const token::Span span = target->Span;
    if (auto* u = ast::As<ast::UnaryExpr>(target); u != nullptr && u->Op == token::Kind::Star) {
      const auto* p =
          recordOf(ctx_.Pool, nodeType(ctx_, u->Operand.get())).As<intern::PointerType>();
      if (p != nullptr && p->Const) {
        ctx_.Diag(transform::AssignThroughConst(transform::DiagBase{span}));
      }
      return;
    }
    if (throughConstPointer(target)) {
      ctx_.Diag(transform::AssignThroughConst(transform::DiagBase{span}));
    }
    if (ast::Ident* root = paramValuePlaceRoot(target)) {
      transform::DiagBase base{span};
      if (Symbol* sym = symbolOf(ctx_, root)) {
        if (auto note = transform::BindingNote(&ctx_, sym->Decl, "parameter declared here")) {
          base.related.push_back(*note);
        }
      }
      ctx_.Diag(transform::ParamFieldAssign(std::move(base), std::string(root->Name)));
      return;
    }
    auto* id = ast::As<ast::Ident>(target);
    if (id == nullptr) return;
    Symbol* sym = symbolOf(ctx_, id);
    if (sym == nullptr || mutableSymbol(*sym)) return;
    transform::DiagBase base{span};
    if (auto note = transform::BindingNote(&ctx_, sym->Decl, "declared here")) {
      base.related.push_back(*note);
    }
    ctx_.Diag(transform::ConReassign(std::move(base), std::string(id->Name)));
  }

  static bool mutableSymbol(const Symbol& sym) {
    switch (sym.Kind) {
      case transform::SymGlobal:
      case transform::SymLocal: {
        auto* d = ast::As<ast::ValueDecl>(sym.Decl);
        return d != nullptr && d->Kind == ast::DeclMut;
      }
      case transform::SymForVar: {
        auto* b = ast::As<ast::Binding>(sym.Decl);
        return b != nullptr && b->Mut;
      }
      default:
        return false;
    }
  }

  // Whether a field or element place lies behind a const pointer: an element of a const array
  // pointer, or a place inside the target of a const pointer, dereferenced by hand (`(*p).x`)
  // or implicitly by a field or element access, under any depth of fields and elements held by
  // value. A loop: the place's depth is the user's.
  bool throughConstPointer(ast::Expr e) const {
    for (;;) {
      if (auto* u = ast::As<ast::UnaryExpr>(e); u != nullptr && u->Op == token::Kind::Star) {
        const auto* p =
            recordOf(ctx_.Pool, nodeType(ctx_, u->Operand.get())).As<intern::PointerType>();
        return p != nullptr && p->Const;
      }
      ast::Expr subject;
      bool index = false;
      if (auto* f = ast::As<ast::FieldExpr>(e)) {
        subject = f->Subject;
      } else if (auto* ix = ast::As<ast::IndexExpr>(e)) {
        subject = ix->Subject;
        index = true;
      } else {
        return false;
      }
      if (!subject) return false;
      const intern::Value& v = recordOf(ctx_.Pool, nodeType(ctx_, subject.get()));
      if (const auto* p = v.As<intern::PointerType>()) return p->Const;
      if (const auto* ap = v.As<intern::ArrayPointerType>()) return index && ap->Const;
      // Only fields of a struct or tuple value and elements of an array value lie inside their
      // subject; an indexed struct (a slice) reaches its elements through a pointer of its own.
      const bool inside = index ? v.Is<intern::ArrayType>()
                                : v.Is<intern::StructType>() || v.Is<intern::TupleType>();
      if (!inside) return false;
      e = subject;
    }
  }

  // The parameter at the root of a by-value place (a field or element of it, at any depth),
  // or nullptr. A loop: the place's depth is the user's.
  ast::Ident* paramValuePlaceRoot(ast::Expr e) const {
    int steps = 0;
    for (;;) {
      if (auto* f = ast::As<ast::FieldExpr>(e); f != nullptr && provablyValueTyped(f->Subject)) {
        e = f->Subject;
      } else if (auto* ix = ast::As<ast::IndexExpr>(e);
                 ix != nullptr && provablyValueTyped(ix->Subject)) {
        e = ix->Subject;
      } else {
        break;
      }
      ++steps;
    }
    auto* id = ast::As<ast::Ident>(e);
    if (id == nullptr || steps == 0) return nullptr;
    Symbol* sym = symbolOf(ctx_, id);
    if (sym == nullptr || sym->Kind != transform::SymParam) return nullptr;
    if (auto* p = ast::As<ast::Param>(sym->Decl); p != nullptr && pointerParam(ctx_, p))
      return nullptr;
    return id;
  }

  // Whether an expression certainly denotes a value, not a pointer.
  bool provablyValueTyped(ast::Expr e) const {
    if (!e) return false;
    if (auto* id = ast::As<ast::Ident>(e)) {
      Symbol* sym = symbolOf(ctx_, id);
      if (sym != nullptr && sym->Kind == transform::SymParam) {
        if (auto* p = ast::As<ast::Param>(sym->Decl)) return !pointerParam(ctx_, p);
      }
    }
    const intern::Index t = nodeType(ctx_, e.get());
    if (t == intern::Index{}) return false;
    const intern::Value& v = ctx_.Pool.Get(t);
    if (v.Is<intern::PointerType>() || v.Is<intern::ArrayPointerType>() ||
        v.Is<intern::CPointerType>()) {
      return false;
    }
    if (const auto* st = v.As<intern::StructType>()) {
      // A slice: a C pointer and a length.
      if (st->Fields.size() == 2 && st->Fields[0].Name == "ptr" && st->Fields[1].Name == "len" &&
          st->Fields[0].Type != intern::Index{} &&
          ctx_.Pool.Get(st->Fields[0].Type).Is<intern::CPointerType>()) {
        return false;
      }
    }
    return true;
  }

  Context& ctx_;
};

// Sets its caller's flag at the first call and looks no further.
class callFinder final : public visitor::Visitor {
 public:
  explicit callFinder(bool& found) : found_(found) {}
  bool Pre(ast::Node* n) override {
    if (n->kind != ast::NodeKind::CallExpr) return true;
    found_ = true;
    return false;
  }
  void Post(ast::Node*) override {}

 private:
  bool& found_;
};

class compoundPlaceChecker final : public Checker {
 public:
  explicit compoundPlaceChecker(Context& ctx) : ctx_(ctx) {}

  bool Pre(ast::Node* n) override {
    auto* s = ast::As<ast::AssignStmt>(n);
    if (s == nullptr || !ast::Compound(s) || !s->LHS) return true;
    if (ctx_.CompoundCallSubst.contains(s)) return true;  // became an operator-method call
    bool found = false;
    callFinder finder(found);
    visitor::Walk(finder, s->LHS.get());
    if (found) ctx_.Diag(transform::CompoundEffectfulPlace(transform::DiagBase{s->LHS->Span}));
    return true;
  }
  void Post(ast::Node*) override {}

 private:
  Context& ctx_;
};

}  // namespace

std::unique_ptr<Checker> newConChecker(Context& ctx, ast::File*) {
  return std::make_unique<conChecker>(ctx);
}

std::unique_ptr<Checker> newCompoundPlaceChecker(Context& ctx, ast::File*) {
  return std::make_unique<compoundPlaceChecker>(ctx);
}

}  // namespace osk::validate
