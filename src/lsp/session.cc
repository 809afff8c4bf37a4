/*
 * Answers editor requests from compiled programs that are kept current by comparing content
 * digests of the workspace files. A request goes to Get, which takes analysisMu_ and then
 * stateMu_, snapshots the workspace tree and lets tryServeLocked look for a program that is still
 * current. When that finds none, ensure rediscovers and recompiles what is stale, and pickLocked
 * then chooses a program or compiles the document on its own. The result travels back with the
 * analysis lock, which the feature holds while it builds its reply. Methods ending in Locked, and
 * filesHash too, expect the caller to hold stateMu_.
 */
#include "lsp/session.h"

#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <utility>

#include "base/heap.h"
#include "driver/diagnostics.h"
#include "driver/entries.h"
#include "lsp/codeaction.h"
#include "lsp/completion.h"
#include "lsp/folding.h"
#include "lsp/hover.h"
#include "lsp/inlay.h"
#include "lsp/oskpac.h"
#include "transform/context.h"

namespace osk::lsp {
namespace {

// One SHA-256 computation.
class Digest {
 public:
  Digest() : ctx_(EVP_MD_CTX_new()) {
    if (ctx_ == nullptr || EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr) != 1) {
      throw FatalError("lsp: sha256 init failed");
    }
  }
  ~Digest() { EVP_MD_CTX_free(ctx_); }
  Digest(const Digest&) = delete;
  Digest& operator=(const Digest&) = delete;

  void Add(std::string_view s) {
    if (EVP_DigestUpdate(ctx_, s.data(), s.size()) != 1) throw FatalError("lsp: sha256 failed");
  }
  // The zero bytes keep the boundary between path and text in the digest: without them the pairs
  // ("ab", "c") and ("a", "bc") would both feed "abc".
  void AddPair(std::string_view p, std::string_view text) {
    static constexpr char kZero = 0;
    Add(p);
    // The length is given explicitly because a zero byte read as a C string would have length 0
    // and add nothing.
    Add({&kZero, 1});
    Add(text);
    Add({&kZero, 1});
  }
  // Finalises the context, so it is called once, after the last Add. Each byte gives two digits,
  // high half first: 0xaf gives index 10, 'a', then index 15, 'f'; the 32 bytes of SHA-256 give 64
  // digits.
  std::string Hex() {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    if (EVP_DigestFinal_ex(ctx_, md, &n) != 1) throw FatalError("lsp: sha256 failed");
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(2 * n);
    for (unsigned int i = 0; i < n; ++i) {
      out.push_back(kHex[md[i] >> 4]);
      out.push_back(kHex[md[i] & 15]);
    }
    return out;
  }

 private:
  EVP_MD_CTX* ctx_;
};

// Two handles to the same string are equal without reading it; the bytes are compared only when
// the strings are separate objects.
bool sameText(const SharedText& a, const SharedText& b) {
  return &a.str() == &b.str() || a.str() == b.str();
}

std::string anyDocURI(const Docs& docs) {
  return docs.empty() ? std::string() : docs.begin()->first;
}

}  // namespace

std::string HashStrings(const FileTexts& files) {
  Digest d;
  for (const auto& [p, text] : files) d.AddPair(p, text.str());  // a std::map: ascending paths
  return d.Hex();
}

Session::Session(CompileEnv env, std::unique_ptr<StatusTracker> status)
    : env_(std::move(env)), status_(std::move(status)) {}

Session::~Session() = default;

std::unique_ptr<Analyzer> NewAnalyzer(std::string pkgRoot, driver::Target target) {
  return std::make_unique<Session>(CompileEnv{std::move(target), std::move(pkgRoot), {}, {}},
                                   std::make_unique<StatusTracker>());
}

// Takes only stateMu_, so it can run while ensure compiles with that lock released; ensure notices
// afterwards that its solution is no longer in solutions_. Clearing discoHash_ forces a new
// discovery, since no computed digest is empty. Setting the same path again keeps every cache.
void Session::SetWorkspaceRoot(const std::string& path) {
  std::lock_guard state(stateMu_);
  if (path != root_) {
    solutions_.clear();
    programs_.clear();
    discoHash_.clear();
    discoFacts_.clear();
  }
  root_ = path;
}

void Session::SetStatusSink(StatusSink sink) { status_->SetSink(std::move(sink)); }

void Session::rememberDocs(const Docs& docs) {
  std::lock_guard state(stateMu_);
  lastDoc_ = docs;
}

Docs Session::OpenDocs() {
  std::lock_guard state(stateMu_);
  return lastDoc_;
}

std::string Session::WorkspaceRoot() {
  std::lock_guard state(stateMu_);
  return root_;
}

std::vector<ProgramSpec> Session::Programs() {
  std::lock_guard state(stateMu_);
  return programs_;
}

std::string Session::rootLocked() const { return UsableRoot(root_); }

Session::Snapshot Session::snapshotLocked(const Docs& docs) const {
  Snapshot s;
  s.tree = BuildFS(rootLocked(), docs, env_.PkgRoot, anyDocURI(docs));
  // Every file of the tree is readable, and the manifests above any of its files are in it.
  s.files = s.tree.FS->Files();
  return s;
}

std::string Session::relOfLocked(const std::string& uri, const Docs& docs) const {
  return TreePathOf(rootLocked(), docs, uri);
}

// Returns a reference into the map, good until the entry is overwritten or erased, so use it
// before stateMu_ is released. The method is const but fills the mutable cache, which is why it
// needs the lock.
const std::string& Session::textDigestLocked(const std::string& p, const SharedText& text) const {
  auto it = textDigests_.find(p);
  if (it != textDigests_.end() && sameText(it->second.first, text)) return it->second.second;
  Digest d;
  d.Add(text.str());
  return textDigests_.insert_or_assign(p, std::pair{text, d.Hex()}).first->second.second;
}

// Covers the files the last successful compile used, or just the entry before there is one. A path
// that has gone from the workspace is left out, so deleting a used file changes the digest and
// makes the program stale. A missing entry counts as a default-constructed text.
std::string Session::filesHash(const Solution& sol, const FileTexts& files) const {
  Digest d;
  if (sol.C) {
    for (const std::string& p : sol.C->Paths) {
      if (const auto it = files.find(p); it != files.end())
        d.AddPair(p, textDigestLocked(p, it->second));
    }
  } else if (const auto it = files.find(sol.Spec.Entry); it != files.end()) {
    d.AddPair(sol.Spec.Entry, textDigestLocked(sol.Spec.Entry, it->second));
  } else {
    d.AddPair(sol.Spec.Entry, textDigestLocked(sol.Spec.Entry, SharedText()));
  }
  return d.Hex();
}

std::string Session::digestLocked(const FileTexts& files) {
  // The sizes must be compared before std::equal, which reads as many elements from the second map
  // as the first one has.
  const bool same = !digested_.empty() && files.size() == digestedFiles_.size() &&
                    std::equal(files.begin(), files.end(), digestedFiles_.begin(),
                               [](const auto& a, const auto& b) {
                                 return a.first == b.first && sameText(a.second, b.second);
                               });
  if (!same) {
    // Texts digested one by one, the digest over the paths and theirs: an edit digests again
    // only the texts it changed.
    std::erase_if(textDigests_, [&](const auto& e) { return !files.contains(e.first); });
    Digest d;
    for (const auto& [p, text] : files) d.AddPair(p, textDigestLocked(p, text));
    digested_ = d.Hex();
    digestedFiles_ = files;
  }
  return digested_;
}

// A program without a solution yet is still listed, with its flags left at their defaults.
std::vector<StatusTracker::Listed> Session::listedLocked() const {
  std::vector<StatusTracker::Listed> out;
  out.reserve(programs_.size());
  for (const ProgramSpec& p : programs_) {
    StatusTracker::Listed l{p.Entry};
    if (const auto it = solutions_.find(p.Entry); it != solutions_.end()) {
      l.HasSolution = true;
      l.Failed = it->second->Err.has_value();
      l.Compiled = it->second->C != nullptr;
    }
    out.push_back(std::move(l));
  }
  return out;
}

int Session::errDiagCount(const Solution& sol) const {
  if (!sol.C) return 0;
  return static_cast<int>(sol.C->Resolved().size());
}

WorkspaceTree Session::ensure(const Docs& docs, std::unique_lock<std::mutex>& state,
                              std::optional<Snapshot> snap) {
  if (!snap) snap = snapshotLocked(docs);
  const FileTexts& files = snap->files;
  const std::string h = digestLocked(files);
  // A change to any workspace file leads here, as does a cleared discoHash_. The new list replaces
  // programs_ entirely, so programs that pickLocked added are dropped along with their solutions
  // unless discovery finds them too; pickLocked adds them again when they are next asked for.
  if (h != discoHash_) {
    std::vector<std::string> paths;
    paths.reserve(files.size());
    for (const auto& [p, text] : files) paths.push_back(p);
    programs_ = DiscoverPrograms(*snap->tree.FS, paths, &discoFacts_);
    discoHash_ = h;
    std::erase_if(solutions_, [&](const auto& e) {
      return std::none_of(programs_.begin(), programs_.end(),
                          [&](const ProgramSpec& p) { return p.Entry == e.first; });
    });
  }
  status_->SyncPrograms(listedLocked());

  // The loop runs over a copy because programs_ can be cleared while stateMu_ is released below.
  const std::vector<ProgramSpec> list = programs_;
  const std::string root = rootLocked();
  for (const ProgramSpec& spec : list) {
    std::shared_ptr<Solution>& slot = solutions_[spec.Entry];
    if (!slot) slot = std::make_shared<Solution>(Solution{spec});
    // This owning copy keeps the solution alive if SetWorkspaceRoot clears solutions_ during the
    // compile; the reference slot would dangle then and must not be used after the unlock.
    const std::shared_ptr<Solution> sol = slot;
    sol->Spec = spec;
    // Two checks, the cheap one first. If a file of program A is edited, the workspace digest h
    // changes for program B as well, but B's own digest still equals its Hash, so B is only
    // stamped with the new h. A program with Err set passes neither check and is analysed again.
    if (sol->C && !sol->Err && sol->HashCheckedAt == h) continue;
    const std::string fh = filesHash(*sol, files);
    if (sol->C && !sol->Err && fh == sol->Hash) {
      sol->HashCheckedAt = h;
      continue;
    }

    status_->SetSolving(spec.Entry);
    const auto start = std::chrono::steady_clock::now();
    sol->Busy = true;
    std::shared_ptr<const Compiled> before = sol->C;
    const AnalysisView view{root, snap->tree.DocURIOf};
    // Only stateMu_ is released; the caller's analysisMu_ still keeps other requests away from
    // *sol. The compile works on the local snapshot and a copied root, so changes to the session's
    // fields do not reach it.
    state.unlock();
    auto c = UpdateSolution(env_, snap->tree.FS, *sol, files, view);
    state.lock();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - start)
                        .count();
    sol->Busy = false;
    // Comparing the pointer as well as the entry matters: a solution created anew under the same
    // entry is a different object and must not receive this result.
    const auto now = solutions_.find(spec.Entry);
    if (now == solutions_.end() || now->second != sol) {
      // The root changed meanwhile: the result belongs to a workspace that is gone. The tracker
      // still hears the end, so it never repeats a "solving" that nothing will finish.
      status_->SetDone(spec.Entry, !c.has_value(), ms, 0);
      continue;
    }
    if (c) {
      sol->Err.reset();
      sol->C = std::move(*c);
      FileTexts snapshot;
      // Keeps the texts of just the files this compile used, taken from the snapshot it was given
      // and not from any newer documents.
      for (const std::string& p : sol->C->Paths) {
        if (const auto it = files.find(p); it != files.end()) snapshot.emplace(p, it->second);
      }
      sol->Snapshot = std::move(snapshot);
      // fh covers the files of the program before; the same files give the same digest.
      sol->Hash = before && before->Paths == sol->C->Paths ? fh : filesHash(*sol, files);
      sol->HashCheckedAt = h;
    } else {
      // C is not reset here, so a program that compiled earlier can still be served after a failed
      // update. The empty HashCheckedAt makes tryServeLocked compare the program's own files
      // before it does so.
      sol->Err = std::move(c.error());
      sol->Hash = fh;
      sol->HashCheckedAt.clear();
    }
    status_->SetDone(spec.Entry, sol->Err.has_value(), ms, errDiagCount(*sol));
    if (before && sol->C && before->Res.Ctx != sol->C->Res.Ctx) {
      // A full compile took the place of the program's context: the old one goes now, and its
      // memory is not wanted back soon.
      before.reset();
      ReturnFreedHeap();
    }
  }
  return std::move(snap->tree);
}

// Chooses among the compiled programs that include the file: first the one with the longest
// manifest directory containing it, then the one whose entry it is, then the first in programs_
// order. Gives nullptr when no compiled program includes it.
std::shared_ptr<Solution> Session::ownerLocked(const std::string& rel) {
  std::vector<std::shared_ptr<Solution>> cands;
  std::vector<const ProgramSpec*> specs;
  for (const ProgramSpec& p : programs_) {
    const auto it = solutions_.find(p.Entry);
    if (it == solutions_.end() || !it->second->C || !it->second->C->HasPath(rel)) continue;
    cands.push_back(it->second);
    specs.push_back(&p);
  }
  if (cands.empty()) return nullptr;
  std::shared_ptr<Solution> best;
  std::size_t bestLen = 0;
  for (std::size_t i = 0; i < cands.size(); ++i) {
    const std::string& dir = specs[i]->ManifestDir;
    // The slash test stops a directory from matching a sibling that shares its prefix. For
    // "a/b/x", both "a" and "a/b" match and the longer "a/b" wins; for "a/bc/x", "a/b" fails
    // because the character at index 3 is 'c'.
    const bool contains =
        !dir.empty() &&
        (dir == "." || rel == dir ||
         (rel.starts_with(dir) && rel.size() > dir.size() && rel[dir.size()] == '/'));
    if (contains && (best == nullptr || dir.size() > bestLen)) {
      best = cands[i];
      bestLen = dir.size();
    }
  }
  if (best) return best;
  for (std::size_t i = 0; i < cands.size(); ++i) {
    if (specs[i]->Entry == rel) return cands[i];
  }
  return cands.front();
}

// The quick path, which compiles nothing. A nullptr means that ensure has to run, not that the
// document has no program.
std::shared_ptr<const Compiled> Session::tryServeLocked(const std::string& uri, const Docs& docs,
                                                        const Snapshot& snap) {
  const std::string h = digestLocked(snap.files);
  if (h != discoHash_) return nullptr;
  const std::shared_ptr<Solution> sol = ownerLocked(relOfLocked(uri, docs));
  if (!sol || !sol->C || sol->Busy) return nullptr;
  if (sol->HashCheckedAt != h) {
    if (filesHash(*sol, snap.files) != sol->Hash) return nullptr;
    sol->HashCheckedAt = h;
  }
  return sol->C;
}

std::shared_ptr<const Compiled> Session::pickLocked(const std::string& uri, const Docs& docs,
                                                    const WorkspaceTree& tree) {
  const std::string rel = relOfLocked(uri, docs);
  if (const std::shared_ptr<Solution> sol = ownerLocked(rel)) return sol->C;

  // A document that no program holds is analysed on its own.
  ProgramSpec spec{rel, transform::EntryLibrary, ""};
  // A file that does not parse stays a library; only a parsed one with a top-level main becomes a
  // program.
  if (auto parsed = driver::ParseEntryFile(*tree.FS, rel);
      parsed && driver::HasTopLevelMain(parsed->File)) {
    spec.Kind = transform::EntryProgram;
  }
  auto c = CompileSolution(env_, tree.FS, spec, AnalysisView{rootLocked(), tree.DocURIOf});
  if (!c || !*c) return nullptr;
  auto sol = std::make_shared<Solution>();
  sol->Spec = spec;
  sol->C = *c;
  solutions_[rel] = sol;
  // The entry may already be listed: ownerLocked passes over a discovered program that has no
  // compiled result, and a second entry for it would make ensure visit it twice.
  if (std::none_of(programs_.begin(), programs_.end(),
                   [&](const ProgramSpec& p) { return p.Entry == rel; })) {
    programs_.push_back(spec);
  }
  return *c;
}

// The lock moves out inside Served, while stateMu_ is released on return. Calling Get again on the
// same thread while a Served is alive would lock a non-recursive mutex twice.
Session::Served Session::Get(const std::string& uri, const Docs& docs) {
  Served out{std::unique_lock(analysisMu_), nullptr};
  rememberDocs(docs);
  std::unique_lock state(stateMu_);
  Snapshot snap = snapshotLocked(docs);
  if (auto c = tryServeLocked(uri, docs, snap)) {
    out.C = std::move(c);
    return out;
  }
  const WorkspaceTree tree = ensure(docs, state, std::move(snap));
  out.C = pickLocked(uri, docs, tree);
  return out;
}

// The editor's diagnostics are not read: the actions come from the program's own.
std::optional<std::vector<CodeAction>> Session::CodeActions(const std::string& uri,
                                                            const Docs& docs,
                                                            const lsp::Range& range,
                                                            const std::vector<Diagnostic>&) {
  // s must stay a named local: it holds the analysis lock until the actions are built, and a
  // temporary would release it before *s.C is read.
  const Served s = Get(uri, docs);
  if (s.C == nullptr) return std::nullopt;
  return CodeActionsAt(*s.C, uri, docs, range);
}
std::optional<CompletionList> Session::Completion(const std::string& uri, const Docs& docs,
                                                  std::int64_t line, std::int64_t character) {
  // A manifest offers its missing keys, wherever the cursor is; no program is needed.
  if (IsOskpacURI(uri)) {
    // A manifest that is not among the open documents is treated as empty text. This branch takes
    // no session lock and does not update the remembered documents.
    const auto it = docs.find(uri);
    std::vector<CompletionItem> items =
        OskpacCompletions(it == docs.end() ? std::string_view() : std::string_view(it->second));
    if (items.empty()) return std::nullopt;
    return CompletionList{.IsIncomplete = false, .Items = std::move(items)};
  }
  const Served s = Get(uri, docs);
  if (s.C == nullptr) return std::nullopt;
  return CompletionAt(*s.C, uri, docs, line, character);
}
std::optional<std::vector<FoldingRange>> Session::Folding(const std::string& uri,
                                                          const Docs& docs) {
  const Served s = Get(uri, docs);
  if (s.C == nullptr) return std::nullopt;
  return FoldingAt(*s.C, uri, docs);
}
std::optional<lsp::Hover> Session::Hover(const std::string& uri, const Docs& docs,
                                         std::int64_t line, std::int64_t character) {
  const Served s = Get(uri, docs);
  if (s.C == nullptr) return std::nullopt;
  return HoverAt(*s.C, uri, docs, line, character);
}
std::optional<std::vector<InlayHint>> Session::InlayHints(const std::string& uri, const Docs& docs,
                                                          const lsp::Range& range) {
  // nullopt here means that no program serves the document; whatever InlayHintsAt gives, even an
  // empty list, is passed on unchanged.
  const Served s = Get(uri, docs);
  if (s.C == nullptr) return std::nullopt;
  return InlayHintsAt(*s.C, uri, docs, range);
}

}  // namespace osk::lsp
