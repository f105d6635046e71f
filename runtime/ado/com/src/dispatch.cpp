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

}  // namespace zarvo::ado
