// Type relations: assignability, widening of generic instances, shape compatibility and
// interface satisfaction, also asked by lowering through Flow.
#include "transform/solver/analyzer_impl.h"

namespace osk::solver {

// not built yet
bool Analyzer::assignable(Index, Index) { return false; }
// not built yet
bool Analyzer::pointerAssignable(Index, Index, bool) { return false; }
// not built yet
bool Analyzer::cPtrElemCompatible(Index, Index) { return false; }
// not built yet
bool Analyzer::genericArgsWiden(const intern::OriginKey&, const intern::OriginKey&) {
  return false;
}
// not built yet
bool Analyzer::genericWidenApplies(Index, Index) { return false; }
// not built yet
bool Analyzer::isGenericWidenSlot(Index) { return false; }
// not built yet
bool Analyzer::shapeCompatible(Index, Index) { return false; }
// not built yet
bool Analyzer::shapeCompatibleSeen(Index, Index, std::unordered_set<std::uint64_t>*) {
  return false;
}
// not built yet
bool Analyzer::fieldShapeCompatibleSeen(Index, Index, std::unordered_set<std::uint64_t>*) {
  return false;
}
// not built yet
bool Analyzer::satisfiesInterfaceType(Index, Index) { return false; }

// Flow: thin forwards over a minimal analyzer of its own.

Flow::Flow(transform::Context& ctx) : a_(std::make_unique<Analyzer>(ctx)) {}
Flow::~Flow() = default;
Flow::Flow(Flow&&) noexcept = default;
Flow& Flow::operator=(Flow&&) noexcept = default;
Flow NewFlow(transform::Context& ctx) { return Flow(ctx); }

bool Flow::Assignable(Index from, Index to) { return a_->assignable(from, to); }
bool Flow::ShapeCompatible(Index from, Index to) { return a_->shapeCompatible(from, to); }
bool Flow::IsGenericWidenSlot(Index t) { return a_->isGenericWidenSlot(t); }
bool Flow::GenericWidenApplies(Index from, Index to) { return a_->genericWidenApplies(from, to); }
std::optional<std::vector<Index>> Flow::SingletonMembers(Index t) {
  return a_->singletonMembers(t);
}
std::optional<std::vector<Index>> Flow::MixedSingletonMembers(Index t) {
  return a_->mixedSingletonMembers(t);
}

}  // namespace osk::solver
