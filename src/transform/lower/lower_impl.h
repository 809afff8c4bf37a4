#pragma once
// Not interface: the lowering state shared by the files of this package. One producer lowers
// one runtime function; every lowering operation is a method of it, implemented in the file of
// its theme (lower.cc the pass and the function frame, stmt.cc statements, expr.cc expressions
// and value flow, field.cc fields, literals and zero values, convert.cc coercions, call.cc calls
// and intrinsics, cast.cc casts, compare.cc operands and equality, place.cc places, addresses
// and array pointers, closure.cc closure values, forin.cc for-in loops, pattern.cc enum
// switches and patterns, typeswitch.cc type, union and value switches, bind.cc binding
// conditions and destructuring, ifacethunk.cc receiver thunks, inline.cc and devirt.cc inlining
// and devirtualisation).
//
// Every operation gives a node and an ok flag (lowered): ok false means a reason was recorded and
// callers pass the failure up without a reason of their own; an absent node with ok true means
// the construct lowers to nothing. Forms that are tried in turn also say whether they applied
// (tried::handled). No IR node gets two parents: a value read twice is bound to a temporary
// slot first, and every read is a fresh Get.
#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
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
  // The reasons recorded at each node: a repeat is dropped before its message is made.
  std::unordered_map<const ast::Node*, std::vector<std::string>> atNode_;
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

// The captured names of a closure, viewing its closure record: few, so searched in turn, with
// the memory kept from one function to the next.
class captureTable {
 public:
  // Adds name, or replaces its entry.
  void set(std::string_view name, captureInfo c);
  const captureInfo* find(std::string_view name) const;
  void clear() { items_.clear(); }

 private:
  std::vector<std::pair<std::string_view, captureInfo>> items_;
};

// One binding made by a pattern, in pattern order.
struct patBind {
  std::string name;  // as written; may be empty or "_"
  Index ty{};
  lir::Node* value = nullptr;
};

// A maker of fresh reads of one value: every call gives a new node.
using getMaker = std::function<lir::Node*()>;

// The expression a value body ends with: an expression statement's expression, or a switch, if
// or block standing as the last statement; none for any other statement.
ast::Expr valueTailExpr(ast::Stmt last);

// The names in scope and their slots. A nested scope takes a mark and restores it on every way
// out: names bound inside are gone afterwards, and an outer name rebound inside maps to its outer
// slot again. Bindings form a stack chained per hash bucket, newest first, so that a lookup finds
// the innermost binding and a restore pops bindings in the order they came; names are copied
// into blocks the scope owns, so that a bind allocates nothing once the blocks are warm.
class nameScope {
 public:
  std::optional<SlotID> find(std::string_view name) const;
  void bind(std::string_view name, SlotID slot);
  std::size_t mark() const { return entries_.size(); }
  void restore(std::size_t mark);
  // Drops every name; the memory stays for the next function.
  void clear();

 private:
  struct entry {
    std::string_view name;  // in text_
    SlotID slot{};
    std::uint32_t hash = 0;
    std::int32_t below = -1;  // the next older entry of the same bucket
  };
  std::string_view keep(std::string_view name);
  void rehash(std::size_t buckets);

  std::vector<entry> entries_;
  std::vector<std::int32_t> heads_;               // per bucket, the newest entry or -1
  static constexpr std::size_t kTextBlock = 256;  // bytes; a longer name gets a block its size
  std::vector<std::unique_ptr<char[]>> text_;
  std::size_t textFirst_ = 0;  // the size of text_'s first block
  std::size_t textLeft_ = 0;
  char* textAt_ = nullptr;
};

// Restores the names in scope on every way out of a nested scope.
class scopeGuard {
 public:
  explicit scopeGuard(nameScope& s) : s_(s), mark_(s.mark()) {}
  ~scopeGuard() { s_.restore(mark_); }
  scopeGuard(const scopeGuard&) = delete;
  scopeGuard& operator=(const scopeGuard&) = delete;

 private:
  nameScope& s_;
  std::size_t mark_;
};

// The emit name of every module function that has a declaration and is neither an instance nor
// an adapter (a later entry for a declaration replaces an earlier one), viewing the module's names.
class declEmitMap {
 public:
  declEmitMap() = default;
  explicit declEmitMap(const module::RuntimeModule& mod);
  // The emit name of d; empty when it has none.
  std::string_view find(const ast::ValueDecl* d) const;

 private:
  using entry = std::pair<const ast::ValueDecl*, std::string_view>;
  std::vector<entry> byDecl_;  // sorted by declaration, in module order among equals
};

// The compile-time bindings of the current instance (Known parameters, receiver
// type parameters).
using knownMap = transform::StringMap<Index>;

class producer {
 public:
  // store: where the function's nodes come from (lir::Fn); none: its own chunks.
  producer(transform::Context& ctx, const module::RuntimeModule& mod, const declEmitMap& declEmit,
           const module::Func& f, lowerErrors& errs, std::shared_ptr<Arena> store = nullptr);

  // The function frame and body (lower.cc), outlined for inlining.
  std::shared_ptr<lir::Fn> lowerFunc();
  std::shared_ptr<lir::Fn> frame();
  // Starts over on another function of the same module, keeping the scratch tables' memory.
  void Reset(const module::Func& next);

  // Shared operations (lower.cc).
  void skip(std::string_view reason);
  // The type the analysis gave a node. Asked several times of most nodes: the last answers are
  // kept, and one found among them costs no call.
  std::optional<Index> nodeType(const ast::Node* n) const {
    if (n == nullptr) return std::nullopt;
    const ast::NodeID id = n->NodeID();
    if (id == 0) return std::nullopt;
    const typeMemo& m = typeMemo_[static_cast<std::size_t>(id) % kTypeMemo];
    if (m.id != id || m.inst != f.Instance) return rememberNodeType(id);
    if (!m.found) return std::nullopt;
    return m.ty;
  }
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
  // Append the lowered statements to out.
  void stmts(std::span<const ast::Stmt> list, lir::NodeList& out);
  void scopedStmts(std::span<const ast::Stmt> list, lir::NodeList& out);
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

  // Calls and intrinsics (call.cc).
  lowered call(ast::CallExpr* c, bool discarded);
  lowered noOverloadCall(ast::CallExpr* c);
  lowered namedFnCall(ast::CallExpr* c, ast::ValueDecl* d, transform::MonomorphInstance* inst,
                      bool discarded);
  lowered directCall(ast::CallExpr* c, ast::ValueDecl* d, transform::MonomorphInstance* inst,
                     bool discarded);
  // Stays valid for the producer's life.
  std::span<const Index> runtimeParamTypes(const ast::ArrowExpr* arrow,
                                           const transform::MonomorphInstance* inst);
  lowered bareVariantConstruction(ast::CallExpr* c, const ast::Ident* callee);
  lowered variantConstruction(ast::CallExpr* c, Index enumType, std::int64_t variant);
  lowered methodCall(ast::CallExpr* c, ast::FieldExpr* fe, bool discarded);
  Index runtimeReceiverType(const ast::ArrowExpr* arrow, Index recv);
  lowered receiverArg(const ast::ArrowExpr* arrow, ast::Expr subject, Index recv);
  lowered unionMethodCall(ast::CallExpr* c, ast::FieldExpr* fe,
                          const std::vector<transform::MonomorphInstance*>& insts);
  lowered interfaceCall(ast::CallExpr* c, ast::FieldExpr* fe, Index ifaceTy,
                        const intern::InterfaceType& iface);
  lowered fnValueCall(ast::CallExpr* c, ast::Expr callee, const intern::FnType& sig,
                      bool discarded);
  lowered cFnCall(ast::CallExpr* c, const transform::Symbol* sym, bool discarded);
  lowered intrinsicCall(ast::CallExpr* c, const transform::Symbol* sym);
  lowered transmuteIntrinsic(ast::CallExpr* c, Index callTy, ast::NodeID src);
  // The explicit arguments after the compile-time prefix, then the default arguments, each
  // fitted to its run-time parameter type; appended to args.
  bool callArgs(ast::CallExpr* c, std::size_t skip, std::span<const Index> paramTypes,
                lir::NodeList& args);
  // The constant a call of a folded instance gives (the instance's function returns it and is
  // never called with arguments); nullptr when the instance does not fold.
  lir::Node* foldedCall(const transform::MonomorphInstance* inst, Index ty, ast::NodeID src);
  bool canPanic(const ast::ValueDecl* d) const;
  bool readsFrame(const ast::ValueDecl* d) const;

  // Casts (cast.cc).
  tried optionalCast(ast::CallExpr* c);
  bool calleeDenotesType(ast::CallExpr* c) const;
  lir::Node* someOrNone(Index opt, std::int64_t some, std::int64_t none, lir::Node* cond,
                        lir::Node* payload, ast::NodeID src);
  tried cPtrOptionalIn(ast::CallExpr* c, Index opt, Index payload, std::int64_t some,
                       std::int64_t none);
  tried cPtrOptionalOut(ast::CallExpr* c, Index cptr);
  tried enumOptionalIn(ast::CallExpr* c, Index opt, Index payload, std::int64_t some,
                       std::int64_t none);
  lowered castTo(ast::CallExpr* c);
  lir::Node* apDataPtr(lir::Node* n, Index ty, ast::NodeID src);
  lowered arrayPointerCast(ast::CallExpr* c, lir::Node* v, Index from, Index to, ast::NodeID src);

  // Operands and equality (compare.cc).
  bool scalarOperand(Index t) const;
  tried pointerArith(ast::BinaryExpr* b);
  struct typeSide {
    ast::Expr operand;  // a union value whose member is read at run time
    Index type{};       // a type known statically
  };
  std::optional<typeSide> typeValueSide(ast::Expr e) const;
  tried typeValueEq(ast::BinaryExpr* b);
  lowered typeOfValue(ast::TypeOfExpr* t);
  lowered singletonTypeOf(ast::TypeOfExpr* t, lir::Node* operand, std::span<const Index> members,
                          Index resultTy, ast::NodeID src);
  tried stringSingletonEq(ast::BinaryExpr* b);
  bool stringSingletonTyped(ast::Expr e) const;
  lowered stringEq(lir::Node* subject, std::string_view text, const ast::Node* src);
  // The byte loop both byte comparisons share: while eq holds, compares byte i of a and b for
  // i below the bound, clearing eq at the first difference. Bytes are read through ptrTy.
  lir::Node* byteScan(const getMaker& a, const getMaker& b, const getMaker& bound, Index ptrTy,
                      SlotID eq, SlotID i, ast::NodeID src);
  tried byteViewEq(ast::BinaryExpr* b);
  tried enumDeepEq(ast::BinaryExpr* b);
  lowered sizeOfExpr(ast::SizeOfExpr* s);
  lowered alignExpr(ast::AlignExpr* a);
  std::optional<Index> typeOperand(ast::Expr e) const;

  // Places, addresses and array pointers (place.cc).
  lowered unaryStar(ast::UnaryExpr* u);
  std::optional<Index> pointeeOf(ast::Expr e) const;
  lowered addressOf(ast::UnaryExpr* u);
  lowered placeAddr(ast::Expr e, Index ptrTy, ast::NodeID src);
  lowered identPlace(ast::Ident* id);
  lowered elemAddr(ast::IndexExpr* x, Index ptrTy);
  std::optional<Index> rawElemType(const ast::IndexExpr* x) const;
  lowered indexExpr(ast::IndexExpr* x);
  lowered shortCircuit(ast::BinaryExpr* b);
  lowered fieldAssign(ast::FieldExpr* fe, ast::AssignStmt* s);
  lowered derefAssign(ast::UnaryExpr* u, ast::AssignStmt* s);
  lowered indexAssign(ast::IndexExpr* x, ast::AssignStmt* s);
  std::optional<Index> arrayPointerOf(ast::Expr e) const;
  bool rangeIndexTyped(ast::Expr index) const;
  lir::Node* arrayOOBReason(ast::NodeID src, std::string_view text);
  struct boundsPrologue {
    std::vector<lir::Node*> stmts;
    getMaker addr;  // the element's address, anew on each call
  };
  std::optional<boundsPrologue> arrayPointerBounds(ast::Expr subject, ast::Expr index, Index elem,
                                                   ast::NodeID src);
  lowered arrayPointerRead(ast::IndexExpr* x, Index elem);
  lowered arrayPointerWrite(ast::IndexExpr* x, ast::AssignStmt* s, Index elem);
  lowered arrayPointerSlice(ast::IndexExpr* x, Index elem);

  // Closure values (closure.cc).
  lowered arrowValue(ast::ArrowExpr* arrow);
  transform::Witness* closureWitnessFor(const ast::ArrowExpr* arrow) const;
  Index closureValueType(ast::ArrowExpr* arrow, const transform::ClosureInfo& info);
  Index closureReturnType(const ast::ArrowExpr* arrow);
  lowered bindingValue(std::string_view name, ast::Node* decl, Index ty, ast::NodeID src);
  bool hasGlobalSlot(const ast::ValueDecl* d, Index ty) const;

  // For-in loops (forin.cc).
  lowered forInStmt(ast::ForInStmt* s);
  // The statements of a for-in body in its loop scope: break leaves to exit, continue goes to next.
  void forInBody(ast::ForInStmt* s, LabelID exit, LabelID next, lir::NodeList& out);
  lowered forInRange(ast::ForInStmt* s, ast::RangeExpr* r);
  lowered forInRangeValue(ast::ForInStmt* s, Index rangeTy);
  lowered forInIndexable(ast::ForInStmt* s, Index iterTy, Index elemTy);
  lowered forInProtocol(ast::ForInStmt* s, Index iterTy);
  using elemMaker = std::function<lowered()>;
  lowered counterLoop(ast::ForInStmt* s, SlotID counter, const getMaker& counterRead,
                      lir::Node* bound, const elemMaker& elem);

  // Enum switches and patterns (pattern.cc).
  lowered switchStmt(ast::SwitchStmt* s);
  // orType: the type of the value when the switch has no solved type of its own (a catch's
  // substitute takes the catch's).
  lowered switchValue(ast::SwitchStmt* s, Index orType = Index{});
  lowered switchForm(ast::SwitchStmt* s);
  // Runs body with the value context set to slot (nullptr: none) and ty, then puts it back.
  lowered withYield(SlotID* slot, Index ty, const std::function<lowered()>& body);
  lowered armBody(ast::Stmt body);
  lowered yieldingBody(ast::Stmt body);
  std::optional<Index> enumOfSubject(ast::Expr subject) const;
  lowered enumSwitch(ast::SwitchStmt* s, Index enumTy);
  lowered enumSubjectValue(ast::Expr subject, Index enumTy);
  lowered matchArms(ast::SwitchStmt* s, const getMaker& g, Index enumTy,
                    std::span<const ast::Arm> arms);
  lowered bindingArmBody(ast::Stmt body, const std::vector<patBind>& binds);
  // A pattern's test (nullptr: always matches) and the names it binds.
  struct patTest {
    lir::Node* cond = nullptr;
    std::vector<patBind> binds;
    bool ok = false;
  };
  // One arm of an If chain: its condition (nullptr: always taken) and its body.
  struct chainArm {
    lir::Node* cond = nullptr;
    lir::Node* body = nullptr;
  };
  // The arms of one chain on top of chainArms_, which nested switches share: dropped on every
  // way out, so that the memory stays for the next chain.
  class chainFrame {
   public:
    explicit chainFrame(std::vector<chainArm>& all) : all_(all), base_(all.size()) {}
    ~chainFrame() { all_.resize(base_); }
    chainFrame(const chainFrame&) = delete;
    chainFrame& operator=(const chainFrame&) = delete;
    void push(chainArm a) { all_.push_back(a); }
    std::span<const chainArm> arms() const { return std::span(all_).subspan(base_); }

   private:
    std::vector<chainArm>& all_;
    std::size_t base_;
  };
  // If{c1; b1; If{c2; b2; ... last}}; an arm without a condition ends the chain there.
  lir::Node* ifChain(std::span<const chainArm> arms, lir::Node* last, ast::NodeID src);
  lir::Node* eqCond(lir::Node* l, lir::Node* r, ast::NodeID src);
  lir::Node* orCond(lir::Node* a, lir::Node* e, ast::NodeID src);
  lir::Node* andCond(lir::Node* a, lir::Node* e, ast::NodeID src);
  lir::Node* tagEq(const getMaker& g, std::int64_t i, ast::NodeID src);
  lir::Node* tagEqOver(lir::Node* subject, std::int64_t i, ast::NodeID src);
  patTest enumPattern(const getMaker& g, Index enumTy, ast::Pattern p, ast::NodeID src);
  patTest payloadPattern(const getMaker& m, Index t, ast::Pattern p, ast::NodeID src);

  // Type, union and value switches (typeswitch.cc).
  tried typePatternMatch(ast::SwitchStmt* s);
  bool typesShareOrigin(Index x, Index y) const;
  lowered unionSwitch(ast::SwitchStmt* s, ast::Expr subject, Index u);
  lowered unionArms(ast::SwitchStmt* s, const getMaker& g, std::span<const Index> members,
                    std::string_view subjectName, std::span<const ast::Arm> arms);
  std::optional<std::size_t> unionArmMember(ast::Pattern p, std::span<const Index> members) const;
  lir::Node* unionTagEq(lir::Node* subject, std::int64_t pos, ast::NodeID src);
  lowered valueSwitch(ast::SwitchStmt* s);
  bool allScalarLiteralArms(const ast::SwitchStmt* s) const;
  lowered literalSwitch(ast::SwitchStmt* s, ast::Expr subject);
  lowered valueArms(ast::SwitchStmt* s, const getMaker& g, std::span<const ast::Arm> arms);
  lowered valueArmCond(ast::SwitchStmt* s, const getMaker& g, ast::Pattern p);
  lowered structArmCond(ast::SwitchStmt* s, const getMaker& g, const ast::StructPattern* sp,
                        std::vector<patBind>& binds);
  // The subject equals the pattern's literal (strings by their bytes).
  lowered literalEq(lir::Node* subject, const ast::LiteralPattern* lp, const ast::Node* srcNode);
  std::optional<std::int64_t> errorArmTag(ast::Pattern p);
  // The compile-time value of a node; 0 when none.
  Index knownValueOf(const ast::Node* n) const;

  // Binding conditions and destructuring (bind.cc).
  // A pattern tested against a subject: the subject's temporary (when it is read more than
  // once), the test (nullptr: always matches) and the names bound.
  struct bindCond {
    lir::Let* prelude = nullptr;
    lir::Node* test = nullptr;
    std::vector<patBind> binds;
    bool ok = false;
    bool handled = true;
  };
  bindCond bindingCond(ast::Pattern p, ast::Expr subject, const ast::Node* s);
  bindCond staticBindingCond(const ast::Node* s, std::string_view name, ast::Type t, Index subjTy,
                             ast::Expr subject);
  bindCond singletonBindingCond(const ast::Node* s, std::string_view name, Index v, Index subjTy,
                                ast::Expr subject);
  bindCond rangeBindingCond(const ast::Node* s, std::string_view name, const ast::RangeExpr* r,
                            Index subjTy, ast::Expr subject);
  std::optional<std::int64_t> knownInt(ast::Expr e) const;
  bindCond unionBindingCond(const ast::Node* s, ast::Pattern p, ast::Expr subject, Index u);
  using bodyMaker = std::function<lowered()>;
  lowered guardedBindingBody(ast::NodeID s, const std::vector<patBind>& binds,
                             const bodyMaker& body);
  lowered guardedMatchBody(ast::IfStmt* s, lir::Node* test, const std::vector<patBind>& binds,
                           lir::Node* elseNode, const bodyMaker& body);
  lowered ifBindingStmt(ast::IfStmt* s);
  lowered ifBindingExpr(ast::IfStmt* s, Index want);
  lowered ifExprYield(ast::IfStmt* s);
  // The value shape of an if-binding whose yield slot is set; first: the head of its chain.
  lowered ifBindingYield(ast::IfStmt* s, bool first);
  lowered shapeOfExpr(ast::ShapeOfExpr* s);
  lowered destructureDecl(ast::ValueDecl* d);
  lowered destructureCheck(const getMaker& g, Index t, ast::Pattern p, const ast::Node* srcNode);
  std::optional<std::vector<patBind>> destructureBinds(const getMaker& g, Index t, ast::Pattern p,
                                                       const ast::Node* src);

  // Node builders: every node belongs to fn.
  template <class T>
  T* mk(Index ty, ast::NodeID src) {
    return fn->New<T>(ty, src);
  }
  lir::Block* block(Index ty, ast::NodeID src, LabelID label, std::span<lir::Node* const> list);
  lir::Block* block(Index ty, ast::NodeID src, LabelID label,
                    std::initializer_list<lir::Node*> list) {
    return block(ty, src, label, std::span<lir::Node* const>(list.begin(), list.size()));
  }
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
  // A copy of an interned sequence, which stays valid while the pool grows.
  std::vector<Index> seqOf(SeqIndex s) const {
    const auto v = ctx->Pool.SeqGet(s);
    return {v.begin(), v.end()};
  }
  const transform::Symbol* symbolOf(const ast::Node* n) const;

  // The state, as the operations share it.
  transform::Context* ctx;
  const module::RuntimeModule* mod;
  module::Func f;
  std::shared_ptr<lir::Fn> fn;
  std::shared_ptr<Arena> store;
  std::optional<solver::Flow> flow_;  // made on first use: most functions ask no relation
  Index unit{};
  nameScope scope;
  knownMap known;
  const declEmitMap* declEmit;  // made once per pass run: the same for every function
  captureTable captures;        // a closure's captured names; empty for any other function
  SlotID envSlot{};
  SlotID* yieldSlot = nullptr;  // where a switch or if-binding value goes; none when null
  Index yieldTy{};
  std::int64_t nextLabel = 0;
  std::vector<loopScope> loops;
  std::vector<chainArm> chainArms_;
  std::int64_t deferSites = 0;
  bool hasLoopDefer = false;
  std::int64_t inLoopDepth = 0;
  // The top-level bindings whose initializers are being lowered at a use.
  std::unordered_set<const ast::ValueDecl*> expanding;
  lowerErrors* errs;
  const ast::Node* cur;  // where reasons are recorded: the function's arrow

 private:
  std::optional<Index> lookupNodeType(ast::NodeID id) const;
  // lookupNodeType, kept among the last answers.
  std::optional<Index> rememberNodeType(ast::NodeID id) const;

  Index i32_{};
  Index bool_{};
  // The last answers of nodeType by identity: the forms tried on one node ask for the types of
  // the same few nodes again and again, and the tables are large.
  struct typeMemo {
    ast::NodeID id = 0;
    const transform::MonomorphInstance* inst = nullptr;
    Index ty{};
    bool found = false;
  };
  static constexpr std::size_t kTypeMemo = 128;
  mutable std::array<typeMemo, kTypeMemo> typeMemo_{};
  // runtimeParamTypes by callee arrow, callee instance and the instance being lowered: the calls
  // of a program name the same callees again and again.
  // Kept in an open-addressed table (a power of two in size, at most half full), the answers in
  // blocks that never move.
  struct paramTypesEntry {
    const ast::ArrowExpr* arrow = nullptr;  // none: a free entry
    const transform::MonomorphInstance* inst = nullptr;
    const transform::MonomorphInstance* lowering = nullptr;
    std::span<const Index> types;
  };
  std::span<const Index>* findParamTypes(const ast::ArrowExpr* arrow,
                                         const transform::MonomorphInstance* inst, bool add);
  std::vector<paramTypesEntry> paramTypesMemo_;
  std::size_t paramTypesCount_ = 0;
  std::vector<std::unique_ptr<Index[]>> paramTypesBlocks_;
  Index* paramTypesAt_ = nullptr;
  std::size_t paramTypesLeft_ = 0;
  std::vector<Index> paramTypesScratch_;
};

// The source identity of a syntax node; 0 for none.
inline ast::NodeID idOf(const ast::Node* n) { return n == nullptr ? 0 : n->NodeID(); }
template <unsigned Fam>
ast::NodeID idOf(ast::Handle<Fam> h) {
  return idOf(h.get());
}

// True for a handle that names something (0 is unresolved).
inline bool nonZero(Index t) { return static_cast<std::uint32_t>(t) != 0; }

// The function type of a function type, or of a closure type's signature.
const intern::FnType* callableSig(const intern::Pool& pool, Index t);
// The compile-time bindings of an instance of an arrow: its Known parameters, then its receiver
// type parameters; empty when either is absent.
knownMap knownBindings(const ast::ArrowExpr* arrow, const transform::MonomorphInstance* inst,
                       const intern::Pool& pool);
// knownBindings of the function; a closure inside an instance takes its instance's arrow.
knownMap funcKnownBindings(const module::Func& f, const intern::Pool& pool);
declEmitMap declEmitOf(const module::RuntimeModule& mod);

// The position of the first field (variant) of that name.
std::optional<std::size_t> structFieldIndex(const intern::StructType& st, std::string_view name);
std::optional<std::size_t> variantIdx(const intern::EnumType& en, std::string_view name);

// The IR operator of a binary operator token.
std::optional<lir::OpKind> binOpKind(token::Kind k);
// Whether values of t are aggregates (by their address at run time).
bool isAggregateShape(const intern::Pool& pool, Index t);
// The name of a syntax node's kind for reasons ("TemplateLit"); "nil" for none.
std::string construct(const ast::Node* n);
// Whether t may be an operand of a plain BinOp or UnOp.
bool isScalarOperand(const intern::Pool& pool, Index t);
// True for an array pointer type or a struct of exactly a C pointer "ptr" and an i32 "len".
bool isArrayPointerLike(const intern::Pool& pool, Index t);
// The type of the data pointer (field 0) of an array-pointer-like type.
Index apPtrFieldType(intern::Pool& pool, Index t);
// True for an array pointer to u8, constant or not.
bool isByteView(const intern::Pool& pool, Index t);
// True for a type value: an interned record of one of the type kinds (not an opaque C type).
bool isInternedType(const intern::Pool& pool, Index v);
// True for an integer, float, string or bool value.
bool isScalarConst(const intern::Pool& pool, Index v);

// After lowering (ifacethunk.cc): names the target of every witness slot and WitnessRef slot,
// adding a receiver thunk to LIR for each method that takes its receiver by value.
void synthesizeReceiverThunks(transform::Context& ctx, const module::RuntimeModule& mod);

// Last (inline.cc): splices small straight-line callees and those marked for inlining into their
// callers in LIR; a budget below 1 is 12, one of 48 or more also devirtualises indirect calls.
// mod may be null (the marked names are then LIR's own).
void ApplyInlining(transform::Context* ctx, const module::RuntimeModule* mod, std::int64_t budget);
// Whether fn may be spliced in a round with this budget (marked: whatever its size).
bool eligibleInlineBudget(const lir::Fn* fn, bool marked, const intern::Pool* pool,
                          std::int64_t budget);

}  // namespace osk::lower
