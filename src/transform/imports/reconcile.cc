// Reconcile of an edited project file: the new text's top-level declarations paired with the old
// tree's, unchanged ones grafted back as the old nodes.
#include "transform/imports/reconcile.h"

#include <algorithm>
#include <cstddef>
#include <memory>
#include <new>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "ast/fields.h"
#include "ast/tree.h"
#include "base/ptr_set.h"
#include "transform/context.h"
#include "transform/diag_kinds.h"
#include "transform/imports/imports.h"
#include "transform/imports/imports_impl.h"

namespace osk::imports {

using transform::Context;

namespace {

// Pairing compares every old declaration with every new one between the common head and tail
// of the two lists (which pair at once): a table of this many cells (4 bytes each) at most.
// Past it the edit is too large to pair, and the file is reloaded instead.
constexpr std::size_t kMaxPairingCells = std::size_t{1} << 22;

const ast::ArrowExpr* arrowOf(ast::Decl d) {
  const auto* v = ast::As<ast::ValueDecl>(d);
  return v == nullptr ? nullptr : ast::As<ast::ArrowExpr>(v->Value);
}

// A function declaration, or the binding a function declaration became (kind type, value an
// arrow).
bool isFunction(ast::Decl d) {
  if (ast::As<ast::FnDecl>(d) != nullptr) return true;
  const auto* v = ast::As<ast::ValueDecl>(d);
  return v != nullptr && v->Kind == ast::DeclType && arrowOf(d) != nullptr;
}

// A type or con binding whose value is not a function: what other declarations read by value.
bool isTypeOrConValue(ast::Decl d) {
  const auto* v = ast::As<ast::ValueDecl>(d);
  return v != nullptr && (v->Kind == ast::DeclType || v->Kind == ast::DeclCon) &&
         arrowOf(d) == nullptr;
}

std::string_view nameOf(ast::Decl d) {
  if (const auto* f = ast::As<ast::FnDecl>(d)) return f->Name;
  if (const auto* v = ast::As<ast::ValueDecl>(d)) return v->Name;
  return {};
}

// A kind, a zero byte and a name.
std::string keyOf(std::string_view kind, std::string_view name) {
  std::string key;
  key.reserve(kind.size() + 1 + name.size());
  key.append(kind);
  key.push_back('\0');
  key.append(name);
  return key;
}

std::string alignKey(ast::Decl d) {
  if (const auto* imp = ast::As<ast::ImportDecl>(d)) return keyOf("import", imp->Path);
  if (isFunction(d)) return keyOf("fn", nameOf(d));
  if (const auto* v = ast::As<ast::ValueDecl>(d)) {
    const char kind[] = {'v', static_cast<char>('0' + static_cast<int>(v->Kind))};
    return keyOf(std::string_view(kind, 2), v->Name);
  }
  return ast::DeclMatchKey(d);
}

std::string_view sliceOf(std::string_view text, token::Span s) {
  if (s.Start < 0 || s.End > static_cast<std::int64_t>(text.size()) || s.Start >= s.End) return {};
  return text.substr(static_cast<std::size_t>(s.Start), static_cast<std::size_t>(s.End - s.Start));
}

// The span of a declaration with its decorators, which the parser writes before it.
token::Span fullSpan(ast::Decl d) {
  token::Span s = d->NodeSpan();
  const ast::DecoratorList* decs = nullptr;
  if (const auto* f = ast::As<ast::FnDecl>(d)) decs = &f->Decorators;
  if (const auto* v = ast::As<ast::ValueDecl>(d)) decs = &v->Decorators;
  if (decs != nullptr) {
    for (const ast::CallExpr* c : *decs) {
      if (c != nullptr && c->Span.Start < s.Start && !(c->Span.Start == 0 && c->Span.End == 0))
        s.Start = c->Span.Start;
    }
  }
  return s;
}

std::string_view docOf(ast::Decl d) {
  if (const auto* f = ast::As<ast::FnDecl>(d)) return f->Doc;
  if (const auto* v = ast::As<ast::ValueDecl>(d)) return v->Doc;
  return {};
}

// A declaration the pairing does not handle: a file-scope `if` or `for`, or a computed name.
bool unpairable(ast::Decl d) {
  switch (d ? d.kind() : ast::NodeKind::BadDecl) {
    case ast::NodeKind::IfDecl:
    case ast::NodeKind::ForDecl:
      return true;
    case ast::NodeKind::FnDecl:
      return static_cast<bool>(ast::As<ast::FnDecl>(d)->NameExpr);
    case ast::NodeKind::ValueDecl:
      return static_cast<bool>(ast::As<ast::ValueDecl>(d)->NameExpr);
    default:
      return false;
  }
}

// The text of a function's head: from the declaration's start to its body's, which holds its
// receiver, parameters (with their defaults) and result. Same-file callers are elaborated
// against it (default arguments and implicit type arguments are filled in at their calls).
std::string_view headOf(ast::Decl d, std::string_view text) {
  token::Span s = d->NodeSpan();
  ast::Node* body = nullptr;
  if (const auto* f = ast::As<ast::FnDecl>(d)) {
    body = f->Body.get();
  } else if (const ast::ArrowExpr* a = arrowOf(d)) {
    body = a->Body.get();
  }
  if (body != nullptr && body->Span.Start >= s.Start && body->Span.Start <= s.End)
    s.End = body->Span.Start;
  return sliceOf(text, s);
}

// LCS pairing of the key lists, the common head and tail paired first.
std::optional<std::vector<std::pair<int, int>>> pairKeys(const std::vector<std::string>& a,
                                                         const std::vector<std::string>& b) {
  std::size_t head = 0;
  while (head < a.size() && head < b.size() && a[head] == b[head]) ++head;
  std::size_t tail = 0;
  while (tail < a.size() - head && tail < b.size() - head &&
         a[a.size() - 1 - tail] == b[b.size() - 1 - tail])
    ++tail;
  const std::size_t n = a.size() - head - tail, m = b.size() - head - tail;
  if (n != 0 && m != 0 && (n + 1) * (m + 1) > kMaxPairingCells) return std::nullopt;
  std::vector<std::pair<int, int>> pairs;
  for (std::size_t i = 0; i < head; ++i) pairs.emplace_back(i, i);
  if (n != 0 && m != 0) {
    const std::vector<std::string> ma(a.begin() + head, a.end() - tail);
    const std::vector<std::string> mb(b.begin() + head, b.end() - tail);
    for (auto [i, j] : ast::LCSPairs(ma, mb))
      pairs.emplace_back(i + static_cast<int>(head), j + static_cast<int>(head));
  }
  for (std::size_t k = tail; k-- > 0;) pairs.emplace_back(a.size() - 1 - k, b.size() - 1 - k);
  return pairs;
}

// A deep copy of a declaration whose strings are copied too, so that it views neither the parse
// it came from nor that parse's text.
struct StrCopier : ast::detail::ChildTraversal<StrCopier> {
  explicit StrCopier(Arena& a) : arena(a) {}
  Arena& arena;
  PtrSet seen;

  void visit(ast::Node* n) {
    if (n == nullptr || !seen.Insert(n)) return;
    ast::detail::nodeFields(n, *this);
  }
  void str(const char*, ast::Str& s) {
    if (!s.empty()) s = arena.Str(s);
  }
  void strList(const char*, ast::List<std::string_view>& l) {
    if (l.empty()) return;
    std::vector<std::string_view> copies;
    for (std::string_view v : l) copies.push_back(arena.Str(v));
    l = ast::MakeList(arena, copies);
  }
};

ast::Decl copyDecl(Arena& arena, ast::Decl d) {
  ast::Node* c = ast::Clone(arena, d.get());
  StrCopier copier(arena);
  copier.visit(c);
  return ast::Decl::Of(c);
}

// Moves the spans of one grafted declaration by delta: the nodes inside its old span only. The
// elaborator shares nodes between declarations (a callee's default argument, a constructor's
// parameter types); each is moved with the declaration it was written in.
struct GraftShifter : ast::detail::ChildTraversal<GraftShifter> {
  GraftShifter(token::Span own, std::int64_t d, PtrSet& moved)
      : owned(own), delta(d), seen(moved) {}
  token::Span owned;
  std::int64_t delta;
  PtrSet& seen;                   // nodes moved by this reconcile, across declarations
  std::vector<ast::Node*> nodes;  // every node moved here

  bool inside(const ast::Span32& s) const {
    if (s.Start == 0 && s.End == 0) return true;
    return s.Start >= owned.Start && s.End <= owned.End;
  }
  void visit(ast::Node* n) {
    if (n == nullptr || !inside(n->Span) || !seen.Insert(n)) return;
    nodes.push_back(n);
    shift(n->Span);
    ast::detail::nodeFields(n, *this);
  }
  void shift(ast::Span32& s) {
    if (s.Start == 0 && s.End == 0) return;
    s.Start += delta;
    s.End += delta;
  }
  void span(const char*, ast::Span32& s) { shift(s); }
};

// The names a file's declarations read in a way an added declaration of that name would change
// and that resolution alone does not redo: implicit type parameters are made of names nothing
// declares, and receiver type parameters of the functions the file declares.
void namesOfImplicitParams(const ast::File* file, std::unordered_set<std::string_view>& out) {
  for (ast::Decl d : file->Decls) {
    const ast::ArrowExpr* a = arrowOf(d);
    if (a == nullptr) continue;
    for (const ast::Param& p : a->Params) {
      if (p.Implicit) out.insert(p.Name);
    }
    for (const ast::Param& p : a->RecvTypeParams) out.insert(p.Name);
    if (a->Receiver != nullptr && a->Receiver->Type) {
      ast::EachNode(a->Receiver->Type.get(), [&](ast::Node* n) {
        if (auto* id = ast::As<ast::Ident>(n)) out.insert(id->Name);
      });
    }
  }
}

bool undefinedBefore(const Context& ctx, const ast::File* old, std::string_view name) {
  for (const transform::Diagnostic* d : ctx.Diagnostics) {
    const auto* u = dynamic_cast<const transform::UndefinedName*>(d);
    if (u != nullptr && u->DiagFile() == old && u->Name == name) return true;
  }
  return false;
}

// Whether an added declaration leaves what every other declaration of the file resolves to as
// it was: its name is new in the file, hides nothing visible from the file's scope, was not
// reported undefined there, and names no implicit type parameter.
bool addedNameIsNew(const Context& ctx, const ast::File* old, ast::Decl added,
                    const std::vector<ast::Decl>& newDecls,
                    const std::unordered_set<std::string_view>& implicitNames) {
  const std::string_view name = nameOf(added);
  if (name.empty() || name == "_") return true;
  for (ast::Decl d : newDecls) {
    if (d != added && nameOf(d) == name) return false;
  }
  if (implicitNames.contains(name)) return false;
  if (auto s = ctx.Symbols.Scopes.find(const_cast<ast::File*>(old));
      s != ctx.Symbols.Scopes.end() && s->second != nullptr && s->second->Parent != nullptr &&
      s->second->Parent->Lookup(name) != nullptr) {
    return false;
  }
  return !undefinedBefore(ctx, old, name);
}

}  // namespace

std::optional<ReconcileResult> ReconcileFile(Context& ctx, std::string_view path,
                                             const SharedText& text) {
  // The parse is a scratch tree: what the new tree keeps of it is copied out.
  Arena scratch;
  std::vector<parser::Diagnostic> diags;
  ast::File* parsed = parser::ParseInPlace(scratch, text.str(), diags);
  return ReconcileFile(ctx, path, text, parsed, diags);
}

std::optional<ReconcileResult> ReconcileFile(Context& ctx, std::string_view path,
                                             const SharedText& text, ast::File* parsed,
                                             const std::vector<parser::Diagnostic>& diags) {
  ast::File* old = LoadedFile(ctx, path);
  if (old == nullptr || ctx.FilePackage.contains(old)) return std::nullopt;
  const auto oldSrc = ctx.Sources.find(old);
  if (oldSrc == ctx.Sources.end()) return std::nullopt;
  const std::string_view oldText = oldSrc->second;
  const std::string_view newText = text;
  if (parsed == nullptr || !diags.empty()) return std::nullopt;
  const std::vector<ast::Decl> oldDecls(old->Decls.begin(), old->Decls.end());
  std::vector<ast::Decl> newDecls(parsed->Decls.begin(), parsed->Decls.end());
  if (std::ranges::any_of(oldDecls, unpairable) || std::ranges::any_of(newDecls, unpairable))
    return std::nullopt;

  std::vector<std::string> oldKeys, newKeys;
  for (ast::Decl d : oldDecls) oldKeys.push_back(alignKey(d));
  for (ast::Decl d : newDecls) newKeys.push_back(alignKey(d));
  const auto pairs = pairKeys(oldKeys, newKeys);
  if (!pairs) return std::nullopt;

  ReconcileResult res;
  res.OldFile = old;
  std::vector<bool> oldPaired(oldDecls.size()), newPaired(newDecls.size());
  std::vector<bool> grafted(newDecls.size());
  std::vector<std::pair<std::size_t, std::int64_t>> graftAt;  // new position, delta
  for (auto [i, j] : *pairs) {
    oldPaired[i] = newPaired[j] = true;
    const ast::Decl o = oldDecls[i], n = newDecls[j];
    const std::string_view ot = sliceOf(oldText, fullSpan(o));
    if (!ot.empty() && ot == sliceOf(newText, fullSpan(n)) && docOf(o) == docOf(n)) {
      graftAt.emplace_back(j, n->Span.Start - o->Span.Start);
      newDecls[j] = o;
      grafted[j] = true;
      continue;
    }
    if (isTypeOrConValue(n)) return std::nullopt;
    // Same-file callers were elaborated against the old head (defaults, implicit arguments).
    if (isFunction(o) && headOf(o, oldText) != headOf(n, newText)) return std::nullopt;
    res.Edited.push_back(n);
    res.Replaced.push_back(o);
  }
  for (std::size_t i = 0; i < oldDecls.size(); ++i) {
    if (!oldPaired[i]) res.Removed.push_back(oldDecls[i]);
  }
  std::unordered_set<std::string_view> implicitNames;
  for (std::size_t j = 0; j < newDecls.size(); ++j) {
    if (newPaired[j]) continue;
    if (isTypeOrConValue(newDecls[j])) return std::nullopt;
    res.Added.push_back(newDecls[j]);
  }
  if (!res.Removed.empty()) return std::nullopt;
  if (!res.Added.empty()) {
    namesOfImplicitParams(old, implicitNames);
    for (ast::Decl a : res.Added) {
      if (!addedNameIsNew(ctx, old, a, newDecls, implicitNames)) return std::nullopt;
    }
  }
  res.ShapeChanged = !res.Added.empty();
  if (res.Edited.empty() && graftAt.empty() && res.Added.empty()) return std::nullopt;

  // A declaration the elaborator shared with a replaced one (a constructor's parameter types in
  // a method's receiver parameters) would keep reading the replaced nodes.
  if (!res.Replaced.empty()) {
    PtrSet replacedNodes;
    for (ast::Decl d : res.Replaced)
      ast::EachNode(d.get(), [&](ast::Node* n) { replacedNodes.Insert(n); });
    for (auto [j, delta] : graftAt) {
      const ast::ArrowExpr* a = arrowOf(newDecls[j]);
      if (a == nullptr) continue;
      for (const ast::Param& p : a->RecvTypeParams) {
        if (p.Type && replacedNodes.Contains(p.Type.get())) return std::nullopt;
      }
    }
  }

  // The new tree: the grafted old nodes and copies of the new declarations, each on pages of
  // its own, which go back to the system once a later edit replaces it.
  for (std::size_t j = 0; j < newDecls.size(); ++j) {
    if (grafted[j]) continue;
    ast::Decl copy;
    try {
      Arena measure;
      copyDecl(measure, newDecls[j]);
      // Room for the alignment the count leaves out; pages never written cost nothing.
      copy = copyDecl(ctx.NewDeclPages(2 * measure.BytesUsed() + 4096), newDecls[j]);
    } catch (const std::bad_alloc&) {
      return std::nullopt;
    }
    ctx.SealDeclPages();
    for (auto* list : {&res.Edited, &res.Added}) {
      for (ast::Decl& d : *list) {
        if (d == newDecls[j]) d = copy;
      }
    }
    newDecls[j] = copy;
  }
  auto* tree = ast::NewNode<ast::File>(ctx.SpineArena(), parsed->Span);
  tree->Decls = ast::MakeList(ctx.SpineArena(), newDecls);
  res.File = tree;

  if (auto r = ctx.RegisterFileID(tree, path); !r) return std::nullopt;
  ast::AssignIDs(tree, *ctx.FileGens.at(tree));
  PutInPlace(ctx, old, tree, path, text);

  // Grafted declarations move to their places in the new text, with the records that hold their
  // spans beside the tree: sugar spans and the captures of their closures (the context's and
  // every instance's).
  PtrSet moved;
  std::unordered_map<const ast::ArrowExpr*, std::int64_t> arrowDelta;
  for (auto [j, delta] : graftAt) {
    const ast::Decl d = newDecls[j];
    const token::Span own = fullSpan(d);
    res.Grafted.push_back({d, delta, token::Span{own.Start + delta, own.End + delta}});
    if (delta == 0) continue;
    GraftShifter shifter(own, delta, moved);
    shifter.visit(d.get());
    for (ast::Node* n : shifter.nodes) {
      if (auto* arrow = ast::As<ast::ArrowExpr>(n)) arrowDelta.emplace(arrow, delta);
      if (n->NodeID() == 0) continue;
      if (auto sg = ctx.SugarSpans.find(n->NodeID()); sg != ctx.SugarSpans.end()) {
        sg->second.Span.Start += delta;
        sg->second.Span.End += delta;
      }
    }
  }
  if (!arrowDelta.empty()) {
    auto shiftCaptures = [&](auto& closures) {
      for (auto [arrow, info] : closures) {
        auto it = arrowDelta.find(arrow);
        if (it == arrowDelta.end()) continue;
        for (transform::Capture& c : info.Captures) {
          if (c.Span.Start == 0 && c.Span.End == 0) continue;
          c.Span.Start += it->second;
          c.Span.End += it->second;
        }
      }
    };
    shiftCaptures(ctx.Closures);
    std::unordered_set<transform::MonomorphInstance*> seen;
    for (auto [key, inst] : ctx.Monomorphs) {
      if (inst != nullptr && seen.insert(inst).second) shiftCaptures(inst->Closures);
    }
  }

  // The imports of the new tree, grafted ones included, loaded again where they now stand.
  if (auto r = LoadImportsIn(ctx, tree, tree->Decls.span()); !r) return std::nullopt;
  RecordIncludes(ctx, tree);
  return res;
}

}  // namespace osk::imports
