// Pointer stability: whether a pointer value may point into the frame of the function that
// produces it. Returned values that may not are recorded for the escape check of validation;
// closures that capture a binding holding such a pointer are reported when the closure value
// can outlive its defining frame.
//
// A provenance is stable, unstable, or stable exactly when the values passed for some
// parameters are. Each function's verdict (its returns' provenance in terms of its own
// parameters) and each binding's provenance is computed once. Chains of calls and of bindings
// are followed on a stack of our own, not the host's: an evaluation that meets an answer not
// yet known stops, the answer is computed, and the evaluation starts again, finding it memoised.
// A function met again while its verdict is being computed (recursion) counts as stable for
// the verdict in progress; so does a binding met again while its own provenance is computed.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "transform/context.h"
#include "transform/diag_kinds.h"
#include "transform/queries.h"
#include "transform/solver/analyzer_impl.h"
#include "visitor/visitor.h"

namespace osk::solver {

namespace {

enum ProvKind : std::uint8_t {
  provStable = 0,    // does not point into a frame that ends with the function
  provParams = 1,    // stable exactly when the values of the needed parameters are
  provUnstable = 2,  // may point into the producing frame
};

// Parameter nodes, ordered by identity, without repeats.
using ParamSet = std::vector<const ast::Param*>;

bool paramLess(const ast::Param* x, const ast::Param* y) {
  if (x->NodeID() != y->NodeID()) return x->NodeID() < y->NodeID();
  return std::less<const ast::Param*>{}(x, y);
}

struct Prov {
  ProvKind kind = provStable;
  ParamSet need;  // for provParams only
};

Prov stableProv() { return Prov{}; }
Prov unstableProv() { return Prov{provUnstable, {}}; }

Prov join(Prov x, Prov y) {
  if (x.kind == provUnstable || y.kind == provUnstable) return unstableProv();
  if (x.kind == provStable) return y;
  if (y.kind == provStable) return x;
  ParamSet u;
  u.reserve(x.need.size() + y.need.size());
  std::set_union(x.need.begin(), x.need.end(), y.need.begin(), y.need.end(), std::back_inserter(u),
                 paramLess);
  return Prov{provParams, std::move(u)};
}

struct ArrowVerdict {
  bool never = false;  // some return of the function is unstable
  ParamSet need;       // own parameters whose stability the results depend on
};

// An answer that is memoised: a function's verdict, or the provenance of a binding (a local's
// value, or the subject a pattern binder was matched against).
struct Item {
  ast::ArrowExpr* arrow = nullptr;
  ast::Node* binding = nullptr;
  ast::Expr expr;  // the binding's expression
};

class StabilityAnalyzer {
 public:
  explicit StabilityAnalyzer(Analyzer& a) : a_(a), ctx_(*a.ctx) {}

  // The provenance of an expression.
  Prov provOf(ast::Expr e) {
    for (;;) {
      missing_.reset();
      Prov p = prov(e);
      if (!missing_) return p;
      solve(*missing_);
    }
  }
  bool stable(ast::Expr e) { return provOf(e).kind != provUnstable; }
  // Stable by its recorded type alone, which holds no pointer: prov looks no further.
  bool stableByType(ast::Expr e) {
    const std::optional<Index> t = recordedType(e);
    return t && !containsPointer(*t);
  }
  bool captureStable(const transform::Capture& cap);
  void recordBinders(ast::Pattern pat, ast::Expr subject);
  void recordStore(ast::AssignStmt* s);
  bool containsPointer(Index t);
  // The nodes whose patterns bind and the assignments of one file (of every file, where file
  // is none), recorded once a binding of that file is first looked at: a binding's binders and
  // stores lie in its own file.
  struct BinderGroup {
    const ast::File* file = nullptr;
    std::span<ast::Node* const> nodes;
    bool recorded = false;
  };
  void setBinders(std::vector<BinderGroup> groups);

 private:
  Prov prov(ast::Expr e);
  Prov identProv(ast::Ident* id);
  Prov addrProv(ast::Expr e);
  Prov structLitProv(ast::StructLit* lit);
  Prov blockProv(ast::Block* b);
  Prov branchProv(ast::Stmt s);
  Prov callProv(ast::CallExpr* call);
  Prov provOfArg(ast::CallExpr* call, ast::ArrowExpr* arrow, const ast::Param* param);
  ast::ArrowExpr* targetArrow(ast::CallExpr* call);
  Prov bindingProv(ast::Node* binding, ast::Expr e);
  // The verdict of a function, or nullopt when it is not known yet (the evaluation stops).
  std::optional<ArrowVerdict> verdict(ast::ArrowExpr* arrow);
  void solve(Item root);

  transform::Symbol* symbolOf(const ast::Node* n) const {
    auto it = ctx_.Symbols.Of.find(const_cast<ast::Node*>(n));
    return it == ctx_.Symbols.Of.end() ? nullptr : it->second;
  }
  std::optional<Index> recordedType(ast::Expr e) const {
    if (!e) return std::nullopt;
    auto it = ctx_.NodeType.find(e->NodeID());
    if (it == ctx_.NodeType.end()) return std::nullopt;
    return it->second;
  }
  bool recordedIs(ast::Expr e, bool arrayPtrs) const {
    const std::optional<Index> t = recordedType(e);
    if (!t || *t == Index{}) return false;
    const intern::Value& v = ctx_.Pool.Get(*t);
    return v.Is<intern::PointerType>() ||
           (arrayPtrs && (v.Is<intern::ArrayPointerType>() || v.Is<intern::CPointerType>()));
  }

  void recordBindersOf(const ast::Node* binding);

  Analyzer& a_;
  transform::Context& ctx_;
  std::vector<BinderGroup> binderGroups_;
  std::size_t unrecorded_ = 0;  // groups not recorded yet
  NodeMap<ast::ArrowExpr*, ArrowVerdict> arrowMemo_;
  NodeSet<ast::ArrowExpr*> inProg_;
  NodeMap<ast::Node*, Prov> bindingMemo_;
  NodeSet<ast::Node*> bindingInProg_;
  NodeMap<ast::Node*, ast::Expr> binderSubject_;
  // The values assigned to each `mut` binding after its declaration, in walk order.
  NodeMap<ast::Node*, std::vector<ast::Expr>> stores_;
  std::unordered_map<Index, bool> pointerMemo_;
  std::optional<Item> missing_;  // the first unknown answer the current evaluation met
};

bool StabilityAnalyzer::containsPointer(Index t) {
  if (t == Index{}) return false;
  if (auto it = pointerMemo_.find(t); it != pointerMemo_.end()) return it->second;
  // Whether a pointer is reachable through fields, payloads and elements held by value; a
  // type met again contributes nothing new.
  const intern::Pool& pool = ctx_.Pool;
  std::unordered_set<Index> seen;
  std::vector<Index> work{t};
  bool found = false;
  while (!work.empty() && !found) {
    const Index cur = work.back();
    work.pop_back();
    if (cur == Index{} || !seen.insert(cur).second) continue;
    if (auto it = pointerMemo_.find(cur); it != pointerMemo_.end()) {
      found = it->second;
      continue;
    }
    const intern::Value& v = pool.Get(cur);
    if (v.Is<intern::PointerType>() || v.Is<intern::ArrayPointerType>() ||
        v.Is<intern::InterfaceType>()) {
      found = true;
    } else if (const auto* s = v.As<intern::StructType>()) {
      for (const auto& f : s->Fields) work.push_back(f.Type);
    } else if (const auto* en = v.As<intern::EnumType>()) {
      for (const auto& var : en->Variants)
        work.insert(work.end(), var.Payload.begin(), var.Payload.end());
    } else if (const auto* tt = v.As<intern::TupleType>()) {
      const auto es = pool.SeqGet(tt->Elems);
      work.insert(work.end(), es.begin(), es.end());
    }
  }
  pointerMemo_[t] = found;
  return found;
}

void StabilityAnalyzer::recordBinders(ast::Pattern pat, ast::Expr subject) {
  // Patterns nest no deeper than the parser allows.
  if (!pat) return;
  if (auto* c = ast::As<ast::CallPattern>(pat)) {
    for (ast::Pattern p : c->Args) recordBinders(p, subject);
  } else if (auto* t = ast::As<ast::TuplePattern>(pat)) {
    for (ast::Pattern p : t->Elems) recordBinders(p, subject);
  } else if (auto* s = ast::As<ast::StructPattern>(pat)) {
    for (const ast::StructPatternField& f : s->Fields) recordBinders(f.Binder, subject);
  } else if (pat.kind() == ast::NodeKind::BindPattern || pat.kind() == ast::NodeKind::NamePattern) {
    binderSubject_[pat.get()] = subject;
  }
}

void StabilityAnalyzer::recordStore(ast::AssignStmt* s) {
  auto* id = ast::As<ast::Ident>(s->LHS);
  const transform::Symbol* sym = id != nullptr ? symbolOf(id) : nullptr;
  if (sym == nullptr || sym->Kind != transform::SymLocal || !s->RHS) return;
  if (auto* vd = ast::As<ast::ValueDecl>(sym->Decl); vd != nullptr && vd->Kind == ast::DeclMut)
    stores_[vd].push_back(s->RHS);
}

Prov StabilityAnalyzer::prov(ast::Expr e) {
  if (missing_ || !e) return unstableProv();  // the evaluation stops; its result is not used
  if (const std::optional<Index> t = recordedType(e); t && !containsPointer(*t))
    return stableProv();
  ast::Node* n = e.get();
  switch (n->kind) {
    case ast::NodeKind::UnaryExpr: {
      auto* u = static_cast<ast::UnaryExpr*>(n);
      if (u->Op == token::Kind::Star) return unstableProv();
      if (u->Op == token::Kind::Amp) return addrProv(u->Operand);
      return prov(u->Operand);
    }
    case ast::NodeKind::BinaryExpr: {
      auto* b = static_cast<ast::BinaryExpr*>(n);
      if (b->Op == token::Kind::Plus || b->Op == token::Kind::Minus)
        return join(prov(b->LHS), prov(b->RHS));
      return stableProv();
    }
    case ast::NodeKind::IntLit:
    case ast::NodeKind::FloatLit:
    case ast::NodeKind::StringLit:
    case ast::NodeKind::BoolLit:
    case ast::NodeKind::ArrowExpr:
      return stableProv();
    case ast::NodeKind::StructLit:
      return structLitProv(static_cast<ast::StructLit*>(n));
    case ast::NodeKind::Ident:
      if (ctx_.BareVariant.contains(n)) return stableProv();
      return identProv(static_cast<ast::Ident*>(n));
    case ast::NodeKind::IndexExpr:
      return prov(static_cast<ast::IndexExpr*>(n)->Subject);
    case ast::NodeKind::FieldExpr:
      return prov(static_cast<ast::FieldExpr*>(n)->Subject);
    case ast::NodeKind::Block:
      return blockProv(static_cast<ast::Block*>(n));
    case ast::NodeKind::CatchExpr: {
      auto* c = static_cast<ast::CatchExpr*>(n);
      if (c->Form == ast::CDefault && c->Default) return join(prov(c->Subject), prov(c->Default));
      // The block run on failure yields its tail.
      if (auto* b = ast::As<ast::Block>(c->Default); b != nullptr && c->Form == ast::CBlock)
        return join(prov(c->Subject), blockProv(b));
      return prov(c->Subject);
    }
    case ast::NodeKind::CallExpr:
      return callProv(static_cast<ast::CallExpr*>(n));
    // A conditional value is as stable as every branch that can give it: returning one of two
    // string literals must not read as a frame-bound pointer.
    case ast::NodeKind::IfStmt: {
      auto* i = static_cast<ast::IfStmt*>(n);
      if (!i->Else) return unstableProv();
      return join(branchProv(i->Then), branchProv(i->Else));
    }
    case ast::NodeKind::SwitchStmt: {
      auto* sw = static_cast<ast::SwitchStmt*>(n);
      if (sw->Arms.empty()) return unstableProv();
      Prov out = stableProv();
      for (ast::Arm& arm : sw->Arms) out = join(std::move(out), branchProv(arm.Body));
      return out;
    }
    default:
      return unstableProv();
  }
}

// The provenance of a branch of a conditional value: a block by its tail, an expression
// statement by its expression, a nested if by itself.
Prov StabilityAnalyzer::branchProv(ast::Stmt s) {
  if (!s) return unstableProv();
  if (auto* b = ast::As<ast::Block>(s)) return blockProv(b);
  if (auto* e = ast::As<ast::ExprStmt>(s)) return prov(e->Expr);
  if (s.kind() == ast::NodeKind::IfStmt || s.kind() == ast::NodeKind::SwitchStmt)
    return prov(ast::Expr::Of(s.get()));
  return unstableProv();
}

Prov StabilityAnalyzer::identProv(ast::Ident* id) {
  const transform::Symbol* sym = symbolOf(id);
  if (sym == nullptr) return unstableProv();
  switch (sym->Kind) {
    case transform::SymGlobal:
    case transform::SymImport:
    case transform::SymPrimType:
      return stableProv();
    case transform::SymParam:
      if (const auto* p = ast::As<ast::Param>(sym->Decl)) return Prov{provParams, {p}};
      return stableProv();
    case transform::SymLocal: {
      if (auto* vd = ast::As<ast::ValueDecl>(sym->Decl)) {
        if (ast::DecoratorNamed(vd->Decorators, "markStablePtr") != nullptr) return stableProv();
        if (vd->Value) return bindingProv(vd, vd->Value);
      }
      recordBindersOf(sym->Decl);
      auto it = binderSubject_.find(sym->Decl);
      if (it == binderSubject_.end() || sym->Decl == nullptr) return unstableProv();
      return bindingProv(sym->Decl, it->second);
    }
    default:
      return unstableProv();
  }
}

Prov StabilityAnalyzer::bindingProv(ast::Node* binding, ast::Expr e) {
  if (auto it = bindingMemo_.find(binding); it != bindingMemo_.end()) return it->second;
  if (bindingInProg_.contains(binding)) return stableProv();  // adds nothing to its own provenance
  missing_ = Item{nullptr, binding, e};
  return unstableProv();
}

Prov StabilityAnalyzer::addrProv(ast::Expr e) {
  // Field and index chains nest no deeper than the parser allows.
  if (auto* f = ast::As<ast::FieldExpr>(e)) {
    return recordedIs(f->Subject, false) ? prov(f->Subject) : addrProv(f->Subject);
  }
  if (auto* x = ast::As<ast::IndexExpr>(e)) {
    return recordedIs(x->Subject, true) ? prov(x->Subject) : addrProv(x->Subject);
  }
  // The address of what a pointer points to is that pointer: `&(*p).f` is as stable as `p`.
  if (auto* u = ast::As<ast::UnaryExpr>(e); u != nullptr && u->Op == token::Kind::Star)
    return prov(u->Operand);
  if (auto* id = ast::As<ast::Ident>(e)) {
    if (const transform::Symbol* sym = symbolOf(id);
        sym != nullptr && (sym->Kind == transform::SymGlobal || sym->Kind == transform::SymImport))
      return stableProv();
  }
  return unstableProv();
}

Prov StabilityAnalyzer::structLitProv(ast::StructLit* lit) {
  Prov out = stableProv();
  for (const ast::StructLitField& f : lit->Fields) {
    const std::optional<Index> t = recordedType(f.Value);
    if (!t || containsPointer(*t)) out = join(std::move(out), prov(f.Value));
  }
  return out;
}

Prov StabilityAnalyzer::blockProv(ast::Block* b) {
  if (b->Stmts.empty()) return stableProv();
  if (auto* s = ast::As<ast::ExprStmt>(b->Stmts[b->Stmts.size() - 1])) return prov(s->Expr);
  return stableProv();
}

ast::ArrowExpr* StabilityAnalyzer::targetArrow(ast::CallExpr* call) {
  if (auto it = ctx_.CallTargets.find(call);
      it != ctx_.CallTargets.end() && it->second != nullptr) {
    if (const ast::ValueDecl* d = it->second->Decl) {
      if (auto* arrow = ast::As<ast::ArrowExpr>(d->Value)) return arrow;
    }
  }
  if (auto* id = ast::As<ast::Ident>(call->Callee)) {
    if (ast::ValueDecl* d = a_.declForSym(symbolOf(id))) return ast::As<ast::ArrowExpr>(d->Value);
  }
  return nullptr;
}

Prov StabilityAnalyzer::callProv(ast::CallExpr* call) {
  if (auto it = ctx_.OptionalCasts.find(call);
      it != ctx_.OptionalCasts.end() && it->second == transform::CastCPtrToOptional)
    return stableProv();
  if (auto* id = ast::As<ast::Ident>(call->Callee)) {
    if (const transform::Symbol* sym = symbolOf(id);
        sym != nullptr && sym->Kind == transform::SymIntrinsic) {
      const std::string_view name = sym->Name;
      const bool passes = name == "offsetPtr" || name == "transmute" || name == "reinterpretPtr" ||
                          name == "reinterpretCptr";
      if (passes && call->Args.size() >= 2) return prov(call->Args[1]);
      return unstableProv();
    }
  }
  ast::ArrowExpr* arrow = targetArrow(call);
  if (arrow == nullptr) {
    if (call->Callee.kind() != ast::NodeKind::FieldExpr && !ctx_.BareVariant.contains(call))
      return unstableProv();
    Prov out = stableProv();
    for (ast::Expr arg : call->Args) out = join(std::move(out), prov(arg));
    return out;
  }
  const std::optional<ArrowVerdict> v = verdict(arrow);
  if (!v) return unstableProv();  // not known yet: the evaluation stops
  if (v->never) return unstableProv();
  Prov out = stableProv();
  for (const ast::Param* p : v->need) out = join(std::move(out), provOfArg(call, arrow, p));
  return out;
}

Prov StabilityAnalyzer::provOfArg(ast::CallExpr* call, ast::ArrowExpr* arrow,
                                  const ast::Param* param) {
  auto* field = ast::As<ast::FieldExpr>(call->Callee);
  if (param == arrow->Receiver) {
    if (field == nullptr) return unstableProv();
    // A pointer receiver called on a value (of a known type) gets the value's address.
    if (const std::optional<Index> t = recordedType(field->Subject);
        ast::As<ast::PointerType>(param->Type) != nullptr && t && *t != Index{} &&
        !ctx_.Pool.Get(*t).Is<intern::PointerType>())
      return addrProv(field->Subject);
    return prov(field->Subject);
  }
  std::size_t i = 0;
  while (i < arrow->Params.size() && &arrow->Params[i] != param) ++i;
  if (i == arrow->Params.size()) return unstableProv();
  const auto j = static_cast<std::int64_t>(Analyzer::leadingKnownCount(arrow));
  // The compile-time arguments the call wrote; a method call may leave them to inference as
  // well as a free one.
  std::int64_t base = field != nullptr ? j : 0;
  if (auto it = ctx_.KnownArgPrefix.find(call); it != ctx_.KnownArgPrefix.end()) base = it->second;
  const std::int64_t idx = base + static_cast<std::int64_t>(i) - j;
  if (idx >= 0 && idx < static_cast<std::int64_t>(call->Args.size()))
    return prov(call->Args[static_cast<std::size_t>(idx)]);
  if (param->Default) return prov(param->Default);
  return unstableProv();
}

std::optional<ArrowVerdict> StabilityAnalyzer::verdict(ast::ArrowExpr* arrow) {
  if (auto it = arrowMemo_.find(arrow); it != arrowMemo_.end()) return it->second;
  if (inProg_.contains(arrow)) return ArrowVerdict{};  // a recursive call: optimistic
  missing_ = Item{arrow, nullptr, {}};
  return std::nullopt;
}

void StabilityAnalyzer::solve(Item root) {
  // One frame per answer being computed, innermost last. A function's returns are taken one
  // at a time, so a restart repeats only the return it stopped in.
  struct Frame {
    Item item;
    std::vector<ast::Expr> returns;
    std::size_t next = 0;
    ArrowVerdict acc;
    std::unordered_set<const ast::Param*> own;
  };
  const auto open = [&](const Item& it) {
    Frame f{it, {}, 0, {}, {}};
    if (it.arrow != nullptr) {
      inProg_.insert(it.arrow);
      for (ast::Expr r : Analyzer::factoryReturnValues(it.arrow)) {
        if (r) f.returns.push_back(r);
      }
      if (it.arrow->Receiver != nullptr) f.own.insert(it.arrow->Receiver);
      for (const ast::Param& p : it.arrow->Params) f.own.insert(&p);
    } else {
      bindingInProg_.insert(it.binding);
    }
    return f;
  };
  std::vector<Frame> stack;
  stack.push_back(open(root));
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.item.arrow != nullptr) {
      bool blocked = false;
      while (f.next < f.returns.size()) {
        missing_.reset();
        Prov p = prov(f.returns[f.next]);
        if (missing_) {
          blocked = true;
          break;
        }
        if (p.kind == provUnstable) {
          f.acc.never = true;
        } else if (p.kind == provParams) {
          for (const ast::Param* q : p.need) {
            if (f.own.contains(q)) f.acc.need.push_back(q);
          }
        }
        ++f.next;
      }
      if (blocked) {
        const Item m = *missing_;
        missing_.reset();
        stack.push_back(open(m));
        continue;
      }
      std::sort(f.acc.need.begin(), f.acc.need.end(), paramLess);
      f.acc.need.erase(std::unique(f.acc.need.begin(), f.acc.need.end()), f.acc.need.end());
      inProg_.erase(f.item.arrow);
      arrowMemo_[f.item.arrow] = std::move(f.acc);
    } else {
      missing_.reset();
      // A `mut` binding holds its value or anything assigned to it later.
      Prov p = prov(f.item.expr);
      recordBindersOf(f.item.binding);
      if (auto it = stores_.find(f.item.binding); it != stores_.end()) {
        for (const ast::Expr st : it->second) p = join(std::move(p), prov(st));
      }
      if (missing_) {
        const Item m = *missing_;
        missing_.reset();
        stack.push_back(open(m));
        continue;
      }
      bindingInProg_.erase(f.item.binding);
      bindingMemo_[f.item.binding] = std::move(p);
    }
    stack.pop_back();
  }
  missing_.reset();
}

bool StabilityAnalyzer::captureStable(const transform::Capture& cap) {
  const transform::Symbol* sym = cap.Sym;
  if (sym == nullptr) return false;
  switch (sym->Kind) {
    case transform::SymGlobal:
    case transform::SymParam:
    case transform::SymImport:
    case transform::SymPrimType:
      return true;
    case transform::SymLocal: {
      auto* vd = ast::As<ast::ValueDecl>(cap.Decl != nullptr ? cap.Decl : sym->Decl);
      if (vd == nullptr) return false;
      if (ast::DecoratorNamed(vd->Decorators, "markStablePtr") != nullptr) return true;
      return vd->Value && stable(vd->Value);
    }
    default:
      return false;
  }
}

// Maps pattern binders to the subjects they are matched against.
// The nodes whose patterns bind from a subject and the assignments, and every return with a
// value (nested functions included), in walk order.
class StabilitySites : public Analyzer::SyntaxWalker {
 public:
  StabilitySites(std::vector<ast::Node*>& binders, std::vector<ast::Node*>& returns)
      : binders_(binders), returns_(returns) {}
  Kinds Wants() const override {
    return Kinds::Of({ast::NodeKind::IfStmt, ast::NodeKind::ValueDecl, ast::NodeKind::SwitchStmt,
                      ast::NodeKind::ReturnStmt, ast::NodeKind::AssignStmt},
                     {});
  }
  void Pre(ast::Node* n) override {
    if (auto* i = ast::As<ast::IfStmt>(n); i != nullptr && i->Pattern && i->Subject) {
      binders_.push_back(n);
    } else if (auto* vd = ast::As<ast::ValueDecl>(n); vd != nullptr && vd->Pattern && vd->Value) {
      binders_.push_back(n);
    } else if (auto* sw = ast::As<ast::SwitchStmt>(n); sw != nullptr && sw->Subject) {
      binders_.push_back(n);
    } else if (auto* r = ast::As<ast::ReturnStmt>(n); r != nullptr && r->Value) {
      returns_.push_back(n);
    } else if (n->kind == ast::NodeKind::AssignStmt) {
      binders_.push_back(n);  // a store into a binding
    }
  }
  void Post(ast::Node*) override {}

 private:
  std::vector<ast::Node*>& binders_;
  std::vector<ast::Node*>& returns_;
};

void recordBindersAt(StabilityAnalyzer& s, ast::Node* n) {
  if (auto* i = ast::As<ast::IfStmt>(n)) {
    s.recordBinders(i->Pattern, i->Subject);
  } else if (auto* vd = ast::As<ast::ValueDecl>(n)) {
    s.recordBinders(vd->Pattern, vd->Value);
  } else if (auto* as = ast::As<ast::AssignStmt>(n)) {
    s.recordStore(as);
  } else if (auto* sw = ast::As<ast::SwitchStmt>(n)) {
    // An arm's pattern, then its alternatives: no list made per arm.
    for (ast::Arm& arm : sw->Arms) {
      s.recordBinders(arm.Pattern, sw->Subject);
      for (ast::Pattern p : arm.Alts) s.recordBinders(p, sw->Subject);
    }
  }
}

void StabilityAnalyzer::setBinders(std::vector<BinderGroup> groups) {
  binderGroups_ = std::move(groups);
  unrecorded_ = binderGroups_.size();
  recordBindersOf(nullptr);  // those of no file's at once
}

void StabilityAnalyzer::recordBindersOf(const ast::Node* binding) {
  if (unrecorded_ == 0) return;
  const ast::File* file = binding != nullptr ? ctx_.FileOfNode(binding) : nullptr;
  for (BinderGroup& g : binderGroups_) {
    // A binding whose file is not known may be any file's.
    const bool wanted = binding == nullptr ? g.file == nullptr : file == nullptr || g.file == file;
    if (g.recorded || !wanted) continue;
    g.recorded = true;
    --unrecorded_;
    for (ast::Node* n : g.nodes) recordBindersAt(*this, n);
  }
}

// The first plain declaration binding the arrow itself.
class ClosureBindingFinder : public visitor::Visitor {
 public:
  explicit ClosureBindingFinder(const ast::ArrowExpr* arrow) : arrow_(arrow) {}
  bool Pre(ast::Node* n) override {
    if (vd != nullptr) return false;
    if (auto* d = ast::As<ast::ValueDecl>(n);
        d != nullptr && d->Value.get() == arrow_ && !d->Pattern) {
      vd = d;
      return false;
    }
    return true;
  }
  void Post(ast::Node*) override {}

  ast::ValueDecl* vd = nullptr;

 private:
  const ast::ArrowExpr* arrow_;
};

// Whether the binding's name is used other than as the callee of a direct call in the
// function that declares it.
class ClosureEscapeScan : public visitor::Visitor {
 public:
  ClosureEscapeScan(const transform::Context& ctx, const ast::ValueDecl* vd) : ctx_(ctx), vd_(vd) {}

  bool Pre(ast::Node* n) override {
    if (escapes) return false;
    if (auto* arrow = ast::As<ast::ArrowExpr>(n)) {
      arrowStack_.push_back(arrow);
    } else if (n == vd_) {
      declSeen = true;
      definingArrow_ = arrowStack_.empty() ? nullptr : arrowStack_.back();
    } else if (auto* call = ast::As<ast::CallExpr>(n)) {
      if (auto* id = ast::As<ast::Ident>(call->Callee)) calleeIdent_.insert(id);
    } else if (auto* id = ast::As<ast::Ident>(n)) {
      auto it = ctx_.Symbols.Of.find(n);
      if (it != ctx_.Symbols.Of.end() && it->second != nullptr && it->second->Decl == vd_) {
        const ast::ArrowExpr* top = arrowStack_.empty() ? nullptr : arrowStack_.back();
        if (!calleeIdent_.contains(id) || top != definingArrow_) escapes = true;
      }
    }
    return true;
  }
  void Post(ast::Node* n) override {
    if (!arrowStack_.empty() && arrowStack_.back() == n) arrowStack_.pop_back();
  }

  bool escapes = false;
  bool declSeen = false;

 private:
  const transform::Context& ctx_;
  const ast::ValueDecl* vd_;
  std::vector<const ast::ArrowExpr*> arrowStack_;
  const ast::ArrowExpr* definingArrow_ = nullptr;
  std::unordered_set<const ast::Ident*> calleeIdent_;
};

void checkClosureCaptures(Analyzer& a, StabilityAnalyzer& s) {
  transform::Context& ctx = *a.ctx;
  for (const auto& [arrow, info] : ctx.Closures) {
    // Only a capture that holds a pointer is looked at.
    if (std::ranges::none_of(info.Captures, [&](const transform::Capture& cap) {
          return cap.Sym != nullptr && s.containsPointer(cap.Type);
        }))
      continue;
    const auto check = [&, arrow = arrow, &info = info] {
      std::optional<bool> escapes;
      for (const transform::Capture& cap : info.Captures) {
        if (cap.Sym == nullptr || !s.containsPointer(cap.Type) || s.captureStable(cap)) continue;
        if (!escapes) escapes = a.closureValueEscapes(arrow, info);
        if (!*escapes) break;
        transform::DiagBase base{cap.Span};
        if (auto note = transform::BindingNote(&ctx, cap.Sym->Decl, "binding declared here"))
          base.related.push_back(std::move(*note));
        ctx.Diag(transform::CapturedUnstablePointer(std::move(base), cap.Name));
      }
    };
    if (ast::File* f = ctx.FileOfNode(arrow)) {
      ctx.WithFile(f, check);
    } else {
      check();
    }
  }
}

}  // namespace

bool Analyzer::closureValueEscapes(ast::ArrowExpr* arrow, const transform::ClosureInfo& info) {
  auto* owner = ast::As<ast::ValueDecl>(info.Owner.get());
  if (owner == nullptr || !owner->Value) return true;
  ClosureBindingFinder finder(arrow);
  visitor::Walk(finder, owner->Value.get());
  if (finder.vd == nullptr) return true;  // passed, returned or stored directly
  ClosureEscapeScan scan(*ctx, finder.vd);
  visitor::Walk(scan, owner->Value.get());
  return scan.declSeen ? scan.escapes : true;
}

std::unique_ptr<Analyzer::SyntaxWalker> Analyzer::stabilityWalker(
    std::vector<ast::Node*>& binders, std::vector<ast::Node*>& returns) {
  return std::make_unique<StabilitySites>(binders, returns);
}

void Analyzer::recordStability() {
  std::vector<ast::Node*> binders;
  std::vector<ast::Node*> returns;
  walkSyntax(programFiles(), *stabilityWalker(binders, returns));
  recordStabilityOf(binders, returns);
}

void Analyzer::recordStabilityOf(std::span<ast::Node* const> binders,
                                 std::span<ast::Node* const> returns) {
  std::vector<std::uint8_t> states(returns.size(), kStabilityOpen);
  recordStabilityOf(binders, returns, states);
}

void Analyzer::recordStabilityOf(std::span<ast::Node* const> binders,
                                 std::span<ast::Node* const> returns,
                                 std::span<std::uint8_t> states) {
  const std::pair<const ast::File*, std::span<ast::Node* const>> all[] = {{nullptr, binders}};
  recordStabilityOf(all, returns, states);
}

void Analyzer::recordStabilityOf(
    std::span<const std::pair<const ast::File*, std::span<ast::Node* const>>> binders,
    std::span<ast::Node* const> returns, std::span<std::uint8_t> states) {
  StabilityAnalyzer s(*this);
  std::vector<StabilityAnalyzer::BinderGroup> groups;
  for (const auto& [file, nodes] : binders) groups.push_back({file, nodes});
  s.setBinders(std::move(groups));
  // Every returned value that is not unstable.
  for (std::size_t i = 0; i < returns.size(); ++i) {
    auto* r = static_cast<ast::ReturnStmt*>(returns[i]);
    if (states[i] == kStabilityOpen && s.stableByType(r->Value)) states[i] = kStableByType;
    if (states[i] == kStableByType || s.stable(r->Value)) ctx->StableExprs.insert(r->Value.get());
  }
  checkClosureCaptures(*this, s);
}

}  // namespace osk::solver
