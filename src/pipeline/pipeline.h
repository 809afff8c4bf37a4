#pragma once
// Pass objects: a named step of the pass list over one compilation context. A pass keeps no
// state between runs (its state is the context) and never calls another pass; it returns an
// error only when analysis cannot continue, and problems in the analysed code are diagnostics.
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

namespace osk::transform {
struct Context;
}

namespace osk::pipeline {

class Pass {
 public:
  virtual ~Pass() = default;
  virtual std::string_view Name() const = 0;
  // Runs the pass over the context; an error stops the pass list.
  virtual std::expected<void, Error> Run(transform::Context& ctx) const = 0;
};

using PassFn = std::function<std::expected<void, Error>(transform::Context&)>;

// A pass named `name` that runs `fn`.
std::unique_ptr<Pass> Func(std::string name, PassFn fn);

}  // namespace osk::pipeline
