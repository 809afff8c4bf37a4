// Parses arbitrary bytes. Besides the sanitizers' checks, the tree must be well formed: the file
// spans the whole text and every node and diagnostic span is an ordered range inside it.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ast/tree.h"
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
  osk::ast::EachNode(r.File, [&](osk::ast::Node* node) { check(inside(node->Span, n)); });
  return 0;
}
