// The write-back: the solver's finished answers stamped into the context's tables, the type
// checks the solver leaves silent, the program-wide analyses and the dependency graph.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include "ast/ast.h"
#include "base/arena.h"
#include "transform/context.h"
#include "transform/solver/analyzer_impl.h"
#include "visitor/walk_tree.h"

namespace osk::solver {

namespace {

// Value(e) and TypeOf(e) at once, of a node with an identity: one read of the scan where it
// holds both. Inline: the write-back reads it of every expression.
[[gnu::always_inline]] inline void valueAndTypeOf(Analyzer& a, ast::Expr e, ast::NodeID node,
                                                  std::optional<Index>& value,
                                                  std::optional<Index>& type) {
  if (a.runAnswers_ == nullptr || a.sol->Current() != sched::kNoKey) {
    value = a.Value(e);
    type = a.TypeOf(e);
    return;
  }
  // What the scan finds of each, else what Value and TypeOf ask.
  const Analyzer::RunAnswers::Slot slot = a.scannedSlot(node);
  const auto read = [&](Kind kind, std::optional<Index>& out) {
    if (sched::Answer ans; slot.Found(kind, ans)) {
      out = ans.Set ? Index{ans.Word} : indexOf(ans);  // indexOf only to fail on an unset answer
      return true;
    }
    out.reset();
    return a.runAnswers_->silent();
  };
  if (!read(KindValue, value)) value = a.Value(e);
  if (!read(KindType, type)) type = a.TypeOf(e);
}

// Stamps and checks the nodes of one file. Checks run only in project files (files of no
// package); every file is stamped. Walked by WalkTree: its hooks are called directly.
class WritebackVisitor {
 public:
  // dead holds a bit for each of the context's dead nodes.
  WritebackVisitor(Analyzer& a, bool checked, const IDFilter& dead)
      : a_(a), checked_(checked), dead_(dead), typeType_(a.prim(intern::PrimType)) {
    types_.reserve(kRun);
    values_.reserve(kRun);
  }

  bool Pre(ast::Node* n) {
    transform::Context& ctx = *a_.ctx;
    const ast::NodeID id = n->NodeID();
    if (skipBits_.MayHold(id) && skip_.contains(id)) return false;
    // No stamps, no checks below a dead node.
    if (dead_.MayHold(id) && ctx.DeadNodes.contains(id)) return false;
    switch (n->kind) {
      case ast::NodeKind::ValueDecl:
        valueDecl(static_cast<ast::ValueDecl*>(n));
        break;
      case ast::NodeKind::CallExpr:
        if (checked_) a_.checkEnumCtorInference(static_cast<ast::CallExpr*>(n));
        break;
      case ast::NodeKind::CFnDecl:
        cFnDecl(static_cast<ast::CFnDecl*>(n));
        break;
      case ast::NodeKind::CStructDecl:
        if (checked_) {
          auto* d = static_cast<ast::CStructDecl*>(n);
          a_.checkCFieldDefaults("c_struct", d->Name, d->Fields.span());
        }
        break;
      case ast::NodeKind::CUnionDecl:
        if (checked_) {
          auto* d = static_cast<ast::CUnionDecl*>(n);
          a_.checkCFieldDefaults("c_union", d->Name, d->Fields.span());
        }
        break;
      case ast::NodeKind::Param:
        if (checked_) {
          a_.checkOpaqueParam(static_cast<ast::Param*>(n), cfnParams_ ? &*cfnParams_ : nullptr);
        }
        break;
      case ast::NodeKind::SwitchStmt:
        a_.recordTypeArmValues(static_cast<ast::SwitchStmt*>(n));
        break;
      case ast::NodeKind::RecoverStmt:
        // What recover binds: the panic reason.
        stampType(id, ctx.Pool.Intern(intern::ArrayPointerType{a_.prim(intern::PrimU8), true}));
        break;
      case ast::NodeKind::ForInStmt:
        if (checked_) a_.checkNotIterable(static_cast<ast::ForInStmt*>(n));
        break;
      default:
        break;
    }
    if (const ast::Expr e = ast::Expr::Of(n)) expr(e);
    return true;
  }
  void Post(ast::Node*) {}

  // The stamps kept since the last flush go into the tables, in the order they were made. Out
  // of line, so that a stamp is a push where it is made.
  [[gnu::noinline]] void Flush() {
    a_.ctx->NodeType.AssignAll(types_);
    a_.ctx->KnownValues.AssignAll(values_);
    types_.clear();
    values_.clear();
  }

 private:
  // Stamps are kept and entered a run at a time: a run in node order is appended with no
  // search. Nothing reads the tables while a file is walked but checkIntLitOverflow, and that
  // only of a node not stamped here.
  static constexpr std::size_t kRun = 512;
  [[gnu::always_inline]] void stampType(ast::NodeID id, Index t) {
    types_.emplace_back(id, t);
    if (types_.size() == kRun) Flush();
  }
  [[gnu::always_inline]] void stampValue(ast::Node* n, Index v) {
    values_.emplace_back(n, v);
    if (values_.size() == kRun) Flush();
  }

  void valueDecl(ast::ValueDecl* d) {
    if (!d->Type) return;
    if (const auto t = a_.finishedResolvedType(d->Type)) {
      stampType(d->Type->NodeID(), *t);
      if (checked_) a_.checkOpaqueAnnotation(d->Type, *t);
    }
    noteSkip(d->Type->NodeID());
  }

  void cFnDecl(ast::CFnDecl* d) {
    for (ast::Param& p : d->Params) stampDenotedType(p.Type);
    stampDenotedType(d->Return);
    if (!checked_) return;
    if (!cfnParams_) cfnParams_.emplace();
    for (const ast::Param& p : d->Params) cfnParams_->insert(p.NodeID());
    a_.checkCFnDeclSignature(d);
  }

  // Type syntax stamped as a whole: its subtree is not walked.
  void stampDenotedType(ast::Type t) {
    if (!t) return;
    if (const auto r = a_.finishedResolvedType(t)) stampType(t->NodeID(), *r);
    noteSkip(t->NodeID());
  }

  // The operand of sizeof or alignof, when it is type syntax; it is walked afterwards.
  void stampResolvedOperand(ast::Expr operand) {
    const ast::Type t = ast::Type::Of(operand.get());
    if (!t) return;
    if (const auto r = a_.finishedResolvedType(t)) stampType(t->NodeID(), *r);
  }

  void expr(ast::Expr e) {
    ast::Node* n = e.get();
    const ast::NodeID id = n->NodeID();
    if (id == 0) return;  // never asked about: questions are keyed by identity
    // A finished value that is no run-time value is the type the expression denotes.
    std::optional<Index> v;
    std::optional<Index> t;
    valueAndTypeOf(a_, e, id, v, t);
    std::optional<Index> stamped;  // what the node's NodeType is now, when stamped here
    if (v && *v != Index{} && a_.isTypeValue(*v)) {
      stamped = *v;
    } else if (t && *t != Index{}) {
      // Only an expression of type `type` may denote one.
      stamped = *t == typeType_ ? a_.denotedTypeAnnotation(e, *t).value_or(*t) : *t;
    }
    if (stamped) stampType(id, *stamped);
    if (v) stampValue(n, *v);
    switch (n->kind) {
      case ast::NodeKind::ArrowExpr:
        a_.writebackClosure(static_cast<ast::ArrowExpr*>(n));
        t = a_.TypeOf(e);  // the closure's witness may have run the solver
        break;
      case ast::NodeKind::AlignExpr:
        stampResolvedOperand(static_cast<ast::AlignExpr*>(n)->Operand);
        break;
      case ast::NodeKind::SizeOfExpr:
        stampResolvedOperand(static_cast<ast::SizeOfExpr*>(n)->Operand);
        break;
      default:
        break;
    }
    a_.recordFlowCoercion(e, checked_, t);
    if (!checked_) return;
    a_.checkOpaqueValue(e);
    switch (n->kind) {
      case ast::NodeKind::IndexExpr:
        a_.checkNotIndexable(static_cast<ast::IndexExpr*>(n));
        a_.checkOpaquePointerArithmetic(e);
        break;
      case ast::NodeKind::FieldExpr:
        a_.checkFieldNotFound(static_cast<ast::FieldExpr*>(n));
        break;
      case ast::NodeKind::UnaryExpr:
        a_.checkCannotDeref(static_cast<ast::UnaryExpr*>(n));
        break;
      case ast::NodeKind::StructExpr:
        a_.checkStructDeclDefaults(static_cast<ast::StructExpr*>(n));
        break;
      case ast::NodeKind::BinaryExpr:
        a_.checkOpaquePointerArithmetic(e);
        break;
      case ast::NodeKind::IntLit:
        a_.checkIntLitOverflow(static_cast<ast::IntLit*>(n), stamped);
        break;
      case ast::NodeKind::CallExpr:
        a_.checkCall(static_cast<ast::CallExpr*>(n));
        break;
      case ast::NodeKind::Ident:
        a_.checkBareVariant(static_cast<ast::Ident*>(n));
        break;
      case ast::NodeKind::StructLit:
        a_.checkStructLitFields(static_cast<ast::StructLit*>(n));
        break;
      default:
        break;
    }
  }

  void noteSkip(ast::NodeID id) {
    skip_.insert(id);
    skipBits_.Add(id);
  }

  Analyzer& a_;
  bool checked_;
  const IDFilter& dead_;
  const Index typeType_;                                      // the primitive `type`
  std::optional<std::unordered_set<ast::NodeID>> cfnParams_;  // made on first use
  NodeSet<ast::NodeID> skip_;                                 // subtrees not to enter
  IDFilter skipBits_{512};                                    // few of a file's nodes are skipped
  std::vector<std::pair<ast::NodeID, Index>> types_;          // for NodeType, not entered yet
  std::vector<std::pair<ast::Node*, Index>> values_;          // for KnownValues
};

// Drives walkers of the syntax alone: each node goes to the walkers that want its kind, in
// their order. Walked by WalkTree.
class SyntaxFanOut {
 public:
  explicit SyntaxFanOut(std::span<Analyzer::SyntaxWalker* const> walkers) {
    for (Analyzer::SyntaxWalker* w : walkers) {
      const Analyzer::SyntaxWalker::Kinds k = w->Wants();
      for (std::size_t i = 0; i < std::size_t{ast::kNumNodeKinds}; ++i) {
        if (k.pre[i]) pre_[i].push_back(w);
        if (k.post[i]) post_[i].push_back(w);
      }
    }
  }
  bool Pre(ast::Node* n) {
    for (Analyzer::SyntaxWalker* w : pre_[static_cast<std::size_t>(n->kind)]) w->Pre(n);
    return true;
  }
  void Post(ast::Node* n) {
    for (Analyzer::SyntaxWalker* w : post_[static_cast<std::size_t>(n->kind)]) w->Post(n);
  }

 private:
  using Walkers = std::vector<Analyzer::SyntaxWalker*>;
  std::array<Walkers, ast::kNumNodeKinds> pre_;
  std::array<Walkers, ast::kNumNodeKinds> post_;
};

}  // namespace

Analyzer::SyntaxWalker::Kinds Analyzer::SyntaxWalker::Kinds::Of(
    std::initializer_list<ast::NodeKind> pre, std::initializer_list<ast::NodeKind> post) {
  Kinds k;
  for (const ast::NodeKind x : pre) k.pre.set(static_cast<std::size_t>(x));
  for (const ast::NodeKind x : post) k.post.set(static_cast<std::size_t>(x));
  return k;
}

void Analyzer::walkSyntax(std::span<ast::File* const> files,
                          std::span<SyntaxWalker* const> walkers) {
  SyntaxFanOut fan(walkers);
  for (ast::File* f : files) visitor::WalkTree(fan, f);
  for (SyntaxWalker* w : walkers) w->Finish();
}

void Analyzer::walkSyntax(std::span<ast::File* const> files, SyntaxWalker& walker) {
  SyntaxWalker* const walkers[] = {&walker};
  walkSyntax(files, walkers);
}

std::vector<std::unique_ptr<Analyzer::SyntaxWalker>> Analyzer::factWalkers(SyntaxFacts& facts) {
  // Nothing the write-back reads is recorded by two of them (valued breaks, receiver escapes):
  // they record as they go.
  std::vector<std::unique_ptr<SyntaxWalker>> walkers;
  // Factory functions are looked for in the context's files only.
  if (!ctx->Files.empty()) walkers.push_back(factoryReturnsWalker(facts.factories));
  walkers.push_back(receiverEscapeWalker());
  walkers.push_back(valuedBreakWalker());
  // Gathered for the write-back's analyses, which need the stamps first.
  walkers.push_back(switchWalker(facts.switches));
  walkers.push_back(runtimeLengthWalker(facts.runtimeLengthSites));
  walkers.push_back(stabilityWalker(facts.binders, facts.returns));
  walkers.push_back(underscoreSitesWalker(facts.underscores));
  return walkers;
}

std::vector<std::unique_ptr<Analyzer::SyntaxWalker>> Analyzer::fileWalkers(FileSyntax& out) {
  // As factWalkers, with what two of them record listed instead.
  std::vector<std::unique_ptr<SyntaxWalker>> walkers;
  if (!ctx->Files.empty()) walkers.push_back(factoryReturnsWalker(out.facts.factories));
  walkers.push_back(receiverEscapeWalker(out.receiverEscapes));
  walkers.push_back(valuedBreakWalker(out.valuedBreaks));
  walkers.push_back(switchWalker(out.facts.switches));
  walkers.push_back(runtimeLengthWalker(out.facts.runtimeLengthSites));
  walkers.push_back(stabilityWalker(out.facts.binders, out.facts.returns));
  walkers.push_back(underscoreSitesWalker(out.facts.underscores));
  return walkers;
}

void Analyzer::Writeback() {
  // The scanned answers go however the write-back ends: a later eviction would leave them stale.
  snapshotRunAnswers();
  // The callees of calls looked up once for all their arguments, while the write-back runs.
  NamedCallees callees;
  namedCallees_ = &callees;
  ExpectMemo expectations;
  expectMemo_ = &expectations;
  VariantNames variants;
  variantNames_ = &variants;
  struct Drop {
    Analyzer& a;
    ~Drop() {
      a.runAnswers_.reset();
      a.namedCallees_ = nullptr;
      a.expectMemo_ = nullptr;
      a.variantNames_ = nullptr;
    }
  } drop{*this};
  // Most answers are stamped: the tables grow once.
  ctx->NodeType.reserve(ctx->NodeType.size() + runAnswers_->types);
  ctx->KnownValues.reserve(ctx->KnownValues.size() + runAnswers_->values);
  // The facts of the syntax alone, gathered file by file by the walk for functions used as
  // values when it ran (the walk from the roots between changes no source tree), else by a
  // walk now.
  std::unique_ptr<SyntaxFacts> whole = std::move(syntaxFacts_);
  std::vector<std::pair<ast::File*, FileSyntax*>> parts = std::move(syntaxParts_);
  syntaxParts_.clear();
  const std::vector<ast::File*> files = programFiles();
  if (parts.size() != files.size() ||
      !std::ranges::equal(parts, files, {}, [](const auto& p) { return p.first; }))
    parts.clear();  // gathered for other files
  if (whole == nullptr && parts.empty()) {
    whole = std::make_unique<SyntaxFacts>();
    std::vector<std::unique_ptr<SyntaxWalker>> walkers = factWalkers(*whole);
    std::vector<SyntaxWalker*> order;
    for (const auto& w : walkers) order.push_back(w.get());
    walkSyntax(files, order);
  }
  std::vector<const SyntaxFacts*> pieces;
  if (whole != nullptr) {
    pieces.push_back(whole.get());
  } else {
    for (const auto& [f, part] : parts) pieces.push_back(&part->facts);
  }
  SyntaxFacts all;  // the lists of pointers, joined in file order
  std::vector<const FactoryReturns*> factories;
  if (whole != nullptr) factories = factoryCandidates(whole->factories);
  for (const auto& [f, p] : parts) {
    // What the last write-back found of a file the update did not reach still holds.
    if (!p->factoryCandidatesKnown || !confinedOut(f)) {
      p->factoryCandidates = factoryCandidates(p->facts.factories);
      p->factoryCandidatesKnown = true;
    }
    factories.insert(factories.end(), p->factoryCandidates.begin(), p->factoryCandidates.end());
  }
  for (const SyntaxFacts* p : pieces) {
    all.runtimeLengthSites.insert(all.runtimeLengthSites.end(), p->runtimeLengthSites.begin(),
                                  p->runtimeLengthSites.end());
    all.returns.insert(all.returns.end(), p->returns.begin(), p->returns.end());
  }
  // The stamping tables exist from the context's creation on (an empty table reads as absent).
  recordFnConcreteReturnsOf(factories);
  IDFilter dead(ctx->DeadNodes.size());  // few nodes are dead
  for (const ast::NodeID id : ctx->DeadNodes) dead.Add(id);
  const std::vector<ast::Type>& lengthSites = all.runtimeLengthSites;
  std::vector<std::optional<Index>> lengthTypes(lengthSites.size());
  std::size_t lengthSite = 0;
  for (std::size_t i = 0; i < files.size(); ++i) {
    ast::File* f = files[i];
    const auto pkg = ctx->FilePackage.find(f);
    const bool checked = pkg == ctx->FilePackage.end() || pkg->second == nullptr;
    // A file the update did not reach keeps its stamps, and its reports stay.
    const bool reached = !confinedOut(f);
    if (reached) {
      ctx->WithFile(f, [&] {
        WritebackVisitor v(*this, checked, dead);
        visitor::WalkTree(v, f);
        v.Flush();
      });
    }
    FileSyntax* own = parts.empty() ? nullptr : parts[i].second;
    // Stamped: its slots are read little from now on, and the next file's stamps take them.
    // The checks after the loop read their types first, each out of the scan, not the scheduler.
    // Those of a file the update did not reach are what the last write-back read.
    if (const auto id = ctx->FileIDs.find(f); runAnswers_ != nullptr && id != ctx->FileIDs.end()) {
      if (own != nullptr) {
        const std::vector<ast::Type>& sites = own->facts.runtimeLengthSites;
        if (reached || !own->lengthTypesRead || own->lengthTypes.size() != sites.size()) {
          own->lengthTypes.assign(sites.size(), std::nullopt);
          scanRuntimeLengthSites(id->second, sites, 0, own->lengthTypes);
          own->lengthTypesRead = true;
        }
        std::copy(own->lengthTypes.begin(), own->lengthTypes.end(),
                  lengthTypes.begin() + static_cast<std::ptrdiff_t>(lengthSite));
        lengthSite += sites.size();
      } else {
        lengthSite = scanRuntimeLengthSites(id->second, lengthSites, lengthSite, lengthTypes);
      }
      if (const auto slots = runAnswers_->files.find(id->second); slots != runAnswers_->files.end())
        slots->second.giveBack();
    } else if (own != nullptr) {
      lengthSite += own->facts.runtimeLengthSites.size();
    }
  }
  recordSymbolValues();
  for (const SyntaxFacts* p : pieces) recordSwitchArmTypesOf(p->switches);

  // A return of a file the update did not reach that its type showed stable still is.
  std::vector<std::uint8_t> returnStates(all.returns.size(), kStabilityOpen);
  std::size_t at = 0;
  for (const auto& [f, p] : parts) {
    const std::size_t n = p->facts.returns.size();
    if (p->returnStates.size() == n && confinedOut(f))
      std::copy(p->returnStates.begin(), p->returnStates.end(),
                returnStates.begin() + static_cast<std::ptrdiff_t>(at));
    at += n;
  }
  std::vector<std::pair<const ast::File*, std::span<ast::Node* const>>> binders;
  if (whole != nullptr) {
    binders.emplace_back(nullptr, whole->binders);
  } else {
    for (const auto& [f, p] : parts) binders.emplace_back(f, p->facts.binders);
  }
  recordStabilityOf(binders, all.returns, returnStates);
  at = 0;
  for (const auto& [f, p] : parts) {
    const auto from = returnStates.begin() + static_cast<std::ptrdiff_t>(at);
    p->returnStates.assign(from, from + static_cast<std::ptrdiff_t>(p->facts.returns.size()));
    at += p->facts.returns.size();
  }
  recordCanPanic();
  for (const SyntaxFacts* p : pieces) recordUnderscoreTypesOf(p->underscores);
  checkRecursiveValueTypes();
  checkClosureSelfCapture();
  checkRuntimeLengthArraysOf(lengthSites, lengthTypes);

  // The scheduler's own edges, read live. An analyzer not held by a shared pointer (a test's)
  // is lent without ownership.
  std::shared_ptr<const Analyzer> self = weak_from_this().lock();
  if (!self) self = std::shared_ptr<const Analyzer>(std::shared_ptr<const Analyzer>{}, this);
  ctx->QueryDeps = std::make_shared<QueryEdges>(self, QueryEdges::Reads);
  ctx->QueryDependents = std::make_shared<QueryEdges>(self, QueryEdges::Readers);
}

namespace {

using Page = Analyzer::RunAnswers::Page;

// A block's count of live pages and holders, then its pages.
constexpr std::size_t kPagesAt = alignof(std::max_align_t);
constexpr std::size_t kPagesPerBlock = (Arena::kBlockBytes - kPagesAt) / sizeof(Page);
static_assert(kPagesPerBlock >= 1);

std::byte* takeCountedBlock() {
  auto* block = static_cast<std::byte*>(Arena::TakeBlock());
  *reinterpret_cast<std::uint32_t*>(block) = 1;  // its taker's hold
  return block;
}

// Drops a hold on the block whose count is at live.
void release(std::uint32_t* live) {
  if (--*live == 0) Arena::GiveBlock(live);
}

}  // namespace

Analyzer::RunAnswers::PageCarver::~PageCarver() {
  if (block != nullptr) release(reinterpret_cast<std::uint32_t*>(block));
}

Analyzer::RunAnswers::Page& Analyzer::RunAnswers::FileSlots::make(std::uint32_t local) {
  const std::size_t p = local >> Page::kBits;
  if (p >= pages.size()) pages.resize(p + 1, nullptr);
  if (pages[p] == nullptr) {
    std::byte* block;
    std::uint32_t at = 0;
    if (carver == nullptr) {
      block = takeCountedBlock();  // the page's hold
    } else {
      if (carver->block == nullptr || carver->carved == kPagesPerBlock) {
        if (carver->block != nullptr) release(reinterpret_cast<std::uint32_t*>(carver->block));
        carver->block = takeCountedBlock();  // the carver's hold
        carver->carved = 0;
      }
      block = carver->block;
      at = carver->carved++;
      ++*reinterpret_cast<std::uint32_t*>(block);  // the page's hold
    }
    Page* page = reinterpret_cast<Page*>(block + kPagesAt + at * sizeof(Page));
    page->live = reinterpret_cast<std::uint32_t*>(block);
    std::memset(page->flags, 0, sizeof(Page::flags));
    pages[p] = page;
  }
  return *pages[p];
}

void Analyzer::RunAnswers::FileSlots::giveBack() {
  for (Page* page : pages) {
    if (page != nullptr) release(page->live);
  }
  pages.clear();
  pages.shrink_to_fit();
  given = true;
}

namespace {

// The page of a node of the file, made on first use. Inline: the scan writes one slot per key,
// nearly always into a page made already.
[[gnu::always_inline]] inline Analyzer::RunAnswers::Page& pageAt(
    Analyzer::RunAnswers::FileSlots& slots, std::uint32_t local) {
  const std::size_t p = local >> Analyzer::RunAnswers::Page::kBits;
  if (p < slots.pages.size() && slots.pages[p] != nullptr) return *slots.pages[p];
  return slots.make(local);
}

}  // namespace

Analyzer::RunAnswers::~RunAnswers() {
  for (auto& [id, slots] : files) slots.giveBack();
}

void Analyzer::snapshotRunAnswers() {
  // A refresh keeps what it has: answers found stay.
  const bool made = runAnswers_ == nullptr;
  if (made) runAnswers_ = std::make_unique<RunAnswers>();
  RunAnswers* ra = runAnswers_.get();
  // The files whose keys are scanned whole now, by the scheduler's index of keys by file.
  std::vector<std::uint64_t> whole;
  if (made && confined_) {
    ra->partial = true;
    ra->scannedTo = sol->IDBound();
    for (const auto& [id, file] : ctx->FileByID) ra->unscanned.insert(id);
    ra->unscanned.insert(0);  // keys of no node, and of nodes of no file, are asked
  }
  if (ra->partial) {
    for (const ast::FileID f : confined_->files) {
      if (f != 0 && ra->unscanned.erase(f) != 0) whole.push_back(f);
    }
    for (const ast::FileID f : ra->unscanned) ra->files[f].given = true;
    for (const std::uint64_t f : whole) ra->files[f].given = false;
  }
  RunAnswers::FileSlots* slots = nullptr;  // the last file's
  ra->lastFile = ~ast::FileID{0};
  // Keys come mostly in runs of one page of one file: the page is looked up once a run.
  std::uint64_t run = ~std::uint64_t{0};  // node >> Page::kBits of the last key kept
  RunAnswers::Page* page = nullptr;       // its page; none where its file was stamped
  std::array<std::size_t, KindResolvedType + 1> found{};
  std::vector<sched::KeyID> open;
  // One read of each key's record, in id order; inline, as it runs once per key.
  const auto take = [&] [[gnu::always_inline]] (sched::KeyID id, const sched::Key& key,
                                                sched::Scheduler::KeyState st) {
    const std::optional<sched::Answer> r = st.Result();
    if (!r) {
      if (!st.Poisoned()) open.push_back(id);  // it may finish yet
      if (!st.Registered()) return;            // an instance question is wanted still
    }
    const Key k = Key::FromSched(key);
    const bool instance = k.Kind == KindInstance;
    if ((k.Kind > KindResolvedType && !instance) || k.Idx != Index{} || k.Env != emptyEnv) return;
    if (!instance && !r) return;
    if (k.Node >> RunAnswers::Page::kBits != run) {
      run = k.Node >> RunAnswers::Page::kBits;
      if (const ast::FileID f = ast::FileOf(k.Node); f != ra->lastFile || slots == nullptr) {
        ra->lastFile = f;
        const auto [at, fresh] = ra->files.try_emplace(f);
        slots = &at->second;
        slots->carver = &ra->carver;
        // A file no scan met whole is asked of the scheduler.
        if (fresh && ra->partial) {
          slots->given = true;
          ra->unscanned.insert(f);
        }
      }
      // Stamped already: asked of the scheduler from now on.
      page = slots->given ? nullptr : &pageAt(*slots, ast::LocalOf(k.Node));
    }
    if (page == nullptr) return;
    const std::uint32_t i = ast::LocalOf(k.Node) & (RunAnswers::Page::kNodes - 1);
    std::uint8_t& flags = page->flags[i];
    if (instance) {
      if (st.Registered()) flags |= RunAnswers::kInstanceRegistered;
      return;
    }
    page->word[i][k.Kind] = r->Word;
    flags |= static_cast<std::uint8_t>((r->Set ? 3u : 1u) << (2 * k.Kind));
    if (k.Kind == KindValue && st.Propagated()) flags |= RunAnswers::kValuePropagated;
    ++found[k.Kind];
  };
  sol->ScanIDs(ra->open, take);
  const std::uint32_t bound = sol->IDBound();
  sol->ScanIDs(ra->scannedTo, bound, take);
  sol->ScanGroups(ast::kLocalBits, whole, take);
  ra->types += found[KindType];
  ra->values += found[KindValue];
  ra->scannedTo = std::max(ra->scannedTo, bound);
  ra->open = std::move(open);
  ra->lastFile = ~ast::FileID{0};
  ra->last = nullptr;
  ra->complete = true;
  ra->finishes = sol->FinishCount();
}

bool Analyzer::scannedInstanceRegistered(ast::NodeID call) {
  if (runAnswers_ == nullptr) return false;
  return (scannedSlot(call).flags & RunAnswers::kInstanceRegistered) != 0;
}

bool Analyzer::runAnswer(Kind kind, ast::NodeID node, std::optional<sched::Answer>& out) {
  if (runAnswers_ == nullptr || sol->Current() != sched::kNoKey) return false;
  if (sched::Answer a; scannedSlot(node).Found(kind, a)) {
    out = a;
    return true;
  }
  out.reset();
  return runAnswers_->silent();
}

std::optional<Index> Analyzer::finishedResolvedType(ast::Type t) {
  if (!t) return std::nullopt;
  const Out<Index> r = needResolveType(t, emptyEnv);
  if (!r.Ok() || r.Value() == Index{}) return std::nullopt;
  return r.Value();
}

std::optional<Index> Analyzer::denotedTypeAnnotation(ast::Expr e, Index t) {
  if (t != prim(intern::PrimType)) return std::nullopt;
  const ast::Type syntax = ast::Type::Of(e.get());
  if (!syntax) return std::nullopt;
  // Standing alone, or in the type position of a struct literal.
  const ParentLink* link = parentOf(e->NodeID());
  if (link != nullptr && link->role != roleStructLitType) return std::nullopt;
  return finishedResolvedType(syntax);
}

void Analyzer::writebackClosure(ast::ArrowExpr* arrow) {
  transform::ClosureInfo* info = ctx->Closure(arrow);
  if (info == nullptr) return;
  const std::optional<Index> t = TypeOf(arrow);
  if (!t || *t == Index{}) return;
  const auto* ct = ctx->Pool.Get(*t).As<intern::ClosureType>();
  if (ct == nullptr) return;
  info->FnType = ct->Sig;
  info->EnvType = ct->Env;
  if (ct->Env == Index{}) return;
  if (const auto* env = ctx->Pool.Get(ct->Env).As<intern::StructType>()) {
    const std::size_t n = std::min(info->Captures.size(), env->Fields.size());
    for (std::size_t i = 0; i < n; ++i) info->Captures[i].Type = env->Fields[i].Type;
  }
  resolveClosureWitness(arrow, *info, emptyEnv, nullptr);
}

std::string Analyzer::displayType(Index t) const {
  std::string name = typeSourceName(t);
  if (!name.empty()) return name;
  return intern::Format(ctx->Pool, t);
}

}  // namespace osk::solver
