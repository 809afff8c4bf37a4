// Expression operators: ranges, the binary precedence levels, shapeof, value-position error
// unions and prefix operators.
#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <type_traits>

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

// The same indexed by a stored token's low byte (the kind, and in bit 7 whether a line ends
// before the token: no operator continues an expression across a line end), with kGoesOn for a
// token that goes on with a name or integer before it: a postfix step or `!` on the same line,
// or `[` (after `_`, an array literal) on any.
constexpr std::uint8_t kLevelBits = 0x7f;
constexpr std::uint8_t kGoesOn = 0x80;
constexpr std::array<std::uint8_t, 256> kAhead = [] {
  std::array<std::uint8_t, 256> t{};
  for (std::size_t k = 0; k < 128; ++k) t[k] = kBinaryLevels[k];
  for (Kind k : {Kind::LBrace, Kind::Catch, Kind::LParen, Kind::Dot, Kind::Bang}) {
    t[static_cast<std::size_t>(k)] |= kGoesOn;
  }
  t[static_cast<std::size_t>(Kind::LBracket)] |= kGoesOn;
  t[static_cast<std::size_t>(Kind::LBracket) | 128] |= kGoesOn;
  return t;
}();

constexpr int kEqualityLevel = 7;
constexpr int kTightestLevel = 11;

// Sets a new node's span with one store.
void setSpan(ast::Node* n, std::int64_t start, std::int64_t end) {
  static_assert(sizeof(ast::Span32) == 8 && std::is_trivially_copyable_v<ast::Span32>);
  if constexpr (std::endian::native == std::endian::little) {
    const std::uint64_t packed = static_cast<std::uint32_t>(start) | static_cast<std::uint64_t>(end)
                                                                         << 32;
    std::memcpy(static_cast<void*>(&n->Span), &packed, sizeof packed);
  } else {
    n->Span = {start, end};
  }
}

// A name or an integer (`ident`: which) over `text` from `start`, made in the memory at `at`.
static_assert(sizeof(ast::Ident) == sizeof(ast::IntLit));
constexpr std::size_t kLeafBytes = sizeof(ast::Ident);
ast::Expr placeLeaf(void* at, bool ident, std::int64_t start, std::string_view text) {
  ast::Expr x;
  if (ident) {
    auto* id = new (at) ast::Ident{};
    id->Name = text;
    x = id;
  } else {
    auto* l = new (at) ast::IntLit{};
    l->Value = text;
    x = l;
  }
  setSpan(x.get(), start, start + static_cast<std::int64_t>(text.size()));
  return x;
}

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
  if ((kAhead[narrow_.Word(next) & 0xffu] & kGoesOn) != 0) return {};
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

// climbLeaves takes a chain only when its first kShortChain right operands are plain and each
// has an operator after it.
constexpr std::size_t kShortChain = 4;

// The number of set bits of each 10-bit value: of the open levels (2 to 11) below a level.
constexpr std::array<std::uint8_t, 1024> kBitsSet = [] {
  std::array<std::uint8_t, 1024> t{};
  for (std::size_t i = 0; i < t.size(); ++i) t[i] = static_cast<std::uint8_t>(std::popcount(i));
  return t;
}();

// How many frames of a climb have operands whose guards of parseUnary and parseAtom pass, with
// the nesting `depth` and the levels `above` when the climb starts: frame t's stands t levels
// higher.
int leafFrames(int depth, int above) {
  if (depth + 2 > kMaxDepth) return 0;
  return std::clamp(kMaxTreeHeight - 2 - kRoom - depth - above, 0, kTightestLevel - 1);
}

// Whether climbLeaves may take the chain whose first operator is under the cursor. Short chains,
// most of them in ordinary text, and chains of one level climb faster with branches, which
// predict them well; there the setup and the selects would cost more than the mispredictions
// they save. Inlined into climbBinary, so that those chains cost no call.
[[gnu::always_inline]] inline bool Parser::leafChainAhead(int minLevel) const {
  const token::TokenList::NarrowView toks = narrow_;
  const unsigned first = kAhead[toks.Word(static_cast<std::size_t>(cur_)) & 0xffu] & kLevelBits;
  unsigned mixed = 0;
  for (auto j = static_cast<std::size_t>(cur_), c = std::size_t{0}; c < kShortChain; ++c, j += 2) {
    // An operator is not EOF, nor is a name or integer.
    if ((toks.Word(j + 1) & 0x7fu) - static_cast<unsigned>(Kind::Ident) >= 2) return false;
    const unsigned level = kAhead[toks.Word(j + 2) & 0xffu] & kLevelBits;
    if (static_cast<int>(level) < minLevel) return false;
    mixed |= level ^ first;
  }
  return mixed != 0;
}

// The chain climbBinary builds from lhs when every operand is a name or integer that its
// simple-operand path takes and no limit can be reached on the way; absent otherwise, with
// nothing built. It decides without a branch on the levels, where climbBinary's loop would
// mispredict at nearly every operator of a mixed chain. Frames are as climbBinary's, by position
// from 1. An operator's node is made when the operator is met, with its right operand set to
// what stands to its right so far; the operator closes the frames whose levels are not below its
// own, counted from the open levels. Heights: a frame at position q + 1 keeps its left operand's
// height plus q, and lane q of sm the most of these from there up, so that what a run of closes
// builds is read without a loop. Ends are set afterwards, right to left.
ast::Expr Parser::climbLeaves(ast::Expr lhs, int minLevel) {
  if (leafFrames(depth_, extra_) < kTightestLevel - 1) return {};
  const token::TokenList::NarrowView toks = narrow_;
  // Every link of climbBinary passes: there are at most `budget` operators, each opening one
  // link, and no subtree grows past the lower of the frames' rooms.
  const int room = kMaxTreeHeight - 1 - depth_ - extra_ - (kTightestLevel - 2);
  const int budget = std::min(kMaxLinks - links_, room - std::max({height_, 3, kRoom}));
  // The nodes are claimed from the chunk only when the whole chain is built: until then, giving
  // up leaves nothing in the tree. Each operand and the operator after it take kStep bytes.
  constexpr std::size_t kStep = kLeafBytes + sizeof(ast::BinaryExpr);
  static_assert(kLeafBytes % kAlign == 0 && kStep % kAlign == 0);
  if (static_cast<std::size_t>(bumpEnd_ - bump_) < kStep) refill(kStep, cur_);
  std::byte* at = bump_;
  const std::byte* limit = bumpEnd_ - kStep;  // an operand and an operator more fit
  // The operators' nodes in order, for their ends; a longer chain is left to climbBinary.
  constexpr int kMaxChain = 256;
  std::array<ast::BinaryExpr*, kMaxChain> made;
  const int most = std::min(budget + 1, kMaxChain);  // operators before an operand: too many

  const std::uint8_t* const flags = flags_;
  // In a vector, so that setting one lane and raising the others needs no store and reload.
  using Heights = std::int16_t __attribute__((vector_size(16)));
  static_assert(kMaxTreeHeight < 32767);
  constexpr Heights kLanes = {0, 1, 2, 3, 4, 5, 6, 7};
  constexpr std::size_t kMaxFrames = 8;
  Heights sm{};
  ast::BinaryExpr standIn;  // position 0: the right operand written to it is never read
  std::array<ast::BinaryExpr*, kMaxFrames + 1> node;
  node.fill(&standIn);
  const char* const text = src_.data();
  const auto binary = [&](std::size_t i, std::int64_t start, ast::Expr left)
      __attribute__((always_inline)) {
    auto* b = new (at) ast::BinaryExpr{};
    at += sizeof(ast::BinaryExpr);
    setSpan(b, start, 0);
    prefetchForWrite(b);
    b->Op = toks.KindAt(i);
    b->LHS = left;
    return b;
  };
  // The first operator: a frame over lhs.
  auto i = static_cast<std::size_t>(cur_);
  unsigned level = kAhead[toks.Word(i) & 0xffu] & kLevelBits;
  unsigned mask = 1u << level;  // the open levels
  std::size_t d = 1;            // open frames
  node[1] = binary(i, lhs->Span.Start, lhs);
  made[0] = node[1];
  sm[0] = static_cast<std::int16_t>(height_);
  int n = 1;  // operators
  for (;;) {
    // The operand after the operator at i: not EOF, so a token follows. Its tests are combined
    // without a branch each, since the levels, and so the shapeof test, follow no pattern.
    ++i;
    const std::uint16_t w = toks.Word(i);
    if ((w & 0x7fu) - static_cast<unsigned>(Kind::Ident) >= 2) return {};
    const std::uint8_t ahead = kAhead[toks.Word(i + 1) & 0xffu];
    const bool shapeof = (level < kEqualityLevel) & ((flags[i] & kShapeof) != 0);
    if (((w >> 8) == token::TokenList::NarrowView::kLong) | shapeof | ((ahead & kGoesOn) != 0) |
        (n >= most)) {
      return {};
    }
    if (at > limit) [[unlikely]] {
      bump_ = at;
      refill(kStep, static_cast<std::int32_t>(i));
      at = bump_;
      limit = bumpEnd_ - kStep;
    }
    const std::int64_t s = toks.Start(i);
    const ast::Expr x = placeLeaf(at, (w & 0x7fu) == static_cast<unsigned>(Kind::Ident), s,
                                  std::string_view(text + s, w >> 8u));
    at += kLeafBytes;
    node[d]->RHS = x;
    ++i;
    level = ahead & kLevelBits;
    if (static_cast<int>(level) < minLevel) break;
    // The operator at i closes the frames from position p + 1 up (none when p == d) and opens
    // one at p + 1 over what they built, or over x.
    const unsigned below = mask & ((1u << level) - 1u);
    const std::size_t p = kBitsSet[below >> 2];
    if (p >= kMaxFrames) return {};
    // Read whether it closes or not (the positions not open hold the stand-in), so that
    // choosing is a select and not a branch.
    const bool closes = p < d;
    ast::BinaryExpr* const closed = node[p + 1];
    const std::int64_t closedStart = closed->Span.Start;
    const int g = std::max(closes ? int{sm[p]} : 0, static_cast<int>(d) + 2) + 1;
    ast::BinaryExpr* const b = binary(i, closes ? closedStart : s, closes ? ast::Expr(closed) : x);
    node[p]->RHS = b;
    node[p + 1] = b;
    const Heights gs = Heights{} + static_cast<std::int16_t>(g);
    sm = kLanes == static_cast<std::int16_t>(p) ? gs : (sm > gs ? sm : gs);
    mask = below | (1u << level);
    d = p + 1;
    made[static_cast<std::size_t>(n++)] = b;
  }
  // The operator ahead closes every frame. A node's right operand was made after it.
  for (auto k = static_cast<std::size_t>(n); k-- > 0;) made[k]->Span.End = made[k]->RHS->Span.End;
  bump_ = at;
  cur_ = static_cast<std::int32_t>(i);
  height_ = std::max(int{sm[0]}, static_cast<int>(d) + 2) + 1;
  return node[1];
}

// The climb keeps its open levels in an array instead of recursing: frame t holds an operator
// whose right operand is being parsed, each tighter than the one below, so there are at most as
// many frames as levels. A frame is one chain: its links, height and accounting are those of a
// Chain in a call of its own (see Chain), so the limits apply where they always did. Operands
// that are a plain name or integer are built here.
ast::Expr Parser::climbBinary(ast::Expr lhs, int minLevel, int maxLevel) {
  int level = binaryLevelAhead();
  if (level < minLevel || level > maxLevel) return lhs;
  // A long chain of mixed operators over plain names or integers is built without a branch on
  // the levels, where the loop below would mispredict at nearly every operator.
  if (maxLevel == kTightestLevel && leafChains_ && leafChainAhead(minLevel)) {
    if (const ast::Expr e = climbLeaves(lhs, minLevel); e) return e;
  }
  struct Frame {
    ast::Expr lhs;            // of the pending operator
    std::int32_t start;       // of lhs
    std::int32_t height;      // of the chain so far
    std::int32_t savedLinks;  // the links when the frame opened
    std::int32_t room;        // Chain::link passes while max(height, kRoom) <= room
    std::uint8_t level;       // of op
    std::uint8_t minLevel;
    Kind op;
  };
  // Left unset: a frame is written when it opens.
  union Frames {
    Frames() {}
    Frame at[kTightestLevel - 1];
  } frames;
  Frame* const first = &frames.at[0];
  // The cursor, the links and the chunk live here while the loop builds nodes itself, where the
  // node stores would otherwise make every member read again; they go back to the members around
  // each call out. While the operand of frame t (first + t) is parsed, extra_ is extra0 + t + 1:
  // each open frame holds one link whose node stands over it; and height_ is 0, as every link
  // leaves it.
  const token::TokenList::NarrowView toks = narrow_;
  const std::uint8_t* const flags = flags_;
  const char* const text = src_.data();
  const int extra0 = extra_;
  std::int32_t cur = cur_;
  int links = links_;
  std::byte* bump = bump_;
  std::byte* bumpEnd = bumpEnd_;
  // The guards of parseUnary and parseAtom over the operand of frame t pass below leafEnd.
  const Frame* const leafEnd = first + leafFrames(depth_, extra0);
  const auto store = [&](int extra) __attribute__((always_inline)) {
    cur_ = cur;
    links_ = links;
    extra_ = extra;
    bump_ = bump;
    bumpEnd_ = bumpEnd;
  };
  const auto load = [&] __attribute__((always_inline)) {
    cur = cur_;
    links = links_;
    bump = bump_;
    bumpEnd = bumpEnd_;
  };
  // `size` bytes for a node, from the chunk held here.
  const auto take = [&](std::size_t size) __attribute__((always_inline)) {
    if (static_cast<std::size_t>(bumpEnd - bump) < size) [[unlikely]] {
      bump_ = bump;
      bumpEnd_ = bumpEnd;
      refill(size, cur);
      bump = bump_;
      bumpEnd = bumpEnd_;
    }
    std::byte* const at = bump;
    bump += size;
    prefetchForWrite(at);
    return at;
  };
  // fresh, from the chunk held here, with the span in one store.
  const auto fresh = [&]<class T>(std::type_identity<T>, std::int64_t start, std::int64_t end)
      __attribute__((always_inline)) {
    static_assert(sizeof(T) % kAlign == 0 && alignof(T) <= kAlign);
    T* n = new (take(sizeof(T))) T{};
    setSpan(n, start, end);
    return n;
  };
  const auto levelAt = [&](std::int32_t i) __attribute__((always_inline)) {
    return kAhead[toks.Word(static_cast<std::size_t>(i)) & 0xffu] & kLevelBits;
  };
  // Chain::link of f, which sets the height to 0 when it passes; on failure the frame's chain
  // ends (links back to savedLinks) at the caller.
  const auto link = [&](const Frame* f) __attribute__((always_inline)) {
    if (++links <= kMaxLinks && std::max<int>(f->height, kRoom) <= f->room) return true;
    store(extra0 + static_cast<int>(f - first));
    tooDeep();
    load();
    return false;
  };
  // A BinaryExpr over the pending operator of f.
  const auto binary = [&](const Frame* f, ast::Expr rhs, std::int64_t end)
      __attribute__((always_inline)) {
    auto* b = fresh(std::type_identity<ast::BinaryExpr>(), f->start, end);
    b->Op = f->op;
    b->LHS = f->lhs;
    b->RHS = rhs;
    return b;
  };

  Frame* f = first;
  f->lhs = lhs;
  f->start = static_cast<std::int32_t>(lhs->Span.Start);
  f->minLevel = static_cast<std::uint8_t>(minLevel);
  f->savedLinks = links;
  f->height = height_;
  // Chain::link of frame t passes while max(height, kRoom) + t <= kMaxTreeHeight - 1 - depth_ -
  // extra0.
  f->room = kMaxTreeHeight - 1 - depth_ - extra0;
  if (!link(f)) {
    links = f->savedLinks;
    store(extra0);
    return lhs;
  }
  for (;;) {
    // Frame f has just linked at the operator under the cursor: parseBinary(level + 1) over its
    // operand, and a frame of its own when a tighter operator follows.
    f->level = static_cast<std::uint8_t>(level);
    f->op = toks.KindAt(static_cast<std::size_t>(cur));
    const auto i = static_cast<std::size_t>(cur) + 1;  // the operator is not EOF
    const std::uint16_t w = toks.Word(i);
    const unsigned k = w & 0x7fu;
    ast::Expr rhs;
    std::int64_t end = 0;
    int height = 0;  // of rhs
    int rhsMax = kTightestLevel;
    // A shapeof test may start an operand of || && | ^ &.
    const bool shapeof = level < kEqualityLevel && (flags[i] & kShapeof) != 0;
    std::uint8_t ahead = 0;
    // simpleOperand: a name or integer that nothing after it extends (it is not EOF, so a token
    // follows), under guards that pass, with its length in the word.
    if (k - static_cast<unsigned>(Kind::Ident) < 2 && !shapeof && f < leafEnd &&
        (w >> 8) != token::TokenList::NarrowView::kLong &&
        ((ahead = kAhead[toks.Word(i + 1) & 0xffu]) & kGoesOn) == 0) {
      cur = static_cast<std::int32_t>(i) + 1;
      level = ahead;
      const std::int64_t s = toks.Start(i);
      const unsigned len = w >> 8u;
      end = s + len;
      rhs = placeLeaf(take(kLeafBytes), k == static_cast<unsigned>(Kind::Ident), s,
                      std::string_view(text + s, len));
      // A leaf under the guards of parseUnary and parseAtom, as simpleOperand builds it.
      height = 3;
    } else {
      cur = static_cast<std::int32_t>(i);
      store(extra0 + static_cast<int>(f - first) + 1);
      height_ = 0;
      if (shapeof) {
        rhs = parseShapeOfExpr();
        rhsMax = kEqualityLevel - 1;
      } else {
        rhs = simpleOperand();
        if (!rhs) rhs = parseErrorUnion();
      }
      load();
      height = height_;
      level = levelAt(cur);
      end = rhs->Span.End;
    }
    if (level > f->level && level <= rhsMax) {
      Frame* g = f + 1;
      g->lhs = rhs;
      g->start = static_cast<std::int32_t>(rhs->Span.Start);
      g->minLevel = static_cast<std::uint8_t>(f->level + 1);
      g->savedLinks = links;
      g->height = height;
      g->room = f->room - 1;
      if (link(g)) {
        f = g;
        continue;
      }
      links = g->savedLinks;
      level = levelAt(cur);  // the report skipped on
    }
    height += height == 0;  // node()
    ast::BinaryExpr* b = binary(f, rhs, end);
    // Close nodes until a frame takes the operator ahead.
    for (;;) {
      // Chain::settle: the link's node stands over the chain so far and its operand.
      f->height = 1 + std::max<int>(f->height, height);
      if (level >= f->minLevel && level <= f->level) {
        if (link(f)) {
          f->lhs = b;
          break;
        }
        level = levelAt(cur);
      }
      // The frame's chain ends, as Chain's destructor ends it; the chain stands over the
      // operand just settled, so its height is the chain's.
      links = f->savedLinks;
      height = f->height;
      if (f == first) {
        store(extra0);
        height_ = height;
        return b;
      }
      --f;
      b = binary(f, b, end);
    }
  }
}

ast::Expr Parser::nameOrIntLeaf(std::int32_t i) {
  const auto j = static_cast<std::size_t>(i);
  const Span span = toks_.SpanAt(j);
  const std::string_view text(src_.data() + span.Start,
                              static_cast<std::size_t>(span.End - span.Start));
  void* const at = alloc(kLeafBytes, kAlign);
  prefetchForWrite(at);
  return placeLeaf(at, toks_.KindAt(j) == Kind::Ident, span.Start, text);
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
