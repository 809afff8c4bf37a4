/*
 * Walks a syntax tree and records the line span of each block and type literal that covers several
 * lines. FoldingAt finds the tree and text of a document and hands both to FoldingRangesOf, which
 * needs them to match because node spans are offsets into that text.
 */
#include "lsp/folding.h"

#include <utility>

#include "ast/ast.h"
#include "ast/tree.h"
#include "lsp/compiled.h"
#include "token/token.h"

namespace osk::lsp {

std::vector<FoldingRange> FoldingRangesOf(ast::File* file, std::string text) {
  std::vector<FoldingRange> out;
  if (file == nullptr) return out;
  const token::LineMap lines = token::NewLineMap(std::move(text));
  ast::EachNode(file, [&](ast::Node* n) {
    switch (n->kind) {
      case ast::NodeKind::Block:
      case ast::NodeKind::StructExpr:
      case ast::NodeKind::EnumExpr:
      case ast::NodeKind::InterfaceExpr: {
        const token::LineRange r = lines.Range(n->NodeSpan());
        if (r.Start.Line < r.End.Line) out.push_back({r.Start.Line - 1, r.End.Line - 1});
        break;
      }
      default:
        break;
    }
  });
  return out;
}

std::optional<std::vector<FoldingRange>> FoldingAt(const Compiled& c, const std::string& uri,
                                                   const Docs& docs) {
  ast::File* file = c.FileForURI(uri);
  if (file == nullptr) return std::nullopt;
  std::string text = c.SourceForURI(uri, docs);
  if (text.empty()) return std::nullopt;
  return FoldingRangesOf(file, std::move(text));
}

}  // namespace osk::lsp
