// Implicit generics: type names that nothing declares become compile-time parameters (receiver
// type parameters of methods, leading implicit parameters of free functions), and calls of such
// functions from function bodies of the same file get one `_` argument per implicit parameter.
#include <array>
#include <string>
#include <utility>
#include <vector>

#include "transform/elaborate/elaborate_impl.h"
#include "visitor/visitor.h"

namespace osk::elaborate {
namespace {

// The type names bound at every function besides the builtin scope's (which holds "error").
constexpr std::array<std::string_view, 17> kFixedNames = {
    "i8", "i16", "i32", "i64",  "u8",   "u16",  "u32",  "u64", "iw",
    "uw", "f32", "f64", "bool", "char", "void", "type", "any",
};

// Lists, in visiting order, the identifiers of type syntax that are not "_" and not bound.
// Only the positions that name types are entered: not function types, C pointers, struct or
// enum bodies, known expressions or member names.
template <class Bound>
void collectFreeIdents(ast::Node* n, const Bound& bound, std::vector<ast::Ident*>& out) {
  if (n == nullptr) return;
  switch (n->kind) {
    case ast::NodeKind::Ident: {
      auto* id = static_cast<ast::Ident*>(n);
      // Repeats are kept here and each caller drops them with its own set, so the order of first
      // mention decides the order of the parameters made.
      if (id->Name != "_" && !bound(id->Name)) out.push_back(id);
      return;
    }
    case ast::NodeKind::CallExpr: {
      auto* c = static_cast<ast::CallExpr*>(n);
      collectFreeIdents(c->Callee.get(), bound, out);
      for (ast::Expr a : c->Args) collectFreeIdents(a.get(), bound, out);
      return;
    }
    case ast::NodeKind::FieldExpr:
      collectFreeIdents(static_cast<ast::FieldExpr*>(n)->Subject.get(), bound, out);
      return;
    case ast::NodeKind::IndexExpr: {
      auto* ix = static_cast<ast::IndexExpr*>(n);
      collectFreeIdents(ix->Subject.get(), bound, out);
      collectFreeIdents(ix->Index.get(), bound, out);
      return;
    }
    case ast::NodeKind::UnaryExpr:
      collectFreeIdents(static_cast<ast::UnaryExpr*>(n)->Operand.get(), bound, out);
      return;
    case ast::NodeKind::BinaryExpr: {
      auto* b = static_cast<ast::BinaryExpr*>(n);
      collectFreeIdents(b->LHS.get(), bound, out);
      collectFreeIdents(b->RHS.get(), bound, out);
      return;
    }
    case ast::NodeKind::OptionalType:
      collectFreeIdents(static_cast<ast::OptionalType*>(n)->Element.get(), bound, out);
      return;
    case ast::NodeKind::ErrorUnionType: {
      auto* u = static_cast<ast::ErrorUnionType*>(n);
      collectFreeIdents(u->ErrorSet.get(), bound, out);
      collectFreeIdents(u->Success.get(), bound, out);
      return;
    }
    case ast::NodeKind::PointerType:
      collectFreeIdents(static_cast<ast::PointerType*>(n)->Element.get(), bound, out);
      return;
    case ast::NodeKind::ArrayPointerType:
      collectFreeIdents(static_cast<ast::ArrayPointerType*>(n)->Element.get(), bound, out);
      return;
    // Length goes before element, so an array of N elements of T lists N first, and the parameter
    // made for N leads the one for T.
    case ast::NodeKind::ArrayType: {
      auto* a = static_cast<ast::ArrayType*>(n);
      collectFreeIdents(a->Length.get(), bound, out);
      collectFreeIdents(a->Element.get(), bound, out);
      return;
    }
    case ast::NodeKind::TupleType:
      for (ast::Type el : static_cast<ast::TupleType*>(n)->Elems)
        collectFreeIdents(el.get(), bound, out);
      return;
    case ast::NodeKind::UnionType:
      for (ast::Type m : static_cast<ast::UnionType*>(n)->Members)
        collectFreeIdents(m.get(), bound, out);
      return;
    default:
      return;
  }
}

// The arrow of a top-level function declaration, or nullptr.
ast::ArrowExpr* arrowOf(ast::Decl d) {
  // Relies on fn-desugar having turned functions into value bindings: an FnDecl still in the list
  // gives nullptr, and the callers pass it over.
  const auto* vd = ast::As<ast::ValueDecl>(d);
  return vd == nullptr ? nullptr : ast::As<ast::ArrowExpr>(vd->Value);
}

}  // namespace

// Each stage reads what the one before it asked to be loaded: stage 0 asks for the parameter
// array, return type and receiver, stage 1 for the type nodes of the parameters, stage 2 for the
// text of plain type names. runElaborate calls them 6, 3 and 1 declarations ahead, so declaration
// 10 gets its stages at i = 4, 7 and 9. They affect speed, not results.
void prefetchSignature(ast::Decl d, int stage) {
  const ast::ArrowExpr* a = arrowOf(d);
  if (a == nullptr) return;
  if (stage == 0) {
    __builtin_prefetch(a->Params.span().data());
    if (a->Return) __builtin_prefetch(a->Return.get());
    if (a->Receiver != nullptr) __builtin_prefetch(a->Receiver);
    return;
  }
  for (const ast::Param& p : a->Params) {
    if (!p.Type) continue;
    if (stage == 1) {
      __builtin_prefetch(p.Type.get());
    } else if (const auto* id = ast::As<ast::Ident>(p.Type)) {
      __builtin_prefetch(id->Name.data());
    }
  }
}

elaborator::elaborator(transform::Context& ctx, ast::File* file, const EnumTable& enums,
                       FnTable fns)
    : ctx_(ctx), file_(file), enums_(enums), fns_(std::move(fns)) {
  // Gathered once per file rather than per function: only the arrow's own receiver and
  // parameters differ between the functions of a file (see isBound).
  for (std::string_view name : kFixedNames) fileBound_.emplace(name);
  if (ctx_.BuiltinScope != nullptr) {
    for (const auto& entry : ctx_.BuiltinScope->Symbols) fileBound_.emplace(entry.first);
  }
  for (ast::Decl d : file_->Decls) {
    // Functions are value bindings by now, so this takes in their names too, along with types and
    // constants.
    if (const auto* vd = ast::As<ast::ValueDecl>(d)) fileBound_.emplace(vd->Name);
    if (const auto* imp = ast::As<ast::ImportDecl>(d)) {
      for (const ast::ImportBinding& b : imp->Bindings) fileBound_.emplace(ast::LocalName(b));
    }
  }
}

// Reads the parameter list as it stands now: once synthesizeImplicitParams has put T in front, T
// counts as bound, so a second run over the same function finds nothing to add.
bool elaborator::isBound(const ast::ArrowExpr* arrow, std::string_view name) const {
  if (fileBound_.contains(name)) return true;
  if (arrow->Receiver != nullptr && arrow->Receiver->Name == name) return true;
  for (const ast::Param& p : arrow->Params) {
    if (p.Name == name) return true;
  }
  return false;
}

// Handles a receiver whose type is a call of a function of this file, directly or behind one
// pointer. With Box taking one parameter of type `type`, a method on Box(T) gets a known parameter
// T of type `type`, kept in RecvTypeParams and apart from Params. A bound name adds nothing, so a
// method on Box(i32) stays as it is.
void elaborator::synthesizeReceiverParams(ast::Decl d) {
  ast::ArrowExpr* a = arrowOf(d);
  if (a == nullptr || a->Receiver == nullptr || !a->Receiver->Type) return;
  ast::Type recv = a->Receiver->Type;
  if (const auto* p = ast::As<ast::PointerType>(recv)) recv = p->Element;
  const auto* call = ast::As<ast::CallExpr>(recv);
  const auto* callee = call == nullptr ? nullptr : ast::As<ast::Ident>(call->Callee);
  if (callee == nullptr) return;
  const auto ctor = fns_.find(callee->Name);
  if (ctor == fns_.end()) return;

  const auto bound = [&](std::string_view name) { return isBound(a, name); };
  std::vector<ast::Param> made;
  std::unordered_set<std::string_view> taken;
  for (std::size_t i = 0; i < call->Args.size(); ++i) {
    std::vector<ast::Ident*> free;
    collectFreeIdents(call->Args[i].get(), bound, free);
    for (const ast::Ident* id : free) {
      // The first mention wins: for Pair(T, T) one parameter is made, typed as the first parameter
      // of Pair.
      if (!taken.insert(id->Name).second) continue;
      ast::Param p;
      p.Known = true;
      p.Span = id->Span;
      p.NameSpan = id->Span;
      p.Name = id->Name;
      // The constructor's own parameter type node, shared.
      if (i < ctor->second->Params.size()) p.Type = ctor->second->Params[i].Type;
      made.push_back(p);
    }
  }
  if (!made.empty()) a->RecvTypeParams = ast::MakeList(ctx_.SynthArena(), made);
}

// Names are gathered from the parameter types, left to right, and then from the return type. A
// function with parameters a of type T and b of type U that returns T ends with the list T, U, a,
// b. Functions with a receiver are left to synthesizeReceiverParams.
void elaborator::synthesizeImplicitParams(ast::Decl d) {
  ast::ArrowExpr* a = arrowOf(d);
  if (a == nullptr || a->Receiver != nullptr) return;
  const auto bound = [&](std::string_view name) { return isBound(a, name); };
  std::vector<ast::Ident*> free;
  for (const ast::Param& p : a->Params) collectFreeIdents(p.Type.get(), bound, free);
  collectFreeIdents(a->Return.get(), bound, free);
  std::vector<ast::Param> params;
  std::unordered_set<std::string_view> taken;
  for (const ast::Ident* id : free) {
    if (!taken.insert(id->Name).second) continue;
    ast::Param p;
    p.Known = true;
    p.Implicit = true;
    p.Span = id->Span;
    p.NameSpan = id->Span;
    p.Name = id->Name;
    auto* type = make<ast::Ident>(id->Span);
    type->Name = "type";
    p.Type = type;
    params.push_back(p);
  }
  if (params.empty()) return;
  // The implicit ones must lead without a gap: implicitArgInserter counts them from the front up
  // to the first other parameter, and hasImplicitFns looks at the first alone.
  params.insert(params.end(), a->Params.begin(), a->Params.end());
  a->Params = ast::MakeList(ctx_.SynthArena(), params);
}

// Puts `_` arguments for the implicit parameters before the arguments of same-file calls.
class implicitArgInserter final : public visitor::Visitor {
 public:
  explicit implicitArgInserter(elaborator& e) : e_(e) {}

  // Matches only calls through a bare name found in the file's function table; a call through a
  // member is passed over. It returns true in each case, so the walk goes on into the arguments,
  // and in f(g(x)) both calls are handled.
  bool Pre(ast::Node* n) override {
    auto* call = ast::As<ast::CallExpr>(n);
    const auto* callee = call == nullptr ? nullptr : ast::As<ast::Ident>(call->Callee);
    if (callee == nullptr) return true;
    const auto fn = e_.fns_.find(callee->Name);
    if (fn == e_.fns_.end()) return true;
    std::size_t k = 0;
    for (const ast::Param& p : fn->second->Params) {
      if (!p.Known || !p.Implicit) break;
      ++k;
    }
    // With one implicit parameter f(x) becomes f(_, x). A call that already starts with k holes is
    // left alone, which keeps a second walk from adding more.
    if (k == 0 || hasHoles(call, k)) return true;
    std::vector<ast::Expr> args;
    args.reserve(k + call->Args.size());
    for (std::size_t i = 0; i < k; ++i) {
      auto* hole = e_.make<ast::Ident>(call->Span);
      hole->Name = "_";
      args.push_back(hole);
    }
    args.insert(args.end(), call->Args.begin(), call->Args.end());
    call->Args = ast::MakeList(e_.ctx_.SynthArena(), args);
    return true;
  }
  void Post(ast::Node*) override {}

 private:
  static bool hasHoles(const ast::CallExpr* call, std::size_t k) {
    if (call->Args.size() < k) return false;
    for (std::size_t i = 0; i < k; ++i) {
      const auto* id = ast::As<ast::Ident>(call->Args[i]);
      if (id == nullptr || id->Name != "_") return false;
    }
    return true;
  }

  elaborator& e_;
};

// The answer is worked out on the first call and kept, so that call must come after
// synthesizeImplicitParams has run on every function of the file, as runElaborate arranges. The
// test asks whether the optional holds an answer, not whether that answer is true.
bool elaborator::hasImplicitFns() {
  if (!hasImplicitFns_) {
    hasImplicitFns_ = false;
    for (const auto& [name, arrow] : fns_) {
      if (!arrow->Params.empty() && arrow->Params[0].Known && arrow->Params[0].Implicit) {
        hasImplicitFns_ = true;
        break;
      }
    }
  }
  return *hasImplicitFns_;
}

// Only the body is walked, so calls in the signature keep their arguments. Without an implicit
// function in the file no call could match, and the walk is saved.
void elaborator::insertImplicitTypeArgs(ast::Decl d) {
  ast::ArrowExpr* a = arrowOf(d);
  if (a == nullptr || !a->Body || !hasImplicitFns()) return;
  implicitArgInserter inserter(*this);
  visitor::Walk(inserter, a->Body.get());
}

}  // namespace osk::elaborate
