// The diagnostics lists of a document: after every program is brought up to date, the complete
// list of every document that must be published now (the triggering document, every file of every
// analysed program, every document whose last list was not empty, every open manifest), so that a
// list always replaces what the editor showed before, empty where problems disappeared.
#include <cstdio>
#include <cstdlib>
#include <set>
#include <utility>

#include "base/format.h"
#include "driver/diagnostics.h"
#include "lsp/oskpac.h"
#include "lsp/positions.h"
#include "lsp/session.h"
#include "transform/context.h"

namespace osk::lsp {
namespace {

lsp::Range rangeIn(const std::shared_ptr<const token::LineMap>& lines, token::Span span) {
  if (lines == nullptr) return {};
  return LSPRange(*lines, span);
}

Diagnostic convert(const driver::ResolvedDiag& d, const Compiled& c, const std::string& ownURI) {
  Diagnostic out;
  out.Range = rangeIn(d.LineMap, d.Span);
  out.Severity = ProtocolSeverity(d.Severity);
  out.Code = d.Op;
  out.Source = "osk";
  out.Message = d.Message;
  for (const driver::ResolvedRelated& r : d.Related) {
    // A note inside a shipped package names the package's real file.
    std::string uri = c.URIForPath(r.Path);
    if (uri.empty()) uri = ownURI;
    out.RelatedInformation.push_back({{std::move(uri), rangeIn(r.LineMap, r.Span)}, r.Message});
  }
  return out;
}

Diagnostic internalDiag(const Error& err) {
  Diagnostic out;
  out.Severity = 1;
  out.Code = "internal";
  out.Source = "osk";
  out.Message = err.Message();
  return out;
}

bool debugOn() {
  const char* v = std::getenv("OSK_DEBUG");
  return v != nullptr && *v != '\0';
}

}  // namespace

std::string Session::toDocURI(const std::string& p, const std::string& docURI,
                              const WorkspaceTree& tree) const {
  if (p.find("://") != std::string::npos) return p;
  // An open document is named by its own URI.
  if (const auto it = tree.DocURIOf.find(p); it != tree.DocURIOf.end()) return it->second;
  if (const std::string root = rootLocked(); !root.empty()) return WorkspaceURI(root, p);
  const std::size_t slash = docURI.rfind('/');
  if (slash == std::string::npos) return {};
  return docURI.substr(0, slash + 1) + path::Base(p);
}

std::vector<PublishDiagnosticsParams> Session::Diagnostics(const std::string& uri,
                                                           const Docs& docs) {
  std::unique_lock analysis(analysisMu_);
  rememberDocs(docs);
  std::unique_lock state(stateMu_);
  const WorkspaceTree tree = ensure(docs, state);

  std::map<std::string, std::vector<Diagnostic>> out;
  std::set<std::string, std::less<>> seen;
  if (const std::string u = toDocURI(uri, uri, tree); !u.empty()) out[u];
  if (published_) {
    for (const std::string& u : *published_) out[u];
  }
  for (const ProgramSpec& spec : programs_) {
    const auto it = solutions_.find(spec.Entry);
    if (it == solutions_.end()) continue;
    const Solution& sol = *it->second;
    if (sol.Err) {
      if (const std::string u = toDocURI(spec.Entry, uri, tree); !u.empty()) {
        std::string key = u + '\0' + "internal" + '\0' + sol.Err->Message();
        if (seen.insert(std::move(key)).second) out[u].push_back(internalDiag(*sol.Err));
      }
    }
    if (!sol.C) continue;
    const Compiled& c = *sol.C;
    for (const std::string& p : c.Paths) {
      if (SplitPackagePath(p)) continue;
      if (const std::string u = c.URIOf(p); !u.empty()) out.try_emplace(u);
    }
    for (const driver::ResolvedDiag& d : c.Resolved()) {
      // Problems inside a shipped package are not the user's to fix: their files are never
      // published.
      if (SplitPackagePath(d.Path)) continue;
      const std::string u = c.URIOf(d.Path);
      if (u.empty()) {
        if (debugOn()) {
          std::fputs(Sprintf("lsp: unattributable diagnostic: %s %q\n", {d.Op, d.Message}).c_str(),
                     stderr);
        }
        continue;
      }
      std::string key = u + '\0' +
                        Sprintf("%d:%d-%d:%d", {d.Range.Start.Line, d.Range.Start.Col,
                                                d.Range.End.Line, d.Range.End.Col}) +
                        '\0' + d.Op + '\0' + d.Message;
      if (!seen.insert(std::move(key)).second) continue;
      out[u].push_back(convert(d, c, u));
    }
  }
  if (!published_) published_.emplace();

  // Every open manifest gets exactly its own checks, read against the workspace tree.
  std::set<std::string> manifests;
  for (const auto& [u, text] : docs) {
    if (IsOskpacURI(u)) manifests.insert(u);
  }
  if (IsOskpacURI(uri)) manifests.insert(uri);
  for (const std::string& m : manifests) {
    const std::string rel = relOfLocked(m, docs);
    std::string text;
    if (const auto it = docs.find(m); it != docs.end()) text = it->second;
    if (text.empty()) {
      if (auto read = tree.FS->ReadFile(rel)) text = std::move(*read);
    }
    out[m] = OskpacDiagnostics(text, *tree.FS, path::Dir(rel));
  }

  std::vector<PublishDiagnosticsParams> lists;
  lists.reserve(out.size());
  for (auto& [u, diags] : out) {
    if (diags.empty()) {
      published_->erase(u);
    } else {
      published_->insert(u);
    }
    lists.push_back({u, std::move(diags)});
  }
  return lists;
}

}  // namespace osk::lsp
