// Parses arbitrary bytes. Besides the sanitizers' checks, the tree must be well formed: the file
// spans the whole text, every diagnostic span is an ordered range inside it, and the tree keeps
// the invariants of ast::Verify (spans nested in their parents, families, identities) and is no
// taller than the parser's height bound.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "ast/verify.h"
#include "parser/parser.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

bool inside(osk::token::Span s, std::int64_t size) {
  return 0 <= s.Start && s.Start <= s.End && s.End <= size;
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
  return 0;
}
