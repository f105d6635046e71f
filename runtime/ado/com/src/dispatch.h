// Late binding for the component's dual interfaces: IDispatch served from
// the type library embedded in this library, so every member is reachable
// by name exactly as its vtable slot declares it.
#pragma once

#include <string>

#include "ado/msado15.h"
#include "automation/dispatch_object.h"
#include "automation/typeinfo.h"

namespace zarvo::ado {

// The type description of interface `iid` in this library's own type
// library, loaded once per process; null if it cannot be loaded.
ITypeInfo* DescriptionOf(REFIID iid) noexcept;

// The object base of the component's dual-interface objects: com::Implements
// plus the runtime's IDispatch (automation/dispatch_object.h), served from
// the description of the first listed interface in this library's own type
// library.
template <typename Derived, typename Dual, typename... Others>
class DescribedObject : public automation::DispatchObject<Derived, Dual, Others...> {
 public:
  ITypeInfo* DispatchTypeInfo() const noexcept { return DescriptionOf(com::IidOf<Dual>()); }
};

}  // namespace zarvo::ado
