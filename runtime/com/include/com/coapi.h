// The platform's component-object calls, with C linkage and the platform's
// names, signatures, error codes and documented behaviour.
//
// Class lookup: HKEY_CLASSES_ROOT\CLSID\{clsid}\InprocServer32 (default
// value) names the library; it is dlopen'ed once per process and its
// DllGetClassObject called. Only in-process servers exist on this platform:
// a context without CLSCTX_INPROC_SERVER finds no class.
#pragma once

#include "base/types.h"
#include "com/guid.h"
#include "com/unknown.h"

enum CLSCTX : DWORD {
  CLSCTX_INPROC_SERVER = 0x1,
  CLSCTX_INPROC_HANDLER = 0x2,
  CLSCTX_LOCAL_SERVER = 0x4,
  CLSCTX_REMOTE_SERVER = 0x10,
  CLSCTX_SERVER = CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER,
  CLSCTX_ALL = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER,
};

enum COINIT : DWORD {
  COINIT_MULTITHREADED = 0x0,
  COINIT_APARTMENTTHREADED = 0x2,
  COINIT_DISABLE_OLE1DDE = 0x4,
  COINIT_SPEED_OVER_MEMORY = 0x8,
};

// What an in-process server library exports.
using LPFNGETCLASSOBJECT = HRESULT (*)(REFCLSID, REFIID, LPVOID*);
using LPFNCANUNLOADNOW = HRESULT (*)();

extern "C" {

// Per-thread initialisation bookkeeping: S_OK the first time on a thread,
// S_FALSE when already initialised in the same mode, RPC_E_CHANGED_MODE when
// asked for the other mode. Each successful call needs one CoUninitialize.
HRESULT CoInitializeEx(LPVOID reserved, DWORD co_init);
HRESULT CoInitialize(LPVOID reserved);
void CoUninitialize();

HRESULT CoGetClassObject(REFCLSID clsid, DWORD cls_context, LPVOID server_info, REFIID iid, LPVOID* object);
HRESULT CoCreateInstance(REFCLSID clsid, LPUNKNOWN outer, DWORD cls_context, REFIID iid, LPVOID* object);

// Asks every loaded library's DllCanUnloadNow and unloads those answering S_OK.
void CoFreeUnusedLibraries();

// Adds (lock) or removes (!lock) one strong external reference on `unknown`;
// `last_unlock_releases` is accepted for compatibility.
HRESULT CoLockObjectExternal(LPUNKNOWN unknown, BOOL lock, BOOL last_unlock_releases);

// A random (version 4) GUID from the kernel's random source.
HRESULT CoCreateGuid(GUID* guid);

// Text forms: "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper-case, 38
// characters. StringFromCLSID/StringFromIID allocate with CoTaskMemAlloc.
// Malformed text gives CO_E_CLASSSTRING (CLSIDFromString also accepts a ProgID).
HRESULT StringFromCLSID(REFCLSID clsid, LPOLESTR* text);
HRESULT StringFromIID(REFIID iid, LPOLESTR* text);
int StringFromGUID2(REFGUID guid, LPOLESTR text, int max_chars);
HRESULT CLSIDFromString(LPCOLESTR text, LPCLSID clsid);
HRESULT IIDFromString(LPCOLESTR text, IID* iid);

// HKEY_CLASSES_ROOT\{progid}\CLSID and HKEY_CLASSES_ROOT\CLSID\{clsid}\ProgID.
HRESULT CLSIDFromProgID(LPCOLESTR progid, LPCLSID clsid);
HRESULT ProgIDFromCLSID(REFCLSID clsid, LPOLESTR* progid);

LPVOID CoTaskMemAlloc(SIZE_T size);
LPVOID CoTaskMemRealloc(LPVOID block, SIZE_T size);
void CoTaskMemFree(LPVOID block);

}  // extern "C"
