#pragma once
// Not interface: the lowering state shared by the files of this package. One producer lowers
// one runtime function; every lowering operation is a method of it, implemented in the file of
// its theme (lower.cc the pass and the function frame, stmt.cc statements, expr.cc expressions
// and value flow, field.cc fields, literals and zero values, convert.cc coercions, call.cc and
// compare.cc what calls and operands share so far, pending.cc the constructs whose lowering has
// not landed yet).
//
// Every operation gives a node and an ok flag (lowered): ok false means a reason was recorded and
// callers pass the failure up without a reason of their own; an absent node with ok true means
// the construct lowers to nothing. Forms that are tried in turn also say whether they applied
// (tried::handled). No IR node gets two parents: a value read twice is bound to a temporary
// slot first, and every read is a fresh Get.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "ast/ast.h"
#include "generator/module/module.h"
#include "token/token.h"
#include "transform/context.h"
#include "transform/intern/intern.h"
#include "transform/lir/lir.h"
#include "transform/solver/solver.h"

namespace osk::lower {

using intern::Index;
using intern::SeqIndex;
using lir::LabelID;
using lir::SlotID;

// The failures of one pass run, each message once, in recording order.
class lowerErrors {
 public:
  explicit lowerErrors(const transform::Context& ctx) : ctx_(ctx) {}
  // Records "lower: cannot lower <reason> (<position>)" unless that message was recorded before.
  void add(std::string_view reason, const ast::Node* node);
  // The messages joined by "\n"; nullopt when there are none.
  std::optional<Error> err() const;
  bool empty() const { return msgs_.empty(); }

 private:
  std::string position(const ast::Node* node);

  const transform::Context& ctx_;
  std::vector<std::string> msgs_;
  std::unordered_set<std::string> seen_;
  // Line starts of the files positions were asked in, made once each.
  std::unordered_map<const ast::File*, std::vector<std::int64_t>> lines_;
};

// The result of a lowering operation.
struct lowered {
  lir::Node* node = nullptr;
  bool ok = false;
};
// The result of a form that may not apply; handled false: try the next one.
struct tried {
  lir::Node* node = nullptr;
  bool ok = false;
  bool handled = false;
};

// One target of break and continue: a loop, a block statement or a value block.
struct loopScope {
  std::string label;  // the source label without '#'; empty when none
  LabelID exit{};     // where break goes
  LabelID cont{};     // where continue goes; kNoLabel for a block, which continue passes over
  SlotID result{};    // the slot a valued break writes
  Index resultTy{};
  bool hasResult = false;  // a value block that takes valued breaks
};

// A captured name of a closure: its field in the environment struct.
struct captureInfo {
  std::int64_t field = 0;
  Index ty{};
};

// One binding made by a pattern, in pattern order.
struct patBind {
  std::string name;  // as written; may be empty or "_"
  Index ty{};
  lir::Node* value = nullptr;
};

// A maker of fresh reads of one value: every call gives a new node.
using getMaker = std::function<lir::Node*()>;

// The names in scope and their slots. A nested scope takes a mark and restores it on every way
// out: names bound inside are gone afterwards, and an outer name rebound inside maps to its outer
// slot again.
class nameScope {
 public:
  std::optional<SlotID> find(std::string_view name) const;
  void bind(std::string_view name, SlotID slot);
  std::size_t mark() const { return undo_.size(); }
  void restore(std::size_t mark);

 private:
  struct undoEntry {
    std::string name;
    std::optional<SlotID> old;
  };
  transform::StringMap<SlotID> names_;
  std::vector<undoEntry> undo_;
};

// The emit name of every module function that has a declaration and is neither an instance nor
// an adapter (a later entry for a declaration replaces an earlier one).
using declEmitMap = std::unordered_map<const ast::ValueDecl*, std::string>;

// The compile-time bindings of the current instance (Known parameters, receiver
// type parameters).
using knownMap = transform::StringMap<Index>;

class producer {
 public:
  producer(transform::Context& ctx, const module::RuntimeModule& mod, const declEmitMap& declEmit,
           const module::Func& f, lowerErrors& errs);

  // The function frame and body (lower.cc).
  std::shared_ptr<lir::Fn> lowerFunc();

  // Shared operations (lower.cc).
  void skip(std::string_view reason);
  std::optional<Index> nodeType(const ast::Node* n) const;
  Index typeOrUnresolved(const ast::Node* n) const { return nodeType(n).value_or(Index{}); }
  bool deadNode(const ast::Node* n) const;
  std::optional<bool> knownCond(const ast::IfStmt* s) const;
  Index annotationType(ast::Type t) const;
  Index resultType() const;
  Index returnTypeOf() const;
  Index paramType(std::size_t i) const;
  lowered withInstance(transform::MonomorphInstance* inst, const std::function<lowered()>& body);
  Index i32() const { return i32_; }
  Index boolType() const { return bool_; }
  SlotID addSlot(std::string_view name, Index ty);
  void addParam(SlotID s) { fn->Params.push_back(s); }
  LabelID newLabel() { return LabelID{++nextLabel}; }
  lir::Block* bodyBlock(ast::Expr body);
  bool blockYieldsValue(const ast::Block* b) const;
  lir::Block* foldedResultBody(const ast::ArrowExpr* arrow, Index value);
  solver::Flow& flow();
  // The closure record of an arrow: the current instance's first, then the context's.
  const transform::ClosureInfo* closureInfo(ast::ArrowExpr* arrow) const;

  // Statements (stmt.cc).
  std::vector<lir::Node*> stmts(std::span<const ast::Stmt> list);
  std::vector<lir::Node*> scopedStmts(std::span<const ast::Stmt> list);
  lowered stmt(ast::Stmt s);
  lir::Node* stmtBlock(const ast::Block* b);
  lir::Node* blockStmt(const ast::BlockStmt* s);
  lowered panicStmt(const ast::PanicStmt* s);
  lowered deferStmt(const ast::DeferStmt* s);
  lowered recoverStmt(const ast::RecoverStmt* s);
  lowered valueDecl(ast::ValueDecl* d);
  lowered assign(ast::AssignStmt* s);
  lowered identAssign(const ast::Ident* target, const ast::AssignStmt* s);
  lowered returnStmt(const ast::ReturnStmt* s);
  lowered ifStmt(ast::IfStmt* s);
  lowered forStmt(const ast::ForStmt* s);
  lowered breakStmt(const ast::BreakStmt* s);
  lowered continueStmt(const ast::ContinueStmt* s);
  Index panicBindingType(const ast::RecoverStmt* s);
  lowered recoverBindingRead(const ast::Ident* id);

  // Expressions and value flow (expr.cc).
  lowered expr(ast::Expr e);
  lowered knownConst(ast::Expr e);
  lowered constNode(ast::Expr e, Index value);
  lowered literalConst(ast::Expr e);
  lowered ident(ast::Ident* id);
  lir::Node* typeValueConst(ast::Expr e, Index type);
  lowered narrowedUnionRead(const ast::Ident* id, const transform::Symbol* sym);
  struct globalSlot {
    ast::ValueDecl* decl = nullptr;
    Index ty{};
  };
  std::optional<globalSlot> globalSlotDecl(const ast::Ident* id) const;
  ast::ValueDecl* topLevelValueDecl(const ast::Ident* id) const;
  Index declValueType(const ast::ValueDecl* d) const;
  lowered binary(ast::BinaryExpr* b);
  lowered unary(ast::UnaryExpr* u);
  Index callType(const ast::CallExpr* c) const;
  ast::ValueDecl* resolveCalleeValueDecl(const ast::Ident* id) const;
  lowered ifExpr(ast::IfStmt* s);
  lowered ifExprFlow(ast::IfStmt* s, Index want);
  lowered blockValueFlow(ast::Block* b, Index want);
  lowered valuedBreakBlock(ast::Block* b, Index want);
  bool exprYieldsValue(ast::Expr e) const;
  lowered arrayLit(const ast::ArrayLit* a);
  lowered catchSubst(ast::CatchExpr* c);
  transform::MonomorphInstance* callMemo(const ast::CallExpr* c) const;

  // Fields, literals and zero values (field.cc).
  lowered fieldExpr(ast::FieldExpr* fe);
  struct fieldPos {
    std::int64_t index = 0;
    Index ty{};
  };
  std::optional<fieldPos> fieldIndex(Index t, std::string_view name);
  std::optional<lir::Node*> enumVariantAccess(const ast::FieldExpr* fe);
  struct variantRef {
    Index type{};
    std::int64_t index = 0;
  };
  std::optional<variantRef> variantOf(ast::Expr e, std::string_view name) const;
  std::optional<Index> enumTypeOf(const ast::Node* x) const;
  lowered cEnumConst(const ast::FieldExpr* fe);
  lowered structLit(ast::StructLit* sl);
  lowered fieldValue(Index fieldTy, ast::Expr value);
  lowered cUnionLit(ast::StructLit* sl, Index t, const intern::CUnionType& u);
  lowered tupleExpr(const ast::TupleExpr* t);
  lowered rangeExpr(const ast::RangeExpr* r);
  lir::Node* boolConstNode(const ast::Node* src, bool v);
  lir::Node* boolConstAt(ast::NodeID src, bool v);
  lowered zeroValue(Index t, const ast::Node* src);

  // Coercions (convert.cc).
  lowered flowExpr(ast::Expr e, Index want, bool noWiden);
  lowered coerceExpr(lir::Node* n, ast::Expr e, Index want, bool noWiden);
  lowered coerce(lir::Node* n, ast::Expr e, Index from, Index to, bool noWiden);
  lir::Node* unionWrap(lir::Node* n, ast::Expr e, Index unionTy, Index member);
  lowered boxValue(lir::Node* n, ast::Expr e, Index from, Index iface);
  transform::Witness* witnessFor(const ast::Node* n) const;
  lowered structCopy(lir::Node* n, Index from, Index to);
  lowered genericWiden(lir::Node* n, Index from, Index to);
  // A temporary holding n: its Let, and a maker of reads.
  std::pair<lir::Let*, getMaker> temp(lir::Node* n, Index ty);
  Index intConst(std::int64_t v);

  // Calls (call.cc; the rest is pending).
  Index runtimeReceiverType(const ast::ArrowExpr* arrow, Index recv);

  // Operands (compare.cc; the comparison forms are pending).
  bool scalarOperand(Index t) const;

  // Constructs whose lowering has not landed yet (pending.cc): each records a reason.
  lowered call(ast::CallExpr* c, bool discarded);
  lowered arrowValue(ast::ArrowExpr* arrow);
  lowered forInStmt(ast::ForInStmt* s);
  lowered switchStmt(ast::SwitchStmt* s);
  lowered switchValue(ast::SwitchStmt* s);
  lowered ifBindingStmt(ast::IfStmt* s);
  lowered ifBindingExpr(ast::IfStmt* s, Index want);
  lowered destructureDecl(ast::ValueDecl* d);
  std::optional<std::vector<patBind>> destructureBinds(const getMaker& g, Index t, ast::Pattern p,
                                                       const ast::Node* src);
  lowered shapeOfExpr(ast::ShapeOfExpr* s);
  lowered indexExpr(ast::IndexExpr* x);
  lowered unaryStar(ast::UnaryExpr* u);
  lowered addressOf(ast::UnaryExpr* u);
  lowered shortCircuit(ast::BinaryExpr* b);
  lowered fieldAssign(ast::FieldExpr* fe, ast::AssignStmt* s);
  lowered derefAssign(ast::UnaryExpr* u, ast::AssignStmt* s);
  lowered indexAssign(ast::IndexExpr* x, ast::AssignStmt* s);
  tried pointerArith(ast::BinaryExpr* b);
  tried typeValueEq(ast::BinaryExpr* b);
  tried stringSingletonEq(ast::BinaryExpr* b);
  tried byteViewEq(ast::BinaryExpr* b);
  tried enumDeepEq(ast::BinaryExpr* b);
  lowered typeOfValue(ast::TypeOfExpr* t);
  lowered sizeOfExpr(ast::SizeOfExpr* s);
  lowered alignExpr(ast::AlignExpr* a);
  // The reason of an interface value: the receiver thunks that fill its slot targets are not
  // built yet.
  void pendingReceiverThunks();

  // Node builders: every node belongs to fn.
  template <class T>
  T* mk(Index ty, ast::NodeID src) {
    return fn->New<T>(ty, src);
  }
  lir::Block* block(Index ty, ast::NodeID src, LabelID label, std::vector<lir::Node*> list);
  lir::Let* let(SlotID slot, lir::Node* init, ast::NodeID src);
  lir::Get* get(Index ty, SlotID slot, ast::NodeID src);
  lir::Set* set(SlotID slot, lir::Node* value, ast::NodeID src);
  lir::Const* cnst(Index ty, Index value, ast::NodeID src);
  lir::Br* br(LabelID label, ast::NodeID src);
  lir::Return* ret(lir::Node* value, ast::NodeID src);
  Index slotType(SlotID s) const { return fn->Slots[static_cast<std::size_t>(s)].Type; }

  // Reading the pool.
  intern::Pool& pool() { return ctx->Pool; }
  const intern::Pool& pool() const { return ctx->Pool; }
  // The record of t as kind T; nullptr for 0 or another kind.
  template <class T>
  const T* typeAs(Index t) const {
    return static_cast<std::uint32_t>(t) == 0 ? nullptr : ctx->Pool.Get(t).As<T>();
  }
  bool isPrim(Index t, intern::PrimKind k) const {
    const auto* p = typeAs<intern::PrimitiveType>(t);
    return p != nullptr && p->Kind == k;
  }
  bool noValue(Index t) const { return intern::IsNoValue(&ctx->Pool, t); }
  const transform::Symbol* symbolOf(const ast::Node* n) const;

  // The state, as the operations share it.
  transform::Context* ctx;
  const module::RuntimeModule* mod;
  module::Func f;
  std::shared_ptr<lir::Fn> fn;
  std::optional<solver::Flow> flow_;  // made on first use: most functions ask no relation
  Index unit{};
  nameScope scope;
  knownMap known;
  const declEmitMap* declEmit;  // made once per pass run: the same for every function
  std::optional<transform::StringMap<captureInfo>> captures;  // a closure's captured names
  SlotID envSlot{};
  SlotID* yieldSlot = nullptr;  // where a switch or if-binding value goes; none when null
  Index yieldTy{};
  std::int64_t nextLabel = 0;
  std::vector<loopScope> loops;
  std::int64_t deferSites = 0;
  bool hasLoopDefer = false;
  std::int64_t inLoopDepth = 0;
  // The top-level bindings whose initializers are being lowered at a use.
  std::unordered_set<const ast::ValueDecl*> expanding;
  lowerErrors* errs;
  const ast::Node* cur;  // where reasons are recorded: the function's arrow

 private:
  Index i32_{};
  Index bool_{};
};

// The source identity of a syntax node; 0 for none.
inline ast::NodeID idOf(const ast::Node* n) { return n == nullptr ? 0 : n->NodeID(); }
template <unsigned Fam>
ast::NodeID idOf(ast::Handle<Fam> h) {
  return idOf(h.get());
}

// The function type of a function type, or of a closure type's signature.
const intern::FnType* callableSig(const intern::Pool& pool, Index t);
// The compile-time bindings of an instance of an arrow: its Known parameters, then its receiver
// type parameters; empty when either is absent.
knownMap knownBindings(const ast::ArrowExpr* arrow, const transform::MonomorphInstance* inst,
                       const intern::Pool& pool);
// knownBindings of the function; a closure inside an instance takes its instance's arrow.
knownMap funcKnownBindings(const module::Func& f, const intern::Pool& pool);
declEmitMap declEmitOf(const module::RuntimeModule& mod);

// The IR operator of a binary operator token.
std::optional<lir::OpKind> binOpKind(token::Kind k);
// Whether values of t are aggregates (by their address at run time).
bool isAggregateShape(const intern::Pool& pool, Index t);
// The name of a syntax node's kind for reasons ("TemplateLit"); "nil" for none.
std::string construct(const ast::Node* n);
// Whether t may be an operand of a plain BinOp or UnOp.
bool isScalarOperand(const intern::Pool& pool, Index t);
// True for a type value: an interned record of one of the type kinds (not an opaque C type).
bool isInternedType(const intern::Pool& pool, Index v);
// True for an integer, float, string or bool value.
bool isScalarConst(const intern::Pool& pool, Index v);

}  // namespace osk::lower
