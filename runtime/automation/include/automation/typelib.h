// Loading and registering type libraries, and dispatch driven by type
// descriptions, with the platform's names, signatures and error codes.
//
// Where a type library lives: a compiled type-library file (.tlb), or a
// shared library that carries one as its resource of type TYPELIB (the
// exported symbols zarvo_typelib_resource_<id> and
// zarvo_typelib_resource_<id>_size, written by zarvo_add_type_library).
// A path may end in "\<id>" to pick a resource other than 1. The name
// "stdole2.tlb" (any directory) is the built-in OLE automation library.
#pragma once

#include "automation/typeinfo.h"

extern "C" {

// Loads the library at `path` and registers it (LoadTypeLibEx with
// REGKIND_DEFAULT, which registers nothing on this platform: a relative or
// built-in name is never registered). Errors: TYPE_E_CANTLOADLIBRARY (no
// such file, or no type library in it), TYPE_E_UNSUPFORMAT (not a type
// library of a format this runtime reads), TYPE_E_INVDATAREAD (truncated or
// inconsistent data), E_INVALIDARG / E_POINTER for bad arguments.
// A library already loaded from the same file is handed out again.
HRESULT LoadTypeLib(LPCOLESTR path, ITypeLib** lib);
HRESULT LoadTypeLibEx(LPCOLESTR path, REGKIND kind, ITypeLib** lib);

// Finds the registered library HKEY_CLASSES_ROOT\TypeLib\{libid}\<major>.<minor>
// (the highest minor version at least `minor` with the same major), locale
// `lcid`, its language-neutral or primary-language entry, then "win64" or
// "win32", and loads it. TYPE_E_LIBNOTREGISTERED when nothing matches.
HRESULT LoadRegTypeLib(REFGUID libid, WORD major, WORD minor, LCID lcid, ITypeLib** lib);
HRESULT QueryPathOfRegTypeLib(REFGUID libid, USHORT major, USHORT minor, LCID lcid, BSTR* path);

// Writes HKEY_CLASSES_ROOT\TypeLib\{libid}\<version> with the library's
// description, its path under \<lcid>\win32|win64, FLAGS and HELPDIR, and an
// Interface\{iid} entry for every dual or oleautomation interface and every
// dispinterface. `full_path` must be absolute. Errors:
// TYPE_E_REGISTRYACCESS when a key or value cannot be written.
HRESULT RegisterTypeLib(ITypeLib* lib, LPCOLESTR full_path, LPCOLESTR help_dir);

// Removes what RegisterTypeLib wrote for that library and version (and the
// libid key when no other version remains). TYPE_E_REGISTRYACCESS when the
// library is not registered; the interface keys written for it go too.
HRESULT UnRegisterTypeLib(REFGUID libid, WORD major, WORD minor, LCID lcid, SYSKIND syskind);

// Calls `info`'s member on the interface pointer `instance`, as
// ITypeInfo::Invoke does: the usual IDispatch::Invoke implementation of a
// dual interface.
HRESULT DispInvoke(void* instance, ITypeInfo* info, DISPID memid, WORD flags, DISPPARAMS* params, VARIANT* result,
                   EXCEPINFO* exception, UINT* arg_error);
HRESULT DispGetIDsOfNames(ITypeInfo* info, LPOLESTR* names, UINT name_count, DISPID* ids);

// A stand-alone IDispatch over `instance` described by `info` (a dual or
// plain interface): GetTypeInfoCount 1, GetTypeInfo(0) `info`, the rest by
// DispGetIDsOfNames and DispInvoke. `outer` controls its lifetime when given.
HRESULT CreateStdDispatch(IUnknown* outer, void* instance, ITypeInfo* info, IUnknown** dispatch);

// The platform's name hash for IsName/FindName/Bind; this runtime accepts
// any hash value and compares names case-insensitively.
ULONG LHashValOfNameSys(SYSKIND syskind, LCID lcid, LPCOLESTR name);

}  // extern "C"

#define LHashValOfName(lcid, name) LHashValOfNameSys(SYS_WIN64, lcid, name)
