// The elaborator's walk and the sugar it rewrites: ?T, E!T and !T, compound assignments, open
// range indexes and left-out default arguments. Template literals are in template.cc.
#include <cstdint>
#include <utility>
#include <vector>

#include "ast/tree.h"
#include "transform/elaborate/elaborate_impl.h"

namespace osk::elaborate {

// Functions are keyed by bare name, so when two top-level declarations share one, the later
// replaces the earlier. The table holds pointers into the tree and does not own the arrows.
FnTable collectFns(const ast::File* file) {
  FnTable fns;
  for (ast::Decl d : file->Decls) {
    auto* vd = ast::As<ast::ValueDecl>(d);
    if (vd == nullptr || vd->Kind != ast::DeclType) continue;
    if (auto* arrow = ast::As<ast::ArrowExpr>(vd->Value))
      fns.insert_or_assign(std::string(vd->Name), arrow);
  }
  return fns;
}

void addEnumsFromFile(EnumTable& table, const ast::File* file) {
  for (ast::Decl d : file->Decls) {
    auto* vd = ast::As<ast::ValueDecl>(d);
    if (vd == nullptr || vd->Kind != ast::DeclType || !ast::As<ast::EnumExpr>(vd->Value)) continue;
    // Appending keeps declaration order and keeps enums of the same name side by side. Adding one
    // file twice would list its enums twice.
    table[std::string(vd->Name)].push_back(vd);
  }
}

EnumTable collectEnumsFromFiles(const std::vector<ast::File*>& files) {
  EnumTable table;
  for (const ast::File* f : files) addEnumsFromFile(table, f);
  return table;
}

// Each call draws a new identity, so two references to the same builtin remain separate entries in
// the pinned set. The desugaring functions also use this identity as their key in SugarSpans.
ast::Ident* elaborator::builtinRef(token::Span span, std::string_view name) {
  auto* id = make<ast::Ident>(span);
  id->Name = name;
  id->Identity.ID = ctx_.NextID();
  ctx_.PinnedBuiltinRefs.insert(id->Identity.ID);
  return id;
}

ast::Ident* elaborator::wellKnownRef(token::Span span, std::string_view name) {
  auto* id = make<ast::Ident>(span);
  id->Name = name;
  id->Identity.ID = ctx_.NextID();
  // The name is recorded with the identity here, while the set of builtin references holds
  // identities alone.
  ctx_.PinnedWellKnownRefs.insert_or_assign(id->Identity.ID, std::string(name));
  return id;
}

// Declarations.

void elaborator::elabParamTypes(ast::List<ast::Param> params) {
  for (ast::Param& p : params) {
    if (p.Type) p.Type = elabType(p.Type);
  }
}

bool elaborator::mayRewrite(ast::Decl d, const transform::DeclShapes* shapes) {
  // Without recorded shapes nothing is known about the declaration, so it has to be walked.
  if (shapes == nullptr) return true;
  const std::uint8_t met = shapes->At(d.get());
  if ((met & transform::DeclShapes::Sugar) != 0) return true;
  if ((met & transform::DeclShapes::Calls) == 0) return false;
  // Calls alone matter only if some function in the table has a default to fill in. The answer is
  // the same for every declaration of the file, so it is worked out when first needed and then
  // kept.
  if (!hasDefaults_) {
    hasDefaults_ = false;
    for (const auto& [name, arrow] : fns_) {
      for (const ast::Param& p : arrow->Params) {
        if (p.Default) hasDefaults_ = true;
      }
    }
  }
  return *hasDefaults_;
}

// The declaration node itself is never replaced, only its parts, so there is nothing for the
// caller to store back. Absent types and values need no test here, because elabType and elabExpr
// return a null handle unchanged.
void elaborator::walkDecl(ast::Decl d) {
  if (!d) return;
  switch (d.kind()) {
    case ast::NodeKind::CStructDecl:
      for (ast::Field& f : static_cast<ast::CStructDecl*>(d.get())->Fields)
        f.Type = elabType(f.Type);
      return;
    case ast::NodeKind::CUnionDecl:
      for (ast::Field& f : static_cast<ast::CUnionDecl*>(d.get())->Fields)
        f.Type = elabType(f.Type);
      return;
    case ast::NodeKind::CallDecl:
      // A call at file scope is typed like any other: its arguments may hold sugar.
      if (auto* c = static_cast<ast::CallDecl*>(d.get())->Call) elabCall(c);
      return;
    case ast::NodeKind::CFnDecl: {
      auto* c = static_cast<ast::CFnDecl*>(d.get());
      elabParamTypes(c->Params);
      c->Return = elabType(c->Return);
      // A body written in Osk is checked like any function's, so its sugar goes too.
      if (c->Body != nullptr) elabStmts(c->Body->Stmts);
      return;
    }
    case ast::NodeKind::ValueDecl: {
      // Type bodies (struct, enum, interface) and arrows are elaborated in place by the
      // expression walk; any other value may be replaced.
      auto* v = static_cast<ast::ValueDecl*>(d.get());
      v->Type = elabType(v->Type);
      v->Value = elabExpr(v->Value);
      return;
    }
    default:
      return;
  }
}

// The signature is rewritten before the body, and an arrow without a body ends there. A block body
// keeps its node and has its statements rewritten in place, while an expression body may be
// replaced by another node and must be stored back.
void elaborator::walkArrow(ast::ArrowExpr* a) {
  a->Return = elabType(a->Return);
  if (a->Receiver != nullptr) a->Receiver->Type = elabType(a->Receiver->Type);
  elabParamTypes(a->Params);
  if (!a->Body) return;
  if (auto* body = ast::As<ast::Block>(a->Body)) {
    elabStmts(body->Stmts);
  } else {
    a->Body = elabExpr(a->Body);
  }
}

// Statements.

void elaborator::elabStmts(ast::List<ast::Stmt> stmts) {
  for (ast::Stmt& s : stmts) s = walkStmt(s);
}

// Serves switches in both statement and expression position. Among patterns, only type patterns
// hold anything to rewrite.
void elaborator::elabSwitch(ast::SwitchStmt* s) {
  s->Subject = elabExpr(s->Subject);
  for (ast::Arm& arm : s->Arms) {
    if (auto* tp = ast::As<ast::TypePattern>(arm.Pattern); tp != nullptr && tp->Type)
      tp->Type = elabType(tp->Type);
    // The handle is a copy, but the new type is written into the pattern node it points to, so the
    // change reaches the tree.
    for (ast::Pattern alt : arm.Alts) {
      if (auto* tp = ast::As<ast::TypePattern>(alt); tp != nullptr && tp->Type)
        tp->Type = elabType(tp->Type);
    }
    arm.Body = walkStmt(arm.Body);
  }
}

void elaborator::elabAssign(ast::AssignStmt* s) {
  // The target is rewritten before it is copied, so sugar in it, such as an open range index, is
  // already expanded in both the target and the copy.
  s->LHS = elabExpr(s->LHS);
  if (!ast::Compound(s)) {
    s->RHS = elabExpr(s->RHS);
    return;
  }
  // x op= y becomes x = x' op y with x' a copy; the statement keeps Op, so later passes still
  // know it was compound.
  auto* b = make<ast::BinaryExpr>(s->Span);
  b->Op = s->Op;
  b->LHS = ast::Expr::Of(ast::Clone(ctx_.SynthArena(), s->LHS.get()));
  b->RHS = s->RHS;
  // The whole binary expression is walked because y has not been elaborated yet. For `x += 1` the
  // statement ends as `x = x' + 1` with Op still set, so walking the same statement a second time
  // would wrap it again.
  s->RHS = elabExpr(b);
}

// Returns the node it was given in every case; the changes are made in the statement's fields.
// Kinds not listed are left untouched.
ast::Stmt elaborator::walkStmt(ast::Stmt s) {
  if (!s) return s;
  PrefetchAhead(s.get());
  switch (s.kind()) {
    case ast::NodeKind::DeferStmt: {
      auto* d = static_cast<ast::DeferStmt*>(s.get());
      d->Body = walkStmt(d->Body);
      break;
    }
    case ast::NodeKind::ReturnStmt: {
      auto* r = static_cast<ast::ReturnStmt*>(s.get());
      r->Value = elabExpr(r->Value);
      break;
    }
    case ast::NodeKind::ForInStmt: {
      auto* f = static_cast<ast::ForInStmt*>(s.get());
      f->Iter = elabExpr(f->Iter);
      if (f->Body != nullptr) elabStmts(f->Body->Stmts);
      break;
    }
    case ast::NodeKind::Block:
      elabStmts(static_cast<ast::Block*>(s.get())->Stmts);
      break;
    case ast::NodeKind::ForStmt: {
      auto* f = static_cast<ast::ForStmt*>(s.get());
      f->Cond = elabExpr(f->Cond);
      if (f->Body != nullptr) elabStmts(f->Body->Stmts);
      break;
    }
    case ast::NodeKind::SwitchStmt:
      elabSwitch(static_cast<ast::SwitchStmt*>(s.get()));
      break;
    case ast::NodeKind::IfStmt: {
      auto* i = static_cast<ast::IfStmt*>(s.get());
      // An if-binding's subject is a value like any other: a template literal left in it
      // would reach name resolution unexpanded and its holes would go unchecked.
      i->Subject = elabExpr(i->Subject);
      i->Cond = elabExpr(i->Cond);
      if (i->Then != nullptr) elabStmts(i->Then->Stmts);
      // The else part may be absent, a block or a further `if`; walkStmt handles all three, so an
      // else-if chain recurses once per link.
      i->Else = walkStmt(i->Else);
      break;
    }
    case ast::NodeKind::BlockStmt: {
      auto* b = static_cast<ast::BlockStmt*>(s.get());
      if (b->Body != nullptr) elabStmts(b->Body->Stmts);
      break;
    }
    case ast::NodeKind::PanicStmt: {
      auto* p = static_cast<ast::PanicStmt*>(s.get());
      p->Message = elabExpr(p->Message);
      break;
    }
    case ast::NodeKind::AssignStmt:
      elabAssign(static_cast<ast::AssignStmt*>(s.get()));
      break;
    case ast::NodeKind::ExprStmt: {
      auto* x = static_cast<ast::ExprStmt*>(s.get());
      x->Expr = elabExpr(x->Expr);
      break;
    }
    case ast::NodeKind::ValueDecl:
      // A local declaration takes the same path as a top-level one, so the body of a local
      // function is walked too.
      walkDecl(ast::Decl::Of(s.get()));
      break;
    case ast::NodeKind::BreakStmt: {
      auto* b = static_cast<ast::BreakStmt*>(s.get());
      b->Value = elabExpr(b->Value);
      break;
    }
    case ast::NodeKind::RecoverStmt: {
      auto* r = static_cast<ast::RecoverStmt*>(s.get());
      r->Body = walkStmt(r->Body);
      break;
    }
    default:
      break;
  }
  return s;
}

// Expressions.

void elaborator::elabIfExprParts(ast::IfStmt* s) {
  s->Subject = elabExpr(s->Subject);
  s->Cond = elabExpr(s->Cond);
  if (s->Then != nullptr) elabStmts(s->Then->Stmts);
  if (auto* elseIf = ast::As<ast::IfStmt>(s->Else)) {
    elabIfExprParts(elseIf);
  } else if (auto* elseBlock = ast::As<ast::Block>(s->Else)) {
    elabStmts(elseBlock->Stmts);
  }
}

// Expects the subject and both range ends to be elaborated already, since the nodes added here are
// not walked afterwards. A range with both ends, or an index that is not a range, is returned
// unchanged.
ast::Expr elaborator::elabRangeIndex(ast::IndexExpr* ix) {
  auto* r = ast::As<ast::RangeExpr>(ix->Index);
  if (r == nullptr || (r->LHS && r->RHS) || !ix->Subject) return ix;
  const token::Span s = ix->Subject->Span;
  // A missing start becomes 0. The new nodes take the subject's span, so they have a position in
  // the source although nothing was written there.
  if (!r->LHS) {
    auto* zero = make<ast::IntLit>(s);
    zero->Value = "0";
    r->LHS = zero;
  }
  if (!r->RHS) {
    // The subject node itself, shared: its length is read after it is evaluated once.
    auto* len = make<ast::FieldExpr>(s);
    len->Subject = ix->Subject;
    len->Name = "len";
    len->NameSpan = s;
    r->RHS = len;
    // The length is one past the last index, so the end must be exclusive. With a subject of
    // length 5, a range from 2 with no end runs from 2 up to 5 and covers indexes 2, 3 and 4.
    r->Inclusive = false;
  }
  return ix;
}

// The written arguments are elaborated before the defaults are added. In the other order, the
// shared defaults would be walked again at each call that receives them.
void elaborator::elabCall(ast::CallExpr* c) {
  c->Callee = elabExpr(c->Callee);
  for (ast::Expr& a : c->Args) a = elabExpr(a);
  fillDefaults(c);
}

void elaborator::fillDefaults(ast::CallExpr* c) {
  // Only a call through a bare name can match the table; a callee such as a field access gets no
  // defaults.
  const auto* callee = ast::As<ast::Ident>(c->Callee);
  if (callee == nullptr) return;
  const auto fn = fns_.find(callee->Name);
  // Nothing is done unless the call has fewer arguments than the function has parameters. For
  // parameters (a, b = 1, c = 2), the call f(x) leaves b and c to fill, while f() is left alone
  // because a has no default.
  if (fn == fns_.end() || fn->second->Params.size() <= c->Args.size()) return;
  const auto params = fn->second->Params.span().subspan(c->Args.size());
  // Only a call that the defaults complete is filled: one that leaves out a parameter without
  // a default stays as written, so its arity problem is reported as written. A default in
  // progress would become an argument of itself, and a chain of defaults past the nesting
  // limit is not followed.
  for (const ast::Param& p : params) {
    if (!p.Default || defaultsInFlight_.contains(p.Default.get())) return;
  }
  // The set holds one entry for each default being elaborated further up the stack, so its size is
  // the current nesting depth. With 64 in progress, the call keeps its written arguments.
  if (defaultsInFlight_.size() >= kMaxDefaultNesting) return;
  std::vector<ast::Expr> args(c->Args.begin(), c->Args.end());
  for (const ast::Param& p : params) {
    const ast::Node* def = p.Default.get();
    auto done = defaultsDone_.find(def);
    if (done == defaultsDone_.end()) {
      // Shared by every call that receives it, and elaborated once, with the first.
      defaultsInFlight_.insert(def);
      const ast::Expr elaborated = elabExpr(p.Default);
      defaultsInFlight_.erase(def);
      // The walk above can come back to this function and add entries to the map, which may
      // invalidate iterators, so `done` is taken from the insertion and not kept across the walk.
      done = defaultsDone_.emplace(def, elaborated).first;
    }
    args.push_back(done->second);
  }
  c->Args = ast::MakeList(ctx_.SynthArena(), args);
}

// The expression and type walks recurse as deep as the tree: the dispatchers below only pick
// a helper, and each helper holds the locals of one shape, so every level costs little stack
// even in sanitizer builds.
ast::Expr elaborator::elabExpr(ast::Expr e) {
  if (!e) return e;
  ast::Node* n = e.get();
  PrefetchAhead(n);
  switch (n->kind) {
    case ast::NodeKind::UnaryExpr:
    case ast::NodeKind::TypeOfExpr:
    case ast::NodeKind::SizeOfExpr:
    case ast::NodeKind::AlignExpr:
    case ast::NodeKind::KnownExpr:
    case ast::NodeKind::FieldExpr:
    case ast::NodeKind::BinaryExpr:
    case ast::NodeKind::RangeExpr:
    case ast::NodeKind::CatchExpr:
      elabOperands(n);
      return e;
    case ast::NodeKind::CallExpr:
      elabCall(static_cast<ast::CallExpr*>(n));
      return e;
    case ast::NodeKind::IndexExpr:
      return elabIndex(static_cast<ast::IndexExpr*>(n));
    case ast::NodeKind::TemplateLit:
      return desugarTemplate(static_cast<ast::TemplateLit*>(n));
    case ast::NodeKind::OptionalType:
    case ast::NodeKind::ErrorUnionType:
    case ast::NodeKind::PointerType:
    case ast::NodeKind::CPointerType:
    case ast::NodeKind::ArrayPointerType:
    case ast::NodeKind::ArrayType:
    case ast::NodeKind::TupleType:
    case ast::NodeKind::UnionType:
    case ast::NodeKind::FnTypeExpr:
    case ast::NodeKind::CTwinType:
      // Type syntax can stand where an expression is expected, for example as an argument or the
      // operand of sizeof, and its replacement may be a call expression.
      return elabType(ast::Type::Of(n));
    default:
      // Names and plain literals also arrive here; they match no case in elabParts and stay as
      // they are.
      elabParts(n);
      return e;
  }
}

// The nodes whose operands are expressions stored back in place.
void elaborator::elabOperands(ast::Node* n) {
  switch (n->kind) {
    case ast::NodeKind::UnaryExpr: {
      auto* u = static_cast<ast::UnaryExpr*>(n);
      u->Operand = elabExpr(u->Operand);
      return;
    }
    case ast::NodeKind::TypeOfExpr: {
      auto* t = static_cast<ast::TypeOfExpr*>(n);
      t->Operand = elabExpr(t->Operand);
      return;
    }
    case ast::NodeKind::KnownExpr: {
      auto* k = static_cast<ast::KnownExpr*>(n);
      k->Operand = elabExpr(k->Operand);
      return;
    }
    // The measured type may be sugar: `sizeof(?i32)` measures `Optional(i32)`.
    case ast::NodeKind::SizeOfExpr: {
      auto* so = static_cast<ast::SizeOfExpr*>(n);
      so->Operand = elabExpr(so->Operand);
      return;
    }
    case ast::NodeKind::AlignExpr: {
      auto* al = static_cast<ast::AlignExpr*>(n);
      al->Operand = elabExpr(al->Operand);
      return;
    }
    case ast::NodeKind::FieldExpr: {
      auto* f = static_cast<ast::FieldExpr*>(n);
      f->Subject = elabExpr(f->Subject);
      return;
    }
    case ast::NodeKind::BinaryExpr: {
      auto* b = static_cast<ast::BinaryExpr*>(n);
      b->LHS = elabExpr(b->LHS);
      b->RHS = elabExpr(b->RHS);
      return;
    }
    case ast::NodeKind::RangeExpr: {
      auto* r = static_cast<ast::RangeExpr*>(n);
      // Either end may be missing; a null handle passes through unchanged, and elabIndex fills the
      // gap later when the range is an index.
      r->LHS = elabExpr(r->LHS);
      r->RHS = elabExpr(r->RHS);
      return;
    }
    case ast::NodeKind::CatchExpr: {
      auto* c = static_cast<ast::CatchExpr*>(n);
      c->Subject = elabExpr(c->Subject);
      c->Default = elabExpr(c->Default);
      return;
    }
    default:
      return;
  }
}

ast::Expr elaborator::elabIndex(ast::IndexExpr* ix) {
  // The elaborated subject must be stored before elabRangeIndex runs, because the added length
  // node points at ix->Subject. Otherwise it would keep a node that elabExpr has replaced.
  ix->Subject = elabExpr(ix->Subject);
  ix->Index = elabExpr(ix->Index);
  return elabRangeIndex(ix);
}

// Every other expression that holds parts to elaborate.
void elaborator::elabParts(ast::Node* n) {
  switch (n->kind) {
    case ast::NodeKind::IfStmt:
      elabIfExprParts(static_cast<ast::IfStmt*>(n));
      return;
    case ast::NodeKind::SwitchStmt:
      elabSwitch(static_cast<ast::SwitchStmt*>(n));
      return;
    case ast::NodeKind::TupleExpr:
      for (ast::Expr& el : static_cast<ast::TupleExpr*>(n)->Elems) el = elabExpr(el);
      return;
    case ast::NodeKind::ArrayLit: {
      auto* a = static_cast<ast::ArrayLit*>(n);
      a->ElemType = elabType(a->ElemType);
      for (ast::Expr& el : a->Elems) el = elabExpr(el);
      return;
    }
    case ast::NodeKind::InterfaceExpr:
      for (ast::InterfaceMethod& m : static_cast<ast::InterfaceExpr*>(n)->Methods) {
        elabParamTypes(m.Params);
        m.Return = elabType(m.Return);
      }
      return;
    case ast::NodeKind::Block:
      elabStmts(static_cast<ast::Block*>(n)->Stmts);
      return;
    case ast::NodeKind::StructExpr:
      // Field defaults are values: they are checked later and may hold sugar too.
      for (ast::Field& f : static_cast<ast::StructExpr*>(n)->Fields) {
        f.Type = elabType(f.Type);
        f.Default = elabExpr(f.Default);
      }
      return;
    case ast::NodeKind::ShapeOfExpr: {
      auto* so = static_cast<ast::ShapeOfExpr*>(n);
      so->Subject = elabExpr(so->Subject);
      return;
    }
    case ast::NodeKind::ArrowExpr:
      // Nested functions are reached here, as are top-level ones, whose arrow is the value of a
      // declaration.
      walkArrow(static_cast<ast::ArrowExpr*>(n));
      return;
    case ast::NodeKind::StructLit: {
      // The literal's type may apply a constructor to sugared types: `Box(?i32){ ... }`.
      auto* lit = static_cast<ast::StructLit*>(n);
      lit->Type = elabType(lit->Type);
      for (ast::StructLitField& f : lit->Fields) f.Value = elabExpr(f.Value);
      return;
    }
    case ast::NodeKind::EnumExpr:
      for (ast::Variant& v : static_cast<ast::EnumExpr*>(n)->Variants) {
        for (ast::Type& p : v.Payload) p = elabType(p);
      }
      return;
    default:
      return;
  }
}

// Type syntax.

ast::Type elaborator::elabType(ast::Type t) {
  if (!t) return t;
  ast::Node* n = t.get();
  switch (n->kind) {
    case ast::NodeKind::OptionalType:
      return desugarOptional(static_cast<ast::OptionalType*>(n));
    case ast::NodeKind::ErrorUnionType:
      return desugarResult(static_cast<ast::ErrorUnionType*>(n));
    default:
      elabTypeParts(n);
      return t;
  }
}

ast::Type elaborator::desugarOptional(ast::OptionalType* o) {
  const ast::Type elem = elabType(o->Element);  // inner sugar first: smaller identities
  ast::Ident* ref = builtinRef(o->Span, "Optional");
  auto* call = make<ast::CallExpr>(o->Span);
  call->Callee = ref;
  call->Args = ast::MakeList(ctx_.SynthArena(), std::vector<ast::Expr>{elem});
  // The key is the identity of the reference, not of the call. The entry leads from the pinned
  // name back to the span of the sugar and to the call that replaced it.
  ctx_.SugarSpans.insert_or_assign(
      ref->Identity.ID, transform::SugarInfo{transform::SugarOptional, o->Span, false, call});
  return call;
}

// Turns `E!T` into `Result(E, T)`, with the error set as the first argument. `!T` gives `Result(_,
// T)`, and a missing success type becomes the empty tuple, so the call has two arguments in every
// case.
ast::Type elaborator::desugarResult(ast::ErrorUnionType* u) {
  const token::Span s = u->Span;
  ast::Type errSet = u->ErrorSet;
  if (!errSet) {
    // The placeholder is a plain identifier: unlike the `Result` reference, it is not pinned and
    // draws no identity here.
    auto* hole = make<ast::Ident>(s);
    hole->Name = "_";
    errSet = hole;
  }
  errSet = elabType(errSet);
  ast::Type success = u->Success;
  if (!success) success = make<ast::TupleType>(s);  // the unit type
  success = elabType(success);
  ast::Ident* ref = builtinRef(s, "Result");
  auto* call = make<ast::CallExpr>(s);
  call->Callee = ref;
  call->Args = ast::MakeList(ctx_.SynthArena(), std::vector<ast::Expr>{errSet, success});
  // The flag tells whether an error set was written. It is read from the original node because the
  // local errSet is filled in by now even for `!T`.
  ctx_.SugarSpans.insert_or_assign(
      ref->Identity.ID,
      transform::SugarInfo{transform::SugarResult, s, static_cast<bool>(u->ErrorSet), call});
  return call;
}

void elaborator::elabTypeParts(ast::Node* n) {
  switch (n->kind) {
    case ast::NodeKind::PointerType: {
      auto* p = static_cast<ast::PointerType*>(n);
      p->Element = elabType(p->Element);
      return;
    }
    case ast::NodeKind::ArrayPointerType: {
      auto* p = static_cast<ast::ArrayPointerType*>(n);
      p->Element = elabType(p->Element);
      return;
    }
    case ast::NodeKind::ArrayType: {
      // The length is a value, computed at compile time: `[sizeof(?i32)]u8` needs its sugar
      // rewritten like any other expression's.
      auto* a = static_cast<ast::ArrayType*>(n);
      a->Length = elabExpr(a->Length);
      a->Element = elabType(a->Element);
      return;
    }
    case ast::NodeKind::TupleType:
      // The elements are taken by reference so that a rewritten type replaces the old one in the
      // list; the union members below work the same way.
      for (ast::Type& el : static_cast<ast::TupleType*>(n)->Elems) el = elabType(el);
      return;
    case ast::NodeKind::UnionType:
      for (ast::Type& m : static_cast<ast::UnionType*>(n)->Members) m = elabType(m);
      return;
    case ast::NodeKind::FnTypeExpr: {
      auto* f = static_cast<ast::FnTypeExpr*>(n);
      if (f->Receiver != nullptr) f->Receiver->Type = elabType(f->Receiver->Type);
      elabParamTypes(f->Params);
      f->Return = elabType(f->Return);
      return;
    }
    case ast::NodeKind::CallExpr:
      // In type position a call applies a type constructor, as in `Box(?i32)`. Arguments that do
      // not convert to a type are skipped, and no defaults are filled in; a call reached through
      // elabExpr goes to elabCall instead.
      for (ast::Expr& a : static_cast<ast::CallExpr*>(n)->Args) {
        if (const ast::Type at = ast::Type::Of(a.get())) a = elabType(at);
      }
      return;
    case ast::NodeKind::CTwinType: {
      auto* c = static_cast<ast::CTwinType*>(n);
      c->Operand = elabType(c->Operand);
      return;
    }
    default:
      return;
  }
}

}  // namespace osk::elaborate
