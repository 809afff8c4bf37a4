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

// The same indexed by the kind and, in bit 7, whether a line ends before the token: no operator
// continues an expression across a line end.
constexpr std::array<std::uint8_t, 256> kLevelAhead = [] {
  std::array<std::uint8_t, 256> t{};
  for (std::size_t k = 0; k < 128; ++k) t[k] = kBinaryLevels[k];
  return t;
}();

// Whether a token after a name or integer, indexed as kLevelAhead, goes on with it: a postfix
// step or `!` on the same line, or `[` (after `_`, an array literal) on any.
constexpr std::array<bool, 256> kLeafGoesOn = [] {
  std::array<bool, 256> t{};
  for (Kind k : {Kind::LBrace, Kind::Catch, Kind::LParen, Kind::Dot, Kind::Bang}) {
    t[static_cast<std::size_t>(k)] = true;
  }
  t[static_cast<std::size_t>(Kind::LBracket)] = true;
  t[static_cast<std::size_t>(Kind::LBracket) | 128] = true;
  return t;
}();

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
    auto* r =
        node<ast::RangeExpr>(join(op.Span.Start, rhs ? std::int64_t{rhs->Span.End} : op.Span.End));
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
  auto* r =
      node<ast::RangeExpr>(join(lhs->Span.Start, rhs ? std::int64_t{rhs->Span.End} : op.Span.End));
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

// Inlined into its two callers: most operands of an operator chain come through here.
[[gnu::always_inline]] inline ast::Expr Parser::simpleOperand() {
  const Kind k = peekKind();
  if (k != Kind::Ident && k != Kind::Int) return {};
  // Not EOF, so a token follows.
  const auto next = static_cast<std::size_t>(cur_) + 1;
  if (kLeafGoesOn[static_cast<unsigned>(toks_.KindAt(next)) | (flags_[next] & kNewline) << 7]) {
    return {};
  }
  // The guards of parseUnary and parseAtom, nested.
  if (depth_ + 2 > kMaxDepth || above() + 2 + kRoom > kMaxTreeHeight) return {};
  const ast::Expr e = nameOrIntLeaf(cur_++);
  // A leaf under the two guards.
  height_ = std::max(height_, 3);
  return e;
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
// Chain in a call of its own (see Chain), so the limits apply where they always did. Operands
// that are a plain name or integer are built here; when no tighter operator follows one, its node
// and the operator's are carved from the arena at once.
ast::Expr Parser::climbBinary(ast::Expr lhs, int minLevel, int maxLevel) {
  int level = binaryLevelAhead();
  if (level < minLevel || level > maxLevel) return lhs;
  struct Frame {
    ast::Expr lhs;       // of the pending operator
    std::int64_t start;  // of lhs
    Kind op;
    int level;  // of op
    int minLevel;
    int savedLinks;  // the links when the frame opened
    int height;      // of the chain so far
  };
  std::array<Frame, kTightestLevel - 1> frames;
  std::size_t top = 0;
  // The cursor and the height accounting live here while the loop builds nodes itself, where the
  // node stores would otherwise make every member read again; they go back to the members
  // around each call out (store, load).
  const token::TokenList::KindView kinds = toks_.Kinds();
  const token::TokenList::SpanView spans = toks_.Spans();
  const std::uint8_t* const flags = flags_;
  const char* const text = src_.data();
  const int depth = depth_;
  std::int32_t cur = cur_;
  int links = links_;
  int extra = extra_;
  int height = height_;
  const auto store = [&] {
    cur_ = cur;
    links_ = links;
    extra_ = extra;
    height_ = height;
  };
  const auto load = [&] {
    cur = cur_;
    links = links_;
    extra = extra_;
    height = height_;
  };
  const auto levelAt = [&](std::int32_t i) {
    const auto j = static_cast<std::size_t>(i);
    return int{kLevelAhead[static_cast<unsigned>(kinds.KindAt(j)) | (flags[j] & kNewline) << 7]};
  };
  // Chain::link; on failure the frame's chain ends (links back to savedLinks) at the caller.
  const auto link = [&](Frame& f) {
    if (++links <= kMaxLinks && depth + extra + 1 + std::max(f.height, kRoom) <= kMaxTreeHeight) {
      ++extra;
      height = 0;
      return true;
    }
    store();
    tooDeep();
    load();
    return false;
  };
  // A BinaryExpr over the pending operator of f in place at mem.
  const auto binary = [&](void* mem, const Frame& f, ast::Expr rhs, std::int64_t end) {
    auto* b = new (mem) ast::BinaryExpr();
    b->Span = join(f.start, end);
    b->Op = f.op;
    b->LHS = f.lhs;
    b->RHS = rhs;
    prefetchForWrite(b);
    height += height == 0;  // node()
    return b;
  };
  // The leaf of a plain name or integer in place at mem.
  const auto leaf = [&](void* mem, Kind k, Span span) -> ast::Expr {
    const std::string_view t(text + span.Start, static_cast<std::size_t>(span.End - span.Start));
    ast::Expr e;
    if (k == Kind::Ident) {
      auto* id = new (mem) ast::Ident();
      id->Span = span;
      id->Name = t;
      e = id;
    } else {
      auto* l = new (mem) ast::IntLit();
      l->Span = span;
      l->Value = t;
      e = l;
    }
    prefetchForWrite(mem);
    // A leaf under the guards of parseUnary and parseAtom, as simpleOperand builds it.
    height = std::max(height, 3);
    return e;
  };
  static_assert(sizeof(ast::Ident) == sizeof(ast::IntLit) && alignof(ast::Ident) == 8 &&
                alignof(ast::IntLit) == 8 && alignof(ast::BinaryExpr) == 8);
  constexpr std::size_t kLeaf = sizeof(ast::Ident);

  frames[0].lhs = lhs;
  frames[0].start = lhs->Span.Start;
  frames[0].minLevel = minLevel;
  frames[0].savedLinks = links;
  frames[0].height = height;
  if (!link(frames[0])) {
    links = frames[0].savedLinks;
    store();
    return lhs;
  }
  for (;;) {
    // frames[top] has just linked at the operator under the cursor.
    Frame* f = &frames[top];
    f->level = level;
    f->op = kinds.KindAt(static_cast<std::size_t>(cur));
    ++cur;  // not EOF
    // parseBinary(level + 1): its operand, and a frame of its own when a tighter operator
    // follows.
    // Whether a shapeof test may start here, as a mask of its flag (no branch on the level).
    const std::uint8_t shapeofBit =
        static_cast<std::uint8_t>(kShapeof * static_cast<unsigned>(level < kEqualityLevel));
    const auto i = static_cast<std::size_t>(cur);
    const Kind k = kinds.KindAt(i);
    ast::Expr rhs;
    ast::BinaryExpr* b = nullptr;
    int rhsMax = kTightestLevel;
    // simpleOperand: not EOF, so a token follows.
    const bool shapeof = (flags[i] & shapeofBit) != 0;
    if ((k == Kind::Ident || k == Kind::Int) && !shapeof &&
        !kLeafGoesOn[static_cast<unsigned>(kinds.KindAt(i + 1)) | (flags[i + 1] & kNewline) << 7] &&
        depth + 2 <= kMaxDepth && depth + extra + 2 + kRoom <= kMaxTreeHeight && spans.Short(i)) {
      ++cur;
      level = levelAt(cur);
      const Span span = spans.Span(i);
      if (level > f->level) {
        rhs = leaf(a_.Allocate(kLeaf, 8), k, span);
      } else {
        auto* mem = static_cast<std::byte*>(a_.Allocate(kLeaf + sizeof(ast::BinaryExpr), 8));
        rhs = leaf(mem, k, span);
        b = binary(mem + kLeaf, *f, rhs, span.End);
      }
    } else {
      store();
      if (shapeof) {
        rhs = parseShapeOfExpr();
        rhsMax = kEqualityLevel - 1;
      } else {
        rhs = simpleOperand();
        if (!rhs) rhs = parseErrorUnion();
      }
      load();
      level = levelAt(cur);
    }
    if (b == nullptr) {
      if (level > f->level && level <= rhsMax) {
        Frame& g = frames[top + 1];
        g.lhs = rhs;
        g.start = rhs->Span.Start;
        g.minLevel = f->level + 1;
        g.savedLinks = links;
        g.height = height;
        if (link(g)) {
          ++top;
          continue;
        }
        links = g.savedLinks;
        level = levelAt(cur);  // the report skipped on
      }
      b = binary(a_.Allocate(sizeof(ast::BinaryExpr), 8), *f, rhs, rhs->Span.End);
    }
    // Close nodes until a frame takes the operator ahead.
    for (;;) {
      // Chain::settle: the link's node stands over the chain so far and its operand.
      --extra;
      f->height = 1 + std::max(f->height, height);
      if (level >= f->minLevel && level <= f->level) {
        if (link(*f)) {
          f->lhs = b;
          break;
        }
        level = levelAt(cur);
      }
      // The frame's chain ends, as Chain's destructor ends it.
      links = f->savedLinks;
      height = std::max(f->height, height);
      if (top == 0) {
        store();
        return b;
      }
      f = &frames[--top];
      b = binary(a_.Allocate(sizeof(ast::BinaryExpr), 8), *f, b, b->Span.End);
    }
  }
}

ast::Expr Parser::nameOrIntLeaf(std::int32_t i) {
  const auto j = static_cast<std::size_t>(i);
  const Span span = toks_.SpanAt(j);
  const std::string_view text(src_.data() + span.Start,
                              static_cast<std::size_t>(span.End - span.Start));
  if (toks_.KindAt(j) == Kind::Ident) {
    auto* id = fresh<ast::Ident>(span);
    id->Name = text;
    return id;
  }
  auto* l = fresh<ast::IntLit>(span);
  l->Value = text;
  return l;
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
