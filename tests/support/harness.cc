/*
 * Runs a fixture, one text holding several files, through the compiler passes and writes it back
 * with the actual outcome in place of the expected one; a test holds when both texts are equal.
 * Compile splits the text into sections, strips their marker lines, fills in-memory file systems,
 * runs the passes up to a chosen one and renders the result. Rendering traces each loaded file
 * back to its section through Layout, which is filled while the package stores are built. Spans
 * count in the stripped text, so parsing, line tables and markers must all use that same text.
 */
#include "support/harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <tuple>
#include <utility>

#include "ast/tree.h"
#include "base/format.h"
#include "driver/packages.h"
#include "install/install.h"
#include "support/solver_run.h"
#include "transform/context.h"
#include "transform/diag.h"

namespace osk::testsupport {
namespace {

constexpr std::string_view kSeparator = "// --- ";
constexpr std::string_view kDefaultEntry = "main.osk";

// The body of an Error, Dump or DumpBefore section is not used as input: render writes the actual
// error or dump in its place. The other kinds are written back from their lines.
enum class SectionKind { Project, Std, Dep, Options, Error, Dump, DumpBefore };

// A marker that asks for a solver answer ("type: ..."): where its caret points, counted in the
// lines of the analysed text (markers removed).
struct Query {
  SolverQuery what = SolverQuery::Type;
  std::size_t line = 0;
  std::int64_t col = 0;  // 0-based byte column
  std::int64_t len = 0;
};

// One part of a fixture. Maps in Compile and render use the address of a section as key, so the
// vector of sections must not grow or move once parseFixture is done.
struct Section {
  SectionKind kind = SectionKind::Project;
  std::string header;  // the separator line as written; empty for the leading main.osk
  std::string path;    // project path, path inside a package, or the dump's target
  std::string dir;     // package directory of std: and dep: files
  bool ids = false;    // dump options
  bool spans = true;
  std::vector<std::string> lines;  // the body; markers removed from .osk files
  std::vector<Query> queries;      // solver answers asked for by markers of .osk files

  // Only .osk files lose their markers and get new ones; a manifest such as package.oskpac is
  // written back with every line it had.
  bool source() const {
    return (kind == SectionKind::Project || kind == SectionKind::Std || kind == SectionKind::Dep) &&
           path.ends_with(".osk");
  }
  // The last line gets a newline too, so a fixture ending in a source line without one differs
  // from its rendering.
  std::string text() const {
    std::string out;
    for (const std::string& l : lines) out += l + "\n";
    return out;
  }
};

// A final newline adds no empty line: "a\n\nb\n" gives "a", "" and "b".
std::vector<std::string> splitLines(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    lines.emplace_back(text.substr(0, nl));
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

std::string_view trimLeft(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  return s;
}

// Whether a line is an expectation marker (removed before analysis, re-rendered after).
bool isMarker(std::string_view line) {
  std::string_view s = trimLeft(line);
  if (!s.starts_with("//")) return false;
  s.remove_prefix(2);
  // The forms with "@" and "! " must follow the slashes directly, while "^" and "= " may be
  // indented. So "//   ^~~ type: i32" is a marker and "// x = 1" is an ordinary comment that
  // stays.
  if (s.starts_with("@") || s.starts_with("! ")) return true;
  s = trimLeft(s);
  return s.starts_with("^") || s.starts_with("= ");
}

// "std:<dir>/<path>" or "dep:<dir>/<path>" into its directory and path; false when malformed.
bool splitPackagePath(std::string_view spec, std::string& dir, std::string& path) {
  // The first slash ends the directory: "geo-1.0.0/src/a.osk" gives "geo-1.0.0" and "src/a.osk".
  // An empty directory or an empty path is refused.
  const auto slash = spec.find('/');
  if (slash == std::string_view::npos || slash == 0 || slash + 1 == spec.size()) return false;
  dir = std::string(spec.substr(0, slash));
  path = std::string(spec.substr(slash + 1));
  return true;
}

// The query of a marker line, or nullopt when the marker is an expected diagnostic (or
// malformed: the run then renders it away).
std::optional<Query> queryOf(std::string_view line) {
  // The line must have passed isMarker, which guarantees that the slashes are found.
  const auto slashes = line.find("//");
  std::string_view s = line.substr(slashes + 2);
  Query q;
  if (s.starts_with("@")) {
    long long col = 0, len = 0;
    int used = 0;
    const std::string spec(s.substr(1, s.find(' ') - 1));
    // The %n count has to reach the end of the spec, so "5+3" is accepted and "5+3x" is not.
    // Columns are written from 1 and kept from 0: "@5+3" gives column 4 and length 3.
    if (std::sscanf(spec.c_str(), "%lld+%lld%n", &col, &len, &used) != 2 ||
        used != static_cast<int>(spec.size()) || col < 1 || len < 0)
      return std::nullopt;
    q.col = col - 1;
    q.len = len;
    // Drops the "@", the spec and the space behind it; the minimum covers a marker that ends right
    // after its spec.
    s.remove_prefix(std::min(s.size(), spec.size() + 2));
  } else {
    const auto caret = line.find('^');
    if (caret == std::string_view::npos) return std::nullopt;
    q.col = static_cast<std::int64_t>(caret);  // the caret stands under the text it means
    std::size_t end = caret + 1;
    while (end < line.size() && line[end] == '~') ++end;
    // The caret counts as well, so "^~~" has length 3.
    q.len = static_cast<std::int64_t>(end - caret);
    s = line.substr(end);
  }
  s = trimLeft(s);
  // The word before the first ": " decides whether this is a query. The expected answer behind it
  // is not read, because render puts the actual one there and the comparison of the texts finds a
  // difference.
  const auto colon = s.find(": ");
  if (colon == std::string_view::npos || !ParseQueryWord(s.substr(0, colon), q.what))
    return std::nullopt;
  return q;
}

// Collects the solver queries of a source section, each under the nearest line above it that
// is not a marker.
bool parseQueries(Section& sec) {
  std::size_t kept = 0;
  for (const std::string& l : sec.lines) {
    if (!isMarker(l)) {
      ++kept;
      continue;
    }
    std::optional<Query> q = queryOf(l);
    if (!q) continue;
    if (kept == 0) {
      ADD_FAILURE() << "fixture: a " << QueryWord(q->what) << " marker above every line: " << l;
      return false;
    }
    q->line = kept - 1;
    sec.queries.push_back(*q);
  }
  return true;
}

struct Fixture {
  std::vector<Section> sections;
  std::map<std::string, std::string> options;
};

std::optional<Fixture> parseFixture(std::string_view text) {
  Fixture fx;
  // Points into fx.sections and is set again after each push_back, since growth can move the
  // sections.
  Section* cur = nullptr;
  for (std::string& line : splitLines(text)) {
    if (line.starts_with(kSeparator)) {
      Section s;
      s.header = line;
      std::istringstream words(line.substr(kSeparator.size()));
      std::string what, target, opt;
      words >> what;
      if (what == "options") {
        s.kind = SectionKind::Options;
      } else if (what == "error") {
        s.kind = SectionKind::Error;
      } else if (what == "dump" || what == "dump-before") {
        s.kind = what == "dump" ? SectionKind::Dump : SectionKind::DumpBefore;
        words >> s.path;
        while (words >> opt) {
          if (opt == "ids") {
            s.ids = true;
          } else if (opt == "nospans") {
            s.spans = false;
          } else {
            ADD_FAILURE() << "fixture: unknown dump option " << opt;
            return std::nullopt;
          }
        }
        if (s.path.empty()) {
          ADD_FAILURE() << "fixture: dump without a file: " << line;
          return std::nullopt;
        }
      } else if (what.starts_with("std:") || what.starts_with("dep:")) {
        s.kind = what.starts_with("std:") ? SectionKind::Std : SectionKind::Dep;
        // Both prefixes are four characters long, so one substr serves them.
        if (!splitPackagePath(std::string_view(what).substr(4), s.dir, s.path)) {
          ADD_FAILURE() << "fixture: expected <dir>/<path> in " << line;
          return std::nullopt;
        }
      } else if (!what.empty()) {
        // Any word that is not one of the keywords above is taken as a project path.
        s.path = what;
      } else {
        ADD_FAILURE() << "fixture: empty section name";
        return std::nullopt;
      }
      fx.sections.push_back(std::move(s));
      cur = &fx.sections.back();
      continue;
    }
    // Lines ahead of the first separator form the main.osk section. Its empty header makes render
    // write no separator line for it.
    if (cur == nullptr) {
      fx.sections.push_back(Section{SectionKind::Project, "", std::string(kDefaultEntry)});
      cur = &fx.sections.back();
    }
    cur->lines.push_back(std::move(line));
  }
  for (Section& s : fx.sections) {
    if (s.source()) {
      // Queries are read before the erase because they exist only in the marker lines; afterwards
      // the lines hold just the text to be analysed.
      if (!parseQueries(s)) return std::nullopt;
      std::erase_if(s.lines, [](const std::string& l) { return isMarker(l); });
    }
    if (s.kind != SectionKind::Options) continue;
    for (const std::string& l : s.lines) {
      if (trimLeft(l).empty()) continue;
      const auto colon = l.find(':');
      if (colon == std::string::npos) {
        ADD_FAILURE() << "fixture: option without ':': " << l;
        return std::nullopt;
      }
      // The value loses its leading blanks but the key does not, so an indented "  passes: solver"
      // is reported as an unknown option.
      std::string key = l.substr(0, colon);
      std::string value(trimLeft(std::string_view(l).substr(colon + 1)));
      static const std::set<std::string> known = {"passes", "stdlib", "deps", "extra", "entry"};
      if (!known.contains(key)) {
        ADD_FAILURE() << "fixture: unknown option " << key;
        return std::nullopt;
      }
      fx.options[key] = value;
    }
  }
  return fx;
}

// Offsets of the line starts of a text; the empty rest after a final newline is no line.
struct Lines {
  std::vector<std::int64_t> starts{0};
  explicit Lines(std::string_view text) {
    // The last character is left out, so a final newline starts no line: "a\nb\n" gives the starts
    // 0 and 2. Writing i + 1 < size also keeps an empty text from wrapping around.
    for (std::size_t i = 0; i + 1 < text.size(); ++i) {
      if (text[i] == '\n') starts.push_back(static_cast<std::int64_t>(i + 1));
    }
  }
  // The 0-based line holding an offset; offsets past the end fall on the last line.
  std::size_t lineOf(std::int64_t off) const {
    auto it = std::upper_bound(starts.begin(), starts.end(), std::max<std::int64_t>(off, 0));
    return static_cast<std::size_t>(it - starts.begin()) - 1;
  }
};

// Renders places as "<key path>:<line>:<column>+<length>", with one line table per file.
class locator {
 public:
  explicit locator(const transform::Context* ctx) : ctx_(ctx) {}

  std::string at(const ast::File* file, token::Span span) {
    if (file == nullptr || ctx_ == nullptr) {
      // An empty span at 0 without a file means no place at all. Other spans without a file, or
      // without a known source, are shown by raw offset since there are no lines to count.
      if (span.Start == 0 && span.End == 0) return "-";
      return Sprintf("-@%d+%d", {span.Start, span.End - span.Start});
    }
    std::string key = "?";
    // The context's maps are keyed by non-const pointers; the file is only looked up, not changed.
    auto* f = const_cast<ast::File*>(file);
    if (auto it = ctx_->FilePaths.find(f); it != ctx_->FilePaths.end()) key = it->second;
    auto src = ctx_->Sources.find(f);
    if (src == ctx_->Sources.end())
      return Sprintf("%s@%d+%d", {key, span.Start, span.End - span.Start});
    // The line table is built the first time a file is seen and reused for its later spans.
    auto lines = lines_.try_emplace(file, src->second).first;
    const std::size_t l = lines->second.lineOf(span.Start);
    // Lines and columns are shown from 1, columns in bytes: offset 12 on a second line starting at
    // 10, with length 5, reads "main.osk:2:3+5".
    return Sprintf("%s:%d:%d+%d",
                   {key, l + 1, span.Start - lines->second.starts[l] + 1, span.End - span.Start});
  }

 private:
  const transform::Context* ctx_;
  std::map<const ast::File*, Lines> lines_;
};

// One diagnostic ready for rendering.
struct Expect {
  const ast::File* file = nullptr;
  token::Span span;
  std::string where;               // the span as a loc
  std::string head;                // "code: message"
  std::vector<std::string> notes;  // "message @ loc"
};

std::vector<Expect> collect(const Outcome& o) {
  std::vector<Expect> out;
  const transform::Context* ctx = o.ctx.get();
  locator loc(ctx);
  // Compile parses the entry itself before the passes run, so these diagnostics are kept in the
  // outcome and come first here.
  for (const parser::Diagnostic& d : o.entryDiags) {
    const ast::File* entry = ctx != nullptr ? ctx->Entry : nullptr;
    out.push_back({entry, d.Span, loc.at(entry, d.Span), "parseError: " + d.Message, {}});
  }
  if (ctx == nullptr) return out;
  for (const auto& d : ctx->Diagnostics) {
    Expect e{d->DiagFile(),
             d->DiagSpan(),
             loc.at(d->DiagFile(), d->DiagSpan()),
             std::string(d->Op()),
             {}};
    // Only a severity other than error is shown, in brackets after the code; a plain "code:
    // message" is therefore an error.
    if (d->Severity() != transform::SeverityError)
      e.head += Sprintf(" [%s]", {transform::String(d->Severity())});
    e.head += ": " + d->Message();
    for (const transform::RelatedLocation& r : d->Related()) {
      // A related location without a file is taken to lie in the file of its diagnostic.
      e.notes.push_back(r.Message + " @ " +
                        loc.at(r.File != nullptr ? r.File : d->DiagFile(), r.Span));
    }
    out.push_back(std::move(e));
  }
  return out;
}

// What the run made of the fixture: the context's files by section and back.
struct Layout {
  // Package directories made from the fixture, by file system.
  std::map<const FS*, std::pair<SectionKind, std::string>> packageDirs;
};

// The section a loaded file came from, or nullptr.
const Section* sectionOf(const Fixture& fx, const Layout& layout, const transform::Context& ctx,
                         const ast::File* file) {
  if (file == nullptr) return nullptr;
  auto* f = const_cast<ast::File*>(file);
  auto key = ctx.FilePaths.find(f);
  if (key == ctx.FilePaths.end()) return nullptr;
  SectionKind kind = SectionKind::Project;
  std::string dir;
  std::string path = key->second;
  if (auto pkg = ctx.FilePackage.find(f); pkg != ctx.FilePackage.end() && pkg->second != nullptr) {
    auto d = layout.packageDirs.find(pkg->second->FS.get());
    // A package that was not built from the fixture, such as a shipped one, has no section to show
    // its diagnostics in; render lists them as unplaced.
    if (d == layout.packageDirs.end()) return nullptr;
    kind = d->second.first;
    dir = d->second.second;
    // Key paths of package files carry name and version, section paths do not:
    // "geo:1.0.0:package.osk" becomes "package.osk" and is then matched together with its
    // directory.
    const std::string prefix = pkg->second->Name + ":" + pkg->second->Version + ":";
    if (path.starts_with(prefix)) path = path.substr(prefix.size());
  }
  for (const Section& s : fx.sections) {
    if (s.kind == kind && s.dir == dir && s.path == path && s.source()) return &s;
  }
  return nullptr;
}

// The loaded file a dump names ("main.osk", "std:@core-0.0.1/prelude.osk"), or nullptr.
ast::File* dumpTarget(const Fixture& fx, const Layout& layout, const transform::Context& ctx,
                      const std::string& target) {
  for (ast::File* f : ctx.Files) {
    const Section* s = sectionOf(fx, layout, ctx, f);
    if (s == nullptr) continue;
    std::string name = s->path;
    if (s->kind == SectionKind::Std) name = "std:" + s->dir + "/" + s->path;
    if (s->kind == SectionKind::Dep) name = "dep:" + s->dir + "/" + s->path;
    if (name == target) return f;
  }
  return nullptr;
}

// Node identities shown by their per-file counter ("#12"); the file part is the same hash
// for every node of a file and would only hide what changed.
std::string localIDs(std::string_view dump) {
  std::string out;
  for (std::size_t i = 0; i < dump.size(); ++i) {
    out += dump[i];
    if (dump[i] != '#') continue;
    std::size_t j = i + 1;
    std::uint64_t id = 0;
    while (j < dump.size() && dump[j] >= '0' && dump[j] <= '9')
      id = id * 10 + static_cast<std::uint64_t>(dump[j++] - '0');
    // A "#" without digits behind it is kept as it is. Otherwise only the low kLocalBits bits of
    // the number are written.
    if (j == i + 1) continue;
    out += std::to_string(id & ((std::uint64_t{1} << ast::kLocalBits) - 1));
    // The loop's own increment then moves to the first character behind the digits.
    i = j - 1;
  }
  return out;
}

std::string dumpOf(const Fixture& fx, const Layout& layout, const transform::Context& ctx,
                   const Section& s) {
  ast::File* f = dumpTarget(fx, layout, ctx, s.path);
  if (f == nullptr) return "<not loaded>\n";
  std::string d = ast::Dump(f, ast::DumpOptions{s.spans, s.ids});
  return s.ids ? localIDs(d) : d;
}

std::string markerFor(const Expect& e, const Lines& lines, const std::vector<std::string>& text) {
  const std::size_t l = lines.lineOf(e.span.Start);
  const std::int64_t col = e.span.Start - lines.starts[l];
  const std::int64_t lineLen = static_cast<std::int64_t>(text[l].size());
  const std::int64_t len = e.span.End - e.span.Start;
  std::string m;
  // The caret form needs two columns for the slashes and a span that stays on its line. Column 4
  // with length 3 gives "//  ^~~", the caret right under the text; column 0 with length 3 gives
  // "//@1+3", which queryOf can read back.
  if (col >= 2 && len >= 1 && col + len <= lineLen) {
    m = "//" + std::string(static_cast<std::size_t>(col - 2), ' ') + "^" +
        std::string(static_cast<std::size_t>(len - 1), '~');
  } else {
    m = Sprintf("//@%d+%d", {col + 1, len});
  }
  m += " " + e.head + "\n";
  // Puts the "=" of a note under the caret, or directly behind the slashes when the column is
  // below 2.
  const std::string indent(static_cast<std::size_t>(std::max<std::int64_t>(col, 2)), ' ');
  for (const std::string& n : e.notes) m += "//" + indent.substr(2) + "= " + n + "\n";
  return m;
}

// Both line forms are ones isMarker accepts, so they are dropped when the rendered fixture is read
// again.
std::string unplacedMarker(const Expect& e) {
  std::string m = "//! " + e.where + " " + e.head + "\n";
  for (const std::string& n : e.notes) m += "//   = " + n + "\n";
  return m;
}

std::string render(const Fixture& fx, const Layout& layout, const Outcome& o,
                   const std::map<const Section*, std::string>& dumpsBefore, const Section* entry) {
  const transform::Context* ctx = o.ctx.get();
  std::map<const Section*, std::vector<const Expect*>> placed;
  std::vector<const Expect*> unplaced;
  const std::vector<Expect> all = collect(o);
  for (const Expect& e : all) {
    const Section* s = ctx != nullptr ? sectionOf(fx, layout, *ctx, e.file) : nullptr;
    // A section without lines offers nothing for a marker to stand under.
    if (s != nullptr && !s->lines.empty()) {
      placed[s].push_back(&e);
    } else {
      unplaced.push_back(&e);
    }
  }
  // The solver answers the fixture asks for, rendered like diagnostics of their sections.
  std::vector<Expect> answers;  // reserved in full: placed points into it
  std::size_t asked = 0;
  for (const Section& s : fx.sections) asked += s.queries.size();
  answers.reserve(asked);
  for (const Section& s : fx.sections) {
    if (s.queries.empty()) continue;
    // Stays null when no loaded file came from this section, for example because nothing imported
    // it; the query is still answered and rendered.
    ast::File* file = nullptr;
    for (ast::File* f : ctx != nullptr ? ctx->Files : std::vector<ast::File*>{}) {
      if (sectionOf(fx, layout, *ctx, f) == &s) file = f;
    }
    const Lines lines(s.text());
    for (const Query& q : s.queries) {
      // Turns line and column into an offset of the stripped text: a line starting at 10, column 4
      // and length 3 give the span 14 to 17.
      const std::int64_t start = q.line < lines.starts.size() ? lines.starts[q.line] + q.col : 0;
      const token::Span span{start, start + q.len};
      std::string answer = "<not run>";
      if (ctx != nullptr) answer = SolverAnswer(*ctx, file, span, q.what);
      // The place is left empty because answers always go under a line of their own section and
      // never through unplacedMarker.
      answers.push_back(Expect{file, span, "", std::string(QueryWord(q.what)) + ": " + answer, {}});
      placed[&s].push_back(&answers.back());
    }
  }
  std::string out;
  bool errorWritten = false;
  for (const Section& s : fx.sections) {
    if (s.kind == SectionKind::Error) {
      // An error section disappears from the output when the run had no error, so a fixture that
      // expects one then fails to match.
      if (o.error) out += s.header + "\n" + o.error->Message() + "\n";
      errorWritten = true;
      continue;
    }
    if (!s.header.empty()) out += s.header + "\n";
    if (s.kind == SectionKind::Dump || s.kind == SectionKind::DumpBefore) {
      if (s.kind == SectionKind::DumpBefore) {
        auto it = dumpsBefore.find(&s);
        // The dump is missing when the run stopped before it reached its last pass.
        out += it != dumpsBefore.end() ? it->second : "<not run>\n";
      } else {
        out += ctx != nullptr ? dumpOf(fx, layout, *ctx, s) : "<not run>\n";
      }
      continue;
    }
    if (!s.source()) {
      out += s.text();
      continue;
    }
    const std::string text = s.text();
    const Lines lines(text);
    std::vector<const Expect*> mine = placed[&s];
    // Sorting makes the output independent of the order in which passes report. Entries equal in
    // span and head keep their order, diagnostics ahead of solver answers.
    std::stable_sort(mine.begin(), mine.end(), [](const Expect* a, const Expect* b) {
      return std::tie(a->span.Start, a->span.End, a->head) <
             std::tie(b->span.Start, b->span.End, b->head);
    });
    // Walks the sorted entries once alongside the lines. As lineOf never falls while the start
    // grows, and offsets past the end count as the last line, no entry is skipped.
    std::size_t next = 0;
    for (std::size_t l = 0; l < s.lines.size(); ++l) {
      out += s.lines[l] + "\n";
      for (; next < mine.size() && lines.lineOf(mine[next]->span.Start) == l; ++next) {
        out += markerFor(*mine[next], lines, s.lines);
      }
    }
    if (&s == entry) {
      for (const Expect* e : unplaced) out += unplacedMarker(*e);
    }
  }
  if (entry == nullptr) {
    for (const Expect* e : unplaced) out += unplacedMarker(*e);
  }
  // An error the fixture did not provide a section for is appended, so it cannot pass unnoticed.
  if (o.error && !errorWritten)
    out += std::string(kSeparator) + "error\n" + o.error->Message() + "\n";
  return out;
}

std::shared_ptr<MapFS> dirFS(const Fixture& fx, SectionKind kind, const std::string& dir) {
  auto fs = std::make_shared<MapFS>();
  for (const Section& s : fx.sections) {
    // The files hold the text without markers, the same text the line tables of render are made
    // from.
    if (s.kind == kind && s.dir == dir) fs->Set(s.path, s.text());
  }
  return fs;
}

// A store of the fixture's package directories of one kind, over `base` when given; each
// directory is entered under its name and, for a name beginning with "@", also without it.
std::shared_ptr<install::Map> store(const Fixture& fx, SectionKind kind, const install::Map* base,
                                    Layout& layout) {
  auto m = std::make_shared<install::Map>();
  if (base != nullptr) {
    for (const auto& [key, fs] : base->Entries()) m->Set(key, fs);
  }
  std::set<std::string> dirs;
  for (const Section& s : fx.sections) {
    if (s.kind == kind) dirs.insert(s.dir);
  }
  for (const std::string& dir : dirs) {
    auto fs = dirFS(fx, kind, dir);
    // sectionOf looks packages up by this address, so the store has to be given this very object
    // and not a copy.
    layout.packageDirs[fs.get()] = {kind, dir};
    m->Set(dir, fs);
    // For example, "@core-0.0.1" can also be found as "core-0.0.1".
    if (dir.starts_with('@')) m->Set(dir.substr(1), fs);
  }
  return m;
}

const install::Map* shippedPackages() {
  // Loaded on first use and shared by the later runs of the process. If loading throws, the static
  // stays uninitialised and the next call tries again.
  static const std::shared_ptr<const install::Map> shipped = [] {
    auto pk = driver::LoadPackagesAt(SourceDir() + "/packages", "");
    if (!pk) throw FatalError("testsupport: shipped packages: " + pk.error().Message());
    return pk->Store;
  }();
  return shipped.get();
}

std::optional<std::string> readFile(const std::string& path) {
  // Binary mode keeps the line ends as they are, since fixtures are compared byte by byte.
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace

std::string SourceDir() { return OSK_SOURCE_DIR; }

std::string_view LastPass() { return Passes().back().name; }

Outcome Compile(std::string_view fixture, const Config& config) {
  Outcome o;
  o.text = std::string(fixture);
  std::optional<Fixture> fx = parseFixture(fixture);
  // The failure has been reported by now; the caller gets a null context and an empty rendering.
  if (!fx) return o;
  auto opt = [&](const std::string& k) -> std::string {
    auto it = fx->options.find(k);
    return it == fx->options.end() ? "" : it->second;
  };

  const Section* entry = nullptr;
  auto project = std::make_shared<MapFS>();
  for (const Section& s : fx->sections) {
    if (s.kind != SectionKind::Project) continue;
    project->Set(s.path, s.text());
    // The entry is the project file the option names, else the first .osk one. The loop goes on
    // after finding it, since every project section must reach the file system.
    if (entry == nullptr &&
        (opt("entry").empty() ? s.path.ends_with(".osk") : s.path == opt("entry")))
      entry = &s;
  }
  if (entry == nullptr) {
    ADD_FAILURE() << "fixture: no entry file";
    return o;
  }

  const std::string entryText = entry->text();
  parser::Result parsed = parser::Parse(entryText);
  o.entryDiags = parsed.Diagnostics;
  ast::File* entryFile = parsed.File;
  // A file system from the config replaces the one made of the project sections, but the entry's
  // text still comes from the fixture.
  std::shared_ptr<const FS> fsys = config.projectFS != nullptr ? config.projectFS : project;
  o.ctx = transform::NewContext(entryFile, fsys, std::move(parsed.Arena));
  transform::Context& ctx = *o.ctx;
  ctx.FilePaths[entryFile] = entry->path;
  // The very text that was parsed, so that spans of the entry resolve to the right lines.
  ctx.Sources[entryFile] = entryText;

  Layout layout;
  const std::string stdlib = opt("stdlib");
  // "none" leaves the standard library unset, "fixture" offers only the std: sections, and no
  // option puts them over the shipped packages.
  if (stdlib != "none") {
    if (stdlib != "" && stdlib != "fixture") ADD_FAILURE() << "fixture: stdlib: none or fixture";
    ctx.Stdlib =
        store(*fx, SectionKind::Std, stdlib == "fixture" ? nullptr : shippedPackages(), layout);
  }
  if (opt("deps") != "none") ctx.Deps = store(*fx, SectionKind::Dep, nullptr, layout);
  std::istringstream extra(opt("extra"));
  for (std::string p; extra >> p;) ctx.ExtraFiles.push_back(p);

  // Names the last pass to run, with all earlier ones run too. The fixture's option wins over the
  // config, and without either the whole list runs.
  std::string last = opt("passes");
  if (last.empty()) last = config.passes.empty() ? std::string(LastPass()) : config.passes;
  const auto passes = Passes();
  const auto lastIt = std::find_if(passes.begin(), passes.end(),
                                   [&](const PassEntry& p) { return p.name == last; });
  if (lastIt == passes.end()) {
    ADD_FAILURE() << "fixture: no pass named " << last;
    return o;
  }
  std::map<const Section*, std::string> before;
  for (auto it = passes.begin(); it <= lastIt; ++it) {
    // Dumps for dump-before are taken here, after all earlier passes have succeeded and before the
    // last one changes the tree.
    if (it == lastIt) {
      for (const Section& s : fx->sections) {
        if (s.kind == SectionKind::DumpBefore) before[&s] = dumpOf(*fx, layout, ctx, s);
      }
    }
    auto pass = it->make();
    // The first failing pass ends the run, but the outcome is still rendered so that a fixture can
    // expect the error.
    if (auto r = pass->Run(ctx); !r) {
      o.error = Errorf("%s: %w", {pass->Name(), r.error()});
      break;
    }
  }
  o.rendered = render(*fx, layout, o, before, entry);
  return o;
}

void CheckFixture(std::string_view fixture, std::string_view passes) {
  Outcome o = Compile(fixture, passes);
  EXPECT_EQ(o.text, o.rendered) << "the fixture with the actual outcome:\n" << o.rendered;
}

void CheckFixtureFile(const std::string& path, std::string_view passes) {
  SCOPED_TRACE(path);
  std::optional<std::string> text = readFile(path);
  ASSERT_TRUE(text.has_value()) << "cannot read " << path;
  Outcome o = Compile(*text, passes);
  if (o.rendered == o.text) return;
  // With the variable set and not empty, the file is rewritten with the actual outcome and the
  // comparison is skipped. Without a context, as after a malformed fixture, the file is left
  // alone.
  if (const char* u = std::getenv("OSK_UPDATE_FIXTURES");
      u != nullptr && *u != '\0' && o.ctx != nullptr) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << o.rendered;
    return;
  }
  EXPECT_EQ(o.text, o.rendered);
}

void CheckFixtureDir(const std::string& dir, std::string_view passes) {
  std::vector<std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    if (e.is_regular_file() && e.path().extension() == ".osk") files.push_back(e.path().string());
  }
  // Directory iteration has no specified order; sorting runs the fixtures in the same order
  // everywhere.
  std::sort(files.begin(), files.end());
  // Keeps a directory without .osk files from passing as a test that checked nothing.
  EXPECT_FALSE(files.empty()) << "no fixtures in " << dir;
  for (const std::string& f : files) CheckFixtureFile(f, passes);
}

std::vector<std::string> DiagLines(const Outcome& o) {
  std::vector<std::string> out;
  // Keeps the order of reporting, unlike render, which sorts by place.
  for (const Expect& e : collect(o)) {
    out.push_back(e.where + " " + e.head);
    for (const std::string& n : e.notes) out.push_back("  = " + n);
  }
  return out;
}

std::vector<std::string> KeyPaths(const transform::Context& ctx) {
  std::vector<std::string> out;
  for (ast::File* f : ctx.Files) {
    auto it = ctx.FilePaths.find(f);
    // A file without a path gives an empty string, so the result lines up with ctx.Files.
    out.push_back(it == ctx.FilePaths.end() ? "" : it->second);
  }
  return out;
}

// The key is a project path such as "lib.osk", or for a package file the form
// "geo:1.0.0:package.osk". Gives nullptr when no loaded file has it.
ast::File* FileByKey(const transform::Context& ctx, std::string_view key) {
  for (ast::File* f : ctx.Files) {
    if (auto it = ctx.FilePaths.find(f); it != ctx.FilePaths.end() && it->second == key) return f;
  }
  return nullptr;
}

std::string Describe(const transform::Context& ctx, const ast::ValueDecl* decl) {
  if (decl == nullptr) return "none";
  for (ast::File* f : ctx.Files) {
    for (const ast::Decl& d : f->Decls) {
      // Compares addresses, and only with top-level declarations: a declaration inside a function
      // gives "?", a null one "none".
      if (d.get() != decl) continue;
      auto it = ctx.FilePaths.find(f);
      return (it == ctx.FilePaths.end() ? std::string("?") : it->second) + " " +
             std::string(decl->Name);
    }
  }
  return "?";
}

}  // namespace osk::testsupport
