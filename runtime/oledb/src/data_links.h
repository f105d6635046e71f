// The DataLinks object: IDataInitialize and IDBPromptInitialize over the
// service's data sources and its property sheet (contracts in
// oledb/data_links.h).
#pragma once

#include "automation/error_info.h"
#include "com/implements.h"
#include "com/module.h"
#include "oledb/data_links.h"

namespace zarvo::oledb {

// Created by the DataLinks entry in module.cpp's class table, which asks for IDataInitialize
// first; com::Implements supplies IUnknown over the three listed interfaces, and ThreadingModel
// marks the object apartment-threaded.
class DataLinksObject final
    : public com::Implements<DataLinksObject, IDataInitialize, IDBPromptInitialize, ISupportErrorInfo> {
 public:
  using ThreadingModel = com::ApartmentThreaded;

  // IDataInitialize
  HRESULT STDMETHODCALLTYPE GetDataSource(IUnknown* outer, DWORD context, LPCOLESTR text, REFIID iid,
                                          IUnknown** data_source) noexcept override;
  // Only an object that answers IDataLinkSource carries settings that SettingsOf can read back;
  // include_password plays the same part as in InitializationString, which drops Password and PWD
  // entries when it is false.
  HRESULT STDMETHODCALLTYPE GetInitializationString(IUnknown* data_source, boolean include_password,
                                                    LPOLESTR* text) noexcept override;
  HRESULT STDMETHODCALLTYPE CreateDBInstance(REFCLSID provider, IUnknown* outer, DWORD context, LPOLESTR reserved,
                                             REFIID iid, IUnknown** data_source) noexcept override;
  // results holds count entries, each with an IID to ask for and its own interface pointer and
  // HRESULT to fill, as in CoCreateInstanceEx.
  HRESULT STDMETHODCALLTYPE CreateDBInstanceEx(REFCLSID provider, IUnknown* outer, DWORD context,
                                               LPOLESTR reserved, COSERVERINFO* server, ULONG count,
                                               MULTI_QI* results) noexcept override;
  // file_name names a data link file whose content is an initialization string.
  HRESULT STDMETHODCALLTYPE LoadStringFromStorage(LPCOLESTR file_name, LPOLESTR* text) noexcept override;
  // disposition takes the CreateFile creation dispositions, such as CREATE_ALWAYS to replace an
  // existing file.
  HRESULT STDMETHODCALLTYPE WriteStringToStorage(LPCOLESTR file_name, LPCOLESTR text,
                                                 DWORD disposition) noexcept override;

  // IDBPromptInitialize
  HRESULT STDMETHODCALLTYPE PromptDataSource(IUnknown* outer, HWND owner, DBPROMPTOPTIONS options,
                                             ULONG source_type_count, DBSOURCETYPE* source_types,
                                             LPCOLESTR provider_filter, REFIID iid,
                                             IUnknown** data_source) noexcept override;
  // selected_file is allocated for the caller, who frees it with CoTaskMemFree.
  HRESULT STDMETHODCALLTYPE PromptFileName(HWND owner, DBPROMPTOPTIONS options, LPCOLESTR initial_directory,
                                           LPCOLESTR initial_file, LPCOLESTR* selected_file) noexcept override;

  // ISupportErrorInfo: both interfaces publish error information.
  HRESULT STDMETHODCALLTYPE InterfaceSupportsErrorInfo(REFIID iid) noexcept override;

 private:
  // A member like DataSourceObject's module_, so it is destroyed only together with the object.
  com::ModuleReference module_;
};

}  // namespace zarvo::oledb
