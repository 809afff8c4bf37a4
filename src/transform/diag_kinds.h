#pragma once
// The diagnostic kinds, one class per entry of diag_catalog.def.
//
// Each kind is default-constructible and constructible from its base followed by its own
// fields in catalogue order, e.g. UndefinedName(DiagBase{span}, "x").
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "transform/diag.h"

// Iteration over a field sequence (type, name)(type, name)...: a mode alternates between two
// macros so the preprocessor keeps expanding, and stops at the empty () appended to the end.
#define OSK_DIAG_MEMBERS(seq) OSK_DIAG_MEMBERS_A seq()
#define OSK_DIAG_MEMBERS_A(...) __VA_OPT__(OSK_DIAG_MEMBER(__VA_ARGS__) OSK_DIAG_MEMBERS_B)
#define OSK_DIAG_MEMBERS_B(...) __VA_OPT__(OSK_DIAG_MEMBER(__VA_ARGS__) OSK_DIAG_MEMBERS_A)
#define OSK_DIAG_MEMBER(t, n) t n{};

#define OSK_DIAG_PARAMS_DEFAULT(seq) OSK_DIAG_PARAMS_DEFAULT_A seq()
#define OSK_DIAG_PARAMS_DEFAULT_A(...) \
  __VA_OPT__(OSK_DIAG_PARAM_DEFAULT(__VA_ARGS__) OSK_DIAG_PARAMS_DEFAULT_B)
#define OSK_DIAG_PARAMS_DEFAULT_B(...) \
  __VA_OPT__(OSK_DIAG_PARAM_DEFAULT(__VA_ARGS__) OSK_DIAG_PARAMS_DEFAULT_A)
#define OSK_DIAG_PARAM_DEFAULT(t, n) , t n = {}

namespace osk::transform {

#define DIAG(K, F, M, J)                                            \
  class K final : public DiagKindBase {                             \
   public:                                                          \
    OSK_DIAG_MEMBERS(F)                                             \
    K() = default;                                                  \
    explicit K(DiagBase base OSK_DIAG_PARAMS_DEFAULT(F));           \
    std::expected<std::string, Error> MarshalJSON() const override; \
    std::string Message() const override;                           \
    std::string_view Op() const override;                           \
    std::unique_ptr<Diagnostic> Clone() const override;             \
  };
#include "transform/diag_catalog.def"
#undef DIAG

}  // namespace osk::transform

#undef OSK_DIAG_MEMBERS
#undef OSK_DIAG_MEMBERS_A
#undef OSK_DIAG_MEMBERS_B
#undef OSK_DIAG_MEMBER
#undef OSK_DIAG_PARAMS_DEFAULT
#undef OSK_DIAG_PARAMS_DEFAULT_A
#undef OSK_DIAG_PARAMS_DEFAULT_B
#undef OSK_DIAG_PARAM_DEFAULT
