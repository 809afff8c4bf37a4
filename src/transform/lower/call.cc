// Calls: what the function frame shares with them so far, the type a method's receiver is
// passed as.
#include "transform/lower/lower_impl.h"

namespace osk::lower {

Index producer::runtimeReceiverType(const ast::ArrowExpr* arrow, Index recv) {
  if (arrow == nullptr || arrow->Receiver == nullptr || !arrow->Receiver->Type) return recv;
  const ast::Type syntax = arrow->Receiver->Type;
  if (const Index written = typeOrUnresolved(syntax.get());
      typeAs<intern::InterfaceType>(written) != nullptr) {
    return written;
  }
  const auto* ptrSyntax = ast::As<ast::PointerType>(syntax);
  if (ptrSyntax == nullptr) {
    if (const auto* p = typeAs<intern::PointerType>(recv)) return p->Elem;
    return recv;
  }
  if (typeAs<intern::PointerType>(recv) != nullptr || static_cast<std::uint32_t>(recv) == 0) {
    return recv;
  }
  return pool().Intern(intern::PointerType{recv, ptrSyntax->Const});
}

}  // namespace osk::lower
