// The data-link service: class DataLinks with IDataInitialize (connection
// string <-> data source object) and IDBPromptInitialize (the "Data Link
// Properties" sheet), served by libzoledb.so and reached through
// CoCreateInstance after `regsvr libzoledb.so`.
//
// Clients include this header and link the target zoledb_interfaces, never
// the library: the declarations are the whole contract.
//
// Data source objects. GetDataSource and an accepted PromptDataSource hand
// out a data source object that holds one parsed connection string whose
// Provider is one the database component knows (SQLite, PostgreSQL,
// MSDASQL/ODBC; no Provider means SQLite). It answers IUnknown only: it is
// a token to give back to GetInitializationString or PromptDataSource, and
// to open the database a client gives the string to the database component.
// The object is not initialised (nothing is opened) and keeps its string
// for its lifetime.
//
// Result codes beyond E_OUTOFMEMORY (error information with source
// "DataLinks" and a description is published on the calling thread for
// every failure of these three members; the object answers
// ISupportErrorInfo for both interfaces):
//   GetDataSource            DB_E_BADINITSTRING  the string does not parse, or
//                                                names a provider not known here
//                            CLASS_E_NOAGGREGATION  pUnkOuter not null
//                            E_NOINTERFACE       riid not answered (IUnknown only)
//                            E_INVALIDARG        ppDataSource null
//   GetInitializationString  E_NOINTERFACE       pDataSource is not a data source
//                                                made by this service
//                            E_INVALIDARG        a null argument
//   PromptDataSource         DB_E_CANCELED       the user cancelled (Cancel, Esc,
//                                                close box); *ppDataSource untouched
//                            E_INVALIDARG        ppDataSource null, options other
//                                                than those below, a count of
//                                                source-type filters without a list
//                            E_NOINTERFACE       *ppDataSource on entry is not one
//                                                of this service's data sources, or
//                                                riid is not IUnknown (before the
//                                                sheet shows)
//                            CLASS_E_NOAGGREGATION  pUnkOuter not null
//                            E_FAIL              no display to show the sheet on, or
//                                                a thread other than the dialogs' one
//   CreateDBInstance, CreateDBInstanceEx, LoadStringFromStorage,
//   WriteStringToStorage, PromptFileName: E_NOTIMPL (no provider classes and
//   no data-link files on this platform).
//
// Prompt options: DBPROMPTOPTIONS_PROPERTYSHEET must be given; the only
// other flag accepted is DBPROMPTOPTIONS_DISABLESAVEPASSWORD, which changes
// nothing (the sheet has no "allow saving password" choice: the password is
// always part of the edited string). The source-type and provider filters
// are accepted and not applied: every provider here is a relational one.
//
// Threading: DataLinks is registered for the apartment model; the property
// sheet runs a modal loop on the caller's thread.
#pragma once

#include "base/hresult.h"
#include "base/types.h"
#include "com/guid.h"
#include "com/unknown.h"
#include "ui/window.h"

// The one-byte boolean of the platform's interface definitions.
using boolean = unsigned char;

using DBPROMPTOPTIONS = DWORD;
enum DBPROMPTOPTIONSENUM : DWORD {
  DBPROMPTOPTIONS_NONE = 0x0,
  DBPROMPTOPTIONS_WIZARDSHEET = 0x1,
  DBPROMPTOPTIONS_PROPERTYSHEET = 0x2,
  DBPROMPTOPTIONS_BROWSEONLY = 0x8,
  DBPROMPTOPTIONS_DISABLE_PROVIDER_SELECTION = 0x10,
  DBPROMPTOPTIONS_DISABLESAVEPASSWORD = 0x20,
};

using DBSOURCETYPE = DWORD;
enum DBSOURCETYPEENUM : DWORD {
  DBSOURCETYPE_DATASOURCE = 1,
  DBSOURCETYPE_ENUMERATOR = 2,
  DBSOURCETYPE_DATASOURCE_TDP = 1,
  DBSOURCETYPE_DATASOURCE_MDP = 3,
  DBSOURCETYPE_BINDER = 4,
};

// Remote activation is not supported; the structures exist so that the
// slot CreateDBInstanceEx has its platform signature.
struct COSERVERINFO;
struct MULTI_QI {
  const IID* pIID;
  IUnknown* pItf;
  HRESULT hr;
};

#define DB_E_CANCELED ZARVO_HR(0x80040E4E)
#define DB_E_BADINITSTRING ZARVO_HR(0x80040E73)

inline constexpr CLSID CLSID_DataLinks = zarvo::com::ParseGuid("{2206CDB2-19C1-11D1-89E0-00C04FD7A829}");
inline constexpr IID IID_IDataInitialize = zarvo::com::ParseGuid("{2206CCB1-19C1-11D1-89E0-00C04FD7A829}");
inline constexpr IID IID_IDBPromptInitialize = zarvo::com::ParseGuid("{2206CCB0-19C1-11D1-89E0-00C04FD7A829}");

struct IDataInitialize : IUnknown {
  // A new data source object for `pwszInitializationString` (a connection
  // string in the platform's syntax), asked for `riid`. A null or empty
  // string gives a data source with an empty string (the default provider,
  // no settings). `dwClsCtx` is not looked at: the service is in-process.
  // On failure *ppDataSource is null.
  virtual HRESULT STDMETHODCALLTYPE GetDataSource(IUnknown* pUnkOuter, DWORD dwClsCtx,
                                                  LPCOLESTR pwszInitializationString, REFIID riid,
                                                  IUnknown** ppDataSource) = 0;
  // The connection string a data source made by this service holds, with its
  // Password/PWD entries when `fIncludePassword` is non-zero and without
  // them otherwise. The text is allocated with CoTaskMemAlloc; the caller
  // frees it with CoTaskMemFree. On failure *ppwszInitString is null.
  virtual HRESULT STDMETHODCALLTYPE GetInitializationString(IUnknown* pDataSource, boolean fIncludePassword,
                                                            LPOLESTR* ppwszInitString) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateDBInstance(REFCLSID clsidProvider, IUnknown* pUnkOuter, DWORD dwClsCtx,
                                                     LPOLESTR pwszReserved, REFIID riid,
                                                     IUnknown** ppDataSource) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateDBInstanceEx(REFCLSID clsidProvider, IUnknown* pUnkOuter,
                                                       DWORD dwClsCtx, LPOLESTR pwszReserved,
                                                       COSERVERINFO* pServerInfo, ULONG cmq,
                                                       MULTI_QI* rgmqResults) = 0;
  virtual HRESULT STDMETHODCALLTYPE LoadStringFromStorage(LPCOLESTR pwszFileName, LPOLESTR* ppwszInitializationString) = 0;
  virtual HRESULT STDMETHODCALLTYPE WriteStringToStorage(LPCOLESTR pwszFileName, LPCOLESTR pwszInitializationString,
                                                         DWORD dwCreationDisposition) = 0;
};

struct IDBPromptInitialize : IUnknown {
  // Shows the "Data Link Properties" sheet, owned by `hWndParent` (null: no
  // owner), pre-filled from *ppDataSource when that is one of this
  // service's data sources. OK: *ppDataSource is released and replaced by a
  // new data source for the edited string, asked for `riid`. Cancel:
  // DB_E_CANCELED, *ppDataSource as it was. Every other failure also leaves
  // *ppDataSource as it was.
  // REQUIRES: called on the thread that shows the process's dialogs.
  virtual HRESULT STDMETHODCALLTYPE PromptDataSource(IUnknown* pUnkOuter, HWND hWndParent,
                                                     DBPROMPTOPTIONS dwPromptOptions, ULONG cSourceTypeFilter,
                                                     DBSOURCETYPE* rgSourceTypeFilter,
                                                     LPCOLESTR pwszszzProviderFilter, REFIID riid,
                                                     IUnknown** ppDataSource) = 0;
  virtual HRESULT STDMETHODCALLTYPE PromptFileName(HWND hWndParent, DBPROMPTOPTIONS dwPromptOptions,
                                                   LPCOLESTR pwszInitialDirectory, LPCOLESTR pwszInitialFile,
                                                   LPCOLESTR* ppwszSelectedFile) = 0;
};

ZARVO_INTERFACE(IDataInitialize, IUnknown, IID_IDataInitialize);
ZARVO_INTERFACE(IDBPromptInitialize, IUnknown, IID_IDBPromptInitialize);
