// `OrvoADOUtils`: adapters to the platform's database services: creating the
// database component, and composing a connection string in the data-link
// service's property sheet.
#pragma once

#include <string>

#include "com/com_ptr.h"
#include "com/guid.h"
#include "ui/window.h"

namespace zarvo::platform {

// The message when the database component's class is not registered (two
// blanks after "objecto.").
inline constexpr const char* kDatabaseComponentMissingMessage =
    "Error creando objecto.  Por favor verifique que el Microsoft Data Access Components 2.1 (o posterior) ha sido instalado apropiadamente";

// A new object of class `clsid` (in-process or local server), as IUnknown.
// The floating-point environment is saved before and restored after the
// creation, with pending exception flags cleared: a component that changes
// the control word while loading must not change the caller's arithmetic.
// Raises zarvo::Exception(kDatabaseComponentMissingMessage) when the class is
// not registered, EHResultError with the platform's text for any other
// failure.
// REQUIRES: CoInitializeEx on the calling thread.
com::ComPtr<IUnknown> CreateDatabaseObject(REFCLSID clsid);

// `PromptConnectionString`: shows the data-link service's "Data Link
// Properties" sheet (DataLinks, reached through CoCreateInstance) owned by
// `parent` (null: no owner) and answers the connection string the user
// composed there, password included. A non-empty `initial` pre-fills the
// sheet through the data source made from it; a string the service cannot
// parse opens the sheet empty. When the user cancels the sheet, or the sheet
// fails, the answer is `initial` itself.
// Raises EHResultError when the service cannot be created (for instance
// because it is not registered) or cannot hand out the composed string; the
// sheet has then changed nothing.
// REQUIRES: CoInitializeEx and a display on the calling thread (the sheet
// runs a modal loop on it).
std::u16string PromptConnectionString(HWND parent, const std::u16string& initial);

}  // namespace zarvo::platform
