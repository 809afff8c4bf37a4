// Method lookup and dispatch: candidates gathered by receiver source name and flavour, ranked
// by receiver form; method calls, free-function overloads and operator methods dispatched.
#include <algorithm>
#include <string>
#include <tuple>

#include "transform/context.h"
#include "transform/queries.h"
#include "transform/solver/analyzer_impl.h"
#include "transform/solver/dispatch_impl.h"

namespace osk::solver {

namespace {

// A flavour follows untyped initialisers through at most this many identifiers (depth 0..16).
constexpr int kMaxFlavorDepth = 16;

// The NUL between the parts keeps pairs apart that would otherwise join to the same text: "f1"
// with "2" and "f" with "12" give different keys.
std::string joinKey(std::string_view a, std::string_view b) {
  std::string k(a);
  k.push_back('\0');
  k.append(b);
  return k;
}

// Whether receiverPatternName of the receiver type is the non-empty source name, without
// building the name.
bool receiverPatternIs(ast::Type recvType, std::string_view source) {
  // Has to agree with receiverPatternName form by form: DeclGroups hashes the name built there and
  // compares through here, so a form handled in only one of them would never be found.
  ast::Node* n = recvType.get();
  // Only one pointer level is taken off, so a pointer to a pointer matches no name.
  if (const auto* p = ast::As<ast::PointerType>(n)) n = p->Element.get();
  if (const auto* id = ast::As<ast::Ident>(n)) return id->Name == source;
  if (const auto* call = ast::As<ast::CallExpr>(n)) {
    const auto* callee = ast::As<ast::Ident>(call->Callee);
    return callee != nullptr && callee->Name == source;
  }
  if (const auto* ap = ast::As<ast::ArrayPointerType>(n)) {
    const auto* elem = ast::As<ast::Ident>(ap->Element);
    const std::string_view prefix = ap->Const ? "[*con]" : "[*mut]";
    // The lengths are compared first, so the prefix and the element name together cover the whole
    // of source: for "[*mut]Foo" that is 6 + 3 = 9 characters.
    return elem != nullptr && source.size() == prefix.size() + elem->Name.size() &&
           source.starts_with(prefix) && source.substr(prefix.size()) == elem->Name;
  }
  return false;
}

// The first top-level declaration of an interface literal named name.
ast::InterfaceExpr* firstInterface(const Analyzer::LookupIndex& ix, std::string_view name) {
  // A group keeps the order in which its declarations were added, so with several interfaces of
  // one name the first in file order wins and the others are not consulted.
  const std::span<ast::ValueDecl* const> found = ix.interfaces.Find(name);
  return found.empty() ? nullptr : ast::As<ast::InterfaceExpr>(found.front()->Value);
}

}  // namespace

std::size_t DeclGroups::hashOf(std::string_view name, std::string_view pattern) const {
  const std::size_t h = std::hash<std::string_view>{}(name);
  if (!byPattern_) return h;
  return (h ^ std::hash<std::string_view>{}(pattern)) * 0x9E3779B97F4A7C15ull;
}

// A group stores no pattern of its own; it is read again from the group's first declaration. An
// index by pattern may therefore hold only declarations for which methodArrow is not null.
bool DeclGroups::holds(const Group& g, std::string_view name, std::string_view pattern) const {
  if (g.name != name) return false;
  return !byPattern_ || receiverPatternIs(methodArrow(g.first)->Receiver->Type, pattern);
}

// Rebuilds the open-addressing table at twice its size, with 16 slots at the start. The size stays
// a power of two, which the masking relies on. A slot holds a group's index plus one, so that 0
// can mean empty, and the hashes stored in the groups spare hashing the names again.
void DeclGroups::grow() {
  slots_.assign(std::max<std::size_t>(16, slots_.size() * 2), 0);
  const std::size_t mask = slots_.size() - 1;
  for (std::uint32_t g = 0; g < groups_.size(); ++g) {
    std::size_t i = groups_[g].hash & mask;
    while (slots_[i] != 0) i = (i + 1) & mask;
    slots_[i] = g + 1;
  }
}

void DeclGroups::Add(std::string_view name, std::string_view pattern, ast::ValueDecl* d) {
  // At least half of the slots stay empty, which is what ends the probe loops here and in Find.
  // With 16 slots, eight groups fit; the next call sees (8 + 1) * 2 = 18 > 16 and grows the table
  // to 32 first.
  if ((groups_.size() + 1) * 2 > slots_.size()) grow();
  const std::size_t h = hashOf(name, pattern);
  const std::size_t mask = slots_.size() - 1;
  std::size_t i = h & mask;
  for (; slots_[i] != 0; i = (i + 1) & mask) {
    if (groups_[slots_[i] - 1].hash == h && holds(groups_[slots_[i] - 1], name, pattern)) break;
  }
  if (slots_[i] == 0) {
    groups_.push_back(Group{name, d, h});
    slots_[i] = static_cast<std::uint32_t>(groups_.size());
  }
  ++groups_[slots_[i] - 1].count;
  decls_.push_back(d);
  groupOf_.push_back(slots_[i] - 1);
}

// Lays the declarations of each group side by side by a counting sort, so that Find can return a
// plain span. Declarations added as A1, B1, A2 give counts 2 and 1, begins 0 and 2, and the order
// A1, A2, B1: within a group the order of adding is kept. Call it once, after the last Add and
// before the first Find, since it drops groupOf_.
void DeclGroups::Seal() {
  std::uint32_t at = 0;
  for (Group& g : groups_) {
    g.begin = at;
    at += g.count;
  }
  std::vector<ast::ValueDecl*> placed(decls_.size());
  std::vector<std::uint32_t> next(groups_.size());
  for (std::size_t i = 0; i < decls_.size(); ++i) {
    const std::uint32_t g = groupOf_[i];
    placed[groups_[g].begin + next[g]++] = decls_[i];
  }
  decls_ = std::move(placed);
  groupOf_ = {};
}

std::span<ast::ValueDecl* const> DeclGroups::Find(std::string_view name,
                                                  std::string_view pattern) const {
  // With no slots the mask below would wrap around to all ones and the probe would read outside
  // the table. An empty pattern names no receiver, so an index by pattern has nothing for it.
  if (slots_.empty() || (byPattern_ && pattern.empty())) return {};
  const std::size_t h = hashOf(name, pattern);
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = h & mask; slots_[i] != 0; i = (i + 1) & mask) {
    const Group& g = groups_[slots_[i] - 1];
    if (g.hash == h && holds(g, name, pattern)) return std::span(decls_).subspan(g.begin, g.count);
  }
  return {};
}

// Gives the function literal of a method, that is, one whose receiver has a written type, and null
// for everything else, a null declaration included. Callers may use Receiver->Type unchecked once
// the result is not null.
ast::ArrowExpr* methodArrow(const ast::ValueDecl* d) {
  if (d == nullptr) return nullptr;
  auto* a = ast::As<ast::ArrowExpr>(d->Value);
  if (a == nullptr || a->Receiver == nullptr || !a->Receiver->Type) return nullptr;
  return a;
}

// Appends the declarations that pass every filter, in the order given. A method already in the
// list keeps its earlier place, so the order in which callers offer their sources decides the
// order of the candidates. The name is tested here because a list such as that of a flavour is not
// looked up by method name.
void CandidateList::Offer(std::span<ast::ValueDecl* const> decls, std::string_view name,
                          std::string_view source, std::int64_t argc, CallKind kind) {
  for (ast::ValueDecl* d : decls) {
    ast::ArrowExpr* a = methodArrow(d);
    if (a == nullptr || d->Name != name || !Analyzer::admitsReceiver(kind, a)) continue;
    if (source.empty() ? !Analyzer::receiverPatternName(a->Receiver->Type).empty()
                       : !receiverPatternIs(a->Receiver->Type, source))
      continue;
    if (Has(a)) continue;
    if (Analyzer::arityMatches(a, argc)) Add(a);
  }
}

// Receiver forms.

std::string Analyzer::receiverPatternName(ast::Type recvType) {
  // The name a method is filed under: T and a pointer to T both give "T", a call such as List(U)
  // gives "List", and an array pointer to u8 gives "[*con]u8" or "[*mut]u8". Other forms give the
  // empty string, and such methods are left out of the indexes by pattern.
  ast::Node* n = recvType.get();
  if (const auto* p = ast::As<ast::PointerType>(n)) n = p->Element.get();
  if (const auto* id = ast::As<ast::Ident>(n)) return std::string(id->Name);
  if (const auto* call = ast::As<ast::CallExpr>(n)) {
    if (const auto* callee = ast::As<ast::Ident>(call->Callee)) return std::string(callee->Name);
    return "";
  }
  if (const auto* ap = ast::As<ast::ArrayPointerType>(n)) {
    if (const auto* elem = ast::As<ast::Ident>(ap->Element))
      return std::string(ap->Const ? "[*con]" : "[*mut]") + std::string(elem->Name);
  }
  return "";
}

// Kinds other than callInstance and callStatic admit both sorts of receiver.
bool Analyzer::admitsReceiver(CallKind kind, const ast::ArrowExpr* arrow) {
  const bool typeRecv = arrow->Receiver != nullptr && arrow->Receiver->IsType;
  switch (kind) {
    case callInstance:
      return !typeRecv;
    case callStatic:
      return typeRecv;
    default:
      return true;
  }
}

transform::Symbol* Analyzer::flavorOf(ast::Expr subject) { return flavorOfDepth(subject, 0); }

// Finds the symbol that the subject's type or module was named by at its declaration. An import
// answers with its own symbol; a parameter or a typed declaration with the symbol of its type, if
// that is a bare identifier; an untyped declaration passes the question on to its initialiser.
transform::Symbol* Analyzer::flavorOfDepth(ast::Expr subject, int depth) {
  auto symOf = [&](ast::Node* n) -> transform::Symbol* {
    auto it = ctx->Symbols.Of.find(n);
    return it == ctx->Symbols.Of.end() ? nullptr : it->second;
  };
  // Untyped initialisers are followed in a loop, at most kMaxFlavorDepth + 1 identifiers deep.
  for (; depth <= kMaxFlavorDepth; ++depth) {
    auto* id = ast::As<ast::Ident>(subject);
    if (id == nullptr) return nullptr;
    transform::Symbol* sym = symOf(id);
    if (sym == nullptr || sym->Decl == nullptr) return nullptr;
    if (ast::As<ast::ImportDecl>(sym->Decl) != nullptr) return sym;
    if (auto* p = ast::As<ast::Param>(sym->Decl)) {
      auto* t = ast::As<ast::Ident>(p->Type);
      return t != nullptr ? symOf(t) : nullptr;
    }
    auto* d = ast::As<ast::ValueDecl>(sym->Decl);
    if (d == nullptr) return nullptr;
    if (d->Type) {
      auto* t = ast::As<ast::Ident>(d->Type);
      return t != nullptr ? symOf(t) : nullptr;
    }
    if (!d->Value) return nullptr;
    // The initialiser may name the same declaration again, directly or through others; the depth
    // limit is what ends such a cycle, and the answer is then null.
    subject = d->Value;
  }
  return nullptr;
}

// Answers true only where the form of the expression alone rules out a place, such as a call or a
// literal. False means "not known": a negation is a UnaryExpr and gets false as well, as does a
// missing subject.
bool Analyzer::placeKnownRvalue(ast::Expr subject) {
  if (!subject) return false;
  switch (subject.kind()) {
    case ast::NodeKind::UnaryExpr:
    case ast::NodeKind::IndexExpr:
    case ast::NodeKind::FieldExpr:
    case ast::NodeKind::Ident:
      return false;
    default:
      return true;
  }
}

// Speaks only of subjects that are places. A call result is not immutable by this test;
// placeKnownRvalue is the one that reports it.
bool Analyzer::placeKnownImmutable(ast::Expr subject, EnvID env) {
  return subject && placeAddressable(subject) && !placeWritable(subject, env);
}

// The root of the chain decides: a.b[0].c is walked back to a, which must be bound to a symbol,
// while a dereference is a place whatever its operand is.
bool Analyzer::placeAddressable(ast::Expr e) {
  // Index and field chains are as long as the parser allows: walk them in a loop.
  for (;;) {
    if (!e) return false;
    switch (e.kind()) {
      case ast::NodeKind::UnaryExpr:
        return ast::As<ast::UnaryExpr>(e)->Op == token::Kind::Star;
      case ast::NodeKind::Ident:
        return ctx->Symbols.Of.contains(e.get());
      case ast::NodeKind::IndexExpr:
        e = ast::As<ast::IndexExpr>(e)->Subject;
        continue;
      case ast::NodeKind::FieldExpr:
        e = ast::As<ast::FieldExpr>(e)->Subject;
        continue;
      default:
        return false;
    }
  }
}

// Receiver shapes are 1 for a value, 2 for *mut and 3 for *con; declaredRecvShape uses the same
// numbers, so the two can be compared. An unknown receiver type counts as a value.
int Analyzer::subjectRecvShape(Index recv) const {
  if (recv == Index{}) return 1;
  if (const auto* p = ctx->Pool.Get(recv).As<intern::PointerType>()) return p->Const ? 3 : 2;
  return 1;
}

// Reads the shape from the written receiver type instead of a resolved one. The extra answer 0
// stands for no receiver, a type receiver or one without a type, and filterRankMethodCandidates
// excludes it when it ranks.
int Analyzer::declaredRecvShape(const ast::ArrowExpr* arrow) {
  if (arrow->Receiver == nullptr || arrow->Receiver->IsType || !arrow->Receiver->Type) return 0;
  if (const auto* p = ast::As<ast::PointerType>(arrow->Receiver->Type)) return p->Const ? 3 : 2;
  return 1;
}

bool Analyzer::arityMatches(const ast::ArrowExpr* arrow, std::int64_t argc) {
  const auto p = static_cast<std::int64_t>(arrow->Params.size());
  std::int64_t required = 0;  // 1-based position of the last parameter without a default
  for (std::int64_t i = 0; i < p; ++i) {
    // A default ahead of a parameter without one does not lower the minimum, since the later
    // parameter still has to be reached by position.
    if (!arrow->Params[i].Default) required = i + 1;
  }
  const std::int64_t k = leadingKnownCount(arrow);
  // With three parameters, a default on the third only and a leadingKnownCount of 1, required is 2
  // and the call may pass 1 to 3 arguments. The floor of 0 matters when the leading parameters
  // have defaults themselves, as required - k would then be negative.
  return argc <= p && argc >= std::max<std::int64_t>(0, required - k);
}

// The lookup index: the top-level declarations of every program file, in Files order.

Analyzer::LookupIndex& Analyzer::lookupIndex() {
  // Built on the first question and kept for later ones. The index is filled through a local
  // pointer and stored in lookupIndex_ only at the end, so the helpers called while building take
  // it as an argument and must not call lookupIndex().
  if (lookupIndex_ != nullptr) return *lookupIndex_;
  auto ix = std::make_shared<LookupIndex>();
  const std::vector<ast::File*> files = programFiles();

  std::vector<ast::ValueDecl*> methods;  // top-level DeclType methods, in order
  for (ast::File* f : files) {
    if (f == nullptr) continue;
    for (ast::Decl decl : f->Decls) {
      auto* d = ast::As<ast::ValueDecl>(decl);
      if (d == nullptr) continue;
      // Interfaces are indexed whatever the kind of their declaration, whereas functions and
      // methods must be DeclType declarations.
      if (ast::As<ast::InterfaceExpr>(d->Value) != nullptr) ix->interfaces.Add(d->Name, {}, d);
      auto* a = ast::As<ast::ArrowExpr>(d->Value);
      if (a == nullptr || d->Kind != ast::DeclType) continue;
      if (a->Receiver == nullptr) {
        ix->freeFns.Add(d->Name, {}, d);
      } else if (a->Receiver->Type) {
        methods.push_back(d);
        const std::string pattern = receiverPatternName(a->Receiver->Type);
        if (!pattern.empty()) ix->namedMethods.Add(d->Name, pattern, d);
      }
    }
  }
  ix->freeFns.Seal();
  ix->namedMethods.Seal();
  ix->interfaces.Seal();

  // A separate pass, because a method may stand before the interface its receiver names, and
  // firstInterface can search the interfaces only once they are sealed.
  for (ast::ValueDecl* d : methods) {
    ast::ArrowExpr* a = methodArrow(d);
    std::string pattern = receiverPatternName(a->Receiver->Type);
    if (pattern.empty()) continue;
    ast::InterfaceExpr* iface = firstInterface(*ix, pattern);
    if (iface == nullptr) continue;
    ix->interfaceMethods[std::string(d->Name)].push_back(
        LookupIndex::InterfaceMethod{a, std::move(pattern), iface});
  }

  ix->freeFns.ForEach([&](std::string_view name, std::span<ast::ValueDecl* const> decls) {
    if (decls.size() < 2) return;
    // Several names may share one bit. A clear bit proves that a name has fewer than two free
    // functions; a set bit proves nothing, and its readers go on to count with Find.
    const std::size_t b = LookupIndex::OverloadedBit(name);
    ix->overloadedBits[b / 64] |= std::uint64_t{1} << (b % 64);
  });

  lookupIndex_ = std::move(ix);
  return *lookupIndex_;
}

// The scopes that hold the program's methods with their owners, found from the owners noted
// with the parent links; false when a method's scope is not among them, or when nothing was
// noted. Resolve enters a method in the scope around its function literal, so that scope is
// the parent of the literal's own.
bool Analyzer::methodScopes(std::vector<std::pair<ast::Node*, transform::Scope*>>& out) {
  if (!methodOwnersKnown) return false;
  std::unordered_set<const transform::Scope*> holders;
  for (const ast::ValueDecl* d : methodDecls) {
    auto* arrow = ast::As<ast::ArrowExpr>(d->Value);
    auto it = arrow == nullptr ? ctx->Symbols.Scopes.end() : ctx->Symbols.Scopes.find(arrow);
    if (it == ctx->Symbols.Scopes.end() || it->second == nullptr) return false;
    // Each scope collected here must be matched by a noted owner below. Whatever is left over at
    // the end makes the answer false.
    holders.insert(it->second->Parent);
  }
  // Sorting by address serves only to bring duplicates together; sweepScopes orders the result by
  // source position afterwards.
  std::sort(methodScopeOwners.begin(), methodScopeOwners.end());
  methodScopeOwners.erase(std::unique(methodScopeOwners.begin(), methodScopeOwners.end()),
                          methodScopeOwners.end());
  for (ast::Node* owner : methodScopeOwners) {
    auto it = ctx->Symbols.Scopes.find(owner);
    // Erasing the scope as it is matched lets it be emitted once, even if another owner leads to
    // the same scope. On a false return the list may be partly filled, and the caller must not use
    // it.
    if (it != ctx->Symbols.Scopes.end() && holders.erase(it->second) != 0)
      out.emplace_back(owner, it->second);
  }
  return holders.empty();
}

// The program-wide sweep: every scope of Scopes by the file of its node (Files order) and the
// node's position in it, then every file's method scope. Made on the first method lookup, apart
// from the top-level index: the relations' questions, which lowering asks of an analyzer of its
// own for every function, never need it.
void Analyzer::sweepScopes(LookupIndex& ix) {
  ix.swept = true;
  const std::vector<ast::File*> files = programFiles();
  std::unordered_map<const ast::File*, std::size_t> rank;
  // A file listed twice keeps its first rank. Nodes of files that are not listed get files.size()
  // as their rank and so sort last.
  for (std::size_t i = 0; i < files.size(); ++i) rank.try_emplace(files[i], i);
  struct placed {
    std::size_t file;
    ast::NodeID id;
    std::int64_t start;
    transform::Scope* scope;
  };
  std::vector<placed> scopes;
  auto place = [&](ast::Node* node, transform::Scope* scope) {
    // Most scopes declare no method: they add nothing to the sweep and need no place.
    if (scope == nullptr || scope->Methods.empty()) return;
    const ast::File* f = ast::As<ast::File>(node);
    if (f == nullptr) f = ctx->FileOfNode(node);
    auto r = rank.find(f);
    scopes.push_back({r == rank.end() ? files.size() : r->second, node->NodeID(),
                      static_cast<std::int64_t>(node->Span.Start), scope});
  };
  if (std::vector<std::pair<ast::Node*, transform::Scope*>> held; methodScopes(held)) {
    for (const auto& [node, scope] : held) place(node, scope);
  } else {
    for (const auto& [node, scope] : ctx->Symbols.Scopes) place(node, scope);
  }
  // Candidates must not depend on the iteration order of the scope map: resolveMethod takes the
  // first of the best-ranked ones, so a different order could pick a different method.
  std::sort(scopes.begin(), scopes.end(), [](const placed& a, const placed& b) {
    return std::tie(a.file, a.id, a.start) < std::tie(b.file, b.id, b.start);
  });
  std::unordered_set<const ast::ValueDecl*> swept;
  auto sweepScope = [&](const transform::Scope* s) {
    // Each name's list is appended in scope order, so the order among names does not matter.
    for (const auto& [name, decls] : s->Methods) {
      for (ast::ValueDecl* d : decls) {
        const ast::ArrowExpr* a = methodArrow(d);
        // A declaration may be listed in more than one scope, for instance in its own and in a
        // file's method scope. The first sighting fixes its place and later ones are ignored.
        if (a == nullptr || !swept.insert(d).second) continue;
        const std::string pattern = receiverPatternName(a->Receiver->Type);
        if (!pattern.empty()) ix.sweep.Add(d->Name, pattern, d);
      }
    }
  };
  for (const placed& p : scopes) sweepScope(p.scope);
  for (ast::File* f : files) {
    auto it = ctx->MethodScopes.find(f);
    if (it != ctx->MethodScopes.end() && it->second != nullptr) sweepScope(it->second);
  }
  ix.sweep.Seal();
}

// Memoised by name and argument count, with an empty result kept too, so a name without a match is
// searched once per count. The order is that of the top-level declarations.
const std::vector<ast::ArrowExpr*>& Analyzer::freeFnList(std::string_view name, std::int64_t argc) {
  LookupIndex& ix = lookupIndex();
  const std::string key = joinKey(name, std::to_string(argc));
  auto [it, fresh] = ix.freeFnsByArity.try_emplace(key);
  if (fresh) {
    for (ast::ValueDecl* d : ix.freeFns.Find(name)) {
      auto* a = ast::As<ast::ArrowExpr>(d->Value);
      if (arityMatches(a, argc)) it->second.push_back(a);
    }
  }
  return it->second;
}

// Asked only for diagnostics: a scan, rather than an index entry for every function.
ast::ValueDecl* Analyzer::topDeclOf(const ast::ArrowExpr* arrow) {
  for (ast::File* f : programFiles()) {
    if (f == nullptr) continue;
    for (ast::Decl decl : f->Decls) {
      auto* d = ast::As<ast::ValueDecl>(decl);
      if (d != nullptr && ast::As<ast::ArrowExpr>(d->Value) == arrow) return d;
    }
  }
  return nullptr;
}

// Candidates.

std::vector<ast::ArrowExpr*> Analyzer::methodCandidates(ast::Node* site, Index recv,
                                                        std::string_view name, std::int64_t argc,
                                                        CallKind kind, EnvID env) {
  // Gathering and ranking are kept apart because the gathered list can be shared between sites,
  // while the rank depends on the subject expression at this site and on env.
  return filterRankMethodCandidates(site, recv, env,
                                    collectMethodCandidates(site, recv, name, argc, kind));
}

const std::vector<ast::ArrowExpr*>& Analyzer::collectMethodCandidates(ast::Node* site, Index recv,
                                                                      std::string_view name,
                                                                      std::int64_t argc,
                                                                      CallKind kind) {
  // Comes ahead of the memo lookup, so that an asker served from the memo is recorded as a reader
  // of the declaration sets too.
  recordDeclSetRead();
  auto* field = ast::As<ast::FieldExpr>(site);
  // The lexical chain from its first scope that may offer anything: the scopes inside it
  // declare no method and are not the method scope, before which the flavour's methods come.
  SiteMethodsKey key{
      .field = field != nullptr, .recv = recv, .argc = argc, .kind = kind, .name = name};
  if (site != nullptr) {
    if (auto at = ctx->Symbols.ScopeAt.find(site); at != ctx->Symbols.ScopeAt.end()) {
      const transform::Scope* methodScope = nullptr;
      if (auto ms = ctx->MethodScopes.find(ctx->FileOfNode(site)); ms != ctx->MethodScopes.end())
        methodScope = ms->second;
      for (const transform::Scope* s = at->second; s != nullptr; s = s->Parent) {
        // Sites in different inner scopes that declare no methods get the same anchor and so share
        // one memo entry. The anchor stays null when no scope of the chain offers anything, and
        // the walk below is then skipped.
        if (s == methodScope || !s->Methods.empty()) {
          key.anchor = s;
          key.methodScope = methodScope;
          break;
        }
      }
    }
  }
  if (field != nullptr) key.flavor = flavorOf(field->Subject);
  LookupIndex& ix = lookupIndex();
  // The key's name still views the caller's text here, which is enough for a lookup but not for
  // storing.
  if (auto it = ix.siteMethods.find(key); it != ix.siteMethods.end()) return it->second->cands;

  auto entry = std::make_unique<SiteMethodsEntry>();
  entry->name = std::string(name);
  entry->key = key;
  // The stored key must view a string that lives as long as the entry. The entry is on the heap,
  // so its string stays in place when the unique_ptr moves into the map; a short string held
  // inline would otherwise move along and leave the view dangling.
  entry->key.name = entry->name;
  const std::string source = typeSourceName(recv);
  if (!source.empty()) {
    CandidateList out;
    auto offer = [&](std::span<ast::ValueDecl* const> decls) {
      out.Offer(decls, name, source, argc, kind);
    };
    bool flavorOffered = false;
    auto offerFlavor = [&] {
      flavorOffered = true;
      if (key.flavor == nullptr) return;
      auto it = ctx->FlavorMethods.find(key.flavor);
      if (it != ctx->FlavorMethods.end()) offer(it->second);
    };

    // The lexical chain, with the flavour methods just before the file's method scope.
    for (const transform::Scope* s = key.anchor; s != nullptr; s = s->Parent) {
      if (s == key.methodScope && field != nullptr && !flavorOffered) offerFlavor();
      if (auto m = s->Methods.find(name); m != s->Methods.end()) offer(m->second);
    }
    // Reached when the chain did not pass through the file's method scope; the flavour's methods
    // then come after the lexical ones but still ahead of the sweep.
    if (field != nullptr && !flavorOffered) offerFlavor();

    // The program-wide sweeps.
    if (!ix.swept) sweepScopes(ix);
    offer(ix.sweep.Find(name, source));

    if (kind != callStatic) {
      // These need no duplicate test against the list so far: interfaceMethodCandidates skips
      // methods whose receiver is named source, and Offer took only those.
      for (ast::ArrowExpr* a : interfaceMethodCandidates(recv, name, argc)) out.Add(a);
    }
    entry->cands = std::move(out).Take();
  }
  const SiteMethodsKey stored = entry->key;
  // A receiver type without a source name is stored as well, with an empty list, so it is not
  // worked out again for the same key.
  return ix.siteMethods.emplace(stored, std::move(entry)).first->second->cands;
}

std::vector<ast::ArrowExpr*> Analyzer::filterRankMethodCandidates(
    ast::Node* site, Index recv, EnvID env, const std::vector<ast::ArrowExpr*>& cands) {
  if (cands.empty()) return {};
  if (std::ranges::all_of(cands, [](const ast::ArrowExpr* a) { return a->Receiver->IsType; }))
    return cands;  // static methods only: unranked
  const int subject = subjectRecvShape(recv);
  ast::Expr subj;
  // Without a field expression subj stays empty, and neither test below then rules anything out. A
  // lookup with no site, as resolveMethod makes it, thus keeps pointer receivers for a value
  // subject.
  if (auto* field = ast::As<ast::FieldExpr>(site)) subj = field->Subject;
  // Worked out at most once each, and only when a rank needs them.
  std::optional<bool> rvalue, immutable;
  auto knownRvalue = [&] { return rvalue ? *rvalue : *(rvalue = placeKnownRvalue(subj)); };
  auto knownImmutable = [&] {
    return immutable ? *immutable : *(immutable = placeKnownImmutable(subj, env));
  };

  constexpr int kExcluded = -1;
  auto rankOf = [&](const ast::ArrowExpr* a) {
    switch (declaredRecvShape(a)) {
      case 1:  // value T: as is, or dereferenced
        // Dereferencing ranks last. For a *mut subject the order is *mut T (0), *con T (1), T (2),
        // and only the candidates of the lowest rank present are returned.
        return subject == 1 ? 0 : 2;
      case 2:  // *mut T
        if (subject == 2) return 0;
        if (subject == 3) return kExcluded;
        // A value subject has to have its address taken for this receiver, which needs a writable
        // place. It is excluded only when it is known not to be one; a doubtful subject stays in.
        return knownRvalue() || knownImmutable() ? kExcluded : 1;
      case 3:  // *con T
        if (subject == 3) return 0;
        if (subject == 2) return 1;
        // Reading through *con needs no writable place, so an immutable variable is accepted here
        // and only a known rvalue is excluded.
        return knownRvalue() ? kExcluded : 1;
      default:
        return kExcluded;
    }
  };
  std::vector<int> ranks;
  ranks.reserve(cands.size());
  int best = kExcluded;
  for (const ast::ArrowExpr* a : cands) {
    const int r = rankOf(a);
    ranks.push_back(r);
    if (r != kExcluded && (best == kExcluded || r < best)) best = r;
  }
  std::vector<ast::ArrowExpr*> out;
  // Candidates existed but none accepts this subject; excludedMethodHint words the reason for such
  // a candidate.
  if (best == kExcluded) return out;
  for (std::size_t i = 0; i < cands.size(); ++i) {
    // Candidates of equal rank all stay, in their gathered order. Two overloads taking a *mut
    // receiver both reach selectOverload this way.
    if (ranks[i] == best) out.push_back(cands[i]);
  }
  return out;
}

// Repeats the exclusions of filterRankMethodCandidates as text, so a change to the ranks there
// needs the same change here. An empty string means the receiver form is not what rules the
// candidate out.
std::string Analyzer::excludedMethodHint(ast::ArrowExpr* cand, Index recv, ast::Node* site,
                                         EnvID env) {
  std::string t = typeSourceName(recv);
  if (t.empty()) t = intern::Format(ctx->Pool, recv);
  ast::Expr subj;
  if (auto* field = ast::As<ast::FieldExpr>(site)) subj = field->Subject;
  const int subject = subjectRecvShape(recv);
  switch (declaredRecvShape(cand)) {
    case 2:
      if (subject == 1 && (placeKnownImmutable(subj, env) || placeKnownRvalue(subj)))
        return "method is defined for *mut " + t + ", but not callable on an immutable value";
      if (subject == 3)
        return "method is defined for *mut " + t + ", but not callable on *con " + t;
      return "";
    case 3:
      if (subject == 1 && placeKnownRvalue(subj))
        return "method is defined for *con " + t + ", but not callable on this subject";
      return "";
    default:
      return "";
  }
}

// Lets a concrete type use methods declared on an interface it satisfies. A method whose receiver
// names the type itself is skipped, as the lookup by source name already finds it.
std::vector<ast::ArrowExpr*> Analyzer::interfaceMethodCandidates(Index recv, std::string_view name,
                                                                 std::int64_t argc) {
  recordDeclSetRead();
  const LookupIndex& ix = lookupIndex();
  auto it = ix.interfaceMethods.find(name);
  if (it == ix.interfaceMethods.end()) return {};
  const std::string source = typeSourceName(recv);
  if (source.empty()) return {};
  std::vector<ast::ArrowExpr*> out;
  for (const LookupIndex::InterfaceMethod& m : it->second) {
    if (m.pattern == source || !arityMatches(m.arrow, argc)) continue;
    if (typeSatisfies(source, m.iface)) out.push_back(m.arrow);
  }
  return out;
}

// Only names are compared, not parameters or results. An interface without methods is satisfied by
// every source name.
bool Analyzer::typeSatisfies(std::string_view sourceName, const ast::InterfaceExpr* iface) {
  return std::ranges::all_of(iface->Methods, [&](const ast::InterfaceMethod& m) {
    return typeNamedHasMethod(sourceName, m.Name);
  });
}

ast::InterfaceExpr* Analyzer::interfaceDecl(std::string_view name) {
  recordDeclSetRead();
  return firstInterface(lookupIndex(), name);
}

// Looks at top-level methods only: one declared inside a nested scope can be called there but does
// not help its type satisfy an interface.
bool Analyzer::typeNamedHasMethod(std::string_view sourceName, std::string_view method) {
  recordDeclSetRead();
  return !lookupIndex().namedMethods.Find(method, sourceName).empty();
}

// Dispatch.

Out<ast::ArrowExpr*> Analyzer::dispatchMethod(ast::Node* site, Index recv, std::string_view name,
                                              std::span<const ast::Expr> args, EnvID env,
                                              CallKind kind) {
  const std::vector<ast::ArrowExpr*> cands =
      methodCandidates(site, recv, name, static_cast<std::int64_t>(args.size()), kind, env);
  // No candidate is a failed step here, whereas dispatchFreeFn answers NotApplicable.
  if (cands.empty()) return failedStep();
  // A single candidate is returned on its receiver and argument count alone; the argument types
  // are not looked at here.
  if (cands.size() == 1) return cands.front();
  const auto* field = ast::As<ast::FieldExpr>(site);
  const token::Span span = field != nullptr ? field->NodeSpan() : token::Span{};
  return selectOverload(cands, args, env, span, name, site);
}

ast::ArrowExpr* Analyzer::resolveMethod(Index recv, std::string_view name, std::int64_t argc) {
  // The gathering reads only the declaration sets: that read is recorded for every asker.
  recordDeclSetRead();
  // Two memos are asked in turn: the recent place, checked against all three inputs, and then the
  // map. A hit in the map refreshes the recent place.
  RecentMethod* recent = recentMethodPlace(recv, name, argc);
  if (recent != nullptr && recent->Holds(recv, name, argc)) return recent->found;
  std::string& key = resolveMethodKey_;
  key.assign(name);
  key.push_back('\0');
  const auto r = static_cast<std::uint32_t>(recv);
  // The type handle and the count are appended as raw bytes of fixed width, so they need no
  // separator between them; only the name, whose length varies, is closed by a NUL.
  key.append(reinterpret_cast<const char*>(&r), sizeof r);
  key.append(reinterpret_cast<const char*>(&argc), sizeof argc);
  if (auto it = resolvedMethods_.find(key); it != resolvedMethods_.end()) {
    keepRecentMethod(recent, recv, name, argc, it->second);
    return it->second;
  }
  // Copied before the candidates are gathered, because the shared key buffer would be overwritten
  // by a resolveMethod call made in the meantime.
  std::string fresh = key;
  const std::vector<ast::ArrowExpr*> cands =
      methodCandidates(nullptr, recv, name, argc, callInstance, emptyEnv);
  // Takes the first candidate of the best rank without overload selection, since there are no
  // arguments to compare. A null result is memoised like a found one.
  ast::ArrowExpr* m = cands.empty() ? nullptr : cands.front();
  resolvedMethods_.try_emplace(std::move(fresh), m);
  keepRecentMethod(recent, recv, name, argc, m);
  return m;
}

const std::vector<ast::ArrowExpr*>& Analyzer::freeFnCandidates(std::string_view name,
                                                               std::int64_t argc) {
  recordDeclSetRead();
  return freeFnList(name, argc);
}

bool Analyzer::freeFnNameOverloaded(std::string_view name) {
  recordDeclSetRead();
  const LookupIndex& ix = lookupIndex();
  // The bit test settles most names cheaply; only a set bit, which another name may have caused,
  // costs the exact count.
  return ix.MayBeOverloaded(name) && ix.freeFns.Find(name).size() >= 2;
}

std::string_view Analyzer::freeFnNameOf(const ast::Ident* id) {
  return freeFnNameOf(id, boundSymbol(id));
}

std::string_view Analyzer::freeFnNameOf(const ast::Ident* id, const transform::Symbol* sym) const {
  // Overloads of an imported function are looked up under the symbol's name, not under the
  // identifier written at the use.
  if (sym != nullptr && sym->Kind == transform::SymImport) return sym->Name;
  return id->Name;
}

Out<ast::ArrowExpr*> Analyzer::dispatchFreeFn(ast::Node* site, std::string_view name,
                                              std::span<const ast::Expr> args, EnvID env,
                                              token::Span callSpan) {
  recordDeclSetRead();
  // A name declared fewer than twice has fewer than two candidates of any arity.
  const LookupIndex& ix = lookupIndex();
  if (!ix.MayBeOverloaded(name)) return Out<ast::ArrowExpr*>::NotApplicable();
  if (ix.freeFns.Find(name).size() < 2) return Out<ast::ArrowExpr*>::NotApplicable();
  const std::vector<ast::ArrowExpr*>& cands =
      freeFnList(name, static_cast<std::int64_t>(args.size()));
  // The only overload of this arity is the one called, whichever the symbol names.
  if (cands.size() == 1) return cands.front();
  // The name is overloaded but no overload takes this many arguments, as when f(a) and f(a, b) are
  // called with three.
  if (cands.empty()) return Out<ast::ArrowExpr*>::NotApplicable();
  return selectOverload(cands, args, env, callSpan, name, site);
}

// Reads the type that an interned value carries. Booleans carry none and are mapped to the
// primitive type; a value of another kind gives the empty Index, which callers must be ready for.
Index Analyzer::typeOfValue(Index v) {
  const intern::Value& r = ctx->Pool.Get(v);
  if (const auto* e = r.As<intern::EnumValue>()) return e->Type;
  if (const auto* i = r.As<intern::IntValue>()) return i->Type;
  if (const auto* s = r.As<intern::StructValue>()) return s->Type;
  if (const auto* f = r.As<intern::FloatValue>()) return f->Type;
  if (r.Is<intern::BoolValue>()) return prim(intern::PrimBool);
  return Index{};
}

}  // namespace osk::solver
