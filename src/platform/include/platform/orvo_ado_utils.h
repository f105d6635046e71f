// `OrvoADOUtils`: creating the database component.
#pragma once

#include "com/com_ptr.h"
#include "com/guid.h"

namespace zarvo::platform {

// The message when the database component's class is not registered (two
// blanks after "objecto.").
inline constexpr const char* kDatabaseComponentMissingMessage =
    "Error creando objecto.  Por favor verifique que el Microsoft Data Access Components 2.1 (o posterior) ha sido "
    "instalado apropiadamente";

// A new object of class `clsid` (in-process or local server), as IUnknown.
// The floating-point environment is saved before and restored after the
// creation, with pending exception flags cleared: a component that changes
// the control word while loading must not change the caller's arithmetic.
// Raises zarvo::Exception(kDatabaseComponentMissingMessage) when the class is
// not registered, EHResultError with the platform's text for any other
// failure.
// REQUIRES: CoInitializeEx on the calling thread.
com::ComPtr<IUnknown> CreateDatabaseObject(REFCLSID clsid);

}  // namespace zarvo::platform
