// Expression operators: ranges, the binary precedence levels, shapeof, value-position error
// unions and prefix operators.
#include <array>
#include <cstdint>

#include "parser/parser_impl.h"

namespace osk::parser {
namespace {

// Binding level of each token kind as an infix operator (2 = loosest, 11 = tightest), 0 for a
// kind that is none. Every binary operator associates to the left, so the level is all the loop
// needs. Indexed by the kind's byte, so any stored kind reads an entry.
constexpr std::array<std::uint8_t, 128> kBinaryLevels = [] {
  std::array<std::uint8_t, 128> t{};
  const auto set = [&](Kind k, std::uint8_t level) { t[static_cast<std::size_t>(k)] = level; };
  set(Kind::PipePipe, 2);
  set(Kind::AmpAmp, 3);
  set(Kind::Pipe, 4);
  set(Kind::Caret, 5);
  set(Kind::Amp, 6);
  for (Kind k : {Kind::Eq, Kind::NotEq}) set(k, 7);
  for (Kind k : {Kind::Lt, Kind::Gt, Kind::LtEq, Kind::GtEq}) set(k, 8);
  for (Kind k : {Kind::Shl, Kind::Shr}) set(k, 9);
  for (Kind k : {Kind::Plus, Kind::Minus}) set(k, 10);
  for (Kind k : {Kind::Star, Kind::Slash, Kind::Percent}) set(k, 11);
  return t;
}();
static_assert(token::kNumKinds <= 128);

int binaryLevel(Kind k) { return kBinaryLevels[static_cast<std::uint16_t>(k) & 127u]; }

constexpr int kEqualityLevel = 7;
constexpr int kTightestLevel = 11;

bool isTypeNode(ast::Expr e) { return e && (ast::FamiliesOf(e.kind()) & ast::kFamType) != 0; }

}  // namespace

// Only parseExpr calls it: inlined there, since parentheses nest the two once per level.
[[gnu::always_inline]] inline ast::Expr Parser::parseRange() {
  if (at(Kind::DotDot) || at(Kind::DotDotDot)) {
    const Span opSpan = peek().Span;
    Chain over(*this);  // the range stands over its operand
    if (!over.link()) return node<ast::BadExpr>(opSpan);
    const Token op = advance();
    ast::Expr rhs = atExprEnd() ? ast::Expr() : parseLogicalOr();
    auto* r = node<ast::RangeExpr>(join(op.Span.Start, rhs ? rhs->Span.End : op.Span.End));
    r->RHS = rhs;
    r->Inclusive = op.Kind == Kind::DotDotDot;
    return r;
  }
  ast::Expr lhs = parseLogicalOr();
  if (newlineAhead() || !(at(Kind::DotDot) || at(Kind::DotDotDot))) return lhs;
  Chain over(*this);  // the range stands over its first operand
  if (!over.link()) return lhs;
  const Token op = advance();
  ast::Expr rhs = atExprEnd() ? ast::Expr() : parseLogicalOr();
  auto* r = node<ast::RangeExpr>(join(lhs->Span.Start, rhs ? rhs->Span.End : op.Span.End));
  r->LHS = lhs;
  r->RHS = rhs;
  r->Inclusive = op.Kind == Kind::DotDotDot;
  return r;
}

ast::Expr Parser::parseExpr() {
  Guard g(*this);
  if (!g.ok) return tooDeepNode<ast::BadExpr>();
  return parseRange();
}

int Parser::binaryLevelAhead() const { return newlineAhead() ? 0 : binaryLevel(peekKind()); }

bool Parser::atExprEnd() const {
  if (newlineAhead()) return true;
  switch (peekKind()) {
    case Kind::Eof:
    case Kind::RParen:
    case Kind::RBrace:
    case Kind::RBracket:
    case Kind::Comma:
      return true;
    default:
      return false;
  }
}

ast::Expr Parser::parseCondExpr() {
  const bool saved = structLitOK_;
  structLitOK_ = false;
  ast::Expr e = parseExpr();
  structLitOK_ = saved;
  return e;
}

// Only parseBinary calls it: inlined there.
[[gnu::always_inline]] inline ast::Expr Parser::parseErrorUnion() {
  ast::Expr lhs = at(Kind::LParen) ? parseParenUnary() : parseUnary();
  Chain chain(*this);
  for (;;) {
    if (newlineAhead() || !at(Kind::Bang)) return lhs;
    if (!isTypeNode(lhs) || !chain.link()) return lhs;
    advance();
    if (!atExprEnd()) {
      ast::Expr rhs = parseUnary();
      if (!isTypeNode(rhs)) {
        diag(rhs->Span, "error-union success must be a type");
        return node<ast::BadExpr>(join(lhs->Span.Start, rhs->Span.End));
      }
      auto* eu = node<ast::ErrorUnionType>(join(lhs->Span.Start, rhs->Span.End));
      eu->ErrorSet = ast::Type::Of(lhs.get());
      eu->Success = ast::Type::Of(rhs.get());
      lhs = eu;
    } else {
      auto* eu = node<ast::ErrorUnionType>(lhs->Span);
      eu->ErrorSet = ast::Type::Of(lhs.get());
      lhs = eu;
    }
  }
}

// Levels minLevel..11 by precedence climbing. An operand that starts an equality operand (the
// whole expression at level <= 7, or the right side of || && | ^ &) may be a shapeof test, which
// stands for the entire equality level: only looser operators may follow it.
ast::Expr Parser::parseBinary(int minLevel) {
  ast::Expr lhs;
  int maxLevel = kTightestLevel;
  if (minLevel <= kEqualityLevel && shapeofAhead()) {
    lhs = parseShapeOfExpr();
    maxLevel = kEqualityLevel - 1;
  } else {
    lhs = simpleOperand();
    if (!lhs) lhs = parseErrorUnion();
  }
  // No operator after the operand: the climb would stop at once.
  if (binaryLevelAhead() == 0) return lhs;
  return climbBinary(lhs, minLevel, maxLevel);
}

// The climb keeps its open levels in an array instead of recursing: frame i holds an operator
// whose right operand is being parsed, each tighter than the one below, so there are at most as
// many frames as levels. A frame is one chain: its links, height and accounting are those of a
// Chain in a call of its own (see Chain), so the limits apply where they always did.
ast::Expr Parser::climbBinary(ast::Expr lhs, int minLevel, int maxLevel) {
  int level = binaryLevelAhead();
  if (level < minLevel || level > maxLevel) return lhs;
  struct Frame {
    ast::Expr lhs;  // of the pending operator
    Kind op;
    int level;  // of op
    int minLevel;
    int savedLinks;  // links_ when the frame opened
    int height;      // of the chain so far
  };
  std::array<Frame, kTightestLevel - 1> frames;
  int top = 0;
  // Chain::link for a frame's first link; on failure the frame stays closed.
  const auto open = [&](Frame& f) {
    f.savedLinks = links_;
    f.height = height_;
    if (++links_ <= kMaxLinks && above() + 1 + std::max(f.height, kRoom) <= kMaxTreeHeight) {
      ++extra_;
      height_ = 0;
      return true;
    }
    tooDeep();
    links_ = f.savedLinks;
    return false;
  };
  frames[0].lhs = lhs;
  frames[0].minLevel = minLevel;
  if (!open(frames[0])) return lhs;
  for (;;) {
    // frames[top] has just linked at the operator under the cursor.
    Frame* f = &frames[static_cast<std::size_t>(top)];
    f->level = level;
    f->op = peekKind();
    advance();
    // parseBinary(level + 1), with its usual first operand taken without the rule calls.
    ast::Expr rhs;
    int rhsMax = kTightestLevel;
    const bool shapeofOK = level + 1 <= kEqualityLevel;
    if (!shapeofOK || !shapeofAhead()) rhs = simpleOperand();
    if (!rhs) {
      if (shapeofOK && shapeofAhead()) {
        rhs = parseShapeOfExpr();
        rhsMax = kEqualityLevel - 1;
      } else {
        rhs = parseErrorUnion();
      }
    }
    level = binaryLevelAhead();
    // A tighter operator: the operand opens a frame of its own.
    if (level > f->level && level <= rhsMax) {
      Frame& g = frames[static_cast<std::size_t>(top) + 1];
      g.lhs = rhs;
      g.minLevel = f->level + 1;
      if (open(g)) {
        ++top;
        continue;
      }
      level = binaryLevelAhead();  // the report skipped on
    }
    // Close nodes until a frame takes the operator ahead.
    for (;;) {
      auto* b = node<ast::BinaryExpr>(join(f->lhs->Span.Start, rhs->Span.End));
      b->Op = f->op;
      b->LHS = f->lhs;
      b->RHS = rhs;
      // Chain::settle: the link's node stands over the chain so far and its operand.
      --extra_;
      f->height = 1 + std::max(f->height, height_);
      if (level >= f->minLevel && level <= f->level) {
        // Chain::link for a further link.
        if (++links_ <= kMaxLinks && above() + 1 + std::max(f->height, kRoom) <= kMaxTreeHeight) {
          ++extra_;
          height_ = 0;
          f->lhs = b;
          break;
        }
        tooDeep();
        level = binaryLevelAhead();
      }
      // The frame's chain ends, as Chain's destructor ends it.
      links_ = f->savedLinks;
      height_ = std::max(f->height, height_);
      if (top == 0) return b;
      rhs = b;
      f = &frames[static_cast<std::size_t>(--top)];
    }
  }
}

ast::Expr Parser::nameOrIntLeaf(const Token& t) {
  if (t.Kind == Kind::Ident) {
    auto* id = fresh<ast::Ident>(t.Span);
    id->Name = t.Lexeme;
    return id;
  }
  auto* l = fresh<ast::IntLit>(t.Span);
  l->Value = t.Lexeme;
  return l;
}

ast::Expr Parser::simpleOperand() {
  const Kind k = peekKind();
  if (k != Kind::Ident && k != Kind::Int) return {};
  // Not EOF, so a token follows. What parsePostfix, parseErrorUnion and parseAtom (`_[`) would go
  // on with: a line end stops the first two but not the last.
  const auto next = static_cast<std::size_t>(cur_) + 1;
  switch (toks_.KindAt(next)) {
    case Kind::LBrace:
    case Kind::Catch:
    case Kind::LParen:
    case Kind::Dot:
    case Kind::Bang:
      if ((flags_[next] & kNewline) == 0) return {};
      break;
    case Kind::LBracket:
      return {};
    default:
      break;
  }
  // The guards of parseUnary and parseAtom, nested.
  if (depth_ + 2 > kMaxDepth || above() + 2 + kRoom > kMaxTreeHeight) return {};
  const Token t = advance();
  const ast::Expr e = nameOrIntLeaf(t);
  // A leaf under the two guards.
  height_ = std::max(height_, 3);
  return e;
}

ast::Expr Parser::parseShapeOfExpr() {
  ast::Pattern p = parseIfPattern();
  Chain over(*this);  // the test stands over its pattern
  if (!over.link()) return node<ast::BadExpr>(p->Span);
  expect(Kind::Shapeof);
  ast::Expr subject = parseComparison();
  auto* s = node<ast::ShapeOfExpr>(join(p->Span.Start, subject->Span.End));
  s->Pattern = p;
  s->Subject = subject;
  return s;
}

bool Parser::starStartsType() const {
  switch (peek2().Kind) {
    case Kind::Con:
    case Kind::Mut:
    case Kind::Struct:
    case Kind::Enum:
    case Kind::Interface:
    case Kind::CPtr:
    case Kind::LBracket:
      return true;
    default:
      return false;
  }
}

ast::Expr Parser::parseUnary() {
  Guard g(*this);
  if (!g.ok) return tooDeepNode<ast::BadExpr>();
  switch (peekKind()) {
    case Kind::Try: {
      const Token t = advance();
      ast::Expr operand = parseUnary();
      auto* c = node<ast::CatchExpr>(join(t.Span.Start, operand->Span.End));
      c->Subject = operand;
      c->Form = ast::CPropagate;
      return c;
    }
    case Kind::Minus:
    case Kind::Bang:
    case Kind::Amp: {
      const Token t = advance();
      ast::Expr operand = parseUnary();
      auto* u = node<ast::UnaryExpr>(join(t.Span.Start, operand->Span.End));
      u->Op = t.Kind;
      u->Operand = operand;
      return u;
    }
    case Kind::Star: {
      if (!starStartsType()) {
        const Token t = advance();
        ast::Expr operand = parseUnary();
        auto* u = node<ast::UnaryExpr>(join(t.Span.Start, operand->Span.End));
        u->Op = Kind::Star;
        u->Operand = operand;
        return u;
      }
      return parsePostfix(parseTypeExprNoCall());
    }
    case Kind::Question: {
      const Token q = advance();
      ast::Type el = parseTypeExprNoCall();
      auto* o = node<ast::OptionalType>(join(q.Span.Start, el->Span.End));
      o->Element = el;
      return parsePostfix(o);
    }
    default:
      return parsePostfix(parseAtom());
  }
}

// A type that takes no call: a call written after a value-position type converts with the whole
// type. Each `*` reads its own qualifier here.
ast::Type Parser::parseTypeExprNoCall() {
  Guard g(*this);
  if (!g.ok) return tooDeepNode<ast::BadType>();
  switch (peekKind()) {
    case Kind::Ident: {
      const Token t = advance();
      auto* id = node<ast::Ident>(t.Span);
      id->Name = t.Lexeme;
      ast::Type cur = id;
      Chain chain(*this);
      while (at(Kind::Dot) && peek2().Kind == Kind::Ident && chain.link()) {
        advance();
        const Token name = advance();
        auto* f = node<ast::FieldExpr>(join(cur->Span.Start, name.Span.End));
        f->Subject = cur;
        f->Name = name.Lexeme;
        f->NameSpan = name.Span;
        cur = f;
      }
      return cur;
    }
    case Kind::LBracket:
      return parseBracketTypeWithOpts(false);
    case Kind::Star: {
      const Token star = advance();
      if (at(Kind::CPtr)) {
        advance();
        ast::Type el = parseTypeExprNoCall();
        auto* p = node<ast::CPointerType>(join(star.Span.Start, el->Span.End));
        p->Element = el;
        return p;
      }
      bool isConst = false;
      if (at(Kind::Con)) {
        advance();
        isConst = true;
      } else if (at(Kind::Mut)) {
        advance();
      }
      ast::Type el = parseTypeExprNoCall();
      auto* p = node<ast::PointerType>(join(star.Span.Start, el->Span.End));
      p->Element = el;
      p->Const = isConst;
      return p;
    }
    default:
      return parsePostfixType(parsePrefixType());
  }
}

}  // namespace osk::parser
