/*
 * Generates each source on its first request and keeps it in a function-local static, so the Text
 * reference handed out stays valid until the program exits.
 */
#include "common/inputs.h"

#include "common/osk_source_gen.h"

namespace osk::bench {

Input GetInput(int i) {
  constexpr std::size_t kBytes = 1 << 20;
  switch (i) {
    case 0: {
      static const std::string s = GenerateOskSource(kBytes);
      return {"ordinary", s};
    }
    case 1: {
      static const std::string s = GenerateDenseOskSource(kBytes, Dense::Parens);
      return {"dense_parens", s};
    }
    default: {
      static const std::string s = GenerateDenseOskSource(kBytes, Dense::Operators);
      return {"dense_operators", s};
    }
  }
}

}  // namespace osk::bench
