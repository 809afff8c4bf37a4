#pragma once
// The parser record shared by the grammar files. Not part of the package's interface.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "ast/ast.h"
#include "base/arena.h"
#include "lexer/lexer.h"
#include "parser/parser.h"
#include "token/token.h"

namespace osk::parser {

using token::Kind;
using token::Span;
using token::Token;

void AppendUnquoted(std::string& out, std::string_view text, bool tmpl);

// Whether `k` can begin a type.
bool startsType(Kind k);

// Nesting (brackets, blocks, prefix operators, types, patterns) deeper than this many guarded
// rule entries is reported instead of recursed into, which keeps the stack bounded.
inline constexpr int kMaxDepth = 600;
// Chains built in loops (binary operators, postfix steps, `else if`, pointer stars) nest the
// tree without recursing here, but every later pass walks the tree recursively: the links of the
// chains open at once are bounded too.
inline constexpr int kMaxLinks = 2000;
// Neither limit bounds the tree's height: a closed chain releases its links, yet it may become
// the first operand of the next chain, which then stands on top of it. So the parser also tracks
// the height of what it builds (Guard, Level, Chain) and reports kTooDeep where the tree would
// grow past kMaxTreeHeight. A check passes only while kRoom more levels fit below it: the levels
// a rule builds without a check of its own before the next check is made. The most is 6, under
// a declaration: an interface body, its method, a parameter, the parameter's pattern and a
// failed guard's two levels (a literal pattern over a bad expression); 8 leaves two to spare.
inline constexpr int kRoom = 8;
// Both limits reached at once (a chain of kMaxLinks links under kMaxDepth guards) stay legal,
// with room for the levels built outside guards and chains; deeper stacking does not.
static_assert(kMaxTreeHeight >= kMaxDepth + kMaxLinks + 4 * kRoom);
inline constexpr std::string_view kTooDeep = "nesting too deep";

// A declaration name: a plain identifier or a computed name `[e]`.
struct DeclName {
  std::string_view Name;
  Span NameSpan;
  ast::Expr NameExpr;
};

// The arguments of one use of the braced comma list.
struct ListSpec {
  std::string_view Plural;
  std::string_view Name;
  std::string_view Sep;
  bool Recover;
};

// A run of `///` lines, for doc-comment attachment.
struct DocBlock {
  std::int64_t End;          // just past the last line
  std::int32_t First, Last;  // indices of its first and last line in Scratch::docLines
};

// The result of a trial tuple-type parse at one position, so nested trials stay linear.
struct Trial {
  ast::Type Type;
  std::int32_t End = 0;
  int Height = 0;  // of Type
};

// What a parse needs only while it runs. The process keeps them from parse to parse (see
// ScratchLease), so that parsing text after text of similar size allocates nothing once these
// buffers have grown; the tree itself lives in the caller's arena.
struct Scratch {
  lexer::Result lexed;              // the significant tokens (neither trivia nor ';'), EOF last
  std::vector<std::uint8_t> flags;  // per significant token: Parser's kNewline and lookahead bits
  std::vector<lexer::DocLine> docLines;
  std::vector<DocBlock> docBlocks;
  // Brackets not yet paired while the lookahead flags are built, right to left.
  std::vector<std::int32_t> closers, braces, pbClosers, parens, openers;
  std::unordered_map<std::int64_t, Trial> trials;  // by position * 2 + structLitOK
  std::vector<ast::Node*> nodes;
  std::tuple<std::vector<ast::Param>, std::vector<ast::Field>, std::vector<ast::Variant>,
             std::vector<ast::CEnumVariant>, std::vector<ast::InterfaceMethod>,
             std::vector<ast::Arm>, std::vector<ast::StructLitField>,
             std::vector<ast::ImportBinding>, std::vector<ast::ExportName>,
             std::vector<ast::StructPatternField>, std::vector<std::string_view>>
      stacks;
  std::string str;

  // Heap bytes held by the buffers (their capacity), strings of diagnostics left out.
  std::size_t Bytes() const;
  // Empties every buffer, keeping the capacity.
  void Clear();
};

// A scratch for the life of one parser: one that an earlier parse of any thread gave back, or a
// new one. Gives it back emptied, or frees it when it grew very large.
class ScratchLease {
 public:
  ScratchLease();
  ~ScratchLease();
  ScratchLease(const ScratchLease&) = delete;
  ScratchLease& operator=(const ScratchLease&) = delete;
  Scratch& get() { return *s_; }

  // Scratches kept for later parses at most; those given back beyond are freed.
  static constexpr std::size_t kMaxSpares = 8;

 private:
  std::unique_ptr<Scratch> s_;
};

class Parser {
 public:
  Parser(Arena& arena, std::string_view src, std::vector<Diagnostic>& diags);
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;
  ast::File* parseFile();

  // ---- cursor ----
  // The token list holds only the significant tokens (neither trivia nor ';'); `cur_` is the
  // index of the next one.
  Token tok(std::int32_t j) const { return toks_[static_cast<std::size_t>(clamp(j))]; }
  Kind kindAt(std::int32_t j) const { return toks_.KindAt(static_cast<std::size_t>(clamp(j))); }
  Token peek() const { return toks_[static_cast<std::size_t>(cur_)]; }
  Kind peekKind() const { return toks_.KindAt(static_cast<std::size_t>(cur_)); }
  bool at(Kind k) const { return peekKind() == k; }
  Token peek2() const { return tok(cur_ + 1); }
  Token peek3() const { return tok(cur_ + 2); }
  Kind peek3Kind() const { return kindAt(cur_ + 2); }
  Token advance() {
    const Token t = peek();
    if (cur_ < last_) ++cur_;
    return t;
  }
  Token expect(Kind k) {
    if (at(k)) return advance();
    return expectFailed(k);
  }
  // A line feed or ';' lies between the previous significant token and the next one.
  bool newlineAhead() const { return (flags_[cur_] & kNewline) != 0; }
  // Whether a `;` stands in the gap [from, to) between two significant tokens (trivia and `;`).
  bool semicolonBetween(std::int64_t from, std::int64_t to) const;
  void diag(Span span, std::string message) { diags_.push_back({span, std::move(message)}); }
  // The cursor as a significant-token index, and a return to a saved one (trial parses).
  std::int32_t position() const { return cur_; }
  void rewind(std::int32_t saved) {
    if (saved < cur_) lookahead_ += cur_ - saved;
    cur_ = saved;
  }
  // Tokens read ahead of the cursor, or read again after a rewind: work that must grow linearly
  // with the text, which tests compare on inputs of different sizes.
  std::int64_t lookaheadWork() const { return lookahead_; }
  std::int32_t significantCount() const { return last_ + 1; }
  void recoverIfStuck(std::int32_t saved) {
    if (cur_ == saved && !at(Kind::Eof)) advance();
  }

  // ---- shared helpers ----
  // A new node counts as a subtree of height one in the scope being parsed, so that a leaf under
  // a rule's own node is counted too.
  template <class T>
  T* node(Span span) {
    height_ += height_ == 0;
    return fresh<T>(span);
  }
  // A node from the arena, unstamped, as ast::NewNode makes it. The arena memory some nodes
  // further on is requested for writing now: token-dense text builds a node every byte or two,
  // and its stores into memory not yet cached otherwise wait for each line in turn.
  template <class T>
  T* fresh(Span span) {
    static_assert(alignof(T) <= kAlign && std::is_trivially_destructible_v<T>);
    T* n = new (alloc(sizeof(T), kAlign)) T{};
    n->Span = span;
    prefetchForWrite(n);
    return n;
  }
  // The tree's memory (nodes, lists, strings) comes from chunks of the arena that the parser
  // carves itself: the arena keeps its cursor in memory, which a hot loop would read and write
  // for every node.
  void* alloc(std::size_t size, std::size_t align) {
    if (align > kAlign || size > kChunkMax / 8) [[unlikely]] {
      return a_.Allocate(size, align);
    }
    size = (size + kAlign - 1) & ~(kAlign - 1);
    if (static_cast<std::size_t>(bumpEnd_ - bump_) < size) [[unlikely]] {
      refill(size, cur_);
    }
    void* p = bump_;
    bump_ += size;
    return p;
  }
  // A new chunk of at least `size` bytes, with the cursor at token `cur`. Sized for what the
  // tokens left will need, so that the last chunk of a parse leaves little unused: the arena
  // may hold other trees, and a small file must not cost a large chunk.
  void refill(std::size_t size, std::int32_t cur);
  static constexpr std::size_t kAlign = 8;
  // A quarter of the arena's block, less room for the block's head (under 32 bytes), so that
  // four chunks fill a block.
  static constexpr std::size_t kChunkMax = Arena::kBlockBytes / 4 - 8;
  static constexpr std::size_t kChunkMin = 256;
  // Less than a token needs on ordinary text: a chunk under this estimate runs out before the
  // text does, and the next is sized for what is then left.
  static constexpr std::size_t kChunkBytesPerToken = 16;
  // `items` copied into the tree's memory.
  template <class T>
  ast::List<T> makeList(std::span<const T> items) {
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);
    if (items.empty()) return {};
    T* p = static_cast<T*>(alloc(sizeof(T) * items.size(), alignof(T)));
    std::memcpy(static_cast<void*>(p), items.data(), sizeof(T) * items.size());
    return ast::List<T>(std::span<T>(p, items.size()));
  }
  // `s` copied into the tree's memory.
  std::string_view str(std::string_view s) {
    if (s.empty()) return {};
    char* p = static_cast<char*>(alloc(s.size(), 1));
    std::memcpy(p, s.data(), s.size());
    return {p, s.size()};
  }
  // Requests the memory kPrefetchAhead bytes after a new node's for writing.
  static void prefetchForWrite(const void* n) {
    const auto* ahead =
        reinterpret_cast<const char*>(reinterpret_cast<std::uintptr_t>(n) + kPrefetchAhead);
#if defined(__x86_64__)
    // prefetchw itself: without -mprfchw the builtin's write hint becomes a read prefetch.
    asm("prefetchw %0" : : "m"(*ahead));
#else
    __builtin_prefetch(ahead, 1);
#endif
  }
  static constexpr std::size_t kPrefetchAhead = 8192;
  static Span join(std::int64_t start, std::int64_t end) { return {start, end}; }
  static std::string_view kindName(Kind k) { return token::String(k); }
  std::string_view unquoteStringIn(std::string_view lexeme);
  std::string_view unquoteInnerIn(std::string_view text, bool tmpl);

  // Scratch stacks for building lists: a rule records the mark, pushes its items (nested rules
  // push and take above it), then takes everything above the mark into the arena.
  template <class T>
  std::vector<T>& stack() {
    return std::get<std::vector<T>>(s_.stacks);
  }
  template <class T>
  ast::List<T> take(std::size_t mark) {
    auto& v = stack<T>();
    ast::List<T> l = makeList<T>(std::span<const T>(v.data() + mark, v.size() - mark));
    v.resize(mark);
    return l;
  }
  std::size_t nodeMark() const { return s_.nodes.size(); }
  void pushNode(ast::Node* n) { s_.nodes.push_back(n); }
  template <class H>
  ast::List<H> takeNodes(std::size_t mark);

  // Height accounting. The levels that will stand over the point being parsed are one per open
  // guard (depth_) and `extra_`: one per open level and per link whose operands are being parsed.
  // `height_` is the height of the tallest subtree completed in the innermost open scope (0: none
  // yet).
  int above() const { return depth_ + extra_; }

  // Depth guard: every recursive rule holds one for its duration. It stands for one level of the
  // tree, the rule's own node, and fails when the nesting limit is reached or kRoom more levels
  // would not fit under the height limit.
  struct Guard {
    Parser& p;
    int saved;  // the enclosing scope's height
    bool ok;
    explicit Guard(Parser& parser) : p(parser), saved(parser.height_) {
      p.height_ = 0;
      ++p.depth_;
      ok = p.depth_ <= kMaxDepth && p.above() + kRoom <= kMaxTreeHeight;
    }
    ~Guard() {
      --p.depth_;
      p.height_ = std::max(saved, p.height_ + 1);
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
  };
  // One level without a check: a node that an unguarded rule puts over what is parsed while the
  // level is open (a parameter, a field, a pattern under a statement). The check above it left
  // room for it (kRoom).
  struct Level {
    Parser& p;
    int saved;  // the enclosing scope's height
    explicit Level(Parser& parser) : p(parser), saved(parser.height_) {
      p.height_ = 0;
      ++p.extra_;
    }
    ~Level() {
      --p.extra_;
      p.height_ = std::max(saved, p.height_ + 1);
    }
    Level(const Level&) = delete;
    Level& operator=(const Level&) = delete;
  };
  // One chain, built in a loop over a first operand completed in the enclosing scope. link()
  // admits a link whose node stands over the chain so far and the operands parsed next (binary
  // operators, postfix steps, a range or union over its first operand); nest() admits one whose
  // node stands under the chain so far and over everything parsed after it (`else if`, pointer
  // stars). Either reports the limit, skips like tooDeep and answers false. The chain's links
  // are released when the scope ends; its height is left as the enclosing scope's.
  struct Chain {
    Parser& p;
    int saved;             // the links open before this chain
    int tried = 0;         // links asked for
    int height = 0;        // of the chain so far; at first the enclosing scope's
    int nested = 0;        // links admitted by nest()
    bool pending = false;  // the operands of the last link() are being parsed
    explicit Chain(Parser& parser) : p(parser), saved(parser.links_) {}
    ~Chain() {
      if (tried == 0) return;  // nothing to undo
      settle();
      p.links_ = saved;
      p.extra_ -= nested;
      p.height_ = std::max(height, nested + p.height_);
    }
    Chain(const Chain&) = delete;
    Chain& operator=(const Chain&) = delete;
    bool link() {
      if (tried++ == 0) height = p.height_;
      settle();
      if (++p.links_ <= kMaxLinks && p.above() + 1 + std::max(height, kRoom) <= kMaxTreeHeight) {
        pending = true;
        ++p.extra_;
        p.height_ = 0;
        return true;
      }
      p.tooDeep();
      return false;
    }
    bool nest() {
      if (tried++ == 0) height = p.height_;
      if (++p.links_ <= kMaxLinks && p.above() + 1 + kRoom <= kMaxTreeHeight) {
        height = std::max(height, nested + p.height_);
        p.height_ = 0;
        ++nested;
        ++p.extra_;
        return true;
      }
      p.tooDeep();
      return false;
    }
    // The last link's node over the chain so far and its operands.
    void settle() {
      if (!pending) return;
      pending = false;
      --p.extra_;
      height = 1 + std::max(height, p.height_);
    }
  };
  // An upper bound on the height of the tree that parseFile built (for tests).
  int heightBound() const { return height_; }
  // Off: every operator chain climbs through climbBinary's loop (tests compare the two ways).
  void setLeafChains(bool on) { leafChains_ = on; }
  // Reports the nesting limit and skips the rest of the construct: at least one token, then on
  // to the end of the line or the enclosing closing bracket.
  void tooDeep();
  // `con` (true) or `mut` after a pointer's stars; reports `missing` over `where` when neither.
  bool parseMutability(Span where, std::string_view missing);
  // tooDeep, then the Bad node that stands where the construct was expected.
  template <class Bad>
  Bad* tooDeepNode() {
    const Span s = peek().Span;
    tooDeep();
    return node<Bad>(s);
  }
  // The same for patterns: a literal pattern holding a BadExpr.
  ast::LiteralPattern* tooDeepPattern();
  // "expected <what>, got <kind>" over t, which is consumed unless it is EOF; the Bad node
  // stands in its place.
  template <class Bad>
  Bad* unexpected(std::string_view what, const Token& t) {
    if (t.Kind != Kind::Eof) advance();
    reportExpected(what, t);
    return node<Bad>(t.Span);
  }
  // Records "expected <what>, got <t's kind>" over t.
  void reportExpected(std::string_view what, const Token& t) {
    std::string m = "expected ";
    m.append(what).append(", got ").append(kindName(t.Kind));
    diag(t.Span, std::move(m));
  }

  // `(x)` is x itself; `()` and `(x, y...)` make a Tuple whose Elems are the parsed elements.
  template <class Tuple, class H>
  H parseParenOrTuple(H (Parser::*element)()) {
    const Token lp = expect(Kind::LParen);
    const std::size_t mark = nodeMark();
    if (!at(Kind::RParen) && !at(Kind::Eof)) {
      // Most parentheses hold one element and no comma: no list to build.
      const H first = (this->*element)();
      if (!at(Kind::Comma)) {
        expect(Kind::RParen);
        return first;
      }
      pushNode(first.get());
      advance();
      while (!at(Kind::RParen) && !at(Kind::Eof)) {
        const H e = (this->*element)();
        pushNode(e.get());
        if (!at(Kind::Comma)) break;
        advance();
      }
    }
    const Token rp = expect(Kind::RParen);
    if (nodeMark() - mark == 1) {
      const H only = H::Of(s_.nodes.back());
      s_.nodes.pop_back();
      return only;
    }
    auto* t = node<Tuple>(join(lp.Span.Start, rp.Span.End));
    t->Elems = takeNodes<H>(mark);
    return t;
  }

  // ---- comma lists ----
  template <class T, class F>
  ast::List<T> commaList(const ListSpec& spec, F&& item, Token& closing);

  // ---- declarations ----
  ast::Decl parseDecl();
  ast::List<ast::CallExpr*> parseDecorators();
  void attachDecorators(ast::List<ast::CallExpr*> decs, ast::Node* d);
  ast::Decl parseIfDecl();
  ast::Decl parseForDecl();
  ast::List<ast::Decl> parseDeclBlock();
  ast::ValueDecl* parseTypeAliasDecl(bool exported, std::int64_t exportStart);
  ast::Decl parseExportListDecl(std::int64_t exportStart);
  ast::Decl parseImportDecl();
  ast::Decl parseCIncludeDecl();
  ast::Decl parseCStructDecl();
  ast::Decl parseCEnumDecl();
  ast::Decl parseCUnionDecl();
  ast::Decl parseCFnDecl();
  bool atTopLevelEnd() const;
  void attachDocComments(ast::File* file);

  // ---- functions and bindings ----
  ast::FnDecl* parseFnDecl(bool exported, std::int64_t exportStart);
  ast::FnTypeExpr* parseFnType();
  ast::Expr parseFnExpr();
  ast::List<ast::Param> parseFnTypeParamList(std::int64_t& closeEnd);
  ast::Param parseFnTypeParam();
  ast::ArrayLit* parseArrayLitBody(std::int64_t start, ast::Type type);
  DeclName parseDeclName();
  ast::Param* parseReceiver();
  ast::List<ast::Param> parseParamList();
  // The same, handing back the closing `)` (or the token found in its place).
  ast::List<ast::Param> parseParamList(Token& closing);
  ast::Param parseParam();
  ast::ValueDecl* parseVarDecl(bool exported, std::int64_t exportStart);

  // ---- type declarations ----
  ast::ValueDecl* parseStructDecl(bool exported, std::int64_t exportStart);
  ast::ValueDecl* parseEnumDecl(bool exported, std::int64_t exportStart);
  ast::ValueDecl* parseErrorDecl(bool exported, std::int64_t exportStart);
  ast::ValueDecl* parseInterfaceDecl(bool exported, std::int64_t exportStart);
  ast::StructExpr* parseStructExprBody(std::int64_t start);
  // `struct`, `enum` or `interface` and its body, at that keyword.
  ast::Type parseTypeBodyExpr();
  ast::EnumExpr* parseEnumExprBody(std::int64_t start);
  ast::InterfaceExpr* parseInterfaceExprBody(std::int64_t start);
  ast::ErrorExpr* parseErrorExprBody(std::int64_t start, std::string_view name, Span nameSpan);
  ast::Field parseField();
  ast::Variant parseVariant();
  ast::InterfaceMethod parseInterfaceMethod();

  // ---- type syntax ----
  ast::Type parseType();
  ast::Type parseErrorUnionType();
  ast::Type parsePostfixType(ast::Type base);
  ast::Type parsePrefixType();
  ast::Type parseTupleOrParenType();
  ast::Type parseBracketTypeWithOpts(bool allowPostfix);
  ast::Type parseBracketType() { return parseBracketTypeWithOpts(true); }
  ast::Type parsePointerType();

  // ---- statements ----
  ast::Block* parseBlock();
  ast::Stmt parseStmt();
  ast::Stmt parseExprStmt();
  ast::IfStmt* parseIfStmt();
  ast::Pattern parseIfPattern();
  bool ifBindingAhead();
  ast::Stmt parseForStmt();
  ast::SwitchStmt* parseSwitchStmt();
  ast::Arm parseArm();
  ast::Stmt parseReturnStmt();
  ast::Stmt parseDeferStmt();
  ast::Stmt parseRecoverStmt();
  ast::Stmt parsePanicStmt();
  ast::Stmt parseDeferOrRecoverBody();

  // ---- patterns ----
  ast::Pattern parsePattern();
  ast::Pattern parseBinderArg();
  ast::Pattern classifyPattern(ast::Expr e);
  ast::CallPattern* parseCallPattern();
  ast::StructPattern* parseStructPattern();
  // `_` or `_: T`, at the `_`.
  ast::Pattern parseWildcardPattern();
  ast::TuplePattern* parseTuplePattern();
  ast::Pattern tryTupleTypePattern();
  bool identLParenAhead() const { return at(Kind::Ident) && kindAt(cur_ + 1) == Kind::LParen; }
  bool identLBraceAhead() const { return at(Kind::Ident) && kindAt(cur_ + 1) == Kind::LBrace; }
  bool callPatternAhead();

  // ---- expressions ----
  ast::Expr parseExpr();
  ast::Expr parseRange();
  bool atExprEnd() const;
  ast::Expr parseCondExpr();
  ast::Expr parseBinary(int minLevel);
  // The loop of parseBinary over a first operand already parsed.
  ast::Expr climbBinary(ast::Expr lhs, int minLevel, int maxLevel);
  // climbBinary's chain when every operand is a plain name or integer; absent otherwise.
  bool leafChainAhead(int minLevel) const;
  ast::Expr climbLeaves(ast::Expr lhs, int minLevel);
  // An identifier or integer that no postfix step, `!` or array body extends, built as
  // parseErrorUnion would build it (through parseUnary and parseAtom, with their height
  // accounting), or absent when the operand is anything else or their guards would not pass.
  // Operands of this kind are most of an operator chain's.
  ast::Expr simpleOperand();
  // The Ident or IntLit node of the identifier or integer token at index i.
  ast::Expr nameOrIntLeaf(std::int32_t i);
  ast::Expr parseLogicalOr() { return parseBinary(2); }
  ast::Expr parseComparison() { return parseBinary(8); }
  bool shapeofAhead() const { return (flags_[cur_] & kShapeof) != 0; }
  // The binding level of the infix operator under the cursor (2 = loosest), or 0 when the
  // cursor is at none or a line ends before it.
  int binaryLevelAhead() const;
  ast::Expr parseShapeOfExpr();
  ast::Expr parseErrorUnion();
  ast::Expr parseUnary();
  // parseUnary at `(`, with parseAtom's part taken without its dispatch (operands in parentheses
  // nest the three rules once per parenthesis).
  ast::Expr parseParenUnary();
  // `((x))`: an identifier or integer in one or more parentheses and nothing else, which no
  // postfix step extends, is the operand itself. Built as parseParenUnary would build it, with
  // its height accounting, or absent when the text is anything else or a guard would not pass.
  ast::Expr simpleInParens();
  bool starStartsType() const;
  ast::Type parseTypeExprNoCall();

  // ---- atoms and postfix ----
  ast::Expr parseAtom();
  ast::Expr parseBracketExpr();
  ast::Expr parseTemplateLit();
  std::string_view templateChunk(const Token& t);
  ast::Expr parsePostfix(ast::Expr subject);
  ast::Expr parseIndexExpr(ast::Expr subject);
  ast::Expr parseFieldExpr(ast::Expr subject);
  ast::Expr parseCallExpr(ast::Expr callee);
  ast::Expr parseCatchExpr(ast::Expr subject);
  ast::Expr parseStructLit(ast::Type type);
  ast::Expr parseParenOrTupleExpr();
  bool looksLikeArrowParams();
  bool emptyParenArrowAhead(std::int32_t j);
  ast::Expr parseArrowExpr();

 private:
  friend struct Guard;
  friend struct Level;
  friend struct Chain;
  std::int32_t clamp(std::int32_t j) const {
    ++lookahead_;
    return j < last_ ? j : last_;
  }
  mutable std::int64_t lookahead_ = 0;
  Token expectFailed(Kind k);
  void scanTokens();
  void buildLookaheadTables();
  // One pass from right to left; kUniform: a single bracket stack, false on a pair mismatched in
  // kind.
  template <bool kUniform>
  bool buildLookaheadFlags();

  // Bits of Scratch::flags, per significant token. The lookaheads are defined as scans over the
  // tokens; their answers at every position are computed once, so that each is O(1) and no
  // input makes parsing quadratic.
  enum : std::uint8_t {
    kNewline = 1,     // a line feed or ';' stands between the previous significant token and this
    kShapeof = 2,     // shapeofAhead
    kBind = 4,        // ifBindingAhead
    kArrow = 8,       // emptyParenArrowAhead
    kParenArgs = 16,  // at `(`: its `)` (counting parentheses only) is followed by ) } , or :
    // The top bits, as a number (a multiple of kLeafLevels): at `(`, the count of parentheses
    // around an identifier or integer and nothing else, `((x))`, none of whose tokens after the
    // first answers shapeofAhead; 0 when the group is anything else, nests too many, or the
    // brackets of the text do not all pair alike.
    kLeafLevels = 32,
  };

  Arena& a_;
  std::string_view src_;
  ScratchLease lease_;
  Scratch& s_;                           // lease_'s
  const token::TokenList& toks_;         // s_.lexed.Tokens
  token::TokenList::NarrowView narrow_;  // toks_'s, once it is complete
  const std::uint8_t* flags_ = nullptr;
  std::byte* bump_ = nullptr;  // the rest of the current chunk (see alloc)
  std::byte* bumpEnd_ = nullptr;
  std::int32_t last_ = 0;  // index of EOF
  std::int32_t cur_ = 0;
  std::vector<Diagnostic>& diags_;
  int depth_ = 0;
  int links_ = 0;
  int extra_ = 0;
  int height_ = 0;
  // The last tooDeep: the diagnostics' count after its report (0: none yet), where its skip ended.
  std::size_t tooDeepMark_ = 0;
  std::int32_t tooDeepEnd_ = 0;
  // Whether `{` after a name or call may start a struct literal; cleared in condition heads.
  bool structLitOK_ = true;
  bool leafChains_ = true;  // see setLeafChains
};

template <class H>
ast::List<H> Parser::takeNodes(std::size_t mark) {
  auto& nodes = s_.nodes;
  const std::size_t n = nodes.size() - mark;
  if (n == 0) return {};
  H* p = static_cast<H*>(alloc(sizeof(H) * n, alignof(H)));
  for (std::size_t i = 0; i < n; ++i) {
    if constexpr (std::is_pointer_v<H>) {
      p[i] = static_cast<H>(nodes[mark + i]);
    } else {
      new (&p[i]) H(H::Of(nodes[mark + i]));
    }
  }
  nodes.resize(mark);
  return ast::List<H>(std::span<H>(p, n));
}

template <class T, class F>
ast::List<T> Parser::commaList(const ListSpec& spec, F&& item, Token& closing) {
  expect(Kind::LBrace);
  const bool multi = newlineAhead();
  const std::size_t mark = stack<T>().size();
  bool any = false;
  bool lastComma = false;
  while (!at(Kind::RBrace) && !at(Kind::Eof)) {
    const std::int32_t saved = cur_;
    if (any && !lastComma) {
      std::string m = "expected ";
      m.append(spec.Sep).append(" between ").append(spec.Plural).append(", got ");
      m.append(kindName(peekKind()));
      diag(peek().Span, std::move(m));
    }
    T it = item();
    stack<T>().push_back(it);
    any = true;
    lastComma = at(Kind::Comma);
    if (lastComma) advance();
    if (spec.Recover) recoverIfStuck(saved);
  }
  closing = expect(Kind::RBrace);
  if (any) {
    if (multi && !lastComma) {
      std::string m = "multi-line ";
      m.append(spec.Name).append(" must end with a trailing ").append(spec.Sep);
      diag(closing.Span, std::move(m));
    } else if (!multi && lastComma) {
      std::string m = "single-line ";
      m.append(spec.Name).append(" must not have a trailing ").append(spec.Sep);
      diag(closing.Span, std::move(m));
    }
  }
  return take<T>(mark);
}

}  // namespace osk::parser
