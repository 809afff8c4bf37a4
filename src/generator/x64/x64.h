#pragma once
// The layout rules of x86-64: the LP64 rules.
#include "generator/layout/lp64/lp64.h"

namespace osk::x64 {

class Oracle final : public lp64::Oracle {
 public:
  ~Oracle() override;
};

}  // namespace osk::x64
