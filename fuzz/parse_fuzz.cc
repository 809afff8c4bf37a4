// Parses arbitrary bytes. Besides the sanitizers' checks, the tree must be well formed: the file
// spans the whole text, every diagnostic span is an ordered range inside it, and the tree keeps
// the invariants of ast::Verify (spans nested in their parents, families, identities) and is no
// taller than the parser's height bound. Operator chains come out the same whichever of the
// parser's two ways builds them.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "ast/tree.h"
#include "ast/verify.h"
#include "base/arena.h"
#include "parser/parser.h"
#include "parser/parser_impl.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

bool inside(osk::token::Span s, std::int64_t size) {
  return 0 <= s.Start && s.Start <= s.End && s.End <= size;
}

// The tree, the diagnostics and the tracked height, with or without the parser's way of building
// long chains of plain operands.
std::string parsed(std::string_view src, bool leafChains) {
  osk::Arena arena;
  std::vector<osk::parser::Diagnostic> diags;
  osk::parser::Parser p(arena, arena.Str(src), diags);
  p.setLeafChains(leafChains);
  std::string out = osk::ast::Dump(p.parseFile());
  for (const auto& d : diags) {
    out +=
        d.Message + " @" + std::to_string(d.Span.Start) + ".." + std::to_string(d.Span.End) + "\n";
  }
  return out + std::to_string(p.heightBound());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view src(reinterpret_cast<const char*>(data), size);
  const auto n = static_cast<std::int64_t>(size);
  osk::parser::Result r = osk::parser::Parse(src);
  check(r.File != nullptr);
  check(r.File->Span.Start == 0 && r.File->Span.End == n);
  for (const auto& d : r.Diagnostics) check(inside(d.Span, n) && !d.Message.empty());
  const std::vector<std::string> problems = osk::ast::Verify(r.File);
  for (const std::string& p : problems) std::fprintf(stderr, "parse_fuzz: %s\n", p.c_str());
  check(problems.empty());
  check(osk::ast::Height(r.File) <= osk::parser::kMaxTreeHeight);
  check(parsed(src, true) == parsed(src, false));
  return 0;
}
