/*
 * Builds the editor's view of one analysed program and answers its questions about paths,
 * documents and nodes. NewCompiled stamps node identities and sorts the path list before handing
 * the program out, because NodeAt breaks ties by identity and HasPath searches by bisection.
 * Requests usually go from a URI to a file through FileForURI, then to a node, and from there to a
 * declaration through the context's tables. The position index, the assignment targets and the
 * resolved diagnostics are filled on demand inside const methods with no lock here, so even these
 * reads need the caller's lock.
 */
#include "lsp/compiled.h"

#include <algorithm>
#include <functional>
#include <utility>
#include <vector>

#include "ast/tree.h"
#include "base/fs.h"
#include "driver/entries.h"
#include "transform/context.h"
#include "transform/queries.h"

namespace osk::lsp {

// Only the first two colons split, so "p:1:a:b" gives "p", "1" and "a:b". Parts may be empty;
// fewer than two colons gives nullopt.
std::optional<std::tuple<std::string, std::string, std::string>> SplitPackagePath(
    std::string_view p) {
  const std::size_t a = p.find(':');
  if (a == std::string_view::npos) return std::nullopt;
  const std::size_t b = p.find(':', a + 1);
  if (b == std::string_view::npos) return std::nullopt;
  return std::tuple{std::string(p.substr(0, a)), std::string(p.substr(a + 1, b - a - 1)),
                    std::string(p.substr(b + 1))};
}

std::shared_ptr<const Compiled> NewCompiled(driver::Result res, ProgramSpec spec, std::string root,
                                            std::map<std::string, std::string> docURIOf,
                                            const std::unordered_set<ast::FileID>* unstampedIn) {
  auto c = std::make_shared<Compiled>();
  c->Spec = std::move(spec);
  c->Root = std::move(root);
  c->DocURIOf = std::move(docURIOf);
  c->Res = std::move(res);
  // Every node gets its identity now, as the index would give it: what a later update finds
  // does not depend on whether a feature asked. Only the trees analysed again can hold new nodes.
  transform::Context& ctx = *c->Res.Ctx;
  // Starts true when the caller names no files; the loop then does not run and EnsureNodeIDs
  // handles the whole context.
  bool all = unstampedIn == nullptr;
  for (std::size_t i = 0; i < ctx.Files.size() && !all; ++i) {
    ast::File* f = ctx.Files[i];
    const auto id = ctx.FileIDs.find(f);
    const auto gen = ctx.FileGens.find(f);
    if (f == nullptr || id == ctx.FileIDs.end() || gen == ctx.FileGens.end() ||
        gen->second == nullptr) {
      all = true;  // a tree without its own counter: EnsureNodeIDs registers it
    } else if (unstampedIn->contains(id->second)) {
      // Continues the file's own counter, so the new nodes are numbered in the same sequence as
      // the nodes already in that tree.
      ast::AssignIDs(f, *gen->second);
    }
  }
  if (all) ctx.EnsureNodeIDs();
  // The paths are copied so that the list stays as it was when a later update changes the context.
  // HasPath's binary search depends on the sort, and unique drops only neighbouring duplicates, so
  // it must come after it.
  for (const auto& [file, p] : c->Res.Ctx->FilePaths) c->Paths.push_back(p);
  std::sort(c->Paths.begin(), c->Paths.end());
  c->Paths.erase(std::unique(c->Paths.begin(), c->Paths.end()), c->Paths.end());
  return c;
}

query::Engine& Compiled::Eng() const {
  if (eng_ == nullptr) eng_ = query::NewEngine(Res.Ctx);
  return *eng_;
}

// Collects the identity of every assignment's left-hand node in one walk over all files; later
// calls are set lookups. Only the left-hand node itself is recorded, not the nodes inside it.
bool Compiled::IsAssignTarget(ast::NodeID id) const {
  if (!assignTargets_) {
    auto& targets = assignTargets_.emplace();
    for (ast::File* f : Ctx().Files) {
      ast::EachNode(f, [&](ast::Node* n) {
        if (const auto* a = ast::As<ast::AssignStmt>(n); a != nullptr && a->LHS) {
          targets.insert(a->LHS->NodeID());
        }
      });
    }
  }
  return assignTargets_->contains(id);
}

const std::vector<driver::ResolvedDiag>& Compiled::Resolved() const {
  if (!resolved_) resolved_ = driver::ResolveDiags(Res.Ctx.get(), Res.ParseDiags, Res.Diags);
  return *resolved_;
}

bool Compiled::HasPath(std::string_view p) const {
  return std::binary_search(Paths.begin(), Paths.end(), p, std::less<>());
}

std::string Compiled::URIOf(std::string_view p) const {
  if (p.empty()) return {};
  // An open document is always named by its own URI, as the editor sent it.
  if (const auto it = DocURIOf.find(std::string(p)); it != DocURIOf.end()) return it->second;
  return WorkspaceURI(Root, p);
}

// A path that does not split as a package path goes to URIOf. For a package, the file part is
// cleaned before it is joined to the package directory, and a result that is absolute or climbs
// out through ".." gives "", as does a package with no known directory.
std::string Compiled::URIForPath(std::string_view p) const {
  if (p.empty()) return {};
  const auto pkg = SplitPackagePath(p);
  if (!pkg) return URIOf(p);
  const auto& [name, version, file] = *pkg;
  const std::optional<std::string> dirName = driver::PackageDirName(name, version);
  if (!dirName) return {};
  const auto d = Ctx().PackageDirs.find(*dirName);
  if (d == Ctx().PackageDirs.end() || d->second.empty()) return {};
  const std::string inside = path::Clean(file);
  if (inside == ".." || inside.starts_with("../") || inside.starts_with('/')) return {};
  return FileURI(path::Join(d->second, inside));
}

// First looks for a file whose URI, in either form, equals the given one. Failing that, it
// compares paths without their leading slash.
ast::File* Compiled::FileForURI(std::string_view uri) const {
  const transform::Context& ctx = Ctx();
  for (ast::File* f : ctx.Files) {
    const auto p = ctx.FilePaths.find(f);
    if (p == ctx.FilePaths.end()) continue;
    if (URIOf(p->second) == uri || URIForPath(p->second) == uri) return f;
  }
  std::string want = URIToPath(uri);
  if (want.starts_with('/')) want.erase(0, 1);
  if (want.empty()) return nullptr;
  ast::File* best = nullptr;
  std::size_t bestLen = 0;
  for (ast::File* f : ctx.Files) {
    const auto p = ctx.FilePaths.find(f);
    if (p == ctx.FilePaths.end()) continue;
    const std::string& key = p->second;
    // The suffix must begin at a directory boundary: "src/a.osk" matches the key "proj/src/a.osk"
    // but not "mysrc/a.osk", where the character before the suffix is 'y'.
    const bool match = key == want || (key.size() > want.size() && key.ends_with(want) &&
                                       key[key.size() - want.size() - 1] == '/');
    // The longest matching key wins; between equal lengths the earlier file stays.
    if (match && key.size() > bestLen) {
      best = f;
      bestLen = key.size();
    }
  }
  return best;
}

std::string Compiled::SourceForURI(std::string_view uri, const DocMap& docs) const {
  if (const auto it = docs.find(std::string(uri)); it != docs.end()) return it->second;
  if (ast::File* f = FileForURI(uri)) {
    if (const auto s = Ctx().Sources.find(f); s != Ctx().Sources.end()) return s->second.str();
  }
  return {};
}

// Deliberately wider than the test in NodeAt, which excludes a span's end: for a span 10 to 20,
// offset 20 passes here and is rejected there. An extra walk costs only time, while a declaration
// wrongly skipped would lose the node.
bool MayHoldOffset(ast::Node* decl, std::int64_t offset) {
  const token::Span s = decl->NodeSpan();
  if (s.Start >= s.End || (s.Start <= offset && offset <= s.End)) return true;
  const ast::DecoratorList* decorators = nullptr;
  if (auto* v = ast::As<ast::ValueDecl>(decl)) decorators = &v->Decorators;
  if (auto* f = ast::As<ast::FnDecl>(decl)) decorators = &f->Decorators;
  if (decorators == nullptr) return false;
  for (const ast::CallExpr* c : *decorators) {
    if (c != nullptr && c->Span.Start <= offset && offset <= c->Span.End) return true;
  }
  return false;
}

ast::Node* Compiled::NodeAt(std::string_view uri, std::int64_t offset) const {
  ast::File* file = FileForURI(uri);
  if (file == nullptr) return Eng().NodeAt(nullptr, offset);
  // Half-open, so where two nodes touch, the offset between them belongs to the second; empty
  // spans hold nothing.
  const auto holds = [&](token::Span s) {
    return s.Start < s.End && s.Start <= offset && offset < s.End;
  };
  ast::Node* best = nullptr;
  std::int64_t bestLen = 0;
  const auto visit = [&](ast::Node* n) {
    token::Span hit{};
    // A hit on the name is measured by the name alone. With a declaration spanning 0 to 50 and its
    // name 4 to 7, offset 5 gives length 3, so the declaration beats larger nodes around that
    // offset; at offset 30 it counts as 50.
    if (const auto name = query::NameSpanOf(n); name && holds(*name)) {
      hit = *name;
    } else if (holds(n->NodeSpan())) {
      hit = n->NodeSpan();
    } else {
      return;
    }
    const std::int64_t len = hit.End - hit.Start;
    // Equal lengths go to the higher identity, which makes the answer independent of the order of
    // the walk.
    if (best == nullptr || len < bestLen || (len == bestLen && n->NodeID() > best->NodeID())) {
      best = n;
      bestLen = len;
    }
  };
  // Only the declarations that may hold the offset are walked: in a large file, hover and the
  // navigation requests would otherwise pay for a walk of every node.
  visit(file);
  for (ast::Decl d : file->Decls) {
    if (d && MayHoldOffset(d.get(), offset)) ast::EachNode(d.get(), visit);
  }
  return best;
}

// An import's symbol is followed by its name to the value declaration in the imported file.
// Symbols declared by any other kind of node give nullptr.
ast::ValueDecl* Compiled::DeclBehind(const ast::Node* n) const {
  if (n == nullptr) return nullptr;
  const std::optional<transform::Symbol*> sym = Ctx().Symbols.Of.Find(n);
  if (!sym || *sym == nullptr || (*sym)->Decl == nullptr) return nullptr;
  if (auto* vd = ast::As<ast::ValueDecl>((*sym)->Decl)) return vd;
  if (const auto* imp = ast::As<ast::ImportDecl>((*sym)->Decl)) {
    return transform::ResolveImportedValueDecl(Ctx(), imp, (*sym)->Name);
  }
  return nullptr;
}

// The tables are keyed by call, not by member, so the call whose callee is this very node is
// searched for first, in the member's own file when that is known, else in all files. A recorded
// instance takes precedence over a computed callee.
ast::ValueDecl* Compiled::MethodTargetOf(const ast::FieldExpr* member) const {
  if (member == nullptr) return nullptr;
  const transform::Context& ctx = Ctx();
  std::vector<ast::File*> files;
  if (ast::File* own = ctx.FileOfNode(member)) {
    files.push_back(own);
  } else {
    files = ctx.Files;
  }
  ast::CallExpr* call = nullptr;
  for (ast::File* f : files) {
    ast::EachNode(f, [&](ast::Node* n) {
      auto* c = ast::As<ast::CallExpr>(n);
      // The walk goes on after a match, so the null test keeps the first call found.
      if (call == nullptr && c != nullptr && c->Callee.get() == member) call = c;
    });
    if (call != nullptr) break;
  }
  if (call == nullptr) return nullptr;
  if (const auto it = ctx.CallTargets.find(call); it != ctx.CallTargets.end() && it->second) {
    return it->second->Decl;
  }
  if (const auto it = ctx.DynCallee.find(call); it != ctx.DynCallee.end()) return it->second;
  return nullptr;
}

// Shifts 0 to 3 up to the protocol's 1 to 4; a value outside that range is reported as 1, an
// error.
int ProtocolSeverity(int severity) { return severity >= 0 && severity <= 3 ? severity + 1 : 1; }

}  // namespace osk::lsp
