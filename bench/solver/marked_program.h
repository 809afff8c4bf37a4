// A generated program loaded and resolved through "markers" against the shipped packages: what
// the solver benchmarks start from, outside their timed regions.
#pragma once

#include <memory>
#include <string>

#include "base/fs.h"
#include "resolve/program_gen.h"
#include "transform/context_fwd.h"

namespace osk::bench {

// The program's context after the passes up to "markers", or null with `error` set when one of
// them failed.
std::shared_ptr<transform::Context> MarkedProgram(const Program& prog,
                                                  const std::shared_ptr<const FS>& fsys,
                                                  std::string& error);

}  // namespace osk::bench
