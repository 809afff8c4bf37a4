#pragma once
// Diagnostic resolution: the one form in which the diagnostics of a compiled program are read.
// Every diagnostic and related note gets its file's key path and text and its span as 1-based
// lines and byte columns; only the first diagnostic at each file and start position is kept,
// and the outcome is sorted by path and position. It reads the context, changes nothing and
// never fails.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "parser/parser.h"
#include "token/token.h"
#include "transform/context_fwd.h"
#include "transform/diag.h"

namespace osk::driver {

// A place in a file: 1-based line, 1-based column counted in bytes.
struct Position {
  std::int64_t Line = 0;
  std::int64_t Col = 0;
  friend bool operator==(const Position&, const Position&) = default;
};

struct Range {
  Position Start;
  Position End;
  friend bool operator==(const Range&, const Range&) = default;
};

struct ResolvedRelated {
  std::string Path;  // the note's file's key path; "" when it cannot be attributed
  std::string Message;
  token::Span Span;  // byte offsets into the file's text
  driver::Range Range;
  // The file's text (Source()) and line starts, shared by every record of that file.
  std::shared_ptr<const token::LineMap> LineMap;
  std::string_view Src() const { return LineMap->Source(); }
};

struct ResolvedDiag {
  std::string Path;  // key path of the diagnostic's file; "" when it cannot be attributed
  std::string Op;    // the diagnostic's code
  transform::Severity Severity = transform::SeverityError;
  std::string Message;
  token::Span Span;
  driver::Range Range;
  std::vector<ResolvedRelated> Related;  // in the diagnostic's order
  std::shared_ptr<const token::LineMap> LineMap;
  std::string_view Src() const { return LineMap->Source(); }
};

// Resolves the parser diagnostics of the entry (first, as parse errors of the entry file) and
// the diagnostics, in that order, then drops each one whose file and start position an earlier
// one had, and sorts stably by path (bytewise), start line and start column. A diagnostic or
// note without a file belongs to the entry in a program of one file; in a program of several
// files it gets the empty path and position 1:1. `ctx` may be null.
std::vector<ResolvedDiag> ResolveDiags(const transform::Context* ctx,
                                       std::span<const parser::Diagnostic> parseDiags,
                                       std::span<const transform::Diagnostic* const> diags);

}  // namespace osk::driver
