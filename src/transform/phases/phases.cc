/*
 * Builds the ordered pass lists, with Emit extending the list that All makes rather than repeating
 * it.
 */
#include "transform/phases/phases.h"

#include <utility>

#include "transform/builtins/builtins.h"
#include "transform/elaborate/elaborate.h"
#include "transform/elaborate/fn_desugar.h"
#include "transform/imports/imports.h"
#include "transform/lower/lower.h"
#include "transform/markers/markers.h"
#include "transform/resolve/resolve.h"
#include "transform/solver/solver.h"
#include "transform/validate/validate.h"

namespace osk::phases {
namespace {

Phase phase(std::unique_ptr<pipeline::Pass> p) {
  // The name is copied out first: once p is moved into the Phase it is null and can no longer be
  // asked.
  std::string name(p->Name());
  return Phase{std::move(name), std::move(p)};
}

}  // namespace

std::vector<Phase> All() {
  std::vector<Phase> list;
  // Eight passes are added here and Emit adds a ninth, so neither list has to grow its storage.
  list.reserve(9);
  list.push_back(phase(imports::Pass()));
  list.push_back(phase(elaborate::FnDesugarPass()));
  list.push_back(phase(builtins::Pass()));
  list.push_back(phase(elaborate::Pass()));
  list.push_back(phase(resolve::Pass()));
  list.push_back(phase(markers::Pass()));
  list.push_back(phase(solver::Pass()));
  list.push_back(phase(validate::Pass()));
  return list;
}

std::vector<Phase> Emit() {
  std::vector<Phase> list = All();
  list.push_back(phase(lower::Pass()));
  return list;
}

}  // namespace osk::phases
