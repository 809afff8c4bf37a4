// Template literals: $"text ${hole} text" becomes a value block that evaluates every hole once,
// where the literal stands, and yields a Template whose render function writes the text and
// the holes to a Writer, summing the counts the writes return:
//
//   { con __tpl<S>h0 = hole0; ...
//     Template{ render: fn(w: Writer) error!i32 {
//       mut __tplT = 0
//       __tplT = __tplT + try w.write("text")
//       __tplT = __tplT + try __tpl<S>h0.intoString(w)
//       ...
//       return Ok(__tplT) } } }
#include <string>
#include <vector>

#include "base/format.h"
#include "transform/elaborate/elaborate_impl.h"

namespace osk::elaborate {

ast::Expr elaborator::desugarTemplate(ast::TemplateLit* lit) {
  // Elaborates the moved holes in place and the error-union return type like any other.
  return elabExpr(buildTemplate(lit));
}

ast::Block* elaborator::buildTemplate(ast::TemplateLit* lit) {
  const token::Span s = lit->Span;
  auto ident = [&](std::string_view name, token::Span span) {
    auto* id = make<ast::Ident>(span);
    id->Name = name;
    return id;
  };
  // `__tplT = __tplT + try <subject>.<method>(<arg>)`, every node with the given span.
  auto accumulate = [&](ast::Expr subject, std::string_view method, ast::Expr arg,
                        token::Span span) {
    auto* field = make<ast::FieldExpr>(span);
    field->Subject = subject;
    field->Name = method;
    field->NameSpan = span;
    auto* call = make<ast::CallExpr>(span);
    call->Callee = field;
    call->Args = ast::MakeList(ctx_.SynthArena(), std::vector<ast::Expr>{arg});
    auto* tryCall = make<ast::CatchExpr>(span);
    tryCall->Subject = call;
    tryCall->Form = ast::CPropagate;
    auto* sum = make<ast::BinaryExpr>(span);
    sum->Op = token::Kind::Plus;
    sum->LHS = ident("__tplT", span);
    sum->RHS = tryCall;
    auto* assign = make<ast::AssignStmt>(span);
    assign->Op = token::Kind::Assign;
    assign->LHS = ident("__tplT", span);
    assign->RHS = sum;
    return assign;
  };

  // Hole bindings: each hole is moved into a `con` named after the literal's offset and the
  // hole's position.
  std::vector<ast::Stmt> block;
  std::vector<std::string_view> holeNames;
  for (std::size_t i = 0; i < lit->Holes.size(); ++i) {
    const ast::Expr hole = lit->Holes[i];
    const token::Span hs = hole ? hole->NodeSpan() : s;
    auto* binding = make<ast::ValueDecl>(hs);
    binding->Kind = ast::DeclCon;
    binding->Name = str(Sprintf("__tpl%dh%d", {s.Start, i}));
    binding->NameSpan = hs;
    binding->Value = hole;
    holeNames.push_back(binding->Name);
    block.push_back(binding);
  }

  // Rendering statements: text and holes alternate in source order.
  std::vector<ast::Stmt> render;
  auto* total = make<ast::ValueDecl>(s);
  total->Kind = ast::DeclMut;
  total->Name = "__tplT";
  total->NameSpan = s;
  auto* zero = make<ast::IntLit>(s);
  zero->Value = "0";
  total->Value = zero;
  render.push_back(total);
  for (std::size_t j = 0; j < lit->Chunks.size(); ++j) {
    if (!lit->Chunks[j].empty()) {
      auto* text = make<ast::StringLit>(s);
      text->Value = lit->Chunks[j];
      render.push_back(accumulate(ident("w", s), "write", text, s));
    }
    if (j < holeNames.size()) {
      const token::Span hs = lit->Holes[j] ? lit->Holes[j]->NodeSpan() : s;
      render.push_back(accumulate(ident(holeNames[j], hs), "intoString", ident("w", hs), hs));
    }
  }
  auto* ok = make<ast::CallExpr>(s);
  ok->Callee = ident("Ok", s);
  ok->Args = ast::MakeList(ctx_.SynthArena(), std::vector<ast::Expr>{ident("__tplT", s)});
  auto* ret = make<ast::ReturnStmt>(s);
  ret->Value = ok;
  render.push_back(ret);

  // The rendering function; its pinned references are made in the order Writer, error, i32.
  auto* fn = make<ast::ArrowExpr>(s);
  ast::Param w;
  w.Span = s;
  w.Name = "w";
  w.Type = wellKnownRef(s, "Writer");
  fn->Params = ast::MakeList(ctx_.SynthArena(), std::vector<ast::Param>{w});
  auto* retType = make<ast::ErrorUnionType>(s);
  retType->ErrorSet = builtinRef(s, "error");
  retType->Success = builtinRef(s, "i32");
  fn->Return = retType;
  auto* body = make<ast::Block>(s);
  body->Stmts = ast::MakeList(ctx_.SynthArena(), render);
  fn->Body = body;

  // The template value, then the value block around the bindings.
  auto* value = make<ast::StructLit>(s);
  value->Type = wellKnownRef(s, "Template");
  ast::StructLitField field;
  field.Span = s;
  field.Name = "render";
  field.NameSpan = s;
  field.Value = fn;
  value->Fields = ast::MakeList(ctx_.SynthArena(), std::vector<ast::StructLitField>{field});
  auto* yield = make<ast::ExprStmt>(s);
  yield->Expr = value;
  block.push_back(yield);
  auto* result = make<ast::Block>(s);
  result->ValueBlock = true;
  result->Stmts = ast::MakeList(ctx_.SynthArena(), block);
  return result;
}

}  // namespace osk::elaborate
