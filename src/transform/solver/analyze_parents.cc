// Parent links: the role of every expression in its parent, the path by which each
// pattern-bound name is reached, and the placeholders of return types, annotations and
// function types. The syntax tree has no parent pointers, so one walk per program file fills
// the analyzer's tables once; they are only read afterwards.
#include <algorithm>
#include <memory>
#include <new>
#include <unordered_map>
#include <vector>

#include "ast/tree.h"
#include "transform/context.h"
#include "transform/solver/analyzer_impl.h"
#include "visitor/visitor.h"
#include "visitor/walk_tree.h"

namespace osk::solver {

namespace {

// Collects the `_` identifiers of a subtree, in walk order, outside arrows and function types.
class HoleCollector : public visitor::Visitor {
 public:
  std::vector<ast::Ident*> holes;

  bool Pre(ast::Node* n) override {
    if (n->kind == ast::NodeKind::ArrowExpr || n->kind == ast::NodeKind::FnTypeExpr) {
      ++insideF_;
    } else if (insideF_ == 0 && Analyzer::isUnderscore(n)) {
      holes.push_back(static_cast<ast::Ident*>(n));
    }
    return true;
  }
  void Post(ast::Node* n) override {
    if (n->kind == ast::NodeKind::ArrowExpr || n->kind == ast::NodeKind::FnTypeExpr) --insideF_;
  }

 private:
  int insideF_ = 0;  // arrows and function types around the current node
};

// Walked by WalkTree: it meets every node of the program.
class ParentCollector {
 public:
  ParentCollector(Analyzer& a, Analyzer::FileNotes& notes) : a_(a), notes_(notes) {}

  // Inlined into the walk, which calls it at every node.
  [[gnu::always_inline]] bool Pre(ast::Node* n) {
    path_.push_back(n);
    switch (n->kind) {
      case ast::NodeKind::ArrowExpr:
        arrow(static_cast<ast::ArrowExpr*>(n));
        break;
      case ast::NodeKind::ReturnStmt: {
        auto* r = static_cast<ast::ReturnStmt*>(n);
        if (r->Value && !arrows_.empty()) link(r->Value.get(), roleReturnValue, arrows_.back());
        break;
      }
      case ast::NodeKind::ValueDecl:
        valueDecl(static_cast<ast::ValueDecl*>(n));
        if (isMethodDecl(static_cast<ast::ValueDecl*>(n)))
          noteMethod(static_cast<ast::ValueDecl*>(n));
        break;
      case ast::NodeKind::FnTypeExpr:
        for (ast::Ident* h : fnSigHoles(static_cast<ast::FnTypeExpr*>(n))) {
          if (h->NodeID() != 0 && a_.fnSigHole.insert(h->NodeID()).second)
            notes_.ids.push_back(h->NodeID());
        }
        break;
      case ast::NodeKind::CatchExpr: {
        auto* c = static_cast<ast::CatchExpr*>(n);
        if (c->Subject) link(c->Subject.get(), roleCatchSubject, c);
        if (!arrows_.empty()) {
          a_.catchArrow[c] = arrows_.back();
          notes_.catches.push_back(c);
        }
        break;
      }
      case ast::NodeKind::SwitchStmt: {
        auto* s = static_cast<ast::SwitchStmt*>(n);
        for (ast::Arm& arm : s->Arms) {
          recordPatternBindsWith(arm.Pattern, s->Subject, {}, {}, {});
          linkValueYield(arm.Body, s);
        }
        break;
      }
      case ast::NodeKind::IfStmt: {
        auto* s = static_cast<ast::IfStmt*>(n);
        if (!s->Pattern) notePath();
        if (s->Pattern && s->Subject) recordPatternBindsWith(s->Pattern, s->Subject, {}, {}, {});
        if (s->Then != nullptr) link(s->Then, roleValueYield, s);
        if (s->Else) link(s->Else.get(), roleValueYield, s);
        break;
      }
      case ast::NodeKind::ForInStmt: {
        auto* f = static_cast<ast::ForInStmt*>(n);
        if (f->Binding.NodeID() != 0) {
          a_.matchBind[f->Binding.NodeID()] = MatchBindInfo{{}, {}, f->Iter, {}};
          notes_.ids.push_back(f->Binding.NodeID());
        }
        break;
      }
      case ast::NodeKind::Block: {
        auto* b = static_cast<ast::Block*>(n);
        if (b->ValueBlock) valueBlocks_.push_back(b);
        linkBlockTail(b);
        break;
      }
      case ast::NodeKind::BreakStmt:
        valuedBreak(static_cast<ast::BreakStmt*>(n));
        break;
      case ast::NodeKind::AssignStmt: {
        auto* s = static_cast<ast::AssignStmt*>(n);
        if (s->RHS) link(s->RHS.get(), roleAssignRHS, s);
        break;
      }
      case ast::NodeKind::CallExpr: {
        auto* c = static_cast<ast::CallExpr*>(n);
        if (c->Callee) link(c->Callee.get(), roleCallee, c);
        for (std::size_t i = 0; i < c->Args.size(); ++i) {
          if (c->Args[i]) link(c->Args[i].get(), roleCallArg, c, static_cast<std::int64_t>(i));
        }
        break;
      }
      case ast::NodeKind::UnaryExpr: {
        auto* u = static_cast<ast::UnaryExpr*>(n);
        if (u->Operand) link(u->Operand.get(), roleUnaryOperand, u);
        break;
      }
      case ast::NodeKind::BinaryExpr: {
        auto* b = static_cast<ast::BinaryExpr*>(n);
        if (b->LHS && b->RHS) {
          link(b->LHS.get(), roleBinaryOperand, b);
          link(b->RHS.get(), roleBinaryOperand, b, 0, true);
        }
        break;
      }
      case ast::NodeKind::TupleExpr: {
        auto* t = static_cast<ast::TupleExpr*>(n);
        for (std::size_t i = 0; i < t->Elems.size(); ++i) {
          if (t->Elems[i]) link(t->Elems[i].get(), roleTupleElem, t, static_cast<std::int64_t>(i));
        }
        break;
      }
      case ast::NodeKind::ArrayLit: {
        auto* l = static_cast<ast::ArrayLit*>(n);
        for (std::size_t i = 0; i < l->Elems.size(); ++i) {
          if (l->Elems[i]) link(l->Elems[i].get(), roleArrayElem, l, static_cast<std::int64_t>(i));
        }
        break;
      }
      case ast::NodeKind::StructLit: {
        auto* l = static_cast<ast::StructLit*>(n);
        if (l->Type) link(l->Type.get(), roleStructLitType, l);
        for (std::size_t i = 0; i < l->Fields.size(); ++i) {
          if (l->Fields[i].Value)
            link(l->Fields[i].Value.get(), roleStructLitField, l, static_cast<std::int64_t>(i));
        }
        break;
      }
      case ast::NodeKind::InterfaceExpr:
        notes_.interfaceSyntax = true;
        break;
      case ast::NodeKind::StructExpr: {
        auto* s = static_cast<ast::StructExpr*>(n);
        for (std::size_t i = 0; i < s->Fields.size(); ++i) {
          if (s->Fields[i].Default)
            link(s->Fields[i].Default.get(), roleFieldDefault, s, static_cast<std::int64_t>(i));
        }
        break;
      }
      default:
        break;
    }
    return true;
  }

  void Post(ast::Node* n) {
    path_.pop_back();
    if (n->kind == ast::NodeKind::ArrowExpr && !arrows_.empty()) arrows_.pop_back();
    if (n->kind == ast::NodeKind::Block && static_cast<ast::Block*>(n)->ValueBlock &&
        !valueBlocks_.empty()) {
      valueBlocks_.pop_back();
    }
  }

 private:
  // Notes the `if` being walked and the nodes that enclose it, up to one noted before (whose
  // enclosing nodes are noted too). Out of line: Pre, called at every node, stays inlined.
  [[gnu::noinline]] void notePath() {
    for (auto it = path_.rbegin(); it != path_.rend(); ++it) {
      if (!a_.ifPaths.insert(*it).second) break;
      notes_.ifNodes.push_back(*it);
    }
  }

  // What resolve enters in a scope's methods and the sweep keeps: a named function literal
  // with a receiver type.
  static bool isMethodDecl(const ast::ValueDecl* d) {
    const auto* a = ast::As<ast::ArrowExpr>(d->Value);
    return a != nullptr && !d->Name.empty() && a->Receiver != nullptr && a->Receiver->Type;
  }

  // Out of line: methods are few. The file node is noted once per method; the sweep drops
  // repeats.
  [[gnu::noinline]] void noteMethod(ast::ValueDecl* d) {
    notes_.methodDecls.push_back(d);
    for (std::size_t k = path_.size() - 1; k-- > 0;) {
      notes_.methodScopeOwners.push_back(path_[k]);
      if (const auto* b = ast::As<ast::Block>(path_[k])) {
        for (const ast::Stmt s : b->Stmts) {
          if (s.get() == path_[k + 1]) break;
          notes_.methodScopeOwners.push_back(s.get());
        }
      }
    }
  }

  // A later link of the same node replaces an earlier one. Unstamped nodes get none: their
  // identity 0 would make them share one entry.
  void link(ast::Node* child, ParentRole role, ast::Node* parent, std::int64_t index = 0,
            bool rightOperand = false) {
    if (child->NodeID() == 0) return;
    a_.parent.Set(child->NodeID(), ParentLink{role, parent, index, rightOperand});
  }

  void arrow(ast::ArrowExpr* a) {
    arrows_.push_back(a);
    if (a->Return && !Analyzer::isUnderscore(a->Return.get())) {
      for (ast::Ident* h : returnTypeHoles(a->Return)) {
        if (h->NodeID() != 0) {
          a_.returnHole[h->NodeID()] = a;
          notes_.ids.push_back(h->NodeID());
        }
      }
    }
    if (a->Body && a->Body.kind() != ast::NodeKind::Block) link(a->Body.get(), roleReturnValue, a);
    for (std::size_t i = 0; i < a->Params.size(); ++i) {
      ast::Param& p = a->Params.begin()[i];
      if (p.Pattern && p.Type) recordPatternBindsWith(p.Pattern, {}, p.Type, {}, {});
      if (!p.Type || Analyzer::isUnderscore(p.Type.get())) {
        a_.inferredParam[&p] = {a, i};
        notes_.params.push_back(&p);
      }
    }
  }

  void valueDecl(ast::ValueDecl* d) {
    if (d->Value) link(d->Value.get(), roleDeclValue, d);
    if (d->Type && d->Value && !Analyzer::isUnderscore(d->Type.get())) {
      for (ast::Ident* h : returnTypeHoles(d->Type)) {
        if (h->NodeID() != 0) {
          a_.annotationHole[h->NodeID()] = d;
          notes_.ids.push_back(h->NodeID());
        }
      }
    }
    if (d->Pattern && d->Value) recordPatternBindsWith(d->Pattern, d->Value, {}, {}, {});
  }

  // A valued break yields to the innermost enclosing value block, or to the innermost one
  // carrying its label; without such a block nothing is linked.
  void valuedBreak(ast::BreakStmt* b) {
    if (!b->Value) return;
    for (auto it = valueBlocks_.rbegin(); it != valueBlocks_.rend(); ++it) {
      if (b->Label.empty() || (*it)->Label == b->Label) {
        link(b->Value.get(), roleValueYield, *it);
        return;
      }
    }
  }

  // What a statement yields to parent: an expression statement its expression; an if, a
  // switch or a block itself; anything else nothing.
  void linkValueYield(ast::Stmt s, ast::Node* parent) {
    if (!s) return;
    switch (s.kind()) {
      case ast::NodeKind::ExprStmt:
        if (auto e = ast::As<ast::ExprStmt>(s)->Expr) link(e.get(), roleValueYield, parent);
        break;
      case ast::NodeKind::IfStmt:
      case ast::NodeKind::SwitchStmt:
      case ast::NodeKind::Block:
        link(s.get(), roleValueYield, parent);
        break;
      default:
        break;
    }
  }

  void linkBlockTail(ast::Block* b) {
    if (b->Stmts.empty()) return;
    linkValueYield(b->Stmts[b->Stmts.size() - 1], b);
  }

  // Each recursion extends its own copy of the path, so sibling bindings never share steps.
  void recordPatternBindsWith(ast::Pattern p, ast::Expr subject, ast::Type typeNode,
                              ast::Expr iterable, std::vector<PatStep> path) {
    if (!p) return;
    switch (p.kind()) {
      case ast::NodeKind::CallPattern: {
        auto* c = ast::As<ast::CallPattern>(p);
        for (std::size_t i = 0; i < c->Args.size(); ++i) {
          std::vector<PatStep> next = path;
          next.push_back(PatStep{c->Name, {}, {}, static_cast<std::int64_t>(i), false});
          recordPatternBindsWith(c->Args[i], subject, typeNode, iterable, std::move(next));
        }
        break;
      }
      case ast::NodeKind::TuplePattern: {
        auto* t = ast::As<ast::TuplePattern>(p);
        for (std::size_t i = 0; i < t->Elems.size(); ++i) {
          std::vector<PatStep> next = path;
          next.push_back(PatStep{{}, {}, {}, static_cast<std::int64_t>(i), true});
          recordPatternBindsWith(t->Elems[i], subject, typeNode, iterable, std::move(next));
        }
        break;
      }
      case ast::NodeKind::StructPattern: {
        auto* s = ast::As<ast::StructPattern>(p);
        for (const ast::StructPatternField& f : s->Fields) {
          std::vector<PatStep> next = path;
          next.push_back(PatStep{{}, f.Field, s->Name, 0, false});
          recordPatternBindsWith(f.Binder, subject, typeNode, iterable, std::move(next));
        }
        break;
      }
      case ast::NodeKind::BindPattern:
      case ast::NodeKind::NamePattern:
        if (p->NodeID() != 0) {
          a_.matchBind[p->NodeID()] = MatchBindInfo{subject, typeNode, iterable, std::move(path)};
          notes_.ids.push_back(p->NodeID());
        }
        break;
      default:
        break;  // literal, wildcard and type patterns bind nothing
    }
  }

  Analyzer& a_;
  Analyzer::FileNotes& notes_;
  std::vector<ast::ArrowExpr*> arrows_;   // enclosing function literals, innermost last
  std::vector<ast::Block*> valueBlocks_;  // enclosing value blocks, innermost last
  std::vector<ast::Node*> path_;          // the nodes being walked, the current one last
};

void collectHoles(HoleCollector& c, ast::Node* n) {
  if (n != nullptr) visitor::Walk(c, n);
}

}  // namespace

std::vector<ast::Ident*> returnTypeHoles(ast::Type t) {
  if (!t || Analyzer::isUnderscore(t.get())) return {};
  HoleCollector c;
  collectHoles(c, t.get());
  return std::move(c.holes);
}

std::vector<ast::Ident*> fnSigHoles(const ast::FnTypeExpr* f) {
  HoleCollector c;
  if (f->Receiver != nullptr) collectHoles(c, f->Receiver->Type.get());
  for (const ast::Param& p : f->Params) collectHoles(c, p.Type.get());
  collectHoles(c, f->Return.get());
  return std::move(c.holes);
}

void Analyzer::collectParents() {
  ifPaths.clear();
  ifPathsKnown = true;
  methodOwnersKnown = true;
  fileNotes_.clear();
  // Last file first: the run seeds the files first to last, and the trees walked last here
  // are then the ones still in the cache when it starts.
  const std::vector<ast::File*> files = programFiles();
  for (auto f = files.rbegin(); f != files.rend(); ++f) {
    FileNotes own;
    const auto id = ctx->FileIDs.find(*f);
    // A file without identity is walked again by every adoption.
    FileNotes& notes = id != ctx->FileIDs.end() ? fileNotes_[id->second] : own;
    collectFileParents(*f, notes);
  }
  gatherFileNotes(files);
  parent.Seal();
}

void Analyzer::collectFileParents(ast::File* f, FileNotes& notes) {
  notes.tree = f;
  ParentCollector c(*this, notes);
  visitor::WalkFile(c, f);  // the analysis's first walk: the trees are cold
}

void Analyzer::forgetFileParents(ast::FileID file, const FileNotes& notes) {
  parent.DropFile(file);
  for (const ast::NodeID id : notes.ids) {
    matchBind.erase(id);
    returnHole.erase(id);
    fnSigHole.erase(id);
    annotationHole.erase(id);
  }
  for (ast::CatchExpr* c : notes.catches) catchArrow.erase(c);
  for (const ast::Param* p : notes.params) inferredParam.erase(p);
  for (const ast::Node* n : notes.ifNodes) ifPaths.erase(n);
}

void Analyzer::gatherFileNotes(const std::vector<ast::File*>& files) {
  noInterfaceSyntax = true;  // until a file holds an interface literal
  methodDecls.clear();
  methodScopeOwners.clear();
  for (auto f = files.rbegin(); f != files.rend(); ++f) {
    const auto id = ctx->FileIDs.find(*f);
    if (id == ctx->FileIDs.end()) continue;
    const auto notes = fileNotes_.find(id->second);
    if (notes == fileNotes_.end()) continue;
    const FileNotes& n = notes->second;
    if (n.interfaceSyntax) noInterfaceSyntax = false;
    methodDecls.insert(methodDecls.end(), n.methodDecls.begin(), n.methodDecls.end());
    methodScopeOwners.insert(methodScopeOwners.end(), n.methodScopeOwners.begin(),
                             n.methodScopeOwners.end());
  }
}

void Analyzer::adoptParents(Analyzer& prev) {
  const std::vector<ast::File*> files = programFiles();
  for (ast::File* f : files) {
    if (!ctx->FileIDs.contains(f)) {
      collectParents();
      return;
    }
  }
  parent = std::move(prev.parent);
  parent.Unseal();  // the links the analysis made for its own nodes are made again when asked
  matchBind = std::move(prev.matchBind);
  for (const ast::NodeID id : prev.synthBinds_) matchBind.erase(id);
  returnHole = std::move(prev.returnHole);
  catchArrow = std::move(prev.catchArrow);
  inferredParam = std::move(prev.inferredParam);
  fnSigHole = std::move(prev.fnSigHole);
  annotationHole = std::move(prev.annotationHole);
  ifPaths = std::move(prev.ifPaths);
  fileNotes_ = std::move(prev.fileNotes_);
  ifPathsKnown = true;
  methodOwnersKnown = true;

  std::unordered_map<ast::FileID, const ast::File*> trees;
  for (ast::File* f : files) trees.emplace(ctx->FileIDs.at(f), f);
  for (auto it = fileNotes_.begin(); it != fileNotes_.end();) {
    const auto now = trees.find(it->first);
    if (now != trees.end() && now->second == it->second.tree) {
      ++it;
      continue;
    }
    forgetFileParents(it->first, it->second);
    it = fileNotes_.erase(it);
  }
  // A file walked anew: any links of its identity that stayed go first. A walk links only nodes
  // of its own file (the elaborator shares nodes within a file only), so the others' stay true.
  for (auto f = files.rbegin(); f != files.rend(); ++f) {
    const ast::FileID id = ctx->FileIDs.at(*f);
    if (fileNotes_.contains(id)) continue;
    parent.DropFile(id);
    collectFileParents(*f, fileNotes_[id]);
  }
  gatherFileNotes(files);
  parent.Seal();
}

// The parent link table.

ParentLink* ParentTable::slot(ast::NodeID id, const ParentLink& fresh) {
  const std::uint32_t local = ast::LocalOf(id);
  // Links come in walk order, about the order of identities: most land in the last one's page.
  if (id >> node_map_detail::DenseIndex::kPageBits != pageOf_ || pageStore_ == nullptr) {
    const ast::FileID file = ast::FileOf(id);
    page_ = &index_.Make(file, local) - (local & kPageMask);
    pageOf_ = id >> node_map_detail::DenseIndex::kPageBits;
    pageStore_ = storeOf(file);
    if (pageStore_ == nullptr) {
      stores_.push_back(std::make_unique<Store>());
      stores_.back()->file = file;
      pageStore_ = lastStore_ = stores_.back().get();
    }
  }
  Store& s = *pageStore_;
  std::uint32_t& cell = page_[local & kPageMask];
  if (cell != node_map_detail::kNone) return &s.at(cell);
  const std::uint32_t pos = s.count;
  if (pos / kChunk == s.chunks.size())
    s.chunks.push_back(std::make_unique_for_overwrite<ParentLink[]>(kChunk));
  ParentLink* p = new (&s.at(pos)) ParentLink(fresh);
  ++s.count;
  ++count_;
  s.lowest = std::min(s.lowest, local);
  s.highest = std::max(s.highest, local);
  if (sealed_) s.later.push_back(local);
  cell = pos;
  return p;
}

void ParentTable::clearCells(const Store& s) {
  if (s.count == 0) return;
  for (std::uint32_t first = s.lowest & ~kPageMask; first <= s.highest; first += kPageMask + 1) {
    std::uint32_t* page = index_.Find(s.file, first);
    if (page != nullptr) std::fill(page, page + kPageMask + 1, node_map_detail::kNone);
  }
}

void ParentTable::DropFile(ast::FileID file) {
  auto it = std::ranges::find_if(stores_, [&](const auto& s) { return s->file == file; });
  if (it == stores_.end()) return;
  clearCells(**it);
  count_ -= (*it)->count;
  stores_.erase(it);
  forgetPage();
}

void ParentTable::Seal() {
  sealed_ = true;
  for (const std::unique_ptr<Store>& s : stores_) s->sealed = s->count;
}

void ParentTable::Unseal() {
  for (const std::unique_ptr<Store>& s : stores_) {
    for (const std::uint32_t local : s->later) {
      if (std::uint32_t* cell = index_.Find(s->file, local); cell != nullptr && *cell >= s->sealed)
        *cell = node_map_detail::kNone;
    }
    s->later.clear();
    count_ -= s->count - s->sealed;
    s->count = s->sealed;
    s->chunks.resize((s->count + kChunk - 1) / kChunk);
  }
  sealed_ = false;
  forgetPage();
}

void ParentTable::Prefetch(ast::FileID file) const {
  constexpr std::uint32_t kLine = 64;
  constexpr std::uint32_t kPage = kPageMask + 1;
  const Store* s = storeOf(file);
  if (s == nullptr) return;
  for (std::uint32_t pos = 0; pos < s->count;) {
    const std::uint32_t last = std::min(s->count, (pos / kChunk + 1) * kChunk) - 1;  // in a chunk
    const auto from = reinterpret_cast<std::uintptr_t>(&s->at(pos)) & ~std::uintptr_t{kLine - 1};
    const auto to = reinterpret_cast<std::uintptr_t>(&s->at(last));
    for (std::uintptr_t a = from; a <= to; a += kLine)
      __builtin_prefetch(reinterpret_cast<const void*>(a));
    pos = last + 1;
  }
  for (std::uint32_t first = s->lowest & ~kPageMask; first <= s->highest; first += kPage) {
    const std::uint32_t* page = index_.Find(file, first);
    if (page == nullptr) continue;
    const auto* bytes = reinterpret_cast<const char*>(page);
    for (std::uint32_t off = 0; off < kPage * sizeof(std::uint32_t); off += kLine)
      __builtin_prefetch(bytes + off);
  }
}

void ParentTable::PrefetchAfter(ast::NodeID id, const ParentLink* link) const {
  // From one literal's expectation to the next, a file's run moves some tens of cells and a few
  // entries on, with jumps: the next lines of both are loaded, not just the one after.
  constexpr std::uint32_t kCellsAhead = 32;
  const std::uint32_t at = ast::LocalOf(id) & kPageMask;
  if (page_ != nullptr && pageOf_ == id >> node_map_detail::DenseIndex::kPageBits) {
    if (at + kCellsAhead <= kPageMask) __builtin_prefetch(page_ + at + kCellsAhead);
    if (at + 2 * kCellsAhead <= kPageMask) __builtin_prefetch(page_ + at + 2 * kCellsAhead);
  }
  if (link != nullptr) {
    __builtin_prefetch(reinterpret_cast<const char*>(link) + 128);
    __builtin_prefetch(reinterpret_cast<const char*>(link) + 256);
    __builtin_prefetch(reinterpret_cast<const char*>(link) + 384);
  }
}

ParentTable::Iterator ParentTable::begin() const {
  ids_.clear();
  for (const std::unique_ptr<Store>& s : stores_) {
    if (s->count == 0) continue;
    std::vector<ast::NodeID> byPos(s->count, 0);
    for (std::uint32_t local = s->lowest; local <= s->highest; ++local) {
      const std::uint32_t* cell = index_.Find(s->file, local);
      if (cell != nullptr && *cell < s->count) byPos[*cell] = ast::MakeNodeID(s->file, local);
    }
    for (std::uint32_t pos = 0; pos < s->count; ++pos) ids_.emplace_back(byPos[pos], &s->at(pos));
  }
  return Iterator(this, 0);
}

}  // namespace osk::solver
