#pragma once
// The records that hang off the compilation context: closures, witnesses, instance keys, the
// error table and a few small ones. They point at nodes and symbols and own neither; the context
// owns them (transform/context.h).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "ast/ast.h"
#include "base/node_map.h"
#include "token/token.h"
#include "transform/context_fwd.h"

namespace osk {
class FS;
}  // namespace osk

namespace osk::intern {
class Pool;
enum class Index : std::uint32_t;
enum class SeqIndex : std::uint32_t;
}  // namespace osk::intern

namespace osk::transform {

// The package a file was loaded from, with its manifest opt-ins.
struct FilePackageRef {
  std::shared_ptr<const ::osk::FS> FS;  // the package's files
  std::string Name;
  std::string Version;
  bool HasBuiltIns = false;
  bool HasInlineMarkers = false;
};

// The value declarations with a markBuiltIn or markInline decorator, found by the resolve pass
// while each file's tree is fresh in memory, for the markers pass that follows it.
struct MarkerFinds {
  std::vector<ast::File*> Files;  // Files when they were resolved
  // Each declaration with its file, in the order a walk of the files meets them.
  std::vector<std::pair<ast::File*, ast::ValueDecl*>> Decls;
};

// What the fn-desugar pass met below each top-level declaration it left, for the passes after it
// that rewrite or list only a few shapes: they pass over a declaration that holds none of theirs
// instead of walking it. A declaration without an entry may hold anything; a pass that may add
// to what a declaration holds drops its entry.
struct DeclShapes {
  enum : std::uint8_t {
    Names = 1,           // a computed name: a ComputedName node or a NameExpr
    Sugar = 2,           // ?T, E!T, a template literal, an index, a compound assignment
    Calls = 4,           // a call
    NestedDecorated = 8  // a value declaration with decorators below the top one
  };
  static constexpr std::uint8_t kAll = 0xff;

  NodeMap<const ast::Node*, std::uint8_t> Of;

  // The shapes below d, or kAll when d has no entry.
  std::uint8_t At(const ast::Node* d) const {
    const auto it = Of.find(d);
    return it == Of.end() ? kAll : it->second;
  }
};

// The declarations linked with markWellKnown.
struct WellKnownDecls {
  ast::ValueDecl* Optional = nullptr;
  ast::ValueDecl* Result = nullptr;
  ast::ValueDecl* Array = nullptr;
  ast::ValueDecl* Range = nullptr;
  ast::ValueDecl* Writer = nullptr;
  ast::ValueDecl* Template = nullptr;

  // The slot of a well-known name ("Optional", ...), or nullptr for any other name.
  ast::ValueDecl** Ref(std::string_view name);
};

// A desugared type expression (?T, E!T).
struct SugarInfo {
  transform::SugarKind Kind = SugarOptional;
  token::Span Span;
  bool HasErrorSet = false;
  ast::CallExpr* Call = nullptr;  // the call the sugared type stands for
};

// One name captured by a closure.
struct Capture {
  std::string Name;
  ast::Node* Decl = nullptr;  // the declaring node of the captured symbol
  Symbol* Sym = nullptr;
  token::Span Span;  // where the name is used
  intern::Index Type{};
};

// The facts of one closure (an arrow that is not a top-level function).
struct ClosureInfo {
  ast::ArrowExpr* Arrow = nullptr;
  std::vector<transform::Capture> Captures;  // in first-use order
  intern::Index EnvType{};                   // struct of the captured values; 0 until write-back
  intern::Index FnType{};
  ast::Decl Owner;  // the enclosing declaration
  intern::Index ConcreteReturn{};

  // Appends a capture of `name` unless one of that name is recorded; true when added.
  bool AddCapture(std::string_view name, Symbol* sym, token::Span span);
};

struct WitnessSlot {
  WitnessSlotKind Kind = WitnessSlotMethod;
  ast::ValueDecl* Decl = nullptr;  // the method
  intern::Index Recv{};
  intern::SeqIndex Args{};
  std::string Name;
  intern::Index Type{};
  ast::Node* CapDecl = nullptr;  // the declaration of a captured value
};

// The printed form of a witness's identity, for display.
struct WitnessKey {
  std::string Subject;
  std::string Slots;
  friend bool operator==(const WitnessKey&, const WitnessKey&) = default;
};

// The key of WitnessTables: the witness's identity by interned handles and declarations, so
// two distinct types that print alike never share an entry.
struct WitnessTableKey {
  struct Slot {
    WitnessSlotKind Kind = WitnessSlotMethod;
    ast::ValueDecl* Decl = nullptr;
    intern::Index Recv{};
    intern::SeqIndex Args{};
    intern::Index Type{};
    friend bool operator==(const Slot&, const Slot&) = default;
  };
  intern::Index Subject{};
  std::vector<Slot> Slots;
  friend bool operator==(const WitnessTableKey&, const WitnessTableKey&) = default;
};
struct WitnessTableKeyHash {
  std::size_t operator()(const WitnessTableKey& k) const;
};

// How a value is seen through an interface or a closure type.
struct Witness {
  WitnessKind Kind = WitnessInterface;
  intern::Index Subject{};   // interface type, or the closure's function type
  intern::Index Selector{};  // concrete type (pointer replaced by its element), or capture tuple
  std::vector<WitnessSlot> Slots;
  std::vector<std::string> SlotTargets;  // emitted names of the slot targets (lowering)

  // The printed key: subject and slots printed with Format.
  WitnessKey Key(const intern::Pool& pool) const;
  // The key under which an interface witness is filed in WitnessTables.
  WitnessTableKey TableKey() const;
};

// One instance of a generic function: declaration, receiver type, interned arguments.
struct MonomorphKey {
  ast::ValueDecl* Decl = nullptr;
  intern::Index Recv{};
  intern::SeqIndex Args{};
  friend bool operator==(const MonomorphKey&, const MonomorphKey&) = default;
};
struct MonomorphKeyHash {
  std::size_t operator()(const MonomorphKey& k) const;
};

// The program-wide numbering of error members.
struct ErrorTable {
  std::unordered_map<ast::ValueDecl*, std::int64_t> Base;  // tag of each declaration's first member
  std::unordered_set<ast::ValueDecl*> IsError;
  std::vector<std::string> Messages;  // per tag, "" when none
  // The first error declaration of each name, in the order of Files and of their declarations.
  std::unordered_map<std::string_view, ast::ValueDecl*> ByName;

  // The shape of Files the table was built from: each file and its declaration list. A table
  // whose shape differs from the program's is built again.
  struct FileShape {
    ast::File* File = nullptr;
    ast::Decl* Decls = nullptr;
    std::uint32_t Count = 0;
    friend bool operator==(const FileShape&, const FileShape&) = default;
  };
  std::vector<FileShape> builtFrom;
};

// The size of a compiled program in the context: what Context::BytesHeld measures, and the
// bytes of the program's source texts.
struct Footprint {
  std::size_t Bytes = 0;
  std::size_t SourceBytes = 0;
};

// A hook for type queries; nothing implements it and no pass consults it.
class TypeResolver {
 public:
  virtual ~TypeResolver() = default;
  virtual void CheckMethodBody(ast::ArrowExpr* arrow, MonomorphInstance* inst) = 0;
  virtual intern::Index InferType(ast::Expr e) = 0;
  virtual intern::Index ResolveType(ast::Type t) = 0;
};

}  // namespace osk::transform
