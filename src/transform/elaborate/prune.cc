// File-scope compile-time elaboration: target constants, primitive names and `con` values bound
// in a reducer; file-scope `if` and `for` flattened; computed and loop-variable names resolved.
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "ast/tree.h"
#include "base/format.h"
#include "transform/diag_kinds.h"
#include "transform/elaborate/elaborate_impl.h"
#include "transform/known/known.h"

namespace osk::elaborate {
namespace {

using intern::Index;

constexpr std::string_view kIfNotBool = "file-scope `if` condition did not reduce to a bool";
constexpr std::string_view kIfNotKnown = "file-scope `if` requires a known-reducible condition";
constexpr std::string_view kForNotKnown = "file-scope `for` requires a known-reducible iterable";

// The elements of a file-scope `for`: a range counts in 32 bits and is made one element at a
// time, so its size is known before anything is copied; any other iterable is a sequence.
struct Iterable {
  bool isRange = false;
  std::int32_t start = 0;
  // 64 bits wide because a range over i32, from -2147483648 up to but not including 2147483647,
  // has 4294967295 elements.
  std::int64_t count = 0;
  std::vector<Index> elems;  // when not a range
};

// Works on one file: pruneIfDecls makes a new one each time, so bindings, the copy budget and the
// set of reported loops do not carry over to the next file.
class pruner {
 public:
  pruner(transform::Context& ctx) : ctx_(ctx), red_(ctx) {}

  // The order matters. Target names, primitives and constants are bound first because conditions
  // and iterables reduce against them. Flattening comes next, and the last walk resolves computed
  // names in what was kept, with the file's bindings still in force. Names that depend on a loop
  // variable were resolved earlier, in unrollOne, as that binding is gone by now.
  void run(ast::File* file) {
    red_.PushEnv();
    bindTargetEnv(file->Decls);
    bindPrimitiveTypes();
    bindKnownCons(file->Decls);
    bool changed = false;
    std::vector<ast::Decl> flat = flattenIfDecls(file->Decls, changed);
    if (changed) file->Decls = ast::MakeList(ctx_.SynthArena(), flat);
    // A declaration fn-desugar met no computed name in is passed over, unless a loop variable
    // was bound: an identifier of the loop's name is then renamed anywhere.
    const transform::DeclShapes* shapes = unrolled_ ? nullptr : ctx_.DeclShapes.get();
    for (ast::Decl d : file->Decls) {
      if (shapes != nullptr && (shapes->At(d.get()) & transform::DeclShapes::Names) == 0) continue;
      resolveComputedNamesInDecl(d);
    }
    red_.PopEnv();
  }

 private:
  void bindTargetEnv(ast::List<ast::Decl> decls) {
    const transform::TargetInfo& target = ctx_.Target;
    // Without any target set, the imported names stay unbound rather than bound to empty text.
    if (target.OS.empty() && target.Arch.empty()) return;
    for (ast::Decl d : decls) {
      const auto* imp = ast::As<ast::ImportDecl>(d);
      if (imp == nullptr || imp->Path != "@target") continue;
      for (const ast::ImportBinding& b : imp->Bindings) {
        if (b.Name == "targetOS")
          red_.Bind(ast::LocalName(b), ctx_.Pool.Intern(intern::StringValue{target.OS}));
        if (b.Name == "targetArch") {
          red_.Bind(ast::LocalName(b), ctx_.Pool.Intern(intern::StringValue{target.Arch}));
        }
      }
    }
  }

  // The builtin scope's primitive names: every kind but void.
  void bindPrimitiveTypes() {
    // Walks the enum by number, so it relies on the kinds from PrimI8 to PrimError having no gaps;
    // a kind added outside that span would not be bound.
    for (int k = intern::PrimI8; k <= intern::PrimError; ++k) {
      if (k == intern::PrimVoid) continue;
      const auto kind = static_cast<intern::PrimKind>(k);
      red_.Bind(intern::PrimName(kind), ctx_.Pool.Intern(intern::PrimitiveType{kind, {}}));
    }
  }

  // Two sweeps, so a `con` may use one declared after it.
  void bindKnownCons(ast::List<ast::Decl> decls) {
    // With `con` A = B written before B = 1, the first sweep binds B and the second binds A.
    for (int sweep = 0; sweep < 2; ++sweep) {
      for (ast::Decl d : decls) {
        auto* vd = ast::As<ast::ValueDecl>(d);
        // The first binding of a name is kept: the second sweep passes over what the first one
        // bound, and a `con` named like a primitive does not replace it.
        if (vd == nullptr || vd->Kind != ast::DeclCon || !vd->Value || red_.LookupEnv(vd->Name))
          continue;
        if (const auto v = red_.Reduce(vd->Value)) red_.Bind(vd->Name, *v);
      }
    }
  }

  void report(const ast::Node* at, token::Span fallback, std::string_view reason) {
    const token::Span span = at != nullptr ? at->NodeSpan() : fallback;
    ctx_.Diag(transform::KnownImpureExpr(transform::DiagBase{span}, std::string(reason)));
  }

  // Keeps source order and puts the flattened content of each `if` and `for` where it stood.
  // changed is set even when that content is empty, as the declaration itself must still leave the
  // list. The result holds no `if` or `for`, since flattenIfDecl and flattenForDecl call back here
  // for what they nest.
  std::vector<ast::Decl> flattenIfDecls(ast::List<ast::Decl> decls, bool& changed) {
    std::vector<ast::Decl> out;
    out.reserve(decls.size());
    for (ast::Decl d : decls) {
      if (auto* i = ast::As<ast::IfDecl>(d)) {
        changed = true;
        flattenIfDecl(i, out);
      } else if (auto* f = ast::As<ast::ForDecl>(d)) {
        changed = true;
        flattenForDecl(f, out);
      } else {
        out.push_back(d);
      }
    }
    return out;
  }

  // A condition without a value and one whose value is no bool are reported with different
  // reasons, and in both cases neither branch is kept. The branch not taken is not flattened, so
  // its own conditions and loops are not evaluated here.
  void flattenIfDecl(ast::IfDecl* d, std::vector<ast::Decl>& out) {
    const auto v = red_.Reduce(d->Cond);
    if (!v) return report(d->Cond.get(), d->Span, kIfNotKnown);
    const auto* b = ctx_.Pool.Get(*v).As<intern::BoolValue>();
    if (b == nullptr) return report(d->Cond.get(), d->Span, kIfNotBool);
    bool changed = false;
    for (ast::Decl kept : flattenIfDecls(b->V ? d->Then : d->Else, changed)) out.push_back(kept);
  }

  std::optional<Iterable> reduceKnownIterable(ast::Expr e) {
    if (auto* r = ast::As<ast::RangeExpr>(e); r != nullptr && r->LHS && r->RHS) {
      // Both ends are reduced even when the first fails, so the second reports its own faults.
      const auto lo = reduceI32(r->LHS);
      const auto hi = reduceI32(r->RHS);
      if (!lo || !hi) return std::nullopt;
      // 32-bit arithmetic, as the elements are i32: an inclusive end at the top wraps.
      const auto end =
          r->Inclusive ? static_cast<std::int32_t>(static_cast<std::uint32_t>(*hi) + 1u) : *hi;
      // From 0 to 3 gives 4 elements when inclusive and 3 when not. A range that runs downwards,
      // such as 5 to 2, keeps count 0, and so does an inclusive one ending at 2147483647, whose
      // end wraps to the lowest value. The difference is taken in 64 bits, as it may not fit in
      // 32.
      Iterable it{true, *lo, 0, {}};
      if (end > *lo) it.count = static_cast<std::int64_t>(end) - *lo;
      return it;
    }
    const auto v = red_.Reduce(e);
    if (!v) return std::nullopt;
    const auto* seq = ctx_.Pool.Get(*v).As<intern::SeqValue>();
    if (seq == nullptr) return std::nullopt;
    const auto elems = ctx_.Pool.SeqGet(seq->Elements);
    Iterable it{false, 0, static_cast<std::int64_t>(elems.size()), {elems.begin(), elems.end()}};
    return it;
  }

  // An integer operand taken as its low 32 bits.
  std::optional<std::int32_t> reduceI32(ast::Expr e) {
    const auto v = red_.Reduce(e);
    if (!v) return std::nullopt;
    const auto* iv = ctx_.Pool.Get(*v).As<intern::IntValue>();
    if (iv == nullptr) return std::nullopt;
    const auto n = token::ParseIntLitBits(iv->Lit, false);
    if (!n) return std::nullopt;
    // 4294967295 becomes -1 and 4294967296 becomes 0.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(*n)));
  }

  void flattenForDecl(ast::ForDecl* d, std::vector<ast::Decl>& out) {
    const auto it = reduceKnownIterable(d->Iter);
    if (!it) return report(d->Iter.get(), d->Span, kForNotKnown);
    // An empty loop vanishes without a report, costs nothing and leaves unrolled_ as it was.
    if (it->count == 0) return;
    std::int64_t bodyNodes = 0;
    for (ast::Decl b : d->Body) ast::EachNode(b.get(), [&](ast::Node*) { ++bodyNodes; });
    // An empty body still costs 1 a copy: this keeps the division below from dividing by zero and
    // bounds a huge range over nothing.
    const std::int64_t perCopy = bodyNodes > 0 ? bodyNodes : 1;
    // Dividing the budget avoids forming a product that could be too large. With 1000 nodes left
    // and a body of 30, 1000 / 30 is 33, so 33 copies pass and 34 do not.
    if (it->count > unrollBudget_ / perCopy) {
      // Copies of one loop share its spans: report each written loop once.
      if (overBudget_.insert(d->Iter->Span.Start).second) {
        report(d->Iter.get(), d->Span,
               Sprintf("file-scope `for` unrolls more than %d copied nodes in one file",
                       {kMaxUnrolledNodes}));
      }
      // A loop that does not fit is dropped whole and charges nothing, so a smaller one after it
      // may still be unrolled.
      return;
    }
    // Charged before copying, because loops nested in the copies draw on the same budget while
    // they are flattened.
    unrollBudget_ -= it->count * perCopy;
    const Index i32 = ctx_.Pool.Intern(intern::PrimitiveType{intern::PrimI32, {}});
    for (std::int64_t i = 0; i < it->count; ++i) {
      // The sum is 64 bits wide and stays below the end of the range, so it fits i32.
      const Index elem =
          it->isRange ? ctx_.Pool.Intern(intern::IntValue{i32, std::to_string(it->start + i)})
                      : it->elems[static_cast<std::size_t>(i)];
      unrollOne(d, elem, out);
    }
  }

  // One copy of the body with the loop variable bound to elem, flattened in its turn.
  void unrollOne(ast::ForDecl* d, Index elem, std::vector<ast::Decl>& out) {
    unrolled_ = true;
    red_.PushEnv();
    // BindName rather than Bind: lookupEnvName replaces only identifiers that IsNameBinding
    // accepts.
    red_.BindName(d->VarName, elem);
    // The steps below edit nodes in place, so each element needs its own deep copy, and the
    // written body stays as it was for the next one.
    const ast::List<ast::Decl> copy = ast::MakeList(ctx_.SynthArena(), cloneDecls(d->Body));
    // Names are resolved and the copy is flattened while the variable is still bound, since nested
    // conditions and iterables may use it. PopEnv must come last.
    resolveComputedNames(copy);
    bool changed = false;
    for (ast::Decl kept : flattenIfDecls(copy, changed)) out.push_back(kept);
    red_.PopEnv();
  }

  std::vector<ast::Decl> cloneDecls(ast::List<ast::Decl> decls) {
    std::vector<ast::Decl> out;
    out.reserve(decls.size());
    for (ast::Decl d : decls) out.push_back(ast::Decl::Of(ast::Clone(ctx_.SynthArena(), d.get())));
    return out;
  }

  // Computed names and loop-variable names.

  std::optional<std::string_view> reduceComputedName(ast::Expr e) {
    const auto v = red_.Reduce(e);
    if (!v) return std::nullopt;
    const auto* s = ctx_.Pool.Get(*v).As<intern::StringValue>();
    if (s == nullptr) return std::nullopt;
    return ctx_.SynthArena().Str(s->V);
  }

  // A computed member name written back into its owner: Name, NameSpan and NameExpr fields.
  void resolveNameExpr(ast::Str& name, ast::Span32& nameSpan, ast::Expr& nameExpr) {
    if (!nameExpr) return;
    // Clearing NameExpr marks the name as settled, and must come after its span is read. On
    // failure it stays, so a later walk can try again: a name that uses the variable of an inner
    // loop may resolve only once that loop is unrolled.
    if (const auto text = reduceComputedName(nameExpr)) {
      name = *text;
      nameSpan = nameExpr->Span;
      nameExpr = nullptr;
    }
  }

  // A string names itself, a primitive gives its own name, and a declared struct or enum gives the
  // name of its declaration. With the variable bound to i32, an identifier of its name becomes
  // i32. Other values, such as the integers of a range, name nothing and leave the identifier in
  // place.
  std::optional<std::string_view> lookupEnvName(const ast::Ident* id) {
    if (!red_.IsNameBinding(id->Name)) return std::nullopt;
    const auto v = red_.LookupEnv(id->Name);
    if (!v) return std::nullopt;
    const intern::Value& val = ctx_.Pool.Get(*v);
    if (const auto* s = val.As<intern::StringValue>()) return ctx_.SynthArena().Str(s->V);
    if (const auto* p = val.As<intern::PrimitiveType>()) return intern::PrimName(p->Kind);
    const intern::OriginKey* origin = nullptr;
    if (const auto* st = val.As<intern::StructType>()) origin = &st->Origin;
    if (const auto* et = val.As<intern::EnumType>()) origin = &et->Origin;
    if (origin != nullptr && origin->Mode == intern::OriginDeclared &&
        origin->DeclSite != nullptr) {
      return origin->DeclSite->Name;
    }
    return std::nullopt;
  }

  ast::Ident* newIdent(std::string_view name, token::Span span) {
    auto* id = ast::NewNode<ast::Ident>(ctx_.SynthArena(), span);
    id->Name = name;
    return id;
  }

  void resolveComputedNames(ast::List<ast::Decl> decls) {
    for (ast::Decl d : decls) resolveComputedNamesInDecl(d);
  }

  void resolveComputedNamesInDecl(ast::Decl d) {
    if (!d) return;
    switch (d.kind()) {
      // `if` and `for` reach this point only from unrollOne, which resolves names before
      // flattening; in run they are already gone. Both branches are walked, as the condition has
      // not been decided yet.
      case ast::NodeKind::IfDecl: {
        auto* i = static_cast<ast::IfDecl*>(d.get());
        i->Cond = resolveComputedNamesInExpr(i->Cond);
        resolveComputedNames(i->Then);
        resolveComputedNames(i->Else);
        return;
      }
      case ast::NodeKind::ForDecl: {
        auto* f = static_cast<ast::ForDecl*>(d.get());
        f->Iter = resolveComputedNamesInExpr(f->Iter);
        resolveComputedNames(f->Body);
        return;
      }
      case ast::NodeKind::CallDecl: {
        auto* c = static_cast<ast::CallDecl*>(d.get());
        // Call holds only a call node, while the resolver returns a general expression, so the
        // result is checked before it is stored.
        if (auto* call = ast::As<ast::CallExpr>(resolveComputedNamesInExpr(c->Call)))
          c->Call = call;
        return;
      }
      case ast::NodeKind::ValueDecl: {
        auto* v = static_cast<ast::ValueDecl*>(d.get());
        resolveNameExpr(v->Name, v->NameSpan, v->NameExpr);
        v->Type = resolveComputedNamesInType(v->Type);
        v->Value = resolveComputedNamesInExpr(v->Value);
        return;
      }
      default:
        return;
    }
  }

  ast::Type resolveComputedNamesInType(ast::Type t) {
    if (!t) return t;
    const ast::Type r = ast::Type::Of(resolveComputedNamesInExpr(t).get());
    return r ? r : t;
  }

  // Recurses as deep as the tree: the dispatcher only picks a helper, each helper holds the
  // locals of one shape, so a level costs little stack even in sanitizer builds.
  ast::Expr resolveComputedNamesInExpr(ast::Expr e) {
    // A replaced identifier comes back as a new node and every other shape as the same node,
    // edited in place if at all, so a caller must store the result.
    if (!e) return e;
    ast::Node* n = e.get();
    PrefetchAhead(n);
    switch (n->kind) {
      case ast::NodeKind::ComputedName:
      case ast::NodeKind::Ident:
        if (ast::Node* r = renamed(n)) return ast::Expr::Of(r);
        return e;
      case ast::NodeKind::FieldExpr:
      case ast::NodeKind::CallExpr:
      case ast::NodeKind::BinaryExpr:
      case ast::NodeKind::UnaryExpr:
      case ast::NodeKind::RangeExpr:
      case ast::NodeKind::IndexExpr:
        resolveOperands(n);
        return e;
      default:
        resolveParts(n);
        return e;
    }
  }

  // The identifier that replaces a computed name or a loop-variable name, or nullptr.
  ast::Node* renamed(ast::Node* n) {
    if (auto* c = ast::As<ast::ComputedName>(n)) {
      if (!c->Operand) return nullptr;
      const auto text = reduceComputedName(c->Operand);
      return text ? newIdent(*text, c->Operand->Span) : nullptr;
    }
    auto* id = static_cast<ast::Ident*>(n);
    const auto name = lookupEnvName(id);
    return name ? newIdent(*name, id->Span) : nullptr;
  }

  void resolveOperands(ast::Node* n) {
    switch (n->kind) {
      case ast::NodeKind::FieldExpr: {
        auto* f = static_cast<ast::FieldExpr*>(n);
        f->Subject = resolveComputedNamesInExpr(f->Subject);
        // A plain member name is text and not an Ident, so it is kept even when it equals the loop
        // variable.
        resolveNameExpr(f->Name, f->NameSpan, f->NameExpr);
        return;
      }
      case ast::NodeKind::CallExpr: {
        auto* c = static_cast<ast::CallExpr*>(n);
        c->Callee = resolveComputedNamesInExpr(c->Callee);
        for (ast::Expr& a : c->Args) a = resolveComputedNamesInExpr(a);
        return;
      }
      case ast::NodeKind::BinaryExpr: {
        auto* b = static_cast<ast::BinaryExpr*>(n);
        b->LHS = resolveComputedNamesInExpr(b->LHS);
        b->RHS = resolveComputedNamesInExpr(b->RHS);
        return;
      }
      case ast::NodeKind::UnaryExpr: {
        auto* u = static_cast<ast::UnaryExpr*>(n);
        u->Operand = resolveComputedNamesInExpr(u->Operand);
        return;
      }
      case ast::NodeKind::RangeExpr: {
        auto* r = static_cast<ast::RangeExpr*>(n);
        r->LHS = resolveComputedNamesInExpr(r->LHS);
        r->RHS = resolveComputedNamesInExpr(r->RHS);
        return;
      }
      case ast::NodeKind::IndexExpr: {
        auto* ix = static_cast<ast::IndexExpr*>(n);
        ix->Subject = resolveComputedNamesInExpr(ix->Subject);
        ix->Index = resolveComputedNamesInExpr(ix->Index);
        return;
      }
      default:
        return;
    }
  }

  void resolveParts(ast::Node* n) {
    switch (n->kind) {
      case ast::NodeKind::StructExpr:
        for (ast::Field& f : static_cast<ast::StructExpr*>(n)->Fields) {
          resolveNameExpr(f.Name, f.NameSpan, f.NameExpr);
          f.Type = resolveComputedNamesInType(f.Type);
        }
        return;
      case ast::NodeKind::EnumExpr:
        for (ast::Variant& v : static_cast<ast::EnumExpr*>(n)->Variants) {
          resolveNameExpr(v.Name, v.NameSpan, v.NameExpr);
          for (ast::Type& p : v.Payload) p = resolveComputedNamesInType(p);
        }
        return;
      case ast::NodeKind::StructLit:
        for (ast::StructLitField& f : static_cast<ast::StructLit*>(n)->Fields) {
          resolveNameExpr(f.Name, f.NameSpan, f.NameExpr);
          f.Value = resolveComputedNamesInExpr(f.Value);
        }
        return;
      case ast::NodeKind::TupleExpr:
        for (ast::Expr& el : static_cast<ast::TupleExpr*>(n)->Elems)
          el = resolveComputedNamesInExpr(el);
        return;
      case ast::NodeKind::Block:
        for (ast::Stmt s : static_cast<ast::Block*>(n)->Stmts) resolveComputedNamesInStmt(s);
        return;
      case ast::NodeKind::ArrowExpr: {
        auto* a = static_cast<ast::ArrowExpr*>(n);
        if (a->Receiver != nullptr)
          a->Receiver->Type = resolveComputedNamesInType(a->Receiver->Type);
        for (ast::Param& p : a->Params) p.Type = resolveComputedNamesInType(p.Type);
        a->Return = resolveComputedNamesInType(a->Return);
        if (auto* body = ast::As<ast::Block>(a->Body)) resolveComputedNamesInStmt(body);
        return;
      }
      default:
        return;
    }
  }

  // Statements are edited in place and not replaced, so unlike the expression walk this one
  // returns nothing.
  void resolveComputedNamesInStmt(ast::Stmt s) {
    if (!s) return;
    PrefetchAhead(s.get());
    switch (s.kind()) {
      case ast::NodeKind::ReturnStmt: {
        auto* r = static_cast<ast::ReturnStmt*>(s.get());
        r->Value = resolveComputedNamesInExpr(r->Value);
        return;
      }
      case ast::NodeKind::ExprStmt: {
        auto* x = static_cast<ast::ExprStmt*>(s.get());
        x->Expr = resolveComputedNamesInExpr(x->Expr);
        return;
      }
      case ast::NodeKind::ValueDecl: {
        auto* v = static_cast<ast::ValueDecl*>(s.get());
        resolveNameExpr(v->Name, v->NameSpan, v->NameExpr);
        v->Value = resolveComputedNamesInExpr(v->Value);
        return;
      }
      case ast::NodeKind::Block:
        for (ast::Stmt inner : static_cast<ast::Block*>(s.get())->Stmts)
          resolveComputedNamesInStmt(inner);
        return;
      case ast::NodeKind::IfStmt: {
        auto* i = static_cast<ast::IfStmt*>(s.get());
        i->Cond = resolveComputedNamesInExpr(i->Cond);
        if (i->Then != nullptr) resolveComputedNamesInStmt(i->Then);
        // An absent else is caught by the null test at the top, and an else that is another `if`
        // recurses.
        resolveComputedNamesInStmt(i->Else);
        return;
      }
      case ast::NodeKind::AssignStmt: {
        auto* a = static_cast<ast::AssignStmt*>(s.get());
        a->LHS = resolveComputedNamesInExpr(a->LHS);
        a->RHS = resolveComputedNamesInExpr(a->RHS);
        return;
      }
      default:
        return;
    }
  }

  transform::Context& ctx_;
  known::Reducer red_;
  // Shared by all loops of the file, nested ones included.
  std::int64_t unrollBudget_ = kMaxUnrolledNodes;
  std::unordered_set<std::int64_t> overBudget_;  // start offsets of the iterables reported
  bool unrolled_ = false;                        // a loop variable was bound
};

}  // namespace

void pruneIfDecls(transform::Context& ctx, ast::File* file) {
  if (file == nullptr) return;
  pruner(ctx).run(file);
}

// Has to run after pruning, as an include inside a file-scope `if` or `for` reaches the
// declaration list only by flattening. The new table is built aside and replaces the old one, so
// earlier entries do not linger; files without includes get no entry, and headers keep their
// source order.
void rebuildFileIncludes(transform::Context& ctx) {
  decltype(ctx.FileIncludes) table;
  for (ast::File* f : ctx.Files) {
    std::vector<std::string> headers;
    for (ast::Decl d : f->Decls) {
      if (const auto* inc = ast::As<ast::CIncludeDecl>(d)) headers.emplace_back(inc->Header);
    }
    if (!headers.empty()) table[f] = std::move(headers);
  }
  ctx.FileIncludes = std::move(table);
}

}  // namespace osk::elaborate
