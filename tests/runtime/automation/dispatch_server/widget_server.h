// The dispatch test server's exports beyond the four every server has:
// direct creation for tests that do not go through class registration.
#pragma once

#include "dispatch_test.h"

extern "C" {
// A new Widget with one reference, named `name`.
HRESULT CreateWidget(const OLECHAR* name, IWidget** widget);
// Widgets alive in this library.
LONG WidgetObjectCount();
// The full path of this library, as registration writes it.
const char* WidgetServerPath();

// The exports every in-process server has.
HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** object);
HRESULT DllCanUnloadNow();
HRESULT DllRegisterServer();
HRESULT DllUnregisterServer();
}

// Published by IWidget::Fail with the message as description.
inline constexpr HRESULT kWidgetFailure = static_cast<HRESULT>(0x80040205u);
inline constexpr const char16_t* kWidgetSource = u"DispatchTest.Widget";
inline constexpr const char16_t* kWidgetHelpFile = u"widget.hlp";
inline constexpr DWORD kWidgetHelpContext = 42;
