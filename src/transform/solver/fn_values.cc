// Functions used as values, and the report of method calls that found no method.
//
// A top-level function named anywhere but as the direct callee of a call is used as a value:
// the walk reaches it through any mention and lowering makes an adapter for it. A method call
// whose instance question found nothing is reported only when the receiver's type has no
// method of that name and arity at all; each span is reported once per analyzer.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "transform/context.h"
#include "transform/diag_kinds.h"
#include "transform/intern/layout.h"
#include "transform/queries.h"
#include "transform/solver/analyzer_impl.h"

namespace osk::solver {

namespace {

// The identifiers met as the direct callee of a call: a bit per identity in its file, a hash
// set for one without.
class CalleeSet {
 public:
  void insert(const ast::Ident* id) {
    const ast::NodeID n = id->NodeID();
    if (n == 0) {
      other_.insert(id);
      return;
    }
    std::vector<std::uint64_t>& bits = bitsOf(ast::FileOf(n));
    const std::size_t local = ast::LocalOf(n);
    if (local / 64 >= bits.size()) bits.resize(local / 64 + 1 + local / 128);
    bits[local / 64] |= std::uint64_t{1} << (local % 64);
  }
  bool contains(const ast::Ident* id) {
    const ast::NodeID n = id->NodeID();
    if (n == 0) return other_.contains(id);
    const std::vector<std::uint64_t>& bits = bitsOf(ast::FileOf(n));
    const std::size_t local = ast::LocalOf(n);
    return local / 64 < bits.size() && (bits[local / 64] >> (local % 64) & 1) != 0;
  }

 private:
  std::vector<std::uint64_t>& bitsOf(ast::FileID f) {
    if (last_ == nullptr || f != lastFile_) {
      lastFile_ = f;
      last_ = &files_[f];
    }
    return *last_;
  }
  std::unordered_map<ast::FileID, std::vector<std::uint64_t>> files_;
  ast::FileID lastFile_ = 0;
  std::vector<std::uint64_t>* last_ = nullptr;  // files_[lastFile_]
  NodeSet<const ast::Ident*> other_;
};

// The top-level declarations of the program's files, listed on first need.
class TopLevelDecls {
 public:
  explicit TopLevelDecls(std::span<ast::File* const> files) : files_(files) {}
  bool contains(const ast::ValueDecl* d) {
    if (!made_) {
      made_ = true;
      std::size_t decls = 0;  // sized once: the set would double its way up otherwise
      for (const ast::File* f : files_) decls += f != nullptr ? f->Decls.size() : 0;
      set_.reserve(decls);
      for (ast::File* f : files_) {
        if (f == nullptr) continue;
        for (ast::Decl decl : f->Decls) {
          if (auto* v = ast::As<ast::ValueDecl>(decl)) set_.insert(v);
        }
      }
    }
    return set_.contains(d);
  }

 private:
  std::span<ast::File* const> files_;
  bool made_ = false;
  NodeSet<const ast::ValueDecl*> set_;
};

// The top-level function a name bound to sym uses as a value, or nullptr.
ast::ValueDecl* fnValueOf(Analyzer& a, const transform::Symbol* sym, TopLevelDecls& topLevel) {
  ast::ValueDecl* d = a.declForSym(sym);
  // Most names are of locals, whose value is no arrow: that read spares the set lookup.
  const auto* arrow = d != nullptr ? ast::As<ast::ArrowExpr>(d->Value) : nullptr;
  if (arrow == nullptr || arrow->Receiver != nullptr || Analyzer::leadingKnownCount(arrow) > 0 ||
      !topLevel.contains(d))
    return nullptr;
  return d;
}

// Finds the identifiers that name a top-level function without calling it. A call is met
// before its callee, so a direct callee is never taken for a value.
class FnValueSeeker : public Analyzer::SyntaxWalker {
 public:
  using FnValue = Analyzer::FileSyntax::FnValue;
  FnValueSeeker(Analyzer& a, TopLevelDecls& topLevel) : a_(a), topLevel_(topLevel) {}

  // Where the finds of file go.
  void ListIn(std::vector<FnValue>& out, const ast::File* file) {
    out_ = &out;
    file_ = file;
    listed_.clear();
  }

  Kinds Wants() const override {
    return Kinds::Of({ast::NodeKind::CallExpr, ast::NodeKind::Ident}, {});
  }
  void Pre(ast::Node* n) override {
    if (n->kind == ast::NodeKind::CallExpr) {
      if (auto* id = ast::As<ast::Ident>(static_cast<ast::CallExpr*>(n)->Callee))
        callees_.insert(id);
      return;
    }
    auto* id = static_cast<ast::Ident*>(n);
    if (id->Name == "_" || callees_.contains(id)) return;
    auto s = a_.ctx->Symbols.Of.find(id);
    if (s == a_.ctx->Symbols.Of.end()) return;
    if (s->second != nullptr && ast::As<ast::ImportDecl>(s->second->Decl) != nullptr) {
      out_->push_back(FnValue{nullptr, id});
      return;
    }
    ast::ValueDecl* d = fnValueOf(a_, s->second, topLevel_);
    if (d == nullptr) return;
    // A declaration of another project file may be replaced while this file stays.
    if (const ast::File* in = a_.ctx->FileOfNode(d);
        in != file_ && !a_.ctx->FilePackage.contains(const_cast<ast::File*>(in))) {
      out_->push_back(FnValue{nullptr, id});
    } else if (listed_.insert(d).second) {
      out_->push_back(FnValue{d, nullptr});
    }
  }
  void Post(ast::Node*) override {}

 private:
  Analyzer& a_;
  CalleeSet callees_;  // shared by the walks of every file
  TopLevelDecls& topLevel_;
  std::vector<FnValue>* out_ = nullptr;
  const ast::File* file_ = nullptr;
  NodeSet<const ast::ValueDecl*> listed_;
};

}  // namespace

void Analyzer::recordFnValueDecls() {
  const std::vector<ast::File*> files = programFiles();
  TopLevelDecls topLevel(files);
  // The same walk gathers what the write-back takes of the syntax, file by file. An update
  // walks again the files it reached, whose trees are new among them; the others' syntax is
  // as it was, and so is what their names are bound to, but for names of other project files.
  FnValueSeeker seeker(*this, topLevel);
  std::unordered_map<const ast::File*, std::unique_ptr<FileSyntax>> kept;
  syntaxParts_.clear();
  syntaxParts_.reserve(files.size());
  for (ast::File* f : files) {
    std::unique_ptr<FileSyntax>& part = kept[f];
    if (part == nullptr && confined_ && confinedOut(f)) {
      if (auto it = fileSyntax_.find(f); it != fileSyntax_.end()) part = std::move(it->second);
    }
    if (part == nullptr) {
      part = std::make_unique<FileSyntax>();
      seeker.ListIn(part->fnValues, f);
      std::vector<std::unique_ptr<SyntaxWalker>> facts = fileWalkers(*part);
      std::vector<SyntaxWalker*> walkers{&seeker};
      for (const auto& w : facts) walkers.push_back(w.get());
      const std::span<ast::File* const> one(&f, 1);
      walkSyntax(one, walkers);
    }
    // Recorded in the order one walk over every file would record them.
    for (const FileSyntax::FnValue& v : part->fnValues) {
      if (v.decl != nullptr) {
        ctx->FnValueDecls.insert(v.decl);
      } else if (const auto s = ctx->Symbols.Of.find(v.name); s != ctx->Symbols.Of.end()) {
        if (ast::ValueDecl* d = fnValueOf(*this, s->second, topLevel)) ctx->FnValueDecls.insert(d);
      }
    }
    for (ast::ArrowExpr* a : part->receiverEscapes) ctx->ReceiverEscapes.insert(a);
    for (ast::Block* b : part->valuedBreaks) ctx->BlockHasValuedBreak.insert(b);
    syntaxParts_.emplace_back(f, part.get());
  }
  fileSyntax_ = std::move(kept);
}

void Analyzer::checkUnresolvedMethodCall(ast::CallExpr* call, EnvID env) {
  auto* f = ast::As<ast::FieldExpr>(call->Callee);
  if (f == nullptr || !f->Subject) return;
  // Operator and protocol methods are never reported here.
  if (f->Name.starts_with("@")) return;
  // A call through a field that holds a function value.
  if (const std::optional<Index> ft = overlayType(f, env); ft && fnSigOf(*ft) != nullptr) return;
  const Out<ReceiverDispatch> r = dispatchReceiver(f->Subject, env);
  if (!r.Ok() || r.Value().type == Index{} || r.Value().kind != callInstance) return;
  const Index recv = r.Value().type;
  // A union receiver is dispatched member by member, which reports the member without it.
  if (const auto* u = ctx->Pool.Get(recv).As<intern::UnionType>();
      u != nullptr && !intern::SingletonUnion(ctx->Pool, *u))
    return;
  Index seen = recv;
  if (const auto* p = ctx->Pool.Get(seen).As<intern::PointerType>(); p != nullptr) seen = p->Elem;
  if (seen != Index{}) {
    const intern::Value& v = ctx->Pool.Get(seen);
    if (v.Is<intern::InterfaceType>()) return;
    if (v.Is<intern::EnumType>() && variantIndex(seen, f->Name) >= 0) return;  // a constructor
  }
  const auto argc = static_cast<std::int64_t>(call->Args.size());
  if (!methodCandidates(f, recv, f->Name, argc, callInstance, env).empty()) return;
  emitUnknownMethod(f->NameSpan, f->Name, recv, f, argc, callInstance, env);
}

void Analyzer::emitUnknownMethod(token::Span span, std::string_view name, Index recv,
                                 ast::Node* node, std::int64_t argc, CallKind kind, EnvID env) {
  if (!emittedUnknownMethod.insert(reportPlace(node, span)).second) return;
  std::string type = transform::TypeSourceName(ctx->Pool, recv);
  if (type.empty()) type = intern::Format(ctx->Pool, recv);
  std::vector<transform::RelatedLocation> notes;
  if (std::optional<transform::RelatedLocation> decl =
          transform::TypeDeclNote(ctx, recv, "type defined here"))
    notes.push_back(std::move(*decl));
  for (ast::ArrowExpr* cand : collectMethodCandidates(node, recv, name, argc, kind)) {
    std::string hint = excludedMethodHint(cand, recv, node, env);
    if (hint.empty()) continue;
    notes.push_back(transform::RelatedLocation{span, std::move(hint), nullptr});
    break;
  }
  ctx->Diag(transform::UnknownMethod(transform::DiagBase{span}.WithRelated(notes),
                                     std::string(name), std::move(type)));
}

}  // namespace osk::solver
