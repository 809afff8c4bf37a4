#include "pipeline/pipeline.h"

#include <utility>

namespace osk::pipeline {
namespace {

// The one implementation of Pass: a name and a function, called unchanged.
class funcPass final : public Pass {
 public:
  funcPass(std::string name, PassFn fn) : name_(std::move(name)), fn_(std::move(fn)) {}
  std::string_view Name() const override { return name_; }
  std::expected<void, Error> Run(transform::Context& ctx) const override { return fn_(ctx); }

 private:
  std::string name_;
  PassFn fn_;
};

}  // namespace

std::unique_ptr<Pass> Func(std::string name, PassFn fn) {
  return std::make_unique<funcPass>(std::move(name), std::move(fn));
}

}  // namespace osk::pipeline
