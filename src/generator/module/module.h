#pragma once
// The runtime module: the functions code generation emits for one analysed program, in emission
// order, each with its emit name (the name it is emitted and called under), and every other emit
// name lowering writes into calls, closures and witness tables, so that a call and its callee
// agree. Built once per lowering run from the tables earlier passes left in the context; it
// changes nothing there.
//
// Emit names depend only on declarations, node identities, source positions and the printed
// forms of interned types, never on addresses or the order of hash maps: the same program always
// gets the same names.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ast/ast.h"
#include "transform/context_fwd.h"
#include "transform/intern/intern.h"

namespace osk {
class Arena;
}

namespace osk::module {

// One runtime function. Decl, Instance, Closure and AdapterFor may be absent (nullptr).
struct Func {
  ast::ValueDecl* Decl = nullptr;   // the declaration of a named function
  ast::ArrowExpr* Arrow = nullptr;  // its arrow (a synthetic one, identity 0, for a C function)
  std::string EmitName;
  transform::MonomorphInstance* Instance = nullptr;  // the instance, or the owner of its closure
  const transform::ClosureInfo* Closure = nullptr;
  ast::ValueDecl* AdapterFor = nullptr;  // a function-value adapter of this declaration
};

class RuntimeModule {
 public:
  std::vector<Func> Funcs;  // in emission order; emit names are unique

  RuntimeModule();
  ~RuntimeModule();
  RuntimeModule(RuntimeModule&&) noexcept;
  RuntimeModule& operator=(RuntimeModule&&) noexcept;

  // The emit name of a function for a receiver type and an argument sequence (instances, witness
  // slots, operator and iteration calls): always a hashed name, with the overload suffix of an
  // overloaded declaration.
  std::string NameOf(const ast::ValueDecl* decl, intern::Index recv, intern::SeqIndex args,
                     const intern::Pool& pool) const;
  // Whether another top-level function shares the declaration's name (and receiver type).
  bool Overloaded(const ast::ValueDecl* decl) const { return overloads_.contains(decl); }

 private:
  friend RuntimeModule Build(transform::Context& ctx);

  // Every overloaded top-level function: its name, "__" and its signature suffix.
  std::unordered_map<const ast::ValueDecl*, std::string> overloads_;
  std::unique_ptr<Arena> synth_;  // the synthetic arrows of C functions
};

// The module of the program.
RuntimeModule Build(transform::Context& ctx);

// True when the arrow exists at run time only as its instances: it has a receiver, receiver type
// parameters, a Known parameter, or a parameter typed by a union with a member that is not an
// integer or string literal.
bool IsGeneric(const ast::ArrowExpr* arrow);

// "<name>__<hash as 16 hex digits>".
std::string MonomorphName(const ast::ValueDecl* decl, intern::Index recv, intern::SeqIndex args,
                          const intern::Pool& pool, std::string_view suffix);
// "closure_<file ID>_<start>", then "@<key>" when the key is not empty.
std::string ClosureEmitName(const ast::ArrowExpr* arrow, std::string_view key);
// The hash of a closure's capture tuple as 16 hex digits; "" unless the selector is a tuple with
// elements.
std::string ClosureInstanceKey(intern::Index selector, const intern::Pool& pool);
// "<name>$fnval_<file ID>_<start>": the adapter of a top-level function used as a value.
std::string AdapterEmitName(const ast::ValueDecl* decl);
// "<name>$nested_<file ID>_<start>".
std::string NestedEmitName(const ast::ValueDecl* decl);
// The parameters' written type names joined by "_" ("_" for a parameter without one), then
// "__r_" and the return type's name when it has one; "0" when that is empty or there is no arrow.
std::string FreeFnSignatureSuffix(const ast::ValueDecl* decl);
// The arguments of a struct or enum instance type; empty for anything else.
std::vector<intern::Index> ReceiverOriginArgs(const intern::Pool& pool, intern::Index t);

}  // namespace osk::module
