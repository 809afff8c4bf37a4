/*
 * Finds facts about declarations and interned types by searching the trees, the intern pool and
 * the context's tables. The error queries share one table held by the context, which is rebuilt
 * when the files or their declaration lists have changed. Method lookup turns a type into its
 * source name and compares that with the receiver patterns of the known methods. Import resolution
 * recurses with a record of failures that lives for one call. The note helpers narrow a node or
 * type down to a source span and give no note when that span is empty.
 */
#include "transform/queries.h"

#include <algorithm>
#include <set>
#include <unordered_set>
#include <utility>

#include "token/token.h"

namespace osk::transform {

namespace {

template <class T>
T* as(const ast::Node* n) {
  // ast::As is given a mutable node, so constness is dropped for the call; the callers here bind
  // the result to const pointers again.
  return ast::As<T>(const_cast<ast::Node*>(n));
}

// A reversed span counts as empty too, not just one of zero length.
bool spanEmpty(token::Span s) { return s.Start >= s.End; }

ast::File* fileOf(const Context* ctx, const ast::Node* n) {
  return ctx != nullptr ? ctx->FileOfNode(n) : nullptr;
}

// An integer literal, or a minus applied directly to one, that parses as signed.
std::optional<std::int64_t> readCEnumValue(ast::Expr e) {
  bool negate = false;
  if (const auto* u = ast::As<ast::UnaryExpr>(e); u != nullptr && u->Op == token::Kind::Minus) {
    negate = true;
    e = u->Operand;
  }
  const auto* lit = ast::As<ast::IntLit>(e);
  if (lit == nullptr) return std::nullopt;
  auto v = token::ParseIntLitBits(lit->Value, false);
  if (!v) return std::nullopt;
  if (!negate) return *v;
  // The negation is done unsigned because negating the smallest int64 as a signed value is
  // undefined. A literal 5 becomes -5, and the smallest value maps to itself.
  return static_cast<std::int64_t>(0 - static_cast<std::uint64_t>(*v));
}

const ast::ErrorExpr* errorExprOf(const ast::ValueDecl* d) {
  return d != nullptr ? ast::As<ast::ErrorExpr>(d->Value) : nullptr;
}

// The Optional or Result instance record of t (Result only when resultOnly), or nullptr.
const intern::EnumType* wellKnownEnum(const Context* ctx, intern::Index t, bool resultOnly) {
  if (ctx == nullptr || t == intern::IndexUnresolved) return nullptr;
  const auto* e = ctx->Pool.Get(t).As<intern::EnumType>();
  // The null test on Callee matters: without it an instance with no callee would equal a WellKnown
  // entry that is itself null.
  if (e == nullptr || e->Origin.Mode != intern::OriginInstance || e->Origin.Callee == nullptr)
    return nullptr;
  const ast::ValueDecl* callee = e->Origin.Callee;
  // Callees are compared by declaration identity, so another enum that merely shares the name is
  // not taken for the well-known one.
  if (callee == ctx->WellKnown.Result) return e;
  if (!resultOnly && callee == ctx->WellKnown.Optional) return e;
  return nullptr;
}

intern::Index variantPayload(const Context* ctx, intern::Index t, bool success) {
  const intern::EnumType* e = wellKnownEnum(ctx, t, false);
  if (e == nullptr) return intern::IndexUnresolved;
  for (const auto& v : e->Variants) {
    // Every variant not named Some or Ok counts as a failure. The first variant of the wanted kind
    // decides: if it carries no payload, or more than one, the answer is IndexUnresolved and later
    // variants are not tried.
    if (IsSuccessVariant(v.Name) != success) continue;
    return v.Payload.size() == 1 ? v.Payload[0] : intern::IndexUnresolved;
  }
  return intern::IndexUnresolved;
}

std::optional<RelatedLocation> noteAt(const Context* ctx, const ast::Node* in, token::Span span,
                                      std::string_view message) {
  if (spanEmpty(span)) return std::nullopt;
  return NoteIn(span, std::string(message), fileOf(ctx, in));
}

}  // namespace

std::unordered_map<std::string, std::int64_t> CEnumValues(const ast::CEnumDecl* decl) {
  std::unordered_map<std::string, std::int64_t> out;
  if (decl == nullptr) return out;
  std::int64_t counter = 0;
  // The counter holds the value the next member gets if it has no readable literal. For A, B = 5,
  // C, D = -1, E the results are 0, 5, 6, -1 and 0.
  for (const ast::CEnumVariant& v : decl->Variants) {
    const std::int64_t value = readCEnumValue(v.Value).value_or(counter);
    // When a name occurs twice, the later member's value replaces the earlier one.
    out.insert_or_assign(std::string(v.Name), value);
    // The step is taken unsigned so that a member at the largest int64 wraps to the smallest
    // instead of overflowing a signed value.
    counter = static_cast<std::int64_t>(static_cast<std::uint64_t>(value) + 1);
  }
  return out;
}

// Error queries.

namespace {

// Whether Files and their declaration lists are those the table was built from.
bool builtFromFiles(const ErrorTable& table, const std::vector<ast::File*>& files) {
  // Shapes are compared by address and count, position by position, without reading the
  // declarations; reordering the files therefore also calls for a new table.
  if (table.builtFrom.size() != files.size()) return false;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const ErrorTable::FileShape& s = table.builtFrom[i];
    const ast::File* f = files[i];
    if (s.File != f) return false;
    if (f != nullptr && (s.Decls != f->Decls.data || s.Count != f->Decls.count)) return false;
  }
  return true;
}

}  // namespace

// Collects the error declarations in file order, sorts them by node identity and then numbers
// their members in one running sequence. The returned reference is good until a later call
// rebuilds the table, so it should not be kept across changes to Files.
const transform::ErrorTable& Context::ErrorTable() {
  if (errorTable != nullptr && builtFromFiles(*errorTable, Files)) return *errorTable;

  auto table = std::make_shared<transform::ErrorTable>();
  table->builtFrom.reserve(Files.size());
  std::vector<ast::ValueDecl*> decls;
  for (ast::File* f : Files) {
    // Null files get an entry as well, because builtFromFiles compares the two lists index by
    // index.
    table->builtFrom.push_back(
        {f, f != nullptr ? f->Decls.data : nullptr, f != nullptr ? f->Decls.count : 0});
    if (f == nullptr) continue;
    for (ast::Decl d : f->Decls) {
      auto* vd = ast::As<ast::ValueDecl>(d);
      if (errorExprOf(vd) == nullptr) continue;
      decls.push_back(vd);
      // try_emplace keeps the first declaration of a name in file order; a later one of the same
      // name still gets its own tags through Base.
      table->ByName.try_emplace(vd->Name, vd);
    }
  }
  // Sorting by identity makes the tags independent of the order of Files. The sort is stable, so
  // declarations with equal identities stay in file order.
  std::stable_sort(
      decls.begin(), decls.end(),
      [](const ast::ValueDecl* a, const ast::ValueDecl* b) { return a->NodeID() < b->NodeID(); });

  std::int64_t tag = 0;
  for (ast::ValueDecl* d : decls) {
    table->IsError.insert(d);
    // Base is the tag of the declaration's first member. With three members in the first
    // declaration and two in the second, the bases are 0 and 3 and the tags run from 0 to 4.
    table->Base.try_emplace(d, tag);
    const ast::ErrorExpr* e = errorExprOf(d);
    for (std::size_t i = 0; i < e->Members.size(); ++i) {
      std::string msg;
      // A member whose message is absent or not a string literal still gets an empty entry, which
      // keeps the index into Messages equal to the tag.
      if (i < e->Messages.size()) {
        if (const auto* s = ast::As<ast::StringLit>(e->Messages[i])) msg = std::string(s->Value);
      }
      table->Messages.push_back(std::move(msg));
      ++tag;
    }
  }
  errorTable = std::move(table);
  return *errorTable;
}

bool Context::IsConcreteErrorType(intern::Index t) const {
  // An error declaration appears in the pool as a declared enum, so what tells it from an ordinary
  // enum is the ErrorExpr at its declaration site.
  const auto* e = Pool.Get(t).As<intern::EnumType>();
  return e != nullptr && e->Origin.Mode == intern::OriginDeclared &&
         errorExprOf(e->Origin.DeclSite) != nullptr;
}

bool Context::IsOpenError(intern::Index t) const {
  if (t == intern::IndexUnresolved) return false;
  const auto* p = Pool.Get(t).As<intern::PrimitiveType>();
  return p != nullptr && p->Kind == intern::PrimError;
}

bool Context::IsErrorish(intern::Index t) const { return IsOpenError(t) || IsConcreteErrorType(t); }

std::optional<std::int64_t> Context::ErrorMemberTag(std::string_view declName,
                                                    std::string_view memberName) {
  const transform::ErrorTable& table = ErrorTable();
  auto named = table.ByName.find(declName);
  if (named == table.ByName.end()) return std::nullopt;
  const ast::ValueDecl* found = named->second;
  // A declaration the table does not know has no tag (never a default of 0).
  auto base = table.Base.find(const_cast<ast::ValueDecl*>(found));
  if (base == table.Base.end()) return std::nullopt;
  const ast::ErrorExpr* e = errorExprOf(found);
  // Without a member name the declaration itself is meant, and that has a tag only when it is a
  // Single error.
  if (memberName.empty()) {
    if (e->Single) return base->second;
    return std::nullopt;
  }
  for (std::size_t i = 0; i < e->Members.size(); ++i) {
    // Members are numbered in source order from the base: with base 3, the member at index 1 has
    // tag 4.
    if (e->Members[i].Name == memberName) return base->second + static_cast<std::int64_t>(i);
  }
  return std::nullopt;
}

std::optional<std::int64_t> Context::ErrorBase(intern::Index t) {
  if (!IsConcreteErrorType(t)) return std::nullopt;
  // IsConcreteErrorType has just established that t is an EnumType, so the result of As needs no
  // null test here.
  ast::ValueDecl* d = Pool.Get(t).As<intern::EnumType>()->Origin.DeclSite;
  const transform::ErrorTable& table = ErrorTable();
  auto it = table.Base.find(d);
  if (it == table.Base.end()) return std::nullopt;
  return it->second;
}

// Imported declarations.

namespace {

// One resolution of a name. A found declaration ends the whole walk, so an (import, depth)
// met again has already failed: remembering those keeps cyclic imports from being walked
// once per path (exponential in the depth) instead of once per depth.
struct ImportWalk {
  const Context& ctx;
  std::string_view name;
  // The depth is part of the key because a failure may come from the depth limit alone: an import
  // reached at depth 16 cannot follow another one, while the same import reached at depth 3 still
  // can.
  std::set<std::pair<const ast::ImportDecl*, int>> failed;

  ast::ValueDecl* resolve(const ast::ImportDecl* imp, int depth) {
    if (depth > 16 || imp == nullptr) return nullptr;
    if (failed.contains({imp, depth})) return nullptr;
    ast::ValueDecl* found = walk(imp, depth);
    if (found == nullptr) failed.insert({imp, depth});
    return found;
  }

  ast::ValueDecl* walk(const ast::ImportDecl* imp, int depth) {
    auto it = ctx.Imports.find(const_cast<ast::ImportDecl*>(imp));
    if (it == ctx.Imports.end() || it->second == nullptr) return nullptr;
    const ast::File* file = it->second;
    for (ast::Decl d : file->Decls) {
      if (const auto* inner = ast::As<ast::ImportDecl>(d)) {
        for (const ast::ImportBinding& b : inner->Bindings) {
          if (b.Name != name) continue;
          // A binding that leads nowhere does not end the search; the remaining bindings and
          // declarations of the file are still tried.
          if (ast::ValueDecl* found = resolve(inner, depth + 1)) return found;
        }
        continue;
      }
      if (auto* vd = ast::As<ast::ValueDecl>(d); vd != nullptr && vd->Name == name) return vd;
    }
    // A package file may export a name declared in another file of its package.
    auto pkg = ctx.FilePackage.find(const_cast<ast::File*>(file));
    if (pkg == ctx.FilePackage.end() || pkg->second == nullptr) return nullptr;
    // The search widens to the rest of the package only if this file names the symbol in an export
    // list.
    bool listed = false;
    for (ast::Decl d : file->Decls) {
      if (const auto* ex = ast::As<ast::ExportListDecl>(d)) {
        for (const ast::ExportName& n : ex->Names) listed = listed || n.Name == name;
      }
    }
    if (!listed) return nullptr;
    for (ast::File* f : ctx.Files) {
      if (f == nullptr) continue;
      auto other = ctx.FilePackage.find(f);
      if (other == ctx.FilePackage.end() || other->second == nullptr) continue;
      // Both name and version must agree, so two versions of one package loaded together do not
      // supply each other's declarations.
      if (other->second->Name != pkg->second->Name ||
          other->second->Version != pkg->second->Version)
        continue;
      for (ast::Decl d : f->Decls) {
        if (auto* vd = ast::As<ast::ValueDecl>(d);
            vd != nullptr && vd->Exported && vd->Name == name)
          return vd;
      }
    }
    return nullptr;
  }
};

}  // namespace

ast::ValueDecl* ResolveImportedValueDecl(const Context& ctx, const ast::ImportDecl* imp,
                                         std::string_view name, int depth) {
  // Each call starts with an empty failure set, since the recorded failures hold for this one name
  // and context.
  ImportWalk w{ctx, name, {}};
  return w.resolve(imp, depth);
}

// Types and methods.

std::string TypeSourceName(const intern::Pool& pool, intern::Index t) {
  // Collects a prefix for each array pointer on the way to the element, while plain and C pointers
  // leave no trace. A pointer to Foo gives "Foo", and a mutable array pointer to Foo gives
  // "[*mut]Foo".
  std::string prefix;
  // Pointers lead to their element; bounded like TypeDeclNote against a malformed chain.
  for (std::uint32_t steps = 0; steps <= pool.Len(); ++steps) {
    if (t == intern::IndexUnresolved) return "";
    const intern::Value& v = pool.Get(t);
    if (const auto* p = v.As<intern::PointerType>()) {
      t = p->Elem;
      continue;
    }
    if (const auto* p = v.As<intern::CPointerType>()) {
      t = p->Elem;
      continue;
    }
    if (const auto* p = v.As<intern::ArrayPointerType>()) {
      prefix += p->Const ? "[*con]" : "[*mut]";
      t = p->Elem;
      continue;
    }
    std::string_view name;
    if (const auto* s = v.As<intern::StructType>()) {
      // A declared type is named by its own declaration and an instance by the generic it was made
      // from, so all instances of one generic share a name.
      if (s->Origin.Mode == intern::OriginDeclared) name = ast::DeclName(s->Origin.DeclSite);
      if (s->Origin.Mode == intern::OriginInstance) name = ast::DeclName(s->Origin.Callee);
    } else if (const auto* e = v.As<intern::EnumType>()) {
      if (e->Origin.Mode == intern::OriginDeclared) name = ast::DeclName(e->Origin.DeclSite);
      if (e->Origin.Mode == intern::OriginInstance) name = ast::DeclName(e->Origin.Callee);
    } else if (const auto* i = v.As<intern::InterfaceType>()) {
      if (i->Origin.Mode == intern::OriginDeclared) name = ast::DeclName(i->Origin.DeclSite);
    } else if (const auto* p = v.As<intern::PrimitiveType>()) {
      name = intern::PrimName(p->Kind);
    }
    // An anonymous type has no name even when a prefix was collected; a bare prefix is never
    // returned.
    if (name.empty()) return "";
    return prefix + std::string(name);
  }
  return "";
}

std::string_view RecvPatternName(ast::Type t) {
  ast::Node* n = t.get();
  // One pointer is looked through, and no more: a receiver written as a pointer to List(T) gives
  // "List", while a pointer to a pointer gives the empty name.
  if (const auto* p = ast::As<ast::PointerType>(n)) n = p->Element.get();
  if (const auto* id = ast::As<ast::Ident>(n)) return id->Name;
  if (const auto* call = ast::As<ast::CallExpr>(n)) {
    if (const auto* callee = ast::As<ast::Ident>(call->Callee)) return callee->Name;
  }
  return "";
}

std::vector<ast::ValueDecl*> MethodsOf(const Context& ctx, intern::Index t) {
  const std::string name = TypeSourceName(ctx.Pool, t);
  if (name.empty()) return {};
  std::vector<ast::ValueDecl*> out;
  std::unordered_set<ast::ValueDecl*> seen;
  // The same declaration can be listed in several tables, so it is kept once by address. Values
  // that are not arrows with a typed receiver are passed over, and so are those whose receiver
  // pattern names another type.
  auto consider = [&](ast::ValueDecl* d) {
    if (d == nullptr || seen.contains(d)) return;
    const auto* arrow = ast::As<ast::ArrowExpr>(d->Value);
    if (arrow == nullptr || arrow->Receiver == nullptr || !arrow->Receiver->Type) return;
    if (RecvPatternName(arrow->Receiver->Type) != name) return;
    seen.insert(d);
    out.push_back(d);
  };
  auto fromScope = [&](const Scope* s) {
    if (s == nullptr) return;
    for (const auto& [n, decls] : s->Methods) {
      for (ast::ValueDecl* d : decls) consider(d);
    }
  };
  for (const auto& [node, scope] : ctx.Symbols.Scopes) fromScope(scope);
  for (const auto& [file, scope] : ctx.MethodScopes) fromScope(scope);
  for (const auto& [sym, decls] : ctx.FlavorMethods) {
    for (ast::ValueDecl* d : decls) consider(d);
  }
  // The tables above have no fixed order: order equal names by identity so the list is stable.
  std::sort(out.begin(), out.end(), [](const ast::ValueDecl* a, const ast::ValueDecl* b) {
    // The source position is the last tie-break, for declarations that share both name and
    // identity.
    if (a->Name != b->Name) return a->Name < b->Name;
    if (a->NodeID() != b->NodeID()) return a->NodeID() < b->NodeID();
    return a->Span.Start < b->Span.Start;
  });
  return out;
}

// Payloads.

bool IsSuccessVariant(std::string_view name) { return name == "Some" || name == "Ok"; }

bool IsWellKnownResult(const Context* ctx, intern::Index t) {
  return wellKnownEnum(ctx, t, true) != nullptr;
}

intern::Index FailurePayload(const Context* ctx, intern::Index t) {
  return variantPayload(ctx, t, false);
}

intern::Index SuccessPayload(const Context* ctx, intern::Index t) {
  return variantPayload(ctx, t, true);
}

// Ranges.

std::optional<RangeBounds> RangeValueBounds(const intern::Pool& pool, const ast::ValueDecl* decl,
                                            intern::Index value) {
  if (value == intern::IndexUnresolved) return std::nullopt;
  const auto* sv = pool.Get(value).As<intern::StructValue>();
  if (sv == nullptr || sv->Type == intern::IndexUnresolved) return std::nullopt;
  const auto* st = pool.Get(sv->Type).As<intern::StructType>();
  if (st == nullptr) return std::nullopt;
  // With a declaration the check is by identity, which also refuses instances of a generic.
  // Without one the type is recognised by the names and positions of its first two fields.
  if (decl != nullptr) {
    if (st->Origin.Mode != intern::OriginDeclared || st->Origin.DeclSite != decl)
      return std::nullopt;
  } else if (st->Fields.size() < 2 || st->Fields[0].Name != "start" ||
             st->Fields[1].Name != "end") {
    return std::nullopt;
  }
  const auto fields = pool.SeqGet(sv->Fields);
  // The value's own field list is checked separately from the type's, because the loop below reads
  // its first two entries.
  if (fields.size() < 2) return std::nullopt;
  std::int64_t bounds[2];
  for (int i = 0; i < 2; ++i) {
    if (fields[i] == intern::IndexUnresolved) return std::nullopt;
    const auto* iv = pool.Get(fields[i]).As<intern::IntValue>();
    if (iv == nullptr) return std::nullopt;
    auto n = token::ParseIntLitBits(iv->Lit, false);
    if (!n) return std::nullopt;
    bounds[i] = *n;
  }
  RangeBounds r{bounds[0], bounds[1]};
  // The third field is optional: if it is absent, unresolved, not a boolean or false, the end
  // stays exclusive. Start 2 and end 5 give {2, 5}, or {2, 6} when the field is true.
  if (fields.size() > 2 && fields[2] != intern::IndexUnresolved) {
    const auto* inclusive = pool.Get(fields[2]).As<intern::BoolValue>();
    if (inclusive != nullptr && inclusive->V) {
      // An inclusive range ending at the largest value has no half-open end.
      if (r.End == INT64_MAX) return std::nullopt;
      ++r.End;
    }
  }
  return r;
}

// Notes.

std::optional<RelatedLocation> DeclNameNote(const Context* ctx, const ast::ValueDecl* decl,
                                            std::string_view message) {
  if (decl == nullptr) return std::nullopt;
  return noteAt(ctx, decl, decl->NameSpan, message);
}

std::optional<RelatedLocation> TypeDeclNote(const Context* ctx, intern::Index t,
                                            std::string_view message) {
  // Unlike the other notes this one needs the context itself, since the type is looked up in its
  // pool; with a null context there is no note.
  if (ctx == nullptr || t == intern::IndexUnresolved) return std::nullopt;
  const intern::Pool& pool = ctx->Pool;
  // Pointers lead to their element; bounded against a malformed chain.
  for (std::uint32_t steps = 0; steps <= pool.Len(); ++steps) {
    if (t == intern::IndexUnresolved) return std::nullopt;
    const intern::Value& v = pool.Get(t);
    if (const auto* p = v.As<intern::PointerType>()) {
      t = p->Elem;
      continue;
    }
    if (const auto* p = v.As<intern::ArrayPointerType>()) {
      t = p->Elem;
      continue;
    }
    if (const auto* p = v.As<intern::CPointerType>()) {
      t = p->Elem;
      continue;
    }
    const intern::OriginKey* origin = nullptr;
    if (const auto* s = v.As<intern::StructType>()) origin = &s->Origin;
    if (const auto* e = v.As<intern::EnumType>()) origin = &e->Origin;
    if (const auto* i = v.As<intern::InterfaceType>()) origin = &i->Origin;
    // Only structs, enums and interfaces carry an origin, so a primitive or any other kind of type
    // ends without a note.
    if (origin == nullptr) return std::nullopt;
    // A type with no declaration site of its own, such as an instance, is pointed to through the
    // declaration of its callee.
    return DeclNameNote(ctx, origin->DeclSite != nullptr ? origin->DeclSite : origin->Callee,
                        message);
  }
  return std::nullopt;
}

std::optional<RelatedLocation> BindingNote(const Context* ctx, const ast::Node* node,
                                           std::string_view message) {
  if (node == nullptr) return std::nullopt;
  token::Span span = node->Span;
  if (const auto* p = as<ast::Param>(node)) {
    // A parameter without a name span falls back to its whole span. A value declaration does not:
    // its name span is used even when empty, and noteAt then gives no note.
    if (!spanEmpty(p->NameSpan)) span = p->NameSpan;
  } else if (const auto* d = as<ast::ValueDecl>(node)) {
    span = d->NameSpan;
  }
  return noteAt(ctx, node, span, message);
}

std::optional<RelatedLocation> FieldDeclNote(const Context* ctx, const intern::OriginKey* origin,
                                             std::string_view field, std::string_view message) {
  if (origin == nullptr) return std::nullopt;
  const ast::ValueDecl* decl = origin->DeclSite != nullptr ? origin->DeclSite : origin->Callee;
  if (decl == nullptr) return std::nullopt;
  // Fields are searched only when the declaration's value is a struct expression. For anything
  // else, or for a field that is not found, the note falls back to the declaration's name.
  if (const auto* s = ast::As<ast::StructExpr>(decl->Value)) {
    for (const ast::Field& f : s->Fields) {
      if (f.Name != field) continue;
      // The name span is preferred over the span of the whole field; if both are empty, the loop
      // ends and the declaration's name is used instead.
      const token::Span span = spanEmpty(f.NameSpan) ? f.Span : f.NameSpan;
      if (!spanEmpty(span)) return NoteIn(span, std::string(message), fileOf(ctx, decl));
      break;
    }
  }
  return DeclNameNote(ctx, decl, message);
}

}  // namespace osk::transform
