#pragma once
// The names of the compilation context and of what hangs off it, for headers that only pass a
// context or its records around (a pass's interface, a query's signature). Including this costs
// nothing; transform/context_records.h gives the records, transform/context.h the whole context.
#include <cstdint>

namespace osk::transform {

class Context;
struct MonomorphInstance;

// The parts of the context (generated from context_tables.def).
struct SymbolTable;
struct Inputs;
struct NameResolution;
struct Types;
struct LoweringPlan;
struct Overlays;
struct InstanceFields;
struct ContextFields;

// Records held by the context (transform/context_records.h).
struct FilePackageRef;
struct WellKnownDecls;
struct SugarInfo;
struct Capture;
struct ClosureInfo;
struct WitnessSlot;
struct WitnessKey;
struct WitnessTableKey;
struct Witness;
struct MonomorphKey;
struct ErrorTable;
struct Footprint;
class TypeResolver;

// What later subsystems leave in the context (transform/handles.h).
class SolverState;
class QueryGraph;
class LoweredFn;

// Scopes, symbols and diagnostics (transform/symbols.h, transform/diag.h).
struct TargetInfo;
struct Symbol;
class Scope;
class SymbolStore;
class Diagnostic;
struct ClearSet;

enum EntryKind : int {
  EntryProgram = 0,  // the entry has a top-level main, whose signature is validated
  EntryLibrary = 1,
};

enum SugarKind : int {
  SugarOptional = 0,  // ?T
  SugarResult = 1,    // E!T or !T
};

enum OptionalCastKind : std::uint8_t {
  CastCPtrToOptional = 1,  // C pointer to an Optional of a compatible pointer
  CastOptionalToCPtr = 2,  // Optional pointer to a C pointer
  CastIntToEnum = 3,       // integer to an Optional of a payload-less enum, by ordinal
};

enum WitnessKind : std::uint8_t {
  WitnessInterface = 0,  // method-set witness of an interface
  WitnessClosure = 1,    // witness of a closure's captured values
};

enum WitnessSlotKind : std::uint8_t {
  WitnessSlotMethod = 0,
  WitnessSlotValue = 1,
};

}  // namespace osk::transform
