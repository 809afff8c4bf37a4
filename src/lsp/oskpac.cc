/*
 * Checks a manifest's YAML tree against the known keys and the files around it, and offers the
 * keys still missing. OskpacDiagnostics parses the text and hands the top node to a Checker, which
 * walks it once and appends to a single list. A Checker serves one run: the list is moved out at
 * the end, and its memory of visited nodes and parsed files belongs to that text. Shapes are
 * judged on the node an alias stands for, while positions come from the node as written, so an
 * alias is flagged where it stands.
 */
#include "lsp/oskpac.h"

#include <array>
#include <charconv>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "base/format.h"
#include "base/fs.h"
#include "driver/entries.h"
#include "lsp/programs.h"
#include "lsp/workspace.h"
#include "yaml/yaml.h"

namespace osk::lsp {
namespace {

using yaml::Kind;
using yaml::Node;

// The order is visible to users, in the unknown-key message and in the completions. A key added
// here without a branch of its own in Checker::run is held to the scalar check.
constexpr std::array<std::string_view, 9> kKnownKeys = {
    "name",        "version",         "lang", "deps", "entries", "export", "source",
    "hasBuiltIns", "hasInlineMarkers"};
constexpr std::string_view kSource = "oskpac";
constexpr std::string_view kManifestName = "package.oskpac";
constexpr int kSeverityError = 1;
constexpr int kSeverityWarning = 2;
constexpr int kFieldKind = 5;

bool known(std::string_view key) {
  for (std::string_view k : kKnownKeys) {
    if (k == key) return true;
  }
  return false;
}

std::string knownList() {
  std::string out;
  for (std::string_view k : kKnownKeys) {
    if (!out.empty()) out += ", ";
    out += k;
  }
  return out;
}

// The text of a key as written (an alias stands for its anchored node); "" for a collection.
std::string_view keyText(const Node* key) {
  // The empty text given for a collection is no known key, so a collection used as a key is
  // reported as unknown.
  const Node* k = key->Deref();
  return k->Kind == Kind::Scalar ? std::string_view(k->Value) : std::string_view();
}

Diagnostic diagAt(const Node* n, int severity, std::string code, std::string message) {
  Diagnostic d;
  const std::int64_t line = std::max<std::int64_t>(n->Line - 1, 0);
  const std::int64_t character = std::max<std::int64_t>(n->Column - 1, 0);
  d.Range = {{line, character}, {line, character + static_cast<std::int64_t>(n->Value.size())}};
  d.Severity = severity;
  d.Code = std::move(code);
  d.Source = std::string(kSource);
  d.Message = std::move(message);
  return d;
}

Diagnostic wrongType(const Node* n, std::string message) {
  return diagAt(n, kSeverityError, "oskpacWrongType", std::move(message));
}

Diagnostic yamlErrDiag(const Error& err) {
  const std::string text = err.Message();
  std::int64_t line = 0;
  constexpr std::string_view kPrefix = "yaml: line ";
  if (std::string_view(text).starts_with(kPrefix)) {
    const char* first = text.data() + kPrefix.size();
    const char* last = text.data() + text.size();
    std::int64_t n = 0;
    const auto [p, ec] = std::from_chars(first, last, n);
    // The number must run right up to a colon and be at least 1; otherwise line stays 0.
    if (ec == std::errc() && p != first && p < last && *p == ':' && n >= 1) line = n - 1;
  }
  Diagnostic d;
  d.Range = {{line, 0}, {line, 1}};
  d.Severity = kSeverityError;
  d.Code = "oskpacSyntax";
  d.Source = std::string(kSource);
  d.Message = text;
  return d;
}

// The checks of one manifest text.
class Checker {
 public:
  // Both arguments are kept by reference or view and must outlive the Checker.
  Checker(const FS& tree, std::string_view dir) : tree_(tree), dir_(dir) {}

  std::vector<Diagnostic> run(const Node* top) {
    // An empty manifest has no keys to check and gives no diagnostics.
    if (top == nullptr || top->IsNull()) return {};
    if (top->Kind != Kind::Mapping) {
      out_.push_back(diagAt(top, kSeverityError, "oskpacNotAMapping",
                            "package.oskpac must be a YAML mapping"));
      return std::move(out_);
    }
    for (std::size_t i = 0; i < top->Len(); ++i) {
      const Node* key = top->KeyAt(i);
      const std::string_view k = keyText(key);
      const Node* v = top->ValueAt(i);
      if (!known(k)) {
        out_.push_back(diagAt(key, kSeverityWarning, "oskpacUnknownKey",
                              Sprintf("unknown key %q (known: %s)", {k, knownList()})));
      } else if (k == "export") {
        // The shape is tested first because entryPath reads the node's value as a path.
        if (isScalar(v)) {
          entryPath("", v, false);
        } else {
          out_.push_back(wrongType(v, "export must be a path string"));
        }
      } else if (k == "source") {
        sourceConfig(v);
      } else if (k == "entries") {
        entries(v);
      } else if (k == "deps") {
        // Only the shape of deps is checked; the names and constraints inside are not looked at.
        if (v->Deref()->Kind != Kind::Mapping) {
          out_.push_back(wrongType(v, "deps must be a map of name to version constraint"));
        }
      } else if (!isScalar(v)) {
        out_.push_back(wrongType(v, Sprintf("%s must be a scalar value", {k})));
      }
    }
    return std::move(out_);
  }

 private:
  static bool isScalar(const Node* n) { return n->Deref()->Kind == Kind::Scalar; }

  // Whether the collection that `v` stands for is examined now: each one once per role, so
  // that aliases repeating a large collection do not repeat its work (nor its diagnostics,
  // which lie inside it and would be the same).
  bool firstVisit(const Node* v, std::string_view role) {
    // The role is part of the key because one anchored mapping may serve as both entries and
    // source, and each use has its own checks. emplace reports true only for the first insertion
    // of a pair.
    return visited_.emplace(v->Deref(), std::string(role)).second;
  }

  void entries(const Node* v) {
    const Node* m = v->Deref();
    if (m->Kind != Kind::Mapping) {
      out_.push_back(wrongType(v, "entries must be a map of bin name to entry path"));
      return;
    }
    if (!firstVisit(v, "entries")) return;
    for (std::size_t i = 0; i < m->Len(); ++i) {
      const Node* ev = m->ValueAt(i);
      if (isScalar(ev)) {
        entryPath(keyText(m->KeyAt(i)), ev, true);
      } else {
        out_.push_back(wrongType(ev, "an entry path must be a string"));
      }
    }
  }

  void sourceConfig(const Node* v) {
    const Node* m = v->Deref();
    if (m->Kind != Kind::Mapping) {
      out_.push_back(wrongType(v, "source must be a mapping of root, include, exclude"));
      return;
    }
    if (!firstVisit(v, "source")) return;
    for (std::size_t i = 0; i < m->Len(); ++i) {
      const Node* key = m->KeyAt(i);
      const std::string_view k = keyText(key);
      const Node* sv = m->ValueAt(i);
      if (k == "root") {
        if (!isScalar(sv)) {
          out_.push_back(wrongType(sv, "source.root must be a directory path string"));
          continue;
        }
        const std::string& root = sv->Deref()->Value;
        const auto st = tree_.Stat(JoinRel(dir_, root));
        // A path that cannot be examined and a path that is a plain file are reported alike.
        if (!st || !st->IsDir) {
          out_.push_back(diagAt(sv, kSeverityError, "sourceRootMissing",
                                Sprintf("source.root %q is not a directory", {root})));
        }
      } else if (k == "include" || k == "exclude") {
        const Node* seq = sv->Deref();
        if (seq->Kind != Kind::Sequence) {
          out_.push_back(wrongType(sv, Sprintf("source.%s must be an array of glob strings", {k})));
          continue;
        }
        // include and exclude share one role, so an exclude that is an alias of the include list
        // is not walked again.
        if (!firstVisit(sv, "globs")) continue;
        for (const Node* e : seq->Children) {
          if (!isScalar(e)) out_.push_back(wrongType(e, "a glob must be a string"));
        }
      } else {
        out_.push_back(
            diagAt(key, kSeverityWarning, "oskpacUnknownKey",
                   Sprintf("unknown source key %q (known: root, include, exclude)", {k})));
      }
    }
  }

  // An entry's path (isEntry, with its name) or the export's: the file must exist, and an
  // entry's must declare main.
  void entryPath(std::string_view name, const Node* v, bool isEntry) {
    const std::string& written = v->Deref()->Value;
    const std::string p = JoinRel(dir_, written);
    // The first use of a path inserts nullopt, and only a successful parse replaces it. Later uses
    // find the stored answer, so a file that failed is not tried again in this run, yet every
    // entry pointing at it still gets its own diagnostic.
    const auto [it, fresh] = files_.try_emplace(p);
    if (fresh) {
      if (auto parsed = driver::ParseEntryFile(tree_, p)) {
        it->second = driver::HasTopLevelMain(parsed->File);
      }
    }
    // Without a parsed file the question of main has no answer, so the check ends after this one
    // diagnostic.
    if (!it->second) {
      const std::string what = isEntry ? Sprintf("entry %q", {name}) : std::string("export");
      out_.push_back(diagAt(v, kSeverityError, "entryFileMissing",
                            Sprintf("%s points at %q, which does not exist", {what, written})));
      return;
    }
    // Only entries need a main; an export merely has to be readable.
    if (isEntry && !*it->second) {
      out_.push_back(
          diagAt(v, kSeverityError, "entryFileNoMain",
                 Sprintf("entry %q points at a file that has no main: %q", {name, written})));
    }
  }

  const FS& tree_;
  const std::string_view dir_;
  std::vector<Diagnostic> out_;
  std::set<std::pair<const Node*, std::string>> visited_;
  // Tree path -> whether it declares main; nullopt when it cannot be read.
  std::map<std::string, std::optional<bool>> files_;
};

}  // namespace

bool IsOskpacURI(std::string_view uri) {
  std::string p = URIToPath(uri);
  while (!p.empty() && p.back() == '/') p.pop_back();
  const std::size_t slash = p.rfind('/');
  // The whole last element is compared, so "my-package.oskpac" does not match, while a trailing
  // slash, removed above, does no harm.
  return std::string_view(p).substr(slash == std::string::npos ? 0 : slash + 1) == kManifestName;
}

std::vector<Diagnostic> OskpacDiagnostics(std::string_view text, const FS& tree,
                                          std::string_view dir) {
  auto doc = yaml::Parse(text);
  if (!doc) return {yamlErrDiag(doc.error())};
  // doc owns the nodes that the Checker walks, so it has to live until run returns.
  return Checker(tree, dir).run(doc->Top());
}

std::vector<CompletionItem> OskpacCompletions(std::string_view text) {
  std::set<std::string, std::less<>> present;
  if (auto doc = yaml::Parse(text);
      doc && doc->Top() != nullptr && doc->Top()->Kind == Kind::Mapping) {
    const Node* top = doc->Top();
    // The set holds copies of the keys, because doc ends with this if statement and the lookups
    // come after it.
    for (std::size_t i = 0; i < top->Len(); ++i) present.emplace(keyText(top->KeyAt(i)));
  }
  std::vector<CompletionItem> out;
  // Going through the table rather than the set gives a fixed order.
  for (std::string_view k : kKnownKeys) {
    if (present.contains(k)) continue;
    out.push_back({.Label = std::string(k), .Kind = kFieldKind, .Detail = "package.oskpac key"});
  }
  return out;
}

}  // namespace osk::lsp
