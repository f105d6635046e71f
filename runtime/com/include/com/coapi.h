// The platform's component-object calls, with C linkage and the platform's
// names, signatures, error codes and documented behaviour.
//
// Class lookup: HKEY_CLASSES_ROOT\CLSID\{clsid}\InprocServer32 (default
// value; %NAME% expanded from the environment when it is REG_EXPAND_SZ;
// surrounding quotes removed) names the library; it is dlopen'ed
// (RTLD_NOW | RTLD_LOCAL) once per process, cached by that path, and its
// DllGetClassObject called. Only in-process servers exist on this platform:
// a context without CLSCTX_INPROC_SERVER (or _HANDLER) finds no class.
//
// Initialisation is required, as on the platform: CoGetClassObject and
// CoCreateInstance answer CO_E_NOTINITIALIZED on a thread that has not
// called CoInitialize(Ex), unless some thread of the process holds the
// multithreaded apartment (which uninitialised threads then join, as on the
// platform). Every client and test that activates classes calls
// CoInitializeEx first. The GUID, ProgID, task-memory and CoLockObjectExternal
// calls work on any thread.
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

// The class object of `clsid`, queried for `iid`. Errors:
// REGDB_E_CLASSNOTREG (no InprocServer32 entry, or an empty one),
// CO_E_DLLNOTFOUND (the library cannot be loaded), CO_E_ERRORINDLL (it has
// no DllGetClassObject), or what DllGetClassObject answers
// (CLASS_E_CLASSNOTAVAILABLE, E_NOINTERFACE). `server_info` is ignored.
HRESULT CoGetClassObject(REFCLSID clsid, DWORD cls_context, LPVOID server_info, REFIID iid, LPVOID* object);
// CoGetClassObject for IClassFactory, then CreateInstance(outer, iid). An
// outer object is passed on: the class decides about aggregation
// (CLASS_E_NOAGGREGATION unless iid is IID_IUnknown, by convention).
// E_POINTER for a null `object`; *object is null on every failure.
HRESULT CoCreateInstance(REFCLSID clsid, LPUNKNOWN outer, DWORD cls_context, REFIID iid, LPVOID* object);

// Asks every loaded library's DllCanUnloadNow and dlcloses those answering
// S_OK, at once (no delay). A library in the middle of an activation on
// another thread is not asked. Thread-safe.
void CoFreeUnusedLibraries();

// Adds (lock) or removes (!lock) one strong external reference on the
// object's identity. An unlock without a matching lock changes nothing.
// `last_unlock_releases` is accepted for compatibility.
HRESULT CoLockObjectExternal(LPUNKNOWN unknown, BOOL lock, BOOL last_unlock_releases);

// A random (version 4) GUID from the kernel's random source.
HRESULT CoCreateGuid(GUID* guid);

// Text forms: "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper-case, 38
// characters. StringFromCLSID/StringFromIID allocate with CoTaskMemAlloc;
// StringFromGUID2 answers the characters written including the NUL (39), or
// 0 when `max_chars` is too small. Parsing takes exactly that form, digits in
// either case; null text gives GUID_NULL. Malformed text: CLSIDFromString
// answers CO_E_CLASSSTRING (text not starting with "{" is looked up as a
// ProgID), IIDFromString E_INVALIDARG.
HRESULT StringFromCLSID(REFCLSID clsid, LPOLESTR* text);
HRESULT StringFromIID(REFIID iid, LPOLESTR* text);
int StringFromGUID2(REFGUID guid, LPOLESTR text, int max_chars);
HRESULT CLSIDFromString(LPCOLESTR text, LPCLSID clsid);
HRESULT IIDFromString(LPCOLESTR text, IID* iid);

// HKEY_CLASSES_ROOT\{progid}\CLSID (following one CurVer) and
// HKEY_CLASSES_ROOT\CLSID\{clsid}\ProgID. CLSIDFromProgID: CO_E_CLASSSTRING
// for an unknown ProgID or a malformed CLSID value, REGDB_E_CLASSNOTREG for a
// ProgID key without a CLSID. ProgIDFromCLSID: REGDB_E_CLASSNOTREG when the
// class has no ProgID; the text is allocated with CoTaskMemAlloc.
HRESULT CLSIDFromProgID(LPCOLESTR progid, LPCLSID clsid);
HRESULT ProgIDFromCLSID(REFCLSID clsid, LPOLESTR* progid);

// The task allocator (malloc underneath). CoTaskMemRealloc(p, 0) frees p and
// answers null.
LPVOID CoTaskMemAlloc(SIZE_T size);
LPVOID CoTaskMemRealloc(LPVOID block, SIZE_T size);
void CoTaskMemFree(LPVOID block);

}  // extern "C"
