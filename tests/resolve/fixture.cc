#include "resolve/fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fmt/format.h>

#include "ast/tree.h"
#include "base/fs.h"
#include "parser/parser.h"
#include "transform/resolve/resolve.h"
#include "visitor/visitor.h"

namespace osk::resolve::testing {

namespace {

// The shape the fn-desugar pass leaves: every fn declaration a DeclType binding of an arrow.
ast::ValueDecl* desugar(Arena& arena, ast::FnDecl* fn) {
  auto* a = ast::NewNode<ast::ArrowExpr>(arena, token::Span{fn->Span.Start, fn->Body ? fn->Body->Span.End : fn->Span.End});
  a->Receiver = fn->Receiver;
  a->Params = fn->Params;
  a->Return = fn->Return;
  a->Body = fn->Body;
  a->DeclName = fn->Name;
  a->DeclNameSpan = fn->NameSpan;
  a->FnSyntax = true;
  auto* v = ast::NewNode<ast::ValueDecl>(arena, fn->Span);
  v->Exported = fn->Exported;
  v->Kind = ast::DeclType;
  v->Name = fn->Name;
  v->NameSpan = fn->NameSpan;
  v->NameExpr = fn->NameExpr;
  v->Doc = fn->Doc;
  v->Decorators = fn->Decorators;
  v->Value = a;
  return v;
}

template <class H>
void rewrite(Arena& arena, ast::List<H> list) {
  for (H& d : list) {
    if (auto* fn = ast::As<ast::FnDecl>(d)) d = desugar(arena, fn);
  }
}

class fnRewriter final : public visitor::Visitor {
 public:
  explicit fnRewriter(Arena& a) : arena_(a) {}
  bool Pre(ast::Node* n) override {
    if (auto* i = ast::As<ast::IfDecl>(n)) {
      rewrite(arena_, i->Then);
      rewrite(arena_, i->Else);
    } else if (auto* b = ast::As<ast::Block>(n)) {
      rewrite(arena_, b->Stmts);
    } else if (auto* v = ast::As<ast::ValueDecl>(n)) {
      if (auto* a = ast::As<ast::ArrowExpr>(v->Value); a != nullptr && a->DeclName.empty()) {
        a->DeclName = v->Name;
        a->DeclNameSpan = v->NameSpan;
      }
    }
    return true;
  }
  void Post(ast::Node*) override {}

 private:
  Arena& arena_;
};

class collector final : public visitor::Visitor {
 public:
  explicit collector(ast::NodeKind k) : kind_(k) {}
  bool Pre(ast::Node* n) override {
    if (n->kind == kind_) found.push_back(n);
    return true;
  }
  void Post(ast::Node*) override {}
  std::vector<ast::Node*> found;

 private:
  ast::NodeKind kind_;
};

}  // namespace

std::string_view KindName(transform::SymbolKind k) {
  switch (k) {
    case transform::SymDecl: return "decl";
    case transform::SymGlobal: return "global";
    case transform::SymLocal: return "local";
    case transform::SymParam: return "param";
    case transform::SymImport: return "import";
    case transform::SymForVar: return "forvar";
    case transform::SymPrimType: return "prim";
    case transform::SymCNamespace: return "cns";
    case transform::SymCFn: return "cfn";
    case transform::SymCFnBody: return "cfnbody";
    case transform::SymCType: return "ctype";
    case transform::SymTarget: return "target";
    case transform::SymIntrinsic: return "intrinsic";
    case transform::SymRecoverReason: return "reason";
    default: return "?";
  }
}

Fixture::Fixture(std::vector<SourceFile> files) : sources_(std::move(files)) {
  std::vector<std::unique_ptr<Arena>> arenas;
  for (const SourceFile& s : sources_) {
    auto arena = std::make_unique<Arena>();
    std::vector<parser::Diagnostic> diags;
    ast::File* f = parser::Parse(*arena, s.text, diags);
    EXPECT_TRUE(s.syntaxErrors || diags.empty()) << s.path << ": " << diags.front().Message << " at " << diags.front().Span.Start;
    files_.push_back(f);
    arenas.push_back(std::move(arena));
  }
  ctxOwner_ = transform::NewContext(files_.front(), std::make_shared<MapFS>());
  ctx_ = ctxOwner_.get();
  for (std::size_t i = 0; i < files_.size(); ++i) {
    ast::File* f = files_[i];
    Arena& arena = *arenas[i];
    if (i > 0) ctx_->Files.push_back(f);
    ctx_->FilePaths[f] = sources_[i].path;
    ctx_->Sources[f] = sources_[i].text;
    EXPECT_TRUE(ctx_->RegisterFileID(f, sources_[i].path).has_value());
    ast::AssignIDs(f, ctx_->fileGenFor(f));
    if (!sources_[i].package.empty()) {
      auto ref = std::make_shared<transform::FilePackageRef>();
      const std::size_t at = sources_[i].package.rfind('@');
      ref->Name = sources_[i].package.substr(0, at);
      ref->Version = sources_[i].package.substr(at + 1);
      ctx_->FilePackage[f] = ref;
    }
    rewrite(arena, f->Decls);
    fnRewriter rw(arena);
    visitor::Walk(rw, f);
  }
  for (auto& a : arenas) ctx_->AdoptArena(std::move(a));
  for (ast::File* f : files_) {
    for (const ast::Decl d : f->Decls) {
      auto* imp = ast::As<ast::ImportDecl>(d);
      if (imp == nullptr) continue;
      for (std::size_t j = 0; j < sources_.size(); ++j) {
        const SourceFile& s = sources_[j];
        std::string_view p = imp->Path;
        const bool byPath = p.starts_with("./") && p.substr(2) == s.path;
        const bool byPkg = p.starts_with("@") && !s.package.empty() &&
                           s.package.substr(0, s.package.rfind('@')) == p.substr(1);
        if (byPath || byPkg) {
          ctx_->Imports[imp] = files_[j];
          break;
        }
      }
    }
  }
}

ast::File* Fixture::file(std::string_view path) const {
  for (std::size_t i = 0; i < sources_.size(); ++i) {
    if (sources_[i].path == path) return files_[i];
  }
  ADD_FAILURE() << "no file " << path;
  return nullptr;
}

void Fixture::LinkWellKnown() {
  for (ast::File* f : files_) {
    for (const ast::Decl d : f->Decls) {
      auto* v = ast::As<ast::ValueDecl>(d);
      if (v == nullptr || v->Name.empty()) continue;
      ast::CallExpr* c = ast::DecoratorNamed(v->Decorators, "markWellKnown");
      if (c == nullptr || c->Args.size() != 1) continue;
      auto* id = ast::As<ast::Ident>(c->Args[0]);
      if (id == nullptr) continue;
      if (ast::ValueDecl** slot = ctx_->WellKnown.Ref(id->Name)) *slot = v;
    }
  }
}

void Fixture::Resolve() { Run(*ctx_); }

std::string Fixture::Pos(const ast::File* f, std::int64_t offset) const {
  std::string_view text;
  for (std::size_t i = 0; i < files_.size(); ++i) {
    if (files_[i] == f) text = sources_[i].text;
  }
  int line = 1;
  std::int64_t col = 1;
  for (std::int64_t i = 0; i < offset && i < static_cast<std::int64_t>(text.size()); ++i) {
    if (text[static_cast<std::size_t>(i)] == '\n') {
      ++line;
      col = 1;
    } else {
      ++col;
    }
  }
  return fmt::format("{}:{}", line, col);
}

std::string Fixture::Diags() const {
  std::string out;
  for (const auto& d : ctx_->Diagnostics) {
    const ast::File* f = d->DiagFile();
    out += fmt::format("{} {}-{} {}\n", d->Op(), Pos(f, d->DiagSpan().Start), Pos(f, d->DiagSpan().End), d->Message());
    for (const auto& n : d->Related()) {
      const ast::File* nf = n.File != nullptr ? n.File : f;
      std::string where;
      if (nf != f) where = ctx_->FilePaths.at(const_cast<ast::File*>(nf)) + ":";
      out += fmt::format("  note {}{} {}\n", where, Pos(nf, n.Span.Start), n.Message);
    }
  }
  return out;
}

std::string Fixture::Refs(std::string_view path) const {
  ast::File* f = file(path);
  collector c(ast::NodeKind::Ident);
  visitor::Walk(c, f);
  std::string out;
  for (ast::Node* n : c.found) {
    auto* id = static_cast<ast::Ident*>(n);
    out += fmt::format("{}@{} -> ", id->Name, Pos(f, id->Span.Start));
    auto it = ctx_->Symbols.Of.find(id);
    if (it == ctx_->Symbols.Of.end()) {
      out += "-\n";
      continue;
    }
    const transform::Symbol* s = it->second;
    out += KindName(s->Kind);
    if (s->NarrowSubject) {
      out += "~";
      if (s->NarrowPattern) out += fmt::format("arm@{}", Pos(f, s->NarrowPattern->Span.Start));
      if (s->NarrowAfter) out += fmt::format("after@{}", Pos(f, s->NarrowAfter->Span.Start));
      if (s->NarrowPositive) out += "+";
      if (s->NarrowElse) out += "-";
    }
    if (s->Decl != nullptr) {
      token::Span at = s->Decl->Span;
      if (auto* v = ast::As<ast::ValueDecl>(s->Decl)) at = v->NameSpan;
      if (auto* p = ast::As<ast::Param>(s->Decl)) at = p->NameSpan;
      if (auto* b = ast::As<ast::Binding>(s->Decl)) at = b->NameSpan;
      const ast::File* df = ctx_->FileOfNode(s->Decl);
      for (ast::File* g : files_) {
        for (const ast::Decl d : g->Decls) {
          if (df == nullptr && d.get() == s->Decl) df = g;
        }
      }
      if (df == nullptr) df = f;
      std::string where = df == f ? "" : ctx_->FilePaths.at(const_cast<ast::File*>(df)) + ":";
      out += "@" + where + Pos(df, at.Start);
    }
    out += "\n";
  }
  return out;
}

ast::Node* Fixture::nth(ast::NodeKind kind, int n, std::string_view path) const {
  collector c(kind);
  visitor::Walk(c, file(path));
  return n < static_cast<int>(c.found.size()) ? c.found[static_cast<std::size_t>(n)] : nullptr;
}

ast::Ident* Fixture::Ident(std::string_view name, int n, std::string_view path) const {
  std::vector<ast::Ident*> all = Idents(name, path);
  return n < static_cast<int>(all.size()) ? all[static_cast<std::size_t>(n)] : nullptr;
}

std::vector<ast::Ident*> Fixture::Idents(std::string_view name, std::string_view path) const {
  collector c(ast::NodeKind::Ident);
  visitor::Walk(c, file(path));
  std::vector<ast::Ident*> out;
  for (ast::Node* x : c.found) {
    if (static_cast<ast::Ident*>(x)->Name == name) out.push_back(static_cast<ast::Ident*>(x));
  }
  return out;
}

}  // namespace osk::resolve::testing
