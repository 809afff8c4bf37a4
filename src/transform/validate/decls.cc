// Declaration and access checks: unresolved placeholders, private fields, duplicate variants,
// plain-string interpolation.
#include <algorithm>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/node_map.h"
#include "transform/context.h"
#include "transform/diag_kinds.h"
#include "transform/queries.h"
#include "transform/validate/rules_impl.h"
#include "transform/validate/validate_impl.h"

namespace osk::validate {

namespace {

bool isUnderscore(ast::Node* n) {
  const auto* id = ast::As<ast::Ident>(n);
  return id != nullptr && id->Name == "_";
}

// Generic functions are judged per instance, not as written.
bool isGenericArrow(const ast::ArrowExpr* a) {
  if (!a->RecvTypeParams.empty()) return true;
  for (const ast::Param& p : a->Params) {
    if (p.Known) return true;
  }
  return false;
}

// `_` parameter, return and literal types that inference left open.
class placeholderChecker final : public Checker {
 public:
  explicit placeholderChecker(transform::Context& ctx) : ctx_(ctx) {}
  bool Pre(ast::Node* n) override;
  void Post(ast::Node* n) override;

 private:
  void checkArrow(ast::ArrowExpr* a);
  void flagInferHole(ast::Type written, std::string_view context, bool resolved);

  transform::Context& ctx_;
  int skipDepth_ = 0;  // enclosing generic function literals; inside them nothing is judged
};

// Non-public fields used outside the file that declares their struct.
class privacyChecker final : public Checker {
 public:
  privacyChecker(transform::Context& ctx, ast::File* file) : ctx_(ctx), file_(file) {}
  bool Pre(ast::Node* n) override;
  void Post(ast::Node*) override {}

 private:
  intern::Index structOf(ast::Expr e) const;
  void checkField(intern::Index st, std::string_view name, token::Span span);

  transform::Context& ctx_;
  ast::File* file_;  // the file being walked
  // Callees of calls the solver resolved to a method: the method is called, no field is read.
  NodeSet<const ast::Node*> methodCallees_;
};

// Repeated variant names in an enum.
class enumVariantChecker final : public Checker {
 public:
  explicit enumVariantChecker(transform::Context& ctx) : ctx_(ctx) {}
  bool Pre(ast::Node* n) override;
  void Post(ast::Node*) override {}

 private:
  transform::Context& ctx_;
};

// `${` in a plain string literal.
class templateChecker final : public Checker {
 public:
  explicit templateChecker(transform::Context& ctx) : ctx_(ctx) {}
  bool Pre(ast::Node* n) override;
  void Post(ast::Node* n) override;

 private:
  bool fromTemplate(ast::Node* n) const;

  transform::Context& ctx_;
  int inTemplate_ = 0;  // enclosing template values: their text is the template's, not plain
};

}  // namespace

// placeholderChecker.

bool placeholderChecker::Pre(ast::Node* n) {
  if (auto* a = ast::As<ast::ArrowExpr>(n)) {
    if (isGenericArrow(a)) {
      ++skipDepth_;
      return true;
    }
    if (skipDepth_ > 0) return true;
    checkArrow(a);
    return true;
  }
  if (skipDepth_ >= 1) return true;
  if (auto* lit = ast::As<ast::ArrayLit>(n)) {
    if (!lit->ElemType && nodeType(ctx_, lit) == intern::IndexUnresolved) {
      ctx_.Diag(transform::UnresolvedTypePlaceholder(transform::DiagBase{lit->Span}));
    }
  } else if (auto* lit = ast::As<ast::StructLit>(n)) {
    if (isUnderscore(lit->Type.get()) && nodeType(ctx_, lit) == intern::IndexUnresolved) {
      ctx_.Diag(transform::UnresolvedTypePlaceholder(transform::DiagBase{lit->Type->Span}));
    }
  }
  return true;
}

void placeholderChecker::Post(ast::Node* n) {
  if (auto* a = ast::As<ast::ArrowExpr>(n); a != nullptr && isGenericArrow(a)) --skipDepth_;
}

void placeholderChecker::checkArrow(ast::ArrowExpr* a) {
  // Only a `_` written as a parameter or return type can be flagged.
  const bool anyHole = isUnderscore(a->Return.get()) ||
                       std::any_of(a->Params.begin(), a->Params.end(),
                                   [](const ast::Param& p) { return isUnderscore(p.Type.get()); });
  if (!anyHole) return;
  // What inference found: the parameter types and whether the return type is resolved. Without
  // a usable function type everything counts as unresolved.
  std::vector<intern::Index> params;
  bool retResolved = false;
  intern::Index t = nodeType(ctx_, a);
  if (t != intern::IndexUnresolved) {
    if (const auto* cl = ctx_.Pool.Get(t).As<intern::ClosureType>()) t = cl->Sig;
  }
  if (t != intern::IndexUnresolved) {
    if (const auto* fn = ctx_.Pool.Get(t).As<intern::FnType>()) {
      const std::span<const intern::Index> ps = ctx_.Pool.SeqGet(fn->Params);
      params.assign(ps.begin(), ps.end());
      retResolved = fn->Ret != intern::IndexUnresolved;
    }
  }
  for (std::size_t i = 0; i < a->Params.size(); ++i) {
    flagInferHole(a->Params[i].Type, "parameter",
                  i < params.size() && params[i] != intern::IndexUnresolved);
  }
  flagInferHole(a->Return, "return", retResolved);
}

void placeholderChecker::flagInferHole(ast::Type written, std::string_view context, bool resolved) {
  if (resolved || !isUnderscore(written.get())) return;
  ctx_.Diag(transform::CannotInferType(transform::DiagBase{written->Span}, std::string(context)));
}

// privacyChecker.

bool privacyChecker::Pre(ast::Node* n) {
  if (auto* call = ast::As<ast::CallExpr>(n)) {
    // As the solver decides: a callee field holding a function value is called through the
    // field; any other callee field of a typed call names a method.
    if (auto* callee = ast::As<ast::FieldExpr>(call->Callee);
        callee != nullptr && nodeType(ctx_, call) != intern::IndexUnresolved) {
      const intern::Index ft = nodeType(ctx_, callee);
      const bool fnValue =
          ft != intern::IndexUnresolved &&
          (ctx_.Pool.Get(ft).Is<intern::FnType>() || ctx_.Pool.Get(ft).Is<intern::ClosureType>());
      if (!fnValue) methodCallees_.insert(callee);
    }
  } else if (auto* fe = ast::As<ast::FieldExpr>(n)) {
    if (methodCallees_.contains(fe)) return true;
    if (const intern::Index st = structOf(fe->Subject); st != intern::IndexUnresolved) {
      checkField(st, fe->Name, fe->NameSpan);
    }
  } else if (auto* lit = ast::As<ast::StructLit>(n)) {
    const intern::Index t = nodeType(ctx_, lit);
    if (t != intern::IndexUnresolved && ctx_.Pool.Get(t).Is<intern::StructType>()) {
      for (const ast::StructLitField& f : lit->Fields) checkField(t, f.Name, f.NameSpan);
    }
  }
  return true;
}

intern::Index privacyChecker::structOf(ast::Expr e) const {
  if (!e) return {};
  intern::Index t = nodeType(ctx_, e.get());
  if (t == intern::IndexUnresolved) return {};
  if (const auto* p = ctx_.Pool.Get(t).As<intern::PointerType>();
      p != nullptr && p->Elem != intern::IndexUnresolved) {
    t = p->Elem;
  }
  return ctx_.Pool.Get(t).Is<intern::StructType>() ? t : intern::Index{};
}

void privacyChecker::checkField(intern::Index st, std::string_view name, token::Span span) {
  const auto* s = ctx_.Pool.Get(st).As<intern::StructType>();
  if (s == nullptr || s->Origin.Mode != intern::OriginDeclared || s->Origin.DeclSite == nullptr) {
    return;
  }
  if (ctx_.FileOfNode(s->Origin.DeclSite) == file_) return;
  const auto f = std::find_if(s->Fields.begin(), s->Fields.end(),
                              [&](const intern::FieldEntry& fe) { return fe.Name == name; });
  if (f == s->Fields.end() || f->Public) return;
  std::optional<transform::RelatedLocation> note =
      transform::FieldDeclNote(&ctx_, &s->Origin, name, "field declared private here");
  if (!note) note = transform::DeclNameNote(&ctx_, s->Origin.DeclSite, "type defined here");
  transform::DiagBase base{span};
  if (note) base.related.push_back(std::move(*note));
  ctx_.Diag(transform::FieldPrivate(std::move(base), std::string(name)));
}

// enumVariantChecker.

bool enumVariantChecker::Pre(ast::Node* n) {
  const auto* e = ast::As<ast::EnumExpr>(n);
  if (e == nullptr) return true;
  // First variant of each name; reports follow the variants' order, not the map's.
  std::unordered_map<std::string_view, const ast::Variant*> first;
  for (const ast::Variant& v : e->Variants) {
    if (v.Name.empty()) continue;
    const auto [it, fresh] = first.try_emplace(v.Name, &v);
    if (fresh) continue;
    transform::DiagBase base{v.NameSpan};
    base.related.push_back(transform::Note(it->second->NameSpan, "previous variant here"));
    ctx_.Diag(transform::DuplicateVariant(std::move(base), std::string(v.Name)));
  }
  return true;
}

// templateChecker.

// The value a template literal became: a Template literal through the reference the elaborator
// pins. Its text pieces are string literals holding the template's text unescaped, where `${`
// may stand for a written `\${`.
bool templateChecker::fromTemplate(ast::Node* n) const {
  const auto* lit = ast::As<ast::StructLit>(n);
  if (lit == nullptr || !lit->Type) return false;
  const auto it = ctx_.PinnedWellKnownRefs.find(lit->Type->NodeID());
  return it != ctx_.PinnedWellKnownRefs.end() && it->second == "Template";
}

bool templateChecker::Pre(ast::Node* n) {
  if (fromTemplate(n)) ++inTemplate_;
  const auto* s = ast::As<ast::StringLit>(n);
  if (s == nullptr || inTemplate_ > 0) return true;
  const std::string_view v = s->Value;
  // A backslash keeps the character after it literal, so an escaped dollar is not a hole.
  for (std::size_t i = 0; i + 1 < v.size();) {
    if (v[i] == '\\') {
      i += 2;
    } else if (v[i] == '$' && v[i + 1] == '{') {
      ctx_.Diag(transform::PlainStringInterpolation(transform::DiagBase{s->Span}));
      break;
    } else {
      ++i;
    }
  }
  return true;
}

void templateChecker::Post(ast::Node* n) {
  if (fromTemplate(n)) --inTemplate_;
}

std::unique_ptr<Checker> newPlaceholderChecker(transform::Context& ctx, ast::File*) {
  return std::make_unique<placeholderChecker>(ctx);
}

std::unique_ptr<Checker> newPrivacyChecker(transform::Context& ctx, ast::File* file) {
  return std::make_unique<privacyChecker>(ctx, file);
}

std::unique_ptr<Checker> newEnumVariantChecker(transform::Context& ctx, ast::File*) {
  return std::make_unique<enumVariantChecker>(ctx);
}

std::unique_ptr<Checker> newTemplateChecker(transform::Context& ctx, ast::File*) {
  return std::make_unique<templateChecker>(ctx);
}

}  // namespace osk::validate
