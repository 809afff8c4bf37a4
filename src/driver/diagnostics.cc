/*
 * Turns parser and transform diagnostics into self-contained records with paths, text and line
 * positions. Parser diagnostics are first wrapped as ParseError objects, so that one loop can
 * treat both kinds alike. For each diagnostic, Views supplies the file's path and line map, the
 * start position decides whether it is a repeat, and its notes are resolved the same way. A final
 * sort sets the output order.
 */
#include "driver/diagnostics.h"

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <tuple>
#include <utility>

#include "transform/context.h"
#include "transform/diag_kinds.h"

namespace osk::driver {
namespace {

// A file as the records see it: its key path, text and line starts.
struct View {
  std::string path;
  std::shared_ptr<const token::LineMap> lines;
};

// Builds each file's View once and caches it, so the records of one file share a single LineMap.
class Views {
 public:
  explicit Views(const transform::Context* ctx)
      : ctx_(ctx),
        entry_(ctx != nullptr ? ctx->Entry : nullptr),
        multiFile_(ctx != nullptr && ctx->Files.size() > 1) {}

  // The returned reference stays valid while further files are added, because std::map does not
  // move its elements. ResolveDiags relies on this when it holds a diagnostic's view and looks up
  // those of its notes.
  const View& of(const ast::File* f) {
    if (f == nullptr) {
      // Unattributable in a program of several files: the empty path at 1:1.
      if (multiFile_) return empty();
      f = entry_;
    }
    auto it = views_.find(f);
    if (it != views_.end()) return it->second;
    View v;
    if (ctx_ != nullptr && f != nullptr) {
      auto* file = const_cast<ast::File*>(f);
      if (auto src = ctx_->Sources.find(file); src != ctx_->Sources.end()) {
        v.lines = std::make_shared<const token::LineMap>(src->second);
      }
      v.path = pathOf(file);
      // A file with no recorded path is shown under the entry's path.
      if (v.path.empty() && entry_ != nullptr) v.path = pathOf(entry_);
    }
    // Without a source the map covers empty text, so callers can dereference lines unchecked.
    if (v.lines == nullptr) v.lines = std::make_shared<const token::LineMap>(std::string());
    return views_.emplace(f, std::move(v)).first->second;
  }

 private:
  std::string pathOf(ast::File* f) const {
    auto it = ctx_->FilePaths.find(f);
    return it == ctx_->FilePaths.end() ? std::string() : it->second;
  }

  const View& empty() {
    if (empty_.lines == nullptr)
      empty_.lines = std::make_shared<const token::LineMap>(std::string());
    return empty_;
  }

  const transform::Context* ctx_;
  ast::File* entry_;
  bool multiFile_;
  std::map<const ast::File*, View> views_;
  View empty_;  // its text is empty, so every offset in it is 1:1
};

Range rangeIn(const token::LineMap& lines, token::Span span) {
  const token::LineRange r = lines.Range(span);
  return Range{{r.Start.Line, r.Start.Column}, {r.End.Line, r.End.Column}};
}

}  // namespace

std::vector<ResolvedDiag> ResolveDiags(const transform::Context* ctx,
                                       std::span<const parser::Diagnostic> parseDiags,
                                       std::span<const transform::Diagnostic* const> diags) {
  ast::File* entry = ctx != nullptr ? ctx->Entry : nullptr;
  // Owns the wrapped parse errors that the list below points to, so it must live until the loop
  // has copied their contents.
  std::vector<std::unique_ptr<transform::Diagnostic>> parsed;
  parsed.reserve(parseDiags.size());
  std::vector<const transform::Diagnostic*> all;
  all.reserve(parseDiags.size() + diags.size());
  for (const parser::Diagnostic& d : parseDiags) {
    transform::DiagBase base{d.Span};
    base.file = entry;
    parsed.push_back(std::make_unique<transform::ParseError>(std::move(base), d.Message));
    all.push_back(parsed.back().get());
  }
  all.insert(all.end(), diags.begin(), diags.end());

  Views views(ctx);
  std::set<std::tuple<std::string, std::int64_t, std::int64_t>> seen;
  std::vector<ResolvedDiag> out;
  for (const transform::Diagnostic* d : all) {
    if (d == nullptr) continue;
    const View& v = views.of(d->DiagFile());
    const token::Span span = d->DiagSpan();
    const Range range = rangeIn(*v.lines, span);
    // The key leaves out the end, code and message. Of two diagnostics starting at 3:5 in one
    // file, the earlier in the list wins, so a parse error beats a transform diagnostic there.
    if (!seen.emplace(v.path, range.Start.Line, range.Start.Col).second) continue;
    ResolvedDiag r{v.path, std::string(d->Op()), d->Severity(), d->Message(), span, range, {},
                   v.lines};
    for (const transform::RelatedLocation& n : d->Related()) {
      // A note that names no file is read in its diagnostic's file.
      const View& nv = n.File != nullptr ? views.of(n.File) : v;
      r.Related.push_back(
          ResolvedRelated{nv.path, n.Message, n.Span, rangeIn(*nv.lines, n.Span), nv.lines});
    }
    out.push_back(std::move(r));
  }
  std::stable_sort(out.begin(), out.end(), [](const ResolvedDiag& a, const ResolvedDiag& b) {
    return std::tie(a.Path, a.Range.Start.Line, a.Range.Start.Col) <
           std::tie(b.Path, b.Range.Start.Line, b.Range.Start.Col);
  });
  return out;
}

}  // namespace osk::driver
