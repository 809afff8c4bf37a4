#include <gtest/gtest.h>

#include <random>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "transform/intern/intern.h"
#include "transform/symbols.h"
#include "tree_builder.h"

namespace osk::transform {
namespace {

using intern::PrimKind;

class ScopeTest : public ::testing::Test {
 public:
  SymbolStore store;
  intern::Pool pool;
  testing::TreeBuilder tb;

  Symbol* sym(std::string_view name, SymbolKind kind = SymLocal) {
    Symbol s;
    s.Name = name;
    s.Kind = kind;
    return store.NewSymbol(s);
  }

  static std::vector<std::string> names(const std::vector<Symbol*>& syms) {
    std::vector<std::string> out;
    for (const Symbol* s : syms) out.emplace_back(s->Name);
    return out;
  }

  // The primitive behind a name of a scope, or nullptr.
  const intern::PrimitiveType* prim(const Scope* s, std::string_view name) {
    const Symbol* sym = s->LookupLocal(name);
    if (sym == nullptr) return nullptr;
    EXPECT_EQ(sym->Kind, SymPrimType);
    EXPECT_EQ(sym->Decl, nullptr);
    return pool.Get(sym->Value).As<intern::PrimitiveType>();
  }
};

// A scope's symbol map against std::unordered_map, below and past the size at which it gets an
// index: the first entry of a name stays, and iteration follows the order entered.
TEST_F(ScopeTest, SymbolMapMatchesUnorderedMap) {
  std::mt19937 rng(3);
  for (const std::size_t names : {5u, 40u, 400u}) {
    SymbolMap m;
    std::unordered_map<std::string, Symbol*> model;
    std::vector<std::string> order;
    for (int step = 0; step < 800; ++step) {
      // Names of several lengths, long ones beyond the short-string buffer included.
      const std::size_t n = rng() % names;
      const std::string name = (n % 3 == 0 ? "a_rather_long_name_" : "n") + std::to_string(n);
      if (rng() % 3 == 0) {
        EXPECT_EQ(m.contains(name), model.contains(name));
        auto it = m.find(name);
        ASSERT_EQ(it != m.end(), model.contains(name));
        if (it != m.end()) {
          EXPECT_EQ(it->second, model.at(name));
        }
        continue;
      }
      Symbol* s = sym(name);
      auto [it, made] = m.try_emplace(name, s);
      EXPECT_EQ(made, model.try_emplace(name, s).second);
      EXPECT_EQ(it->second, model.at(name));
      if (made) order.push_back(name);
    }
    ASSERT_EQ(m.size(), model.size());
    std::vector<std::string> seen;
    for (const auto& [name, s] : m) {
      seen.emplace_back(name);
      EXPECT_EQ(s, model.at(std::string(name)));
    }
    EXPECT_EQ(seen, order);
    const SymbolMap copy = m;
    for (const auto& [name, s] : model) EXPECT_EQ(copy.at(name), s);
    EXPECT_THROW((void)m.at("absent"), std::out_of_range);
  }
}

TEST_F(ScopeTest, DefineKeepsFirstAndLookupSearchesOutward) {
  Scope* builtin = NewBuiltinScope(store, pool);
  Scope* fileScope = store.NewScope(store.NewScope(builtin));
  Scope* block = store.NewScope(fileScope);

  Symbol* builtinI32 = builtin->LookupLocal("i32");
  ASSERT_NE(builtinI32, nullptr);
  EXPECT_EQ(block->Lookup("i32"), builtinI32);
  EXPECT_EQ(block->LookupLocal("i32"), nullptr);

  Symbol* shadow = sym("i32", SymDecl);
  fileScope->Define(shadow);
  EXPECT_EQ(block->Lookup("i32"), shadow);

  Symbol* second = sym("i32", SymGlobal);
  fileScope->Define(second);
  EXPECT_EQ(fileScope->LookupLocal("i32"), shadow);
  EXPECT_EQ(block->Lookup("missing"), nullptr);
}

TEST_F(ScopeTest, DefineMethodKeepsOrderWithoutRepeats) {
  Scope* s = store.NewScope(nullptr);
  ast::ValueDecl* a = tb.decl("len");
  ast::ValueDecl* b = tb.decl("len");
  s->DefineMethod("len", a);
  s->DefineMethod("len", b);
  s->DefineMethod("len", a);
  EXPECT_EQ(s->Methods.at("len"), (std::vector<ast::ValueDecl*>{a, b}));
}

// A method table's list of one name at the sizes around its growth (none, the one kept in
// place, the first on the heap and each doubling): it keeps its order, and a copy, a move and
// an assignment each leave lists of their own that read the same.
TEST_F(ScopeTest, DeclListAcrossItsGrowth) {
  std::vector<ast::ValueDecl*> decls;
  for (int i = 0; i < 9; ++i) decls.push_back(tb.decl("d" + std::to_string(i)));
  for (std::size_t n = 0; n <= decls.size(); ++n) {
    SCOPED_TRACE(n);
    const std::vector<ast::ValueDecl*> want(decls.begin(), decls.begin() + n);
    DeclList l;
    for (ast::ValueDecl* d : want) l.push_back(d);
    EXPECT_EQ(l.size(), n);
    EXPECT_EQ(l.empty(), n == 0);
    EXPECT_EQ(l, want);
    EXPECT_EQ(std::vector<ast::ValueDecl*>(l.begin(), l.end()), want);

    DeclList copy(l);
    copy.push_back(decls[0]);
    EXPECT_EQ(l, want);
    EXPECT_EQ(copy.size(), n + 1);
    DeclList assigned;
    assigned.push_back(decls[8]);
    assigned = l;
    EXPECT_EQ(assigned, l);
    assigned = *&assigned;
    EXPECT_EQ(assigned, want);

    DeclList moved(std::move(copy));
    EXPECT_TRUE(copy.empty());
    EXPECT_EQ(moved.size(), n + 1);
    EXPECT_EQ(moved[n], decls[0]);
    copy.push_back(decls[1]);  // a moved-from list is usable again
    EXPECT_EQ(copy, (std::vector<ast::ValueDecl*>{decls[1]}));
    moved = std::move(assigned);
    EXPECT_EQ(moved, want);
    EXPECT_NE(moved, copy);
  }
}

// A scope that never got a method answers as an empty map does; a copied scope's methods are
// its own.
TEST_F(ScopeTest, MethodTableWithoutMethodsAndCopies) {
  Scope* s = store.NewScope(nullptr);
  EXPECT_TRUE(s->Methods.empty());
  EXPECT_EQ(s->Methods.find("len"), s->Methods.end());
  EXPECT_EQ(s->Methods.begin(), s->Methods.end());
  EXPECT_FALSE(s->Methods.contains("len"));
  EXPECT_THROW((void)s->Methods.at("len"), std::out_of_range);

  ast::ValueDecl* a = tb.decl("len");
  s->DefineMethod("len", a);
  Scope copy = *s;
  copy.DefineMethod("len", tb.decl("len"));
  copy.DefineMethod("size", a);
  EXPECT_EQ(s->Methods.size(), 1u);
  EXPECT_EQ(s->Methods.at("len"), (std::vector<ast::ValueDecl*>{a}));
  EXPECT_EQ(copy.Methods.at("len").size(), 2u);
  EXPECT_NE(s->Methods.find("len"), s->Methods.end());
  EXPECT_EQ(s->Methods.find("size"), s->Methods.end());
}

// An entry stands under the name it was entered with, also where that is not its symbol's own
// (an aliased import) or it has no symbol yet: before and after the list leaves the map for the
// heap and gets an index, through copies and moves.
TEST_F(ScopeTest, SymbolMapKeepsTheNamesEntered) {
  for (const int n : {1, 2, 3, 5, 30}) {
    SymbolMap m;
    std::vector<std::pair<std::string, Symbol*>> want;
    for (int i = 0; i < n; ++i) {
      const std::string name = "n" + std::to_string(i);
      Symbol* s = nullptr;
      switch (i % 3) {
        case 0:
          s = sym(name);
          EXPECT_TRUE(m.try_emplace(name, s).second);
          break;
        case 1:  // an alias: the symbol keeps the name it was declared with
          s = sym("decl" + std::to_string(i));
          EXPECT_TRUE(m.try_emplace(name, s).second);
          EXPECT_FALSE(m.contains(s->Name));
          break;
        default:  // entered empty, filled afterwards
          EXPECT_EQ(m[name], nullptr);
          s = sym("other" + std::to_string(i));
          m[name] = s;
          break;
      }
      EXPECT_FALSE(m.try_emplace(name, sym(name)).second);
      want.emplace_back(name, s);
    }
    auto check = [&](const SymbolMap& got) {
      ASSERT_EQ(got.size(), want.size());
      std::size_t i = 0;
      for (const auto& [name, s] : got) {
        EXPECT_EQ(name, want[i].first);
        EXPECT_EQ(s, want[i].second);
        ++i;
      }
      for (const auto& [name, s] : want) {
        EXPECT_EQ(got.at(name), s) << name;
        EXPECT_EQ(got.find(name)->first, name);
      }
      EXPECT_FALSE(got.contains("decl1"));
    };
    check(m);
    SymbolMap copy = m;
    check(copy);
    SymbolMap moved = std::move(copy);
    check(moved);
    copy = moved;
    check(copy);
    m.clear();
    EXPECT_TRUE(m.empty());
    EXPECT_FALSE(m.contains("n0"));
  }
}

// A map emptied by a move or a clear takes entries again, in the map and past it, and holds
// none of those it had: the list it had is the other map's, or gone.
TEST_F(ScopeTest, SymbolMapIsUsedAgainAfterMoveAndClear) {
  auto fill = [&](SymbolMap& m, const std::string& prefix, int n) {
    for (int i = 0; i < n; ++i)
      m.try_emplace(prefix + std::to_string(i), sym(prefix + std::to_string(i)));
  };
  auto holds = [](const SymbolMap& m, const std::string& prefix, int n) {
    if (m.size() != static_cast<std::size_t>(n)) return false;
    for (int i = 0; i < n; ++i) {
      const std::string name = prefix + std::to_string(i);
      if (!m.contains(name) || m.at(name)->Name != name) return false;
    }
    return true;
  };
  for (const int n : {1, 2, 3, 5}) {
    SCOPED_TRACE(n);
    SymbolMap m;
    fill(m, "a", n);
    SymbolMap other = std::move(m);
    EXPECT_TRUE(m.empty());
    fill(m, "b", n + 1);
    EXPECT_TRUE(holds(m, "b", n + 1));
    EXPECT_FALSE(m.contains("a0"));
    EXPECT_TRUE(holds(other, "a", n));
    m.clear();
    fill(m, "c", n);
    EXPECT_TRUE(holds(m, "c", n));
    EXPECT_FALSE(m.contains("b0"));
  }
}

// Past the length at which a method table gets an index, every name is still found, the
// names iterate in the order first added, and a copy's lists are its own.
TEST_F(ScopeTest, MethodTableOfManyNames) {
  Scope* s = store.NewScope(nullptr);
  std::vector<ast::ValueDecl*> decls;
  for (int i = 0; i < 40; ++i) {
    decls.push_back(tb.decl("m" + std::to_string(i)));
    s->DefineMethod(decls.back()->Name, decls.back());
  }
  for (int i = 0; i < 40; i += 2) s->DefineMethod(decls[i]->Name, decls[i + 1]);
  Scope copy = *s;
  copy.DefineMethod("m0", decls[5]);
  ASSERT_EQ(s->Methods.size(), 40u);
  int i = 0;
  for (const auto& [name, list] : s->Methods) {
    EXPECT_EQ(name, "m" + std::to_string(i));
    const std::vector<ast::ValueDecl*> want =
        i % 2 == 0 ? std::vector{decls[i], decls[i + 1]} : std::vector{decls[i]};
    EXPECT_EQ(list, want);
    EXPECT_EQ(s->Methods.at(name), want);
    ++i;
  }
  EXPECT_EQ(copy.Methods.at("m0").size(), 3u);
  EXPECT_EQ(s->Methods.at("m0").size(), 2u);
  EXPECT_FALSE(s->Methods.contains("m40"));
}

// The index by name at its edges: empty, one name, the sizes around those where a list gets an
// index and where it grows, names that share length and first, middle and last letters, the
// empty name, names longer than a word, and absent names that are close to entered ones.
TEST_F(ScopeTest, NameIndexAtItsEdges) {
  auto name = [](std::size_t i) -> std::string {
    std::string digits = std::to_string(i);
    switch (i % 4) {
      case 0:
        return i == 0 ? "" : digits;
      case 1:  // eight letters, the first, middle and last the same for all
        return "x" + std::string(6 - digits.size(), '0') + digits + "x";
      case 2:
        return std::string(i % 13 + 1, 'p') + digits;
      default:
        return "a_name_longer_than_two_words_" + digits;
    }
  };
  for (const std::size_t n : {0u, 1u, 2u, 3u, 16u, 17u, 18u, 32u, 33u, 34u, 64u, 65u, 1000u}) {
    for (const bool alias : {false, true}) {
      SCOPED_TRACE(std::to_string(n) + (alias ? " aliased" : ""));
      SymbolMap m;
      Scope s;
      std::vector<Symbol*> syms;
      for (std::size_t i = 0; i < n; ++i) {
        syms.push_back(sym(alias ? "decl" + name(i) : name(i)));
        ASSERT_TRUE(m.try_emplace(name(i), syms.back()).second);
        s.DefineMethod(name(i), nullptr);
      }
      const SymbolMap copy = m;
      for (const SymbolMap* got : {&std::as_const(m), &copy}) {
        ASSERT_EQ(got->size(), n);
        std::size_t i = 0;
        for (const auto& [key, entered] : *got) {
          EXPECT_EQ(key, name(i));
          EXPECT_EQ(entered, syms[i]);
          ++i;
        }
        for (i = 0; i < n; ++i) {
          auto it = got->find(name(i));
          ASSERT_NE(it, got->end()) << name(i);
          EXPECT_EQ(it->first, name(i));
          EXPECT_EQ(it->second, syms[i]);
        }
        for (i = n; i < n + 40; ++i) {
          EXPECT_FALSE(got->contains(name(i))) << name(i);
          EXPECT_FALSE(got->contains(name(i - n) + "!")) << name(i - n);
        }
      }
      ASSERT_EQ(s.Methods.size(), n);
      for (std::size_t i = 0; i < n; ++i) {
        EXPECT_FALSE(m.try_emplace(name(i), sym(name(i))).second);
        EXPECT_EQ(m.at(name(i)), syms[i]);
        EXPECT_EQ(s.Methods.find(name(i)) - s.Methods.begin(), static_cast<std::ptrdiff_t>(i));
      }
      for (std::size_t i = n; i < n + 40; ++i) EXPECT_FALSE(s.Methods.contains(name(i)));
    }
  }
}

// Names of every length up to three words that differ from an entered one in a single byte
// are absent, whether the map scans its list or searches its index.
TEST_F(ScopeTest, NamesDifferingInOneByteAreDistinct) {
  for (const int filler : {0, 20}) {
    SymbolMap m;
    for (int i = 0; i < filler; ++i) m.try_emplace("filler" + std::to_string(i), nullptr);
    for (std::size_t n = 1; n <= 24; ++n) {
      std::string name(n, 'a');
      for (std::size_t i = 0; i < n; ++i) name[i] = static_cast<char>('a' + (i * 7 + n) % 26);
      Symbol* s = sym(name);
      ASSERT_TRUE(m.try_emplace(name, s).second);
      for (std::size_t at = 0; at < n; ++at) {
        std::string other = name;
        other[at] = '_';
        EXPECT_FALSE(m.contains(other)) << other;
      }
      EXPECT_FALSE(m.contains(name.substr(1)));
      EXPECT_EQ(m.at(name), s);
    }
  }
}

// A copy's list is as long as its entries, not a power of two: it grows on its own from there,
// before and after the list gets an index. The names share their length and first, middle and
// last letters.
TEST_F(ScopeTest, CopiedMapGrowsOnItsOwn) {
  auto name = [](int i) {
    std::string s = "q00m00q";
    s[2] = static_cast<char>('0' + i % 10);
    s[4] = static_cast<char>('0' + i / 10);
    return s;
  };
  for (const int n : {0, 1, 2, 3, 5, 7, 16, 17}) {
    SCOPED_TRACE(n);
    SymbolMap m;
    for (int i = 0; i < n; ++i) m.try_emplace(name(i), sym(name(i)));
    SymbolMap copy = m;
    for (int i = n; i < n + 20; ++i) ASSERT_TRUE(copy.try_emplace(name(i), sym(name(i))).second);
    EXPECT_EQ(m.size(), static_cast<std::size_t>(n));
    ASSERT_EQ(copy.size(), static_cast<std::size_t>(n + 20));
    for (int i = 0; i < n + 20; ++i) {
      EXPECT_EQ(copy.at(name(i))->Name, name(i));
      EXPECT_EQ(m.contains(name(i)), i < n) << name(i);
    }
    EXPECT_FALSE(copy.contains(name(n + 20)));
  }
}

// Symbols and scopes stay where they were made, with what they were made with, while the
// store grows through many blocks.
TEST_F(ScopeTest, StoreKeepsEverythingInPlace) {
  std::vector<Symbol*> syms;
  std::vector<Scope*> scopes;
  for (int i = 0; i < 5000; ++i) {
    syms.push_back(sym("name_long_enough_for_the_heap_" + std::to_string(i)));
    scopes.push_back(store.NewScope(scopes.empty() ? nullptr : scopes.back()));
    scopes.back()->Define(syms.back());
  }
  for (int i = 0; i < 5000; ++i) {
    ASSERT_EQ(syms[i]->Name, "name_long_enough_for_the_heap_" + std::to_string(i));
    ASSERT_EQ(scopes[i]->Parent, i == 0 ? nullptr : scopes[i - 1]);
    ASSERT_EQ(scopes[i]->LookupLocal(syms[i]->Name), syms[i]);
  }
}

// A symbol's name is the store's copy: the text it was made from may change or go, and it
// holds names of any length, none included. Static text is kept as it is.
TEST_F(ScopeTest, StoreOwnsTheNamesOfItsSymbols) {
  for (const std::size_t n : {0u, 1u, 15u, 16u, 200u, 100'000u}) {
    std::string text(n, 'q');
    Symbol* s = sym(text);
    text.assign(n, 'z');
    text.shrink_to_fit();
    EXPECT_EQ(s->Name, std::string(n, 'q'));
  }
  static constexpr std::string_view kStatic = "static_name";
  Symbol* st = store.NewStaticSymbol(Symbol{.Name = kStatic, .Kind = SymPrimType});
  EXPECT_EQ(st->Name.data(), kStatic.data());
}

// A narrowed copy keeps its narrowing and shares the name it was given, past the store's
// first block; any other symbol, one made from a narrowed copy's fields included, has none.
TEST_F(ScopeTest, NarrowedCopiesKeepTheirNarrowing) {
  EXPECT_FALSE(sym("plain")->Narrow().Subject);
  Symbol* of = sym("x");
  std::vector<std::pair<Symbol*, ast::IfStmt*>> copies;
  for (int i = 0; i < 3000; ++i) {
    ast::IfStmt* test = tb.node<ast::IfStmt>();
    Symbol* copy = store.NewNarrowedSymbol(
        Symbol{.Name = of->Name, .Kind = of->Kind},
        {.Subject = tb.ident("x"), .After = test, .Positive = i % 2 == 0, .Else = i % 2 == 1});
    copies.emplace_back(copy, test);
    EXPECT_FALSE(sym("between")->Narrow().Subject);
  }
  for (int i = 0; i < 3000; ++i) {
    const auto [copy, test] = copies[i];
    const Narrowing& n = copy->Narrow();
    ASSERT_EQ(n.After, ast::Stmt(test));
    ASSERT_EQ(n.Positive, i % 2 == 0);
    ASSERT_EQ(n.Else, i % 2 == 1);
    ASSERT_EQ(copy->Name.data(), of->Name.data());
    ASSERT_EQ(copy->Kind, SymLocal);
  }
  EXPECT_FALSE(store.NewSymbol(*copies[0].first)->Narrow().Subject);
  EXPECT_FALSE(store.NewStaticSymbol(*copies[1].first)->Narrow().Subject);
}

TEST_F(ScopeTest, VisibleNamesHidesOuterAndSorts) {
  Scope* outer = store.NewScope(nullptr);
  Scope* inner = store.NewScope(outer);
  Symbol* outerX = sym("x");
  Symbol* innerX = sym("x");
  outer->Define(outerX);
  outer->Define(sym("zeta"));
  outer->Define(sym("Alpha"));
  inner->Define(innerX);
  inner->Define(sym("beta"));

  const std::vector<Symbol*> visible = inner->VisibleNames();
  EXPECT_EQ(names(visible), (std::vector<std::string>{"Alpha", "beta", "x", "zeta"}));
  EXPECT_EQ(visible[2], innerX);
}

TEST_F(ScopeTest, BuiltinScopeHoldsThePrimitivesButNotVoid) {
  Scope* s = NewBuiltinScope(store, pool);
  EXPECT_EQ(s->Parent, nullptr);
  EXPECT_EQ(s->Symbols.size(), 17u);
  const std::vector<std::pair<std::string, PrimKind>> rows = {
      {"i8", intern::PrimI8},     {"i16", intern::PrimI16},     {"i32", intern::PrimI32},
      {"i64", intern::PrimI64},   {"u8", intern::PrimU8},       {"u16", intern::PrimU16},
      {"u32", intern::PrimU32},   {"u64", intern::PrimU64},     {"iw", intern::PrimIW},
      {"uw", intern::PrimUW},     {"f32", intern::PrimF32},     {"f64", intern::PrimF64},
      {"bool", intern::PrimBool}, {"char", intern::PrimChar},   {"type", intern::PrimType},
      {"any", intern::PrimAny},   {"error", intern::PrimError},
  };
  for (const auto& [name, kind] : rows) {
    SCOPED_TRACE(name);
    const intern::PrimitiveType* p = prim(s, name);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->Kind, kind);
    EXPECT_EQ(p->CName, "");
  }
  EXPECT_EQ(s->LookupLocal("void"), nullptr);
  // The builtin i32 is the plain primitive, shared with every other use of it.
  EXPECT_EQ(s->LookupLocal("i32")->Value, pool.Intern(intern::PrimitiveType{intern::PrimI32, ""}));
}

TEST_F(ScopeTest, CNamespaceFollowsTheTargetWordSize) {
  struct Case {
    const char* arch;  // nullptr: no target
    PrimKind sizeT, ssizeT, longT, ulongT, intptrT, uintptrT;
  };
  const Case cases[] = {
      {"wasm32", intern::PrimU32, intern::PrimI32, intern::PrimI32, intern::PrimU32,
       intern::PrimI32, intern::PrimU32},
      {"arm32", intern::PrimU32, intern::PrimI32, intern::PrimI32, intern::PrimU32, intern::PrimI32,
       intern::PrimU32},
      {"x86-32", intern::PrimU32, intern::PrimI32, intern::PrimI32, intern::PrimU32,
       intern::PrimI32, intern::PrimU32},
      {"x86-64", intern::PrimU64, intern::PrimI64, intern::PrimI64, intern::PrimU64,
       intern::PrimI64, intern::PrimU64},
      {"arm64", intern::PrimU64, intern::PrimI64, intern::PrimI64, intern::PrimU64, intern::PrimI64,
       intern::PrimU64},
      {"risc-v-64", intern::PrimU64, intern::PrimI64, intern::PrimI64, intern::PrimU64,
       intern::PrimI64, intern::PrimU64},
      {nullptr, intern::PrimU64, intern::PrimI64, intern::PrimI64, intern::PrimU64, intern::PrimI64,
       intern::PrimU64},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arch != nullptr ? c.arch : "no target");
    TargetInfo target{"none", c.arch != nullptr ? c.arch : ""};
    Scope* s = NewCNamespace(store, pool, c.arch != nullptr ? &target : nullptr);
    EXPECT_EQ(s->Symbols.size(), 20u);
    EXPECT_EQ(prim(s, "size_t")->Kind, c.sizeT);
    EXPECT_EQ(prim(s, "ssize_t")->Kind, c.ssizeT);
    EXPECT_EQ(prim(s, "long")->Kind, c.longT);
    EXPECT_EQ(prim(s, "unsigned_long")->Kind, c.ulongT);
    EXPECT_EQ(prim(s, "intptr_t")->Kind, c.intptrT);
    EXPECT_EQ(prim(s, "uintptr_t")->Kind, c.uintptrT);
    // Never narrowed.
    EXPECT_EQ(prim(s, "long_long")->Kind, intern::PrimI64);
    EXPECT_EQ(prim(s, "int")->Kind, intern::PrimI32);
    EXPECT_EQ(prim(s, "char")->Kind, intern::PrimI8);
    EXPECT_EQ(prim(s, "void")->Kind, intern::PrimVoid);
  }
}

TEST_F(ScopeTest, CTypesAreDistinctFromPlainPrimitives) {
  Scope* c = NewCNamespace(store, pool, nullptr);
  const intern::PrimitiveType* sizeT = prim(c, "size_t");
  ASSERT_NE(sizeT, nullptr);
  EXPECT_EQ(sizeT->CName, "size_t");
  EXPECT_NE(c->LookupLocal("int")->Value, pool.Intern(intern::PrimitiveType{intern::PrimI32, ""}));
  EXPECT_EQ(intern::Format(pool, c->LookupLocal("unsigned_char")->Value), "c.unsigned_char");
  // A second namespace for the same target interns the same types.
  Scope* again = NewCNamespace(store, pool, nullptr);
  EXPECT_EQ(again->LookupLocal("int")->Value, c->LookupLocal("int")->Value);
}

// Every symbol of a store, plain or narrowed, in its first block or past a block's end, has a
// number of its own that maps back to it; a copy of one elsewhere, another store's and none
// have none.
TEST_F(ScopeTest, StoreNumbersMapBackToTheirSymbols) {
  std::vector<Symbol*> made;
  for (int i = 0; i < 4200; ++i) {
    made.push_back(sym("s"));
    if (i % 3 == 0) made.push_back(store.NewNarrowedSymbol(*made.back(), {}));
  }
  std::unordered_set<std::uint32_t> numbers;
  for (Symbol* s : made) {
    const std::uint32_t n = store.NumberOf(s);
    ASSERT_NE(n, SymbolStore::kNoNumber);
    ASSERT_EQ(store.SymbolAt(n), s);
    ASSERT_TRUE(numbers.insert(n).second);
  }
  const Symbol copy = *made[5];
  const Symbol narrowedCopy = *made[1];
  SymbolStore other;
  EXPECT_EQ(store.NumberOf(&copy), SymbolStore::kNoNumber);
  EXPECT_EQ(store.NumberOf(&narrowedCopy), SymbolStore::kNoNumber);
  EXPECT_EQ(store.NumberOf(other.NewSymbol(Symbol{.Name = "o"})), SymbolStore::kNoNumber);
  EXPECT_EQ(store.NumberOf(nullptr), SymbolStore::kNoNumber);
}

}  // namespace
}  // namespace osk::transform
