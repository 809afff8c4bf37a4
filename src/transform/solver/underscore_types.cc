// The types inference put in place of the `_` placeholders of declaration annotations and
// arrow return types, for the editor's inlay hints.
#include <algorithm>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "ast/ast.h"
#include "ast/tree.h"
#include "transform/context.h"
#include "transform/solver/analyzer_impl.h"

namespace osk::solver {

namespace {

// The context-level node type of a node; 0 when it has none.
Index contextNodeType(const transform::Context& ctx, const ast::Node* n) {
  const auto it = ctx.NodeType.find(n->NodeID());
  return it == ctx.NodeType.end() ? Index{} : it->second;
}

bool containsUnderscore(ast::Type t) {
  if (!t) return false;
  bool found = false;
  ast::EachNode(t.get(), [&](ast::Node* n) {
    if (const auto* id = ast::As<ast::Ident>(n); id != nullptr && id->Name == "_") found = true;
  });
  return found;
}

// The function type of a function or closure type; nullptr for anything else.
const intern::FnType* extractFnType(const intern::Pool& pool, Index t) {
  const intern::Value& v = pool.Get(t);
  if (const auto* fn = v.As<intern::FnType>()) return fn;
  if (const auto* c = v.As<intern::ClosureType>(); c != nullptr && c->Sig != Index{}) {
    return pool.Get(c->Sig).As<intern::FnType>();
  }
  return nullptr;
}

// The arguments of an instance of a generic struct or enum; none for any other type.
std::span<const Index> genericCallArgs(const intern::Pool& pool, Index t) {
  const intern::Value& v = pool.Get(t);
  const intern::OriginKey* origin = nullptr;
  if (const auto* s = v.As<intern::StructType>()) origin = &s->Origin;
  if (const auto* e = v.As<intern::EnumType>()) origin = &e->Origin;
  if (origin == nullptr || origin->Mode != intern::OriginInstance) return {};
  return pool.SeqGet(origin->Args);
}

// Descends the type syntax and the interned type together and records the type that stands
// where a one-byte `_` is written. Optional, error-union, union, function and array-pointer
// syntax is not descended.
void recordUnderscoresIn(transform::Context& ctx, ast::Type syntax, Index type) {
  const intern::Pool& pool = ctx.Pool;
  std::vector<std::pair<ast::Type, Index>> work{{syntax, type}};
  while (!work.empty()) {
    const auto [s, t] = work.back();
    work.pop_back();
    if (!s || t == Index{}) continue;
    const intern::Value& v = pool.Get(t);
    switch (s->kind) {
      case ast::NodeKind::Ident: {
        const auto* id = static_cast<ast::Ident*>(s.get());
        if (id->Name == "_" && id->Span.End - id->Span.Start == 1) {
          ctx.UnderscoreHintType.insert_or_assign(id->NodeID(), t);
        }
        break;
      }
      case ast::NodeKind::CallExpr: {
        const auto* call = static_cast<ast::CallExpr*>(s.get());
        const std::span<const Index> args = genericCallArgs(pool, t);
        const std::size_t n = std::min<std::size_t>(call->Args.size(), args.size());
        for (std::size_t i = 0; i < n; ++i) {
          if (const ast::Type arg = ast::Type::Of(call->Args[i].get()))
            work.emplace_back(arg, args[i]);
        }
        break;
      }
      case ast::NodeKind::ArrayType:
        if (const auto* a = v.As<intern::ArrayType>()) {
          work.emplace_back(static_cast<ast::ArrayType*>(s.get())->Element, a->Elem);
        }
        break;
      case ast::NodeKind::TupleType:
        if (const auto* tt = v.As<intern::TupleType>()) {
          const auto& elems = static_cast<ast::TupleType*>(s.get())->Elems;
          const std::span<const Index> types = pool.SeqGet(tt->Elems);
          const std::size_t n = std::min<std::size_t>(elems.size(), types.size());
          for (std::size_t i = 0; i < n; ++i) work.emplace_back(elems[i], types[i]);
        }
        break;
      case ast::NodeKind::PointerType:
        if (const auto* p = v.As<intern::PointerType>()) {
          work.emplace_back(static_cast<ast::PointerType*>(s.get())->Element, p->Elem);
        }
        break;
      default:
        break;
    }
  }
}

void recordUnderscoresForDecl(transform::Context& ctx, ast::ValueDecl* d) {
  if (!d->Type || !d->Value || !containsUnderscore(d->Type)) return;
  Index t = contextNodeType(ctx, d->Value.get());
  if (t == Index{}) t = contextNodeType(ctx, d->Type.get());
  if (t == Index{}) return;
  recordUnderscoresIn(ctx, d->Type, t);
}

void recordUnderscoresForArrow(transform::Context& ctx, ast::ArrowExpr* arrow) {
  if (!containsUnderscore(arrow->Return)) return;
  const Index t = contextNodeType(ctx, arrow);
  if (t == Index{}) return;
  const intern::FnType* fn = extractFnType(ctx.Pool, t);
  if (fn == nullptr || fn->Ret == Index{}) return;
  recordUnderscoresIn(ctx, arrow->Return, fn->Ret);
}

void recordUnderscoresAt(transform::Context& ctx, ast::Node* n) {
  if (auto* d = ast::As<ast::ValueDecl>(n)) recordUnderscoresForDecl(ctx, d);
  if (auto* arrow = ast::As<ast::ArrowExpr>(n)) recordUnderscoresForArrow(ctx, arrow);
}

// The declarations and arrows that may hold a `_`, in the order of the walk by node. The shared
// walk goes into a declaration's decorators before its other children, that walk after them:
// the sites met in the decorators are moved behind the declaration's others when it ends.
class UnderscoreSites : public Analyzer::SyntaxWalker {
 public:
  explicit UnderscoreSites(Analyzer::UnderscoreSiteList& out) : out_(out) {}
  // Post: a declaration's end, and its last decorator's.
  Kinds Wants() const override {
    return Kinds::Of({ast::NodeKind::ValueDecl, ast::NodeKind::FnDecl, ast::NodeKind::ArrowExpr},
                     {ast::NodeKind::ValueDecl, ast::NodeKind::FnDecl, ast::NodeKind::CallExpr});
  }
  void Pre(ast::Node* n) override {
    switch (n->kind) {
      case ast::NodeKind::ValueDecl: {
        const auto* d = static_cast<ast::ValueDecl*>(n);
        if (d->Type && d->Value) out_.sites.push_back(n);
        openDecorated(n, d->Decorators);
        break;
      }
      case ast::NodeKind::FnDecl:
        openDecorated(n, static_cast<ast::FnDecl*>(n)->Decorators);
        break;
      case ast::NodeKind::ArrowExpr:
        if (static_cast<ast::ArrowExpr*>(n)->Return) out_.sites.push_back(n);
        break;
      default:
        break;
    }
  }
  // A site with no `_` in its annotation records nothing: only the others are kept.
  void Finish() override {
    std::erase_if(out_.sites, [](ast::Node* n) {
      if (const auto* d = ast::As<ast::ValueDecl>(n))
        return !d->Type || !d->Value || !containsUnderscore(d->Type);
      if (const auto* arrow = ast::As<ast::ArrowExpr>(n)) return !containsUnderscore(arrow->Return);
      return true;
    });
  }
  void Post(ast::Node* n) override {
    if (open_.empty()) return;
    Decorated& top = open_.back();
    if (n == top.lastDecorator) {
      top.split = out_.sites.size();
    } else if (n == top.decl) {
      std::vector<ast::Node*>& s = out_.sites;
      std::rotate(s.begin() + static_cast<std::ptrdiff_t>(top.mark),
                  s.begin() + static_cast<std::ptrdiff_t>(top.split), s.end());
      open_.pop_back();
    }
  }

 private:
  // A declaration whose decorators are being walked or were: the sites from mark to split
  // were met in them.
  struct Decorated {
    const ast::Node* decl;
    const ast::Node* lastDecorator;  // the last one walked; its end is the split
    std::size_t mark;
    std::size_t split;
  };

  void openDecorated(const ast::Node* decl, const ast::DecoratorList& decorators) {
    const ast::Node* last = nullptr;
    for (const ast::CallExpr* c : decorators) {
      if (c != nullptr) last = c;
    }
    if (last == nullptr) return;
    open_.push_back({decl, last, out_.sites.size(), out_.sites.size()});
  }

  Analyzer::UnderscoreSiteList& out_;
  std::vector<Decorated> open_;
};

}  // namespace

void Analyzer::recordUnderscoreTypes() {
  for (ast::File* f : programFiles()) {
    ast::EachNode(f, [&](ast::Node* n) { recordUnderscoresAt(*ctx, n); });
  }
}

std::unique_ptr<Analyzer::SyntaxWalker> Analyzer::underscoreSitesWalker(UnderscoreSiteList& out) {
  return std::make_unique<UnderscoreSites>(out);
}

void Analyzer::recordUnderscoreTypesOf(const UnderscoreSiteList& list) {
  for (ast::Node* n : list.sites) recordUnderscoresAt(*ctx, n);
}

}  // namespace osk::solver
