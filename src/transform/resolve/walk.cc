// The walk over declarations, expressions and statements: scopes open and close around
// sub-trees, identifiers resolve, closures collect their captures and tests narrow names.
#include <string>
#include <tuple>

#include "base/arena.h"
#include "transform/context.h"
#include "transform/diag_kinds.h"
#include "transform/queries.h"
#include "transform/resolve/resolve_impl.h"

namespace osk::resolve {

using ast::NodeKind;
using transform::Context;

std::pair<Symbol*, Scope*> lookupWithScope(Scope* from, std::string_view name) {
  const std::uint64_t bit = transform::SymbolMap::NameBit(name);
  for (Scope* s = from; s != nullptr; s = s->Parent) {
    const auto& syms = s->Symbols;
    if (!syms.MayHold(bit)) continue;
    if (auto it = syms.find(name, bit); it != syms.end()) return {it->second, s};
  }
  return {nullptr, nullptr};
}

namespace {

bool isImmutableBinding(const Symbol* s) {
  if (s == nullptr || s->Decl == nullptr) return false;
  if (s->Decl->kind == NodeKind::Param) return true;
  const auto* v = ast::As<ast::ValueDecl>(s->Decl);
  return v != nullptr && v->Kind == ast::DeclCon;
}

bool isRuntimeBinding(const Symbol* s) {
  switch (s->Kind) {
    case transform::SymLocal:
    case transform::SymForVar:
      return true;
    case transform::SymParam: {
      const auto* p = ast::As<ast::Param>(s->Decl);
      return p == nullptr || !p->Known;
    }
    default:
      return false;
  }
}

ast::Ident* typeOfIdent(ast::Expr e) {
  const auto* t = ast::As<ast::TypeOfExpr>(e);
  return t == nullptr ? nullptr : ast::As<ast::Ident>(t->Operand);
}

}  // namespace

// Declarations.

void resolver::walkDecl(ast::Decl d) {
  if (!d) return;
  if (fnDepth == 0) top = d;
  switch (d.kind()) {
    case NodeKind::CallDecl:
      walkExpr(ast::As<ast::CallDecl>(d)->Call);
      break;
    case NodeKind::ValueDecl:
      walkValueDecl(ast::As<ast::ValueDecl>(d));
      break;
    case NodeKind::CFnDecl:
      walkCFnDecl(ast::As<ast::CFnDecl>(d));
      break;
    case NodeKind::CStructDecl:
      for (const ast::Field& f : ast::As<ast::CStructDecl>(d)->Fields) walkExpr(f.Type);
      break;
    case NodeKind::CUnionDecl:
      for (const ast::Field& f : ast::As<ast::CUnionDecl>(d)->Fields) walkExpr(f.Type);
      break;
    case NodeKind::ExportListDecl:
      for (const ast::ExportName& n : ast::As<ast::ExportListDecl>(d)->Names) {
        if (cur->Lookup(n.Name) == nullptr) {
          report(transform::UndefinedName(transform::DiagBase{n.Span}, std::string(n.Name)));
        }
      }
      break;
    default:
      break;
  }
}

void resolver::walkValueDecl(ast::ValueDecl* d) {
  checkDecorators(d);
  if (auto* a = ast::As<ast::ArrowExpr>(d->Value)) {
    if (!d->Name.empty()) cur->DefineMethod(d->Name, d);
    if (d->Kind == ast::DeclType && cur == fileScope) topFns.Insert(a);
  }
  walkExpr(d->Type);
  walkExpr(d->Value);
  if (d->Pattern) {
    collectPatternBindings(d->Pattern, cur);
    return;
  }
  if (d->Kind == ast::DeclCon || d->Kind == ast::DeclMut) {
    cur->Define(sym(cur == fileScope ? transform::SymGlobal : transform::SymLocal, d->Name, d));
  }
}

void resolver::walkCFnDecl(ast::CFnDecl* d) {
  Scope* saved = cur;
  cur = open(d);
  for (ast::Param& p : d->Params) cur->Define(sym(transform::SymParam, p.Name, &p));
  for (const ast::Param& p : d->Params) walkExpr(p.Type);
  walkExpr(d->Return);
  walkExpr(d->Body);
  cur = saved;
}

// Expressions.

// Chains (binary operators, postfix steps, pointer stars, unary prefixes) are as long as the
// parser allows, so they are not walked by recursion: the last child of a node is walked by
// going round the loop, and a node whose first child starts a chain waits on `spine` until that
// child is done. The order of the walk is that of the table: every node first, then its
// children in order.
void resolver::walkExpr(ast::Expr e) {
  const std::size_t mark = spine.size();
  ast::Node* n = e.get();
  for (;;) {
    while (n != nullptr) {
      PrefetchAhead(n);
      noteCastScope(n);
      n = walkStep(n);
    }
    if (spine.size() == mark) break;
    n = walkRest(spine.back());
    spine.pop_back();
  }
}

// Walks the node itself and hands back the child to walk next; nullptr when none is left. A
// node with children after that one is left on the spine for walkRest.
ast::Node* resolver::walkStep(ast::Node* n) {
  switch (n->kind) {
    case NodeKind::Ident:
      walkIdent(static_cast<ast::Ident*>(n));
      return nullptr;
    case NodeKind::FieldExpr: {
      // Its scope is the one noted in CastScopeAt, which ScopeAt reads; an access through the
      // C namespace has none there.
      auto* f = static_cast<ast::FieldExpr*>(n);
      auto& cFields = ctx_.Symbols.CFieldAccesses;
      if (walkCField(f)) {
        cFields.insert(f);
        return nullptr;
      }
      if (!cFields.empty()) cFields.erase(f);
      return f->Subject.get();
    }
    case NodeKind::ComputedName:
      return static_cast<ast::ComputedName*>(n)->Operand.get();
    case NodeKind::UnaryExpr: {
      auto* u = static_cast<ast::UnaryExpr*>(n);
      auto* id = ast::As<ast::Ident>(u->Operand);
      if (u->Op != token::Kind::Amp || id == nullptr) return u->Operand.get();
      noteCastScope(id);
      walkIdent(id);
      noteAddressTaken(id);
      return nullptr;
    }
    case NodeKind::BinaryExpr:
      spine.push_back(n);
      return static_cast<ast::BinaryExpr*>(n)->LHS.get();
    case NodeKind::IndexExpr:
      spine.push_back(n);
      return static_cast<ast::IndexExpr*>(n)->Subject.get();
    case NodeKind::RangeExpr:
      spine.push_back(n);
      return static_cast<ast::RangeExpr*>(n)->LHS.get();
    case NodeKind::CatchExpr:
      spine.push_back(n);
      return static_cast<ast::CatchExpr*>(n)->Subject.get();
    case NodeKind::CallExpr: {
      auto* c = static_cast<ast::CallExpr*>(n);
      if (!c->Args.empty()) spine.push_back(n);
      return c->Callee.get();
    }
    case NodeKind::SizeOfExpr:
      return static_cast<ast::SizeOfExpr*>(n)->Operand.get();
    case NodeKind::AlignExpr:
      return static_cast<ast::AlignExpr*>(n)->Operand.get();
    case NodeKind::KnownExpr:
      return static_cast<ast::KnownExpr*>(n)->Operand.get();
    case NodeKind::TypeOfExpr:
      return static_cast<ast::TypeOfExpr*>(n)->Operand.get();
    case NodeKind::OptionalType:
      return static_cast<ast::OptionalType*>(n)->Element.get();
    case NodeKind::PointerType:
      return static_cast<ast::PointerType*>(n)->Element.get();
    case NodeKind::ArrayPointerType:
      return static_cast<ast::ArrayPointerType*>(n)->Element.get();
    case NodeKind::CPointerType:
      return static_cast<ast::CPointerType*>(n)->Element.get();
    case NodeKind::CTwinType:
      return static_cast<ast::CTwinType*>(n)->Operand.get();
    case NodeKind::ArrayType: {
      auto* a = static_cast<ast::ArrayType*>(n);
      walkExpr(a->Length);
      return a->Element.get();
    }
    case NodeKind::ErrorUnionType: {
      auto* u = static_cast<ast::ErrorUnionType*>(n);
      walkExpr(u->ErrorSet);
      return u->Success.get();
    }
    case NodeKind::ArrowExpr:
      walkArrow(static_cast<ast::ArrowExpr*>(n));
      return nullptr;
    case NodeKind::Block:
      walkBlock(static_cast<ast::Block*>(n));
      return nullptr;
    case NodeKind::IfStmt:
    case NodeKind::SwitchStmt:
      walkStmt(ast::Stmt::Of(n));
      return nullptr;
    default:
      walkCompound(n);
      return nullptr;
  }
}

// The children of a spine node after its first one; hands back the last to walk next.
ast::Node* resolver::walkRest(ast::Node* n) {
  switch (n->kind) {
    case NodeKind::BinaryExpr:
      return static_cast<ast::BinaryExpr*>(n)->RHS.get();
    case NodeKind::IndexExpr:
      return static_cast<ast::IndexExpr*>(n)->Index.get();
    case NodeKind::RangeExpr:
      return static_cast<ast::RangeExpr*>(n)->RHS.get();
    case NodeKind::CatchExpr:
      return static_cast<ast::CatchExpr*>(n)->Default.get();
    case NodeKind::CallExpr: {
      const auto& args = static_cast<ast::CallExpr*>(n)->Args;
      for (std::size_t i = 0; i + 1 < args.size(); ++i) walkExpr(args[i]);
      return args[args.size() - 1].get();
    }
    default:
      return nullptr;
  }
}

// Nodes with several children and no chain through them: struct and array literals, type
// bodies, tuples, unions, function types, shape tests.
void resolver::walkCompound(ast::Node* n) {
  switch (n->kind) {
    case NodeKind::ShapeOfExpr: {
      auto* s = static_cast<ast::ShapeOfExpr*>(n);
      walkExpr(s->Subject);
      walkShapeOfPattern(s->Pattern);
      break;
    }
    case NodeKind::StructLit: {
      auto* s = static_cast<ast::StructLit*>(n);
      walkExpr(s->Type);
      for (const ast::StructLitField& f : s->Fields) walkExpr(f.Value);
      break;
    }
    case NodeKind::ArrayLit: {
      auto* a = static_cast<ast::ArrayLit*>(n);
      walkExpr(a->ElemType);
      for (const ast::Expr x : a->Elems) walkExpr(x);
      break;
    }
    case NodeKind::TupleExpr:
      for (const ast::Expr x : static_cast<ast::TupleExpr*>(n)->Elems) walkExpr(x);
      break;
    case NodeKind::TupleType:
      for (const ast::Type x : static_cast<ast::TupleType*>(n)->Elems) walkExpr(x);
      break;
    case NodeKind::StructExpr:
      for (const ast::Field& f : static_cast<ast::StructExpr*>(n)->Fields) {
        walkExpr(f.Type);
        walkExpr(f.Default);
      }
      break;
    case NodeKind::EnumExpr:
      for (const ast::Variant& v : static_cast<ast::EnumExpr*>(n)->Variants) {
        for (const ast::Type t : v.Payload) walkExpr(t);
      }
      break;
    case NodeKind::InterfaceExpr:
      for (const ast::InterfaceMethod& m : static_cast<ast::InterfaceExpr*>(n)->Methods) {
        for (const ast::Param& p : m.Params) walkExpr(p.Type);
        walkExpr(m.Return);
      }
      break;
    case NodeKind::FnTypeExpr: {
      auto* f = static_cast<ast::FnTypeExpr*>(n);
      if (f->Receiver != nullptr) walkExpr(f->Receiver->Type);
      for (const ast::Param& p : f->Params) walkExpr(p.Type);
      walkExpr(f->Return);
      break;
    }
    case NodeKind::UnionType:
      for (const ast::Type t : static_cast<ast::UnionType*>(n)->Members) walkExpr(t);
      break;
    default:  // literals, template literals, error sets, bad nodes
      break;
  }
}

void resolver::noteAddressTaken(ast::Ident* id) {
  auto it = ctx_.Symbols.Of.find(id);
  if (it == ctx_.Symbols.Of.end() || it->second == nullptr) return;
  if (auto* v = ast::As<ast::ValueDecl>(it->second->Decl)) ctx_.AddressTaken.insert(v);
}

void resolver::walkIdent(ast::Ident* id) {
  if (id->Name == "_") return;
  const ast::NodeID nid = id->NodeID();
  if (nid != 0 && !ctx_.PinnedBuiltinRefs.empty() && ctx_.PinnedBuiltinRefs.contains(nid) &&
      ctx_.BuiltinScope != nullptr) {
    if (Symbol* s = ctx_.BuiltinScope->LookupLocal(id->Name)) {
      ctx_.Symbols.Of[id] = s;
      return;
    }
  }
  if (nid != 0 && !ctx_.PinnedWellKnownRefs.empty()) {
    if (auto it = ctx_.PinnedWellKnownRefs.find(nid); it != ctx_.PinnedWellKnownRefs.end()) {
      ast::ValueDecl** slot = ctx_.WellKnown.Ref(it->second);
      if (slot != nullptr && *slot != nullptr) {
        ctx_.Symbols.Of[id] = sym(transform::SymDecl, id->Name, *slot);
      } else {
        report(transform::MissingWellKnown(transform::DiagBase{id->Span}, it->second));
      }
      return;
    }
  }
  if (quiet_ && ctx_.Symbols.Of.contains(id)) return;
  auto [found, owner] = lookupWithScope(cur, id->Name);
  while (found != nullptr && hidden != nullptr && hidden->contains(found))
    std::tie(found, owner) = lookupWithScope(owner->Parent, id->Name);
  if (found != nullptr) {
    ctx_.Symbols.Of[id] = found;
    recordCaptures(id, found, owner);
    return;
  }
  if (shared_.isVariantName(id->Name)) return;
  report(transform::UndefinedName(transform::DiagBase{id->Span}, std::string(id->Name)));
}

// A member access through the C namespace: `c.name` where c is bound by an "@c" import.
// False when the access is an ordinary field access.
bool resolver::walkCField(ast::FieldExpr* f) {
  auto* c = ast::As<ast::Ident>(f->Subject);
  if (c == nullptr || c->Name != "c") return false;
  Symbol* bound = cur->Lookup("c");
  if (bound == nullptr || bound->Kind != transform::SymCNamespace) return false;
  ctx_.Symbols.Of[c] = bound;
  if (ctx_.CNamespace == nullptr) return true;
  if (Symbol* member = ctx_.CNamespace->LookupLocal(f->Name)) {
    ctx_.Symbols.Of[f] = member;
  } else {
    report(transform::UndefinedName(transform::DiagBase{f->NameSpan}, "c." + std::string(f->Name)));
  }
  return true;
}

void resolver::walkArrow(ast::ArrowExpr* a) {
  Scope* saved = cur;
  Scope* scope = open(a);
  const bool closure = !topFns.Contains(a);
  if (closure) {
    transform::ClosureInfo& info = ctx_.RecordClosure(a);
    ctx_.SetClosureOwner(a, top);
    frames.push_back({&info, scope});
  }
  ++fnDepth;
  cur = scope;
  if (a->Receiver != nullptr && !a->Receiver->IsType)
    cur->Define(sym(transform::SymParam, a->Receiver->Name, a->Receiver));
  for (ast::Param& p : a->RecvTypeParams) cur->Define(sym(transform::SymParam, p.Name, &p));
  for (ast::Param& p : a->Params) {
    if (p.Pattern) {
      collectPatternBindings(p.Pattern, cur);
    } else {
      cur->Define(sym(transform::SymParam, p.Name, &p));
    }
  }
  if (a->Receiver != nullptr) walkExpr(a->Receiver->Type);
  for (const ast::Param& p : a->RecvTypeParams) walkExpr(p.Type);
  for (const ast::Param& p : a->Params) walkExpr(p.Type);
  walkExpr(a->Return);
  walkExpr(a->Body);
  cur = saved;
  --fnDepth;
  if (closure) frames.pop_back();
  if (!closure) bindDefaults(a, saved);
}

// A same-file call that leaves out arguments receives the defaults and resolves them where it
// stands. Calls from other files and method calls receive them only when instances are built,
// so their names are bound here too, in the scope the function is declared in: without it they
// would be typed unresolved, a false cycle or inference error in a valid program. A binding a
// call made stays, and the call reports whatever it cannot resolve.
void resolver::bindDefaults(const ast::ArrowExpr* a, Scope* declaredIn) {
  Scope* saved = cur;
  cur = declaredIn;
  quiet_ = true;
  for (const ast::Param& p : a->Params) walkExpr(p.Default);
  quiet_ = false;
  cur = saved;
}

void resolver::recordCaptures(ast::Ident* id, Symbol* symbol, Scope* owner) {
  if (frames.empty() || !isRuntimeBinding(symbol) || owner == nullptr) return;
  // The frames whose boundary lies strictly inside the owning scope capture the name. Their
  // boundaries are on the chain from the current scope up to the owner, innermost frame first.
  std::size_t first = frames.size();
  for (Scope* s = cur; s != owner && s != nullptr && first > 0; s = s->Parent) {
    if (frames[first - 1].boundary == s) --first;
  }
  for (std::size_t i = first; i < frames.size(); ++i) {
    if (!frames[i].info->AddCapture(id->Name, symbol, id->Span)) continue;
    const auto* v = ast::As<ast::ValueDecl>(symbol->Decl);
    if (v == nullptr || v->Kind != ast::DeclMut) continue;
    transform::DiagBase base{id->Span};
    if (auto note = transform::BindingNote(&ctx_, v, "mutable binding declared here"))
      base = base.WithRelated({*note});
    report(transform::CapturedMutable(std::move(base), std::string(id->Name)));
  }
}

// Statements.

void resolver::walkBlock(ast::Block* b) {
  Scope* saved = cur;
  cur = open(b);
  checkDuplicateStmts(b->Stmts);
  // The check left the block's declarations in scratch_: the types among them are hoisted
  // without another pass over every statement.
  for (ast::ValueDecl* v : scratch_) {
    if (v->Kind == ast::DeclType) cur->Define(sym(transform::SymDecl, v->Name, v));
  }
  walkStmtsWithTailNarrowing(b->Stmts);
  cur = saved;
}

void resolver::walkStmt(ast::Stmt s) {
  if (!s) return;
  ast::Node* n = s.get();
  switch (n->kind) {
    case NodeKind::ValueDecl:
      walkValueDecl(static_cast<ast::ValueDecl*>(n));
      break;
    case NodeKind::ExprStmt:
      walkExpr(static_cast<ast::ExprStmt*>(n)->Expr);
      break;
    case NodeKind::AssignStmt: {
      auto* a = static_cast<ast::AssignStmt*>(n);
      walkExpr(a->LHS);
      walkExpr(a->RHS);
      break;
    }
    case NodeKind::ReturnStmt:
      walkExpr(static_cast<ast::ReturnStmt*>(n)->Value);
      break;
    case NodeKind::PanicStmt:
      walkExpr(static_cast<ast::PanicStmt*>(n)->Message);
      break;
    case NodeKind::BreakStmt:
      walkExpr(static_cast<ast::BreakStmt*>(n)->Value);
      break;
    case NodeKind::DeferStmt:
      walkStmt(static_cast<ast::DeferStmt*>(n)->Body);
      break;
    case NodeKind::Block:
      walkBlock(static_cast<ast::Block*>(n));
      break;
    case NodeKind::BlockStmt:
      if (auto* body = static_cast<ast::BlockStmt*>(n)->Body) walkBlock(body);
      break;
    case NodeKind::ForStmt: {
      auto* f = static_cast<ast::ForStmt*>(n);
      walkExpr(f->Cond);
      walkExpr(f->Body);
      break;
    }
    case NodeKind::ForInStmt: {
      auto* f = static_cast<ast::ForInStmt*>(n);
      walkExpr(f->Iter);
      Scope* saved = cur;
      cur = open(f);
      walkExpr(f->Binding.Type);
      cur->Define(sym(transform::SymForVar, f->Binding.Name, &f->Binding));
      walkExpr(f->Body);
      cur = saved;
      break;
    }
    case NodeKind::RecoverStmt: {
      auto* r = static_cast<ast::RecoverStmt*>(n);
      if (r->Binding.empty()) {
        walkStmt(r->Body);
        break;
      }
      Scope* saved = cur;
      cur = open(r);
      cur->Define(sym(transform::SymRecoverReason, r->Binding, nullptr));
      walkStmt(r->Body);
      cur = saved;
      break;
    }
    case NodeKind::IfStmt:
      walkIf(static_cast<ast::IfStmt*>(n));
      break;
    case NodeKind::SwitchStmt: {
      auto* sw = static_cast<ast::SwitchStmt*>(n);
      walkExpr(sw->Subject);
      for (ast::Arm& arm : sw->Arms) walkArm(&arm, sw->Subject);
      break;
    }
    default:
      break;
  }
}

// An `else if` chain is walked in a loop: chains are long, nesting is not.
void resolver::walkIf(ast::IfStmt* s) {
  while (s != nullptr) {
    if (s->Pattern) {
      walkExpr(s->Subject);
      Scope* saved = cur;
      cur = open(s);
      collectPatternBindings(s->Pattern, cur);
      walkExpr(s->Cond);
      walkExpr(s->Then);
      cur = saved;
    } else {
      walkExpr(s->Cond);
      walkExpr(s->Then);
    }
    auto* next = ast::As<ast::IfStmt>(s->Else);
    if (next == nullptr) {
      walkStmt(s->Else);
      return;
    }
    s = next;
  }
}

void resolver::walkArm(ast::Arm* arm, ast::Expr subject) {
  auto [typeOperand, isTypeSwitch] = ast::TypeSwitchOperand(subject);
  auto* operand = ast::As<ast::Ident>(isTypeSwitch ? typeOperand : subject);
  Symbol* narrowed = operand != nullptr ? cur->Lookup(operand->Name) : nullptr;

  Scope* saved = cur;
  cur = open(arm);
  auto walkPatternParts = [&](ast::Pattern p) {
    if (auto* t = ast::As<ast::TypePattern>(p)) walkExpr(t->Type);
    if (auto* l = ast::As<ast::LiteralPattern>(p)) walkExpr(l->Value);
  };
  walkPatternParts(arm->Pattern);
  for (const ast::Pattern p : arm->Alts) walkPatternParts(p);

  const bool narrows = arm->Pattern && (arm->Pattern.kind() == NodeKind::NamePattern ||
                                        arm->Pattern.kind() == NodeKind::TypePattern);
  if (narrowed != nullptr && arm->Alts.empty() && narrows) {
    narrowedCopy(narrowed, operand, {.Pattern = arm->Pattern});
  }
  collectPatternBindings(arm->Pattern, cur);
  walkStmt(arm->Body);
  cur = saved;
}

void resolver::narrowedCopy(const Symbol* of, ast::Ident* subject, transform::Narrowing n) {
  n.Subject = subject;
  // The name is the store's already: the copy shares it.
  Symbol* copy = ctx_.Store().NewNarrowedSymbol(
      Symbol{.Name = of->Name, .Kind = of->Kind, .Decl = of->Decl}, n);
  // It stands under the identifier's name, which an aliased import's symbol does not carry.
  cur->Symbols.try_emplace(subject->Name, copy);
}

narrowTrigger resolver::tailNarrowTrigger(ast::Stmt s) const {
  if (auto* sw = ast::As<ast::SwitchStmt>(s)) {
    if (auto* id = ast::As<ast::Ident>(sw->Subject)) return {s, id};
    if (auto* id = typeOfIdent(sw->Subject)) return {s, id};
    return {};
  }
  auto* i = ast::As<ast::IfStmt>(s);
  if (i == nullptr) return {};
  if (i->Pattern) {
    auto* id = ast::As<ast::Ident>(i->Subject);
    if (i->Else || id == nullptr) return {};
    const auto* w = ast::As<ast::WildcardPattern>(i->Pattern);
    const auto* b = ast::As<ast::BindPattern>(i->Pattern);
    if ((w != nullptr && w->Type) || (b != nullptr && b->Type)) return {s, id};
    return {};
  }
  const auto* cond = ast::As<ast::BinaryExpr>(i->Cond);
  if (cond == nullptr || (cond->Op != token::Kind::Eq && cond->Op != token::Kind::NotEq)) return {};
  const bool lhsIdent = ast::As<ast::Ident>(cond->LHS) != nullptr;
  const ast::Expr x = lhsIdent ? cond->LHS : cond->RHS;
  const ast::Expr y = lhsIdent ? cond->RHS : cond->LHS;
  if (auto* id = typeOfIdent(x)) return {s, id};
  if (auto* id = typeOfIdent(y)) return {s, id};
  if (auto* id = ast::As<ast::Ident>(x)) {
    if (y && (y.kind() == NodeKind::IntLit || y.kind() == NodeKind::StringLit)) return {s, id};
  }
  return {};
}

void resolver::walkStmtsWithTailNarrowing(ast::List<ast::Stmt> stmts, std::size_t from) {
  // Each narrowing scope holds the rest of the list, so the walk of the rest is a tail step:
  // the scopes nest while the loop goes on, and the current scope is put back once at the end.
  Scope* saved = cur;
  for (std::size_t i = from; i < stmts.size(); ++i) {
    const ast::Stmt s = stmts[i];
    narrowTrigger t = tailNarrowTrigger(s);
    Symbol* subject = t.ident != nullptr ? cur->Lookup(t.ident->Name) : nullptr;
    if (!isImmutableBinding(subject)) {
      walkStmt(s);
      continue;
    }
    auto* ifs = ast::As<ast::IfStmt>(s);
    if (ifs != nullptr && !ifs->Pattern) {
      walkNarrowingIf(ifs, t.ident, subject);
      if (ifs->Else) continue;
    } else {
      walkStmt(s);
    }
    if (i + 1 == stmts.size()) break;
    cur = open(s.get());
    narrowedCopy(subject, t.ident, {.After = s});
  }
  cur = saved;
}

// An `if` that tests an immutable name: the `then` branch sees a positive copy, the `else`
// branch a negative one; an `else if` there is a one-statement list that may narrow in turn.
void resolver::walkNarrowingIf(ast::IfStmt* s, ast::Ident* id, Symbol* subject) {
  Scope* const outer = cur;
  Scope* enclosing = cur;
  for (;;) {
    walkExpr(s->Cond);
    if (s->Then != nullptr) {
      cur = open(s->Then);
      narrowedCopy(subject, id, {.After = s, .Positive = true});
      walkExpr(s->Then);
      cur = enclosing;
    }
    if (!s->Else) {
      cur = outer;
      return;
    }
    cur = open(s->Else.get());
    narrowedCopy(subject, id, {.After = s, .Else = true});
    auto* next = ast::As<ast::IfStmt>(s->Else);
    if (next == nullptr) {
      walkStmt(s->Else);
      cur = outer;
      return;
    }
    // The `else if` as a list of one statement: narrowing continues only with a counting trigger
    // that is itself an `if` without a pattern; anything else is walked as a plain statement.
    narrowTrigger t = tailNarrowTrigger(next);
    Symbol* nextSubject = t.ident != nullptr ? cur->Lookup(t.ident->Name) : nullptr;
    if (!isImmutableBinding(nextSubject) || next->Pattern) {
      walkStmt(next);
      cur = outer;
      return;
    }
    enclosing = cur;
    s = next;
    id = t.ident;
    subject = nextSubject;
  }
}

// Patterns.

void resolver::collectPatternBindings(ast::Pattern p, Scope* into) {
  if (!p) return;
  switch (p.kind()) {
    case NodeKind::BindPattern:
      into->Define(sym(transform::SymLocal, ast::As<ast::BindPattern>(p)->Name, p.get()));
      break;
    case NodeKind::NamePattern:
      into->Define(sym(transform::SymLocal, ast::As<ast::NamePattern>(p)->Name, p.get()));
      break;
    case NodeKind::CallPattern:
      for (const ast::Pattern a : ast::As<ast::CallPattern>(p)->Args)
        collectPatternBindings(a, into);
      break;
    case NodeKind::TuplePattern:
      for (const ast::Pattern e : ast::As<ast::TuplePattern>(p)->Elems)
        collectPatternBindings(e, into);
      break;
    case NodeKind::StructPattern:
      for (const ast::StructPatternField& f : ast::As<ast::StructPattern>(p)->Fields) {
        collectPatternBindings(f.Binder, into);
      }
      break;
    default:
      break;
  }
}

void resolver::walkShapeOfPattern(ast::Pattern p) {
  if (!p) return;
  switch (p.kind()) {
    case NodeKind::TypePattern:
      walkExpr(ast::As<ast::TypePattern>(p)->Type);
      break;
    case NodeKind::WildcardPattern:
      walkExpr(ast::As<ast::WildcardPattern>(p)->Type);
      break;
    case NodeKind::BindPattern:
      walkExpr(ast::As<ast::BindPattern>(p)->Type);
      break;
    case NodeKind::LiteralPattern:
      walkExpr(ast::As<ast::LiteralPattern>(p)->Value);
      break;
    case NodeKind::TuplePattern:
      for (const ast::Pattern e : ast::As<ast::TuplePattern>(p)->Elems) walkShapeOfPattern(e);
      break;
    case NodeKind::CallPattern:
      for (const ast::Pattern a : ast::As<ast::CallPattern>(p)->Args) walkShapeOfPattern(a);
      break;
    case NodeKind::StructPattern:
      for (const ast::StructPatternField& f : ast::As<ast::StructPattern>(p)->Fields)
        walkShapeOfPattern(f.Binder);
      break;
    default:
      break;
  }
}

}  // namespace osk::resolve
