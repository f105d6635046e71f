#include "dispatch.h"

#include "automation/oleauto.h"
#include "automation/typelib.h"
#include "com/com_ptr.h"
#include "com/module.h"

namespace zarvo::ado {

namespace {

ITypeLib* OwnLibrary() noexcept {
  static const com::ComPtr<ITypeLib> library = []() noexcept {
    com::ComPtr<ITypeLib> lib;
    try {
      if (FAILED(LoadTypeLib(com::ThisLibraryWidePath().c_str(), lib.put()))) lib.reset();
    } catch (...) {
      lib.reset();
    }
    return lib;
  }();
  return library.get();
}

}  // namespace

ITypeInfo* DescriptionOf(REFIID iid) noexcept {
  // The dual interfaces the component's objects expose, described once per
  // process (thread-safe static initialisation; read-only afterwards).
  struct Descriptions {
    IID iid[6] = {IID__Connection, IID__Recordset, IID_Fields, IID_Field, IID_Errors, IID_Error};
    com::ComPtr<ITypeInfo> info[6];
    Descriptions() noexcept {
      ITypeLib* lib = OwnLibrary();
      for (std::size_t i = 0; lib != nullptr && i < std::size(iid); ++i) {
        if (FAILED(lib->GetTypeInfoOfGuid(iid[i], info[i].put()))) info[i].reset();
      }
    }
  };
  static const Descriptions descriptions;
  for (std::size_t i = 0; i < std::size(descriptions.iid); ++i) {
    if (descriptions.iid[i] == iid) return descriptions.info[i].get();
  }
  return nullptr;
}

HRESULT DispatchTypeInfo(REFIID iid, UINT index, ITypeInfo** info) noexcept {
  if (info == nullptr) return E_INVALIDARG;
  *info = nullptr;
  if (index != 0) return DISP_E_BADINDEX;
  ITypeInfo* description = DescriptionOf(iid);
  if (description == nullptr) return TYPE_E_CANTLOADLIBRARY;
  description->AddRef();
  *info = description;
  return S_OK;
}

HRESULT DispatchIdsOfNames(REFIID iid, LPOLESTR* names, UINT count, DISPID* ids) noexcept {
  ITypeInfo* description = DescriptionOf(iid);
  if (description == nullptr) return TYPE_E_CANTLOADLIBRARY;
  return DispGetIDsOfNames(description, names, count, ids);
}

HRESULT DispatchInvoke(void* object, REFIID iid, DISPID id, WORD flags, DISPPARAMS* params, VARIANT* result,
                       EXCEPINFO* exception, UINT* arg_error) noexcept {
  ITypeInfo* description = DescriptionOf(iid);
  if (description == nullptr) return TYPE_E_CANTLOADLIBRARY;
  // Script clients set object properties with either put flavour.
  if (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) flags |= DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF;
  return DispInvoke(object, description, id, flags, params, result, exception, arg_error);
}

}  // namespace zarvo::ado
