#pragma once
// The layout rules of arm64: the LP64 rules.
#include "generator/layout/lp64/lp64.h"

namespace osk::arm64 {

class Oracle final : public lp64::Oracle {
 public:
  ~Oracle() override;
};

}  // namespace osk::arm64
