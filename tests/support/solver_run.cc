/*
 * Reads the solver's answers back after a run, as text a test can compare. A question names an
 * expression either by its span or by a snippet of source, which is first turned into a span; the
 * span is matched to a node, the node's answer is looked up, and the resulting pool index is
 * printed. Each step that finds nothing returns its own word in angle brackets, so a failed
 * comparison shows where the lookup stopped.
 */
#include "support/solver_run.h"

#include <string>
#include <utility>

#include "ast/tree.h"
#include "support/harness.h"
#include "transform/context.h"
#include "transform/intern/intern.h"
#include "transform/solver/analyzer_impl.h"
#include "transform/solver/solver.h"

namespace osk::testsupport {
namespace {

// The outermost expression of the file whose span is span, or nullptr.
ast::Node* exprAt(ast::File* file, token::Span span) {
  // The first match is kept, so the outermost expression wins as long as EachNode visits parents
  // before children. Other nodes with the same span are passed over, because callers wrap the
  // result with ast::Expr::Of.
  ast::Node* found = nullptr;
  ast::EachNode(file, [&](ast::Node* n) {
    if (found == nullptr && n->Span == span && (ast::FamiliesOf(n->kind) & ast::kFamExpr) != 0)
      found = n;
  });
  return found;
}

// A value or type as a marker shows it: Format, and for the values Format leaves unprinted,
// the literal text of a float, the elements of a sequence [a, b] and an enum value as its type,
// "." and its variant, with the payload in parentheses.
std::string answerText(const intern::Pool& pool, intern::Index i) {
  const intern::Value& v = pool.Get(i);
  // Calls back into answerText for each item, so nested sequences print in full, as in [[1, 2],
  // [3]].
  const auto list = [&](std::span<const intern::Index> items) {
    std::string out;
    for (std::size_t k = 0; k < items.size(); ++k) {
      if (k > 0) out += ", ";
      out += answerText(pool, items[k]);
    }
    return out;
  };
  if (const auto* f = v.As<intern::FloatValue>()) return f->Lit;
  if (const auto* s = v.As<intern::SeqValue>()) return "[" + list(pool.SeqGet(s->Elements)) + "]";
  if (const auto* e = v.As<intern::EnumValue>()) {
    std::string out = intern::Format(pool, e->Type) + ".";
    const auto* t = pool.Get(e->Type).As<intern::EnumType>();
    // The variant number is checked before it indexes the list. With two variants, number 1 prints
    // the second one's name, while 5 prints "#5" after the dot.
    if (t != nullptr && e->Variant >= 0 &&
        static_cast<std::size_t>(e->Variant) < t->Variants.size())
      out += t->Variants[static_cast<std::size_t>(e->Variant)].Name;
    else out += "#" + std::to_string(e->Variant);
    const auto payload = pool.SeqGet(e->Payload);
    // A variant without a payload prints no parentheses.
    if (!payload.empty()) out += "(" + list(payload) + ")";
    return out;
  }
  if (v.Is<intern::ClosureValue>()) return "<closure>";
  return intern::Format(pool, i);
}

std::string answerOf(const Outcome& o, std::string_view file, std::string_view snippet,
                     SolverQuery q) {
  // Compile leaves the context null when the fixture does not follow the format.
  if (o.ctx == nullptr) return "<not run>";
  ast::File* f = FileByKey(*o.ctx, file);
  if (f == nullptr) return "<no file>";
  auto src = o.ctx->Sources.find(f);
  if (src == o.ctx->Sources.end()) return "<no source>";
  // The first occurrence in the file counts, so a snippet that appears earlier too needs more text
  // to be told apart.
  const auto at = src->second.str().find(snippet);
  // find reports an empty snippet at offset 0, so that case is refused separately.
  if (at == std::string::npos || snippet.empty()) return "<no snippet>";
  const auto start = static_cast<std::int64_t>(at);
  // The span is zero-based with an exclusive end: "1" in "con x = 1" gives 8 to 9. It must equal
  // the expression's span exactly, so a stray space in the snippet ends in "<no node>".
  return SolverAnswer(*o.ctx, f,
                      token::Span{start, start + static_cast<std::int64_t>(snippet.size())}, q);
}

}  // namespace

std::string_view QueryWord(SolverQuery q) {
  switch (q) {
    case SolverQuery::Type:
      return "type";
    case SolverQuery::Value:
      return "value";
    case SolverQuery::Resolved:
      return "resolved";
    case SolverQuery::Node:
      return "node";
  }
  return "?";
}

bool ParseQueryWord(std::string_view word, SolverQuery& q) {
  // Compares against QueryWord, so each word is spelled in one place; a new query must join this
  // list to be parsed.
  for (SolverQuery c :
       {SolverQuery::Type, SolverQuery::Value, SolverQuery::Resolved, SolverQuery::Node}) {
    if (word == QueryWord(c)) {
      q = c;
      return true;
    }
  }
  // q keeps its old value when no word matches.
  return false;
}

std::string SolverAnswer(const transform::Context& ctx, ast::File* file, token::Span span,
                         SolverQuery q) {
  solver::Analyzer* a = solver::AnalyzerOf(ctx);
  if (a == nullptr) return "<not solved>";
  ast::Node* n = file != nullptr ? exprAt(file, span) : nullptr;
  // Id 0 marks an unstamped node, and the lookups by id below would have nothing to go on.
  if (n == nullptr || n->NodeID() == 0) return "<no node>";
  std::optional<intern::Index> r;
  switch (q) {
    case SolverQuery::Type:
      r = a->TypeOf(ast::Expr::Of(n));
      break;
    case SolverQuery::Value:
      r = a->Value(ast::Expr::Of(n));
      break;
    case SolverQuery::Resolved: {
      // This query goes to the solver by key, built from the node's id and the empty environment;
      // without a result r stays empty.
      const solver::Key k{solver::KindResolvedType, n->NodeID(), {}, solver::emptyEnv};
      if (auto ans = a->sol->Result(k.Sched())) r = solver::indexOf(*ans);
      break;
    }
    case SolverQuery::Node:
      // Reads the context's NodeType table instead of asking the analyzer, and a node with no
      // entry leaves r empty.
      if (auto it = ctx.NodeType.find(n->NodeID()); it != ctx.NodeType.end()) r = it->second;
      break;
  }
  // A missing answer and an explicitly unresolved one read the same to a test.
  if (!r || *r == intern::IndexUnresolved) return "<none>";
  return answerText(ctx.Pool, *r);
}

std::string TypeOf(const Outcome& o, std::string_view file, std::string_view snippet) {
  return answerOf(o, file, snippet, SolverQuery::Type);
}
std::string ValueOf(const Outcome& o, std::string_view file, std::string_view snippet) {
  return answerOf(o, file, snippet, SolverQuery::Value);
}
std::string ResolvedOf(const Outcome& o, std::string_view file, std::string_view snippet) {
  return answerOf(o, file, snippet, SolverQuery::Resolved);
}
std::string NodeTypeOf(const Outcome& o, std::string_view file, std::string_view snippet) {
  return answerOf(o, file, snippet, SolverQuery::Node);
}

}  // namespace osk::testsupport
