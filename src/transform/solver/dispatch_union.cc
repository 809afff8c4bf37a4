// Union merging: several inferred types merge into a minimal union, instances of one generic
// struct or enum widened.
#include "transform/solver/analyzer_impl.h"

namespace osk::solver {

// not built yet
Index Analyzer::mergeToMinimalUnion(std::span<const Index>) { return Index{}; }
// not built yet
Index Analyzer::mergePair(Index, Index) { return Index{}; }
// not built yet
std::optional<Index> Analyzer::mergeGenericStruct(Index, Index) { return std::nullopt; }
// not built yet
std::optional<Index> Analyzer::mergeGenericEnum(Index, Index) { return std::nullopt; }
// not built yet
Index Analyzer::unionOf(Index, Index) { return Index{}; }

}  // namespace osk::solver
