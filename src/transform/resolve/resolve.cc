/*
 * Drives name resolution over all loaded files and holds the steps that run before a tree is
 * walked: duplicate checks, hoisting of types and imports, and the search for methods that an
 * import brings along. Run first enters the C declarations of every file into one namespace, then
 * gives each file its own resolver, which sets up scopes, hoists and walks. A single runShared
 * passes through these resolvers, so file indexes, package groups and variant names found for one
 * file serve the later ones. After each file is resolved its decorated declarations are gathered,
 * and the full list is handed to the context at the end.
 */
#include "transform/resolve/resolve.h"

#include <bit>
#include <memory>
#include <string>
#include <utility>

#include "pipeline/pipeline.h"
#include "transform/context.h"
#include "transform/diag_kinds.h"
#include "transform/queries.h"
#include "transform/resolve/resolve_impl.h"
#include "visitor/load_ahead.h"
#include "visitor/visitor.h"

namespace osk::resolve {

using transform::Context;

namespace {

// Adds the name of every enum variant and error-set member; always descends.
class variantCollector final : public visitor::Visitor {
 public:
  explicit variantCollector(NameSet& names) : names_(names) {}
  bool Pre(ast::Node* n) override {
    switch (n->kind) {
      case ast::NodeKind::EnumExpr:
        for (const ast::Variant& v : static_cast<ast::EnumExpr*>(n)->Variants)
          names_.emplace(v.Name);
        break;
      case ast::NodeKind::ErrorExpr:
        for (const ast::Variant& v : static_cast<ast::ErrorExpr*>(n)->Members)
          names_.emplace(v.Name);
        break;
      default:
        break;
    }
    return true;
  }
  void Post(ast::Node*) override {}

 private:
  NameSet& names_;
};

// Lists every value declaration that has a name and decorators, in walk order: what the markers
// pass looks at.
class decoratedCollector final : public visitor::Visitor {
 public:
  decoratedCollector(ast::File* file, transform::MarkerFinds& finds) : file_(file), finds_(finds) {}
  bool Pre(ast::Node* n) override {
    // Returning true here and below keeps the walk going, so declarations nested inside other
    // declarations are found too.
    if (n->kind != ast::NodeKind::ValueDecl) return true;
    auto* d = static_cast<ast::ValueDecl*>(n);
    if (!d->Decorators.empty() && !d->Name.empty()) finds_.Decls.emplace_back(file_, d);
    return true;
  }
  void Post(ast::Node*) override {}

 private:
  ast::File* file_;
  transform::MarkerFinds& finds_;
};

// A type constructor: an arrow without receiver whose return type is the identifier `type`.
bool returnsMetaType(const ast::ArrowExpr* a) {
  if (a->Receiver != nullptr) return false;
  const auto* r = ast::As<ast::Ident>(a->Return);
  return r != nullptr && r->Name == "type";
}

// Tells whether a declaration introduces a type that may carry methods. A missing value is treated
// as BadExpr and so gives false, as does any value not listed, for instance a plain name that
// refers to another type.
bool declaresType(const ast::ValueDecl* d) {
  if (d->Kind != ast::DeclType) return false;
  switch (d->Value ? d->Value.kind() : ast::NodeKind::BadExpr) {
    case ast::NodeKind::InterfaceExpr:
    case ast::NodeKind::StructExpr:
    case ast::NodeKind::EnumExpr:
      return true;
    case ast::NodeKind::ArrowExpr:
      return returnsMetaType(ast::As<ast::ArrowExpr>(d->Value));
    default:
      return false;
  }
}

// Makes one pass over the top-level declarations. One declaration can land in more than one table,
// but imports feed only importSources. Nested declarations are not looked at.
std::unique_ptr<fileIndex> buildIndex(const ast::File* file) {
  auto ix = std::make_unique<fileIndex>();
  for (const ast::Decl d : file->Decls) {
    if (auto* imp = ast::As<ast::ImportDecl>(d)) {
      // try_emplace keeps the first import when two bind the same local name.
      for (const ast::ImportBinding& b : imp->Bindings)
        ix->importSources.try_emplace(std::string(ast::LocalName(b)), imp);
      continue;
    }
    auto* v = ast::As<ast::ValueDecl>(d);
    if (v == nullptr) continue;
    if (declaresType(v)) ix->typeNames.emplace(v->Name);
    // Only annotated values are recorded: without a written type there is no name to look methods
    // up by. The map stores the view itself, so the text behind it must outlive the index.
    if ((v->Kind == ast::DeclCon || v->Kind == ast::DeclMut) && v->Type) {
      if (std::string_view t = transform::RecvPatternName(v->Type); !t.empty()) {
        ix->valueTypes.try_emplace(std::string(v->Name), t);
      }
    }
    // From here on only exported functions with a typed receiver pass. Overloads share a name, so
    // the methods are kept as a list in declaration order.
    if (!v->Exported || v->Kind != ast::DeclType) continue;
    const auto* a = ast::As<ast::ArrowExpr>(v->Value);
    if (a == nullptr || a->Receiver == nullptr || !a->Receiver->Type) continue;
    if (std::string_view recv = transform::RecvPatternName(a->Receiver->Type); !recv.empty()) {
      ix->methods[std::string(recv)].push_back(v);
    }
  }
  return ix;
}

}  // namespace

void addVariantNames(ast::File* file, NameSet& names) {
  if (file == nullptr) return;
  variantCollector v(names);
  visitor::Walk(v, file);
}

NameSet collectVariantNames(const std::vector<ast::File*>& files) {
  NameSet names;
  for (ast::File* f : files) addVariantNames(f, names);
  return names;
}

// Both branches of a compile-time `if` are entered, `Then` first, so a name declared in both keeps
// the symbol from `Then`. The recursion handles nested ones the same way.
void registerCNamespaceDecls(Context& ctx, ast::List<ast::Decl> decls) {
  Scope* ns = ctx.CNamespace;
  auto enter = [&](SymbolKind kind, std::string_view name, ast::Node* decl) {
    if (ns == nullptr || ns->LookupLocal(name) != nullptr) return;
    ns->Define(ctx.NewSymbol(Symbol{.Name = name, .Kind = kind, .Decl = decl}));
  };
  for (const ast::Decl d : decls) {
    if (!d) continue;
    switch (d.kind()) {
      case ast::NodeKind::CFnDecl: {
        auto* fn = ast::As<ast::CFnDecl>(d);
        // The function is listed even when its name is already taken or there is no namespace;
        // only the symbol is subject to first-wins.
        ctx.CFnDecls.push_back(fn);
        // The symbol kind records whether the C function has a body or is only declared.
        enter(fn->Body != nullptr ? transform::SymCFnBody : transform::SymCFn, fn->Name, fn);
        break;
      }
      case ast::NodeKind::CStructDecl:
        enter(transform::SymCType, ast::As<ast::CStructDecl>(d)->Name, d.get());
        break;
      case ast::NodeKind::CUnionDecl:
        enter(transform::SymCType, ast::As<ast::CUnionDecl>(d)->Name, d.get());
        break;
      case ast::NodeKind::CEnumDecl:
        enter(transform::SymCType, ast::As<ast::CEnumDecl>(d)->Name, d.get());
        break;
      case ast::NodeKind::IfDecl: {
        auto* i = ast::As<ast::IfDecl>(d);
        registerCNamespaceDecls(ctx, i->Then);
        registerCNamespaceDecls(ctx, i->Else);
        break;
      }
      default:
        break;
    }
  }
}

// variantFiles_ moves forward before the answer is checked, so each file is walked at most once
// per run. If the third file holds the name, a later question starts from the set of three files
// and goes on at the fourth.
bool runShared::isVariantName(std::string_view name) {
  if (variants_.contains(name)) return true;
  while (variantFiles_ < files.size()) {
    addVariantNames(files[variantFiles_++], variants_);
    if (variants_.contains(name)) return true;
  }
  return false;
}

// The map owns each index through a pointer, so the returned reference stays valid when later
// calls add entries and the map rehashes.
const fileIndex& runShared::indexOf(const ast::File* file) {
  auto& slot = indexes[file];
  if (slot == nullptr) slot = buildIndex(file);
  return *slot;
}

const std::vector<const ast::File*>& runShared::packageFiles(const Context& ctx,
                                                             const ast::File* file) {
  auto own = ctx.FilePackage.find(const_cast<ast::File*>(file));
  if (own == ctx.FilePackage.end() || own->second == nullptr) {
    // This one vector is overwritten for each file without a package, which is why a caller must
    // not keep the result across calls.
    alone = {file};
    return alone;
  }
  // Grouping happens once, on the first file that has a package. A package "a" of version "1" gets
  // the key "a@1", so two versions of one package stay apart.
  if (!packagesGrouped) {
    for (ast::File* f : ctx.Files) {
      auto it = ctx.FilePackage.find(f);
      if (it == ctx.FilePackage.end() || it->second == nullptr) continue;
      packages[it->second->Name + "@" + it->second->Version].push_back(f);
    }
    packagesGrouped = true;
  }
  return packages[own->second->Name + "@" + own->second->Version];
}

bool isFnDecl(const ast::ValueDecl* d) {
  return d->Kind == ast::DeclType && ast::As<ast::ArrowExpr>(d->Value) != nullptr;
}

Symbol* resolver::sym(SymbolKind kind, std::string_view name, ast::Node* decl) {
  return ctx_.NewSymbol(Symbol{.Name = name, .Kind = kind, .Decl = decl});
}

// Makes a child of the current scope and records it for the node, but does not enter it. Callers
// save `cur`, assign the result and restore `cur` afterwards.
Scope* resolver::open(ast::Node* owner) {
  Scope* s = ctx_.NewScope(cur);
  ctx_.Symbols.Scopes[owner] = s;
  return s;
}

// The scopes nest builtin, method, file, so the file's own names are found before implicit
// methods, and those before builtins. Types and imports are hoisted before any walk and can be
// used ahead of their declaration; `con` and `mut` names are defined only when the walk reaches
// them.
void resolver::resolveFile(ast::File* file) {
  if (ctx_.BuiltinScope == nullptr)
    ctx_.BuiltinScope = transform::NewBuiltinScope(ctx_.Store(), ctx_.Pool);
  methodScope = ctx_.NewScope(ctx_.BuiltinScope);
  ctx_.MethodScopes[file] = methodScope;
  cur = methodScope;
  fileScope = open(file);
  cur = fileScope;
  checkDuplicateDecls(file->Decls);
  for (const ast::Decl d : file->Decls) hoist(d);
  // Each declaration's nodes are on their way while the one before it is walked: in a program
  // larger than the caches the tree is read from memory again by this pass.
  visitor::EachDeclLoadingAhead(file->Decls.span(), [this](ast::Decl d) { walkDecl(d); });
}

// Duplicates.

void resolver::checkDuplicateDecls(ast::List<ast::Decl> decls) {
  scratch_.clear();
  for (const ast::Decl d : decls) {
    if (auto* v = ast::As<ast::ValueDecl>(d)) scratch_.push_back(v);
  }
  checkDuplicateNames(scratch_);
}

// Leaves the list's value declarations in scratch_, where walkBlock picks them up to hoist the
// types. Nothing may refill scratch_ between the two steps.
void resolver::checkDuplicateStmts(ast::List<ast::Stmt> stmts) {
  scratch_.clear();
  for (const ast::Stmt s : stmts) {
    if (auto* v = ast::As<ast::ValueDecl>(s)) scratch_.push_back(v);
  }
  checkDuplicateNames(scratch_);
}

namespace {

// Unnamed declarations and `_` may occur any number of times.
bool countsForDuplicates(const ast::ValueDecl* d) { return !d->Name.empty() && d->Name != "_"; }

// Two functions of one name are overloads; any other pair of one name is a duplicate.
bool clashes(const ast::ValueDecl* first, const ast::ValueDecl* later) {
  return !(isFnDecl(first) && isFnDecl(later));
}

// Lists this short are checked pair by pair, without building an index.
constexpr std::size_t kPairwiseUpTo = 16;

}  // namespace

// Reports at most once per name, at the first declaration that clashes with the first of that
// name. For functions f, f followed by constants f, f, the second function is an overload, the
// first constant is reported against the first function, and the last constant stays silent. Both
// the pairwise and the table path must keep this rule, or the diagnostics would depend on the
// length of the list.
void resolver::checkDuplicateNames(const std::vector<ast::ValueDecl*>& decls) {
  auto duplicate = [&](const ast::ValueDecl* first, const ast::ValueDecl* d) {
    report(transform::DuplicateDeclaration(
        transform::DiagBase{d->NameSpan}.WithRelated(
            {transform::Note(first->NameSpan, "previous declaration here")}),
        std::string(d->Name)));
  };
  if (decls.size() < 2) return;
  if (decls.size() <= kPairwiseUpTo) {
    for (std::size_t i = 1; i < decls.size(); ++i) {
      const ast::ValueDecl* d = decls[i];
      if (!countsForDuplicates(d)) continue;
      const ast::ValueDecl* first = nullptr;
      bool reported = false;
      for (std::size_t j = 0; j < i && !reported; ++j) {
        if (decls[j]->Name != d->Name) continue;
        if (first == nullptr) {
          first = decls[j];
        } else {
          // An earlier declaration that already clashed with the first has been reported, so this
          // one is not.
          reported = clashes(first, decls[j]);
        }
      }
      if (first != nullptr && !reported && clashes(first, d)) duplicate(first, d);
    }
    return;
  }
  // The names are the tree's: the table holds places in the list, no copy of a name.
  auto& slots = shared_.firstOfName;
  auto& reported = shared_.clashReported;
  // The size is a power of two at least twice the count, so masking replaces a modulo and a free
  // slot always ends the probe. With 17 declarations, 34 rounds up to 64 slots and the mask is 63.
  const std::size_t mask = std::bit_ceil(decls.size() * 2) - 1;
  slots.assign(mask + 1, {});
  reported.assign(decls.size(), false);
  for (std::uint32_t i = 0; i < decls.size(); ++i) {
    const ast::ValueDecl* d = decls[i];
    if (!countsForDuplicates(d)) continue;
    const auto h = static_cast<std::uint32_t>(transform::StringHash{}(d->Name));
    std::size_t at = h & mask;
    // Steps past slots of other names, wrapping at the end of the table. The stored hash is
    // compared first, so names are compared only when the hashes agree.
    while (slots[at].place != 0 &&
           (slots[at].hash != h || decls[slots[at].place - 1]->Name != d->Name)) {
      at = (at + 1) & mask;
    }
    if (slots[at].place == 0) {
      // The place is stored plus one because zero marks a free slot; reading it back subtracts
      // one.
      slots[at] = {i + 1, h};
      continue;
    }
    const std::uint32_t first = slots[at].place - 1;
    if (reported[first] || !clashes(decls[first], d)) continue;
    // The flag belongs to the first declaration's place and so silences all later clashes of that
    // name.
    reported[first] = true;
    duplicate(decls[first], d);
  }
}

// Hoisting and imports.

intern::Index resolver::targetValue(std::string_view name) {
  // Gives an empty index when no target is set or the name is not one of the two below.
  const transform::TargetInfo& t = ctx_.Target;
  if (t.OS.empty() && t.Arch.empty()) return {};
  if (name == "targetOS") return ctx_.Pool.Intern(intern::StringValue{t.OS});
  if (name == "targetArch") return ctx_.Pool.Intern(intern::StringValue{t.Arch});
  return {};
}

// Enters only types and imports. Values are left to walkValueDecl, which defines them after
// walking their initializer, so an initializer does not see its own name.
void resolver::hoist(ast::Decl d) {
  if (auto* v = ast::As<ast::ValueDecl>(d)) {
    if (v->Kind == ast::DeclType) cur->Define(sym(transform::SymDecl, v->Name, v));
    return;
  }
  auto* imp = ast::As<ast::ImportDecl>(d);
  if (imp == nullptr) return;
  for (const ast::ImportBinding& b : imp->Bindings) {
    Symbol s{.Name = b.Name, .Decl = imp};
    // Ordinary imports may bring methods along. Importing a name other than `c` from "@c" also
    // counts as ordinary and becomes a SymImport.
    const bool ordinary = !(imp->Path == "@c" && b.Name == "c") && imp->Path != "@target" &&
                          imp->Path != "@intrinsics";
    if (imp->Path == "@c" && b.Name == "c") {
      s.Kind = transform::SymCNamespace;
    } else if (imp->Path == "@target") {
      s.Kind = transform::SymTarget;
      s.Value = targetValue(b.Name);
    } else if (imp->Path == "@intrinsics") {
      s.Kind = transform::SymIntrinsic;
    } else {
      s.Kind = transform::SymImport;
    }
    Symbol* made = ctx_.NewSymbol(std::move(s));
    // Entered under the local name, which may differ from the symbol's Name.
    cur->Symbols.try_emplace(ast::LocalName(b), made);
    if (ordinary) collectImplicitMethods(imp, b.Name, made);
  }
}

// Finds which type's methods come with an imported name. A type brings its own; a value brings
// those of its annotated type, so importing `out`, declared `con out: Writer`, searches for
// methods of `Writer`. A name that is neither is searched for as it stands.
void resolver::collectImplicitMethods(ast::ImportDecl* imp, std::string_view name, Symbol* symbol) {
  auto it = ctx_.Imports.find(imp);
  if (it == ctx_.Imports.end() || it->second == nullptr || methodScope == nullptr) return;
  const ast::File* file = it->second;

  const std::vector<const ast::File*>& pkg = shared_.packageFiles(ctx_, file);
  std::string_view typeName = name;
  bool declared = shared_.indexOf(file).typeNames.contains(name);
  // The type may be declared in another file of the package than the one imported from, so every
  // file of it is asked until one has it.
  for (std::size_t i = 0; !declared && i < pkg.size(); ++i)
    declared = shared_.indexOf(pkg[i]).typeNames.contains(name);
  if (!declared) {
    for (const ast::File* f : pkg) {
      const auto& vt = shared_.indexOf(f).valueTypes;
      if (auto v = vt.find(name); v != vt.end()) {
        typeName = v->second;
        break;
      }
    }
  }
  walkMethodChain(file, typeName, name, symbol);
}

// Follows re-exports: after taking the methods a file declares for the type, it moves on to the
// file from which that one imports the name, and stops when there is no such import.
void resolver::walkMethodChain(const ast::File* file, std::string_view typeName,
                               std::string_view importedName, Symbol* symbol) {
  PtrSet visited;
  // The visited set ends the loop when files import the name from each other in a circle.
  while (file != nullptr && visited.Insert(file)) {
    const fileIndex& ix = shared_.indexOf(file);
    if (auto m = ix.methods.find(typeName); m != ix.methods.end()) {
      // Methods are also listed under the import's own symbol, which keeps apart the methods each
      // import brought while methodScope mixes them all.
      auto& flavor = ctx_.FlavorMethods[symbol];
      for (ast::ValueDecl* d : m->second) {
        methodScope->DefineMethod(d->Name, d);
        flavor.push_back(d);
      }
    }
    auto src = ix.importSources.find(importedName);
    if (src == ix.importSources.end()) break;
    auto next = ctx_.Imports.find(src->second);
    file = next == ctx_.Imports.end() ? nullptr : next->second;
  }
}

// The pass.

void Run(Context& ctx) {
  if (ctx.CNamespace == nullptr) {
    const bool hasTarget = !ctx.Target.OS.empty() || !ctx.Target.Arch.empty();
    ctx.CNamespace =
        transform::NewCNamespace(ctx.Store(), ctx.Pool, hasTarget ? &ctx.Target : nullptr);
  }
  const std::vector<ast::File*> files = ctx.Files;
  // All files are registered before any is resolved, so a C name can be used in a file that comes
  // before the one declaring it.
  for (ast::File* f : files) {
    if (f != nullptr) registerCNamespaceDecls(ctx, f->Decls);
  }
  runShared shared;
  shared.files = files;
  // The markers pass that follows looks at the decorated declarations of every file: they are
  // listed here, right after each file is resolved, while its tree is still in the caches,
  // instead of by a walk of the whole program again.
  auto finds = std::make_shared<transform::MarkerFinds>();
  const std::shared_ptr<transform::DeclShapes> shapes = ctx.DeclShapes;
  finds->Files = files;
  for (ast::File* f : files) {
    if (f == nullptr) continue;
    // A fresh resolver per file starts with empty scopes and frames; what should carry over lives
    // in shared.
    resolver r(ctx, shared);
    ctx.WithFile(f, [&] { r.resolveFile(f); });
    // The file node holds nothing but its declarations; below a declaration in which
    // fn-desugar met no decorated one (and that elaborate left alone) there is none to list.
    decoratedCollector collect(f, *finds);
    for (ast::Decl d : f->Decls) {
      if (shapes != nullptr && d &&
          (shapes->At(d.get()) & transform::DeclShapes::NestedDecorated) == 0) {
        // The flag speaks only of declarations below this one, so the declaration itself is still
        // checked, without descending.
        collect.Pre(d.get());
      } else {
        visitor::Walk(collect, d.get());
      }
    }
  }
  ctx.MarkerFinds = std::move(finds);
  // The shapes hold for these trees only, as the passes up to here left them.
  ctx.DeclShapes = nullptr;
}

void FindDecorated(ast::File* file, ast::Node* root, transform::MarkerFinds& finds) {
  decoratedCollector collect(file, finds);
  visitor::Walk(collect, root);
}

std::unique_ptr<pipeline::Pass> Pass() {
  return pipeline::Func("resolve", [](Context& ctx) -> std::expected<void, Error> {
    Run(ctx);
    return {};
  });
}

}  // namespace osk::resolve
