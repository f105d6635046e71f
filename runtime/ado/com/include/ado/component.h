// The database component's library (libzado.so): an in-process server for
// the classes Connection (ProgID ADODB.Connection) and Recordset (ProgID
// ADODB.Recordset). Clients create them through CoCreateInstance after
// registration (`regsvr libzado.so`) and use the interfaces of
// ado/msado15.h, by vtable or by name through IDispatch.
#pragma once

#include "ado/msado15.h"

extern "C" {
HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** object);
// S_OK when no object, class object or lock of the library remains.
HRESULT DllCanUnloadNow();
// Writes CLSID\{clsid} (InprocServer32 = this library's full path,
// ThreadingModel Apartment, ProgID, TypeLib), the ProgID keys and the type
// library's registration under HKEY_CLASSES_ROOT.
HRESULT DllRegisterServer();
// Removes what DllRegisterServer wrote.
HRESULT DllUnregisterServer();
}
