// The class object of an in-process server's creatable class, and the
// registry entries that make such a class creatable.
//
//   factory = zarvo::com::Make<zarvo::com::ClassObject<ConnectionObject, _Connection>>();
//
// Each library that serves objects instantiates the template in its own
// code, so LockServer and the class object's own life count on that
// library's ThisModule() (see com/module.h).
#pragma once

#include <string>

#include "com/error.h"
#include "com/implements.h"
#include "com/module.h"

namespace zarvo::com {

// Creates `Object` (default-constructed through Make) and answers the
// interface asked for, starting from `Identity`, the object's first
// interface. No aggregation.
template <class Object, class Identity>
class ClassObject final : public Implements<ClassObject<Object, Identity>, IClassFactory> {
 public:
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** object) noexcept override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    ComPtr<Object> created;
    HRESULT hr = Guarded([&] { created = Make<Object>(); });
    if (FAILED(hr)) return hr;
    return static_cast<Identity*>(created.get())->QueryInterface(iid, object);
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) noexcept override {
    if (lock) {
      ThisModule().Increment();
    } else {
      ThisModule().Decrement();
    }
    return S_OK;
  }

 private:
  ModuleReference module_;
};

// One creatable class of an in-process server, as registration writes it.
struct InprocClass {
  const CLSID* clsid;
  const char16_t* prog_id;      // also the version-independent ProgID
  const char16_t* description;  // default value of the class and ProgID keys
  const GUID* type_library;     // null when the class names none
};

// Writes, under HKEY_CLASSES_ROOT: CLSID\{clsid} (description),
// InprocServer32 (`library_path`, ThreadingModel Apartment), ProgID,
// VersionIndependentProgID and TypeLib; and the ProgID key with its CLSID.
// Throws HResultError with the registry's code when a write fails.
ZARVO_EXPORT void RegisterInprocClass(const InprocClass& entry, const std::u16string& library_path);

// Removes what RegisterInprocClass wrote; missing keys are no failure.
ZARVO_EXPORT void UnregisterInprocClass(const InprocClass& entry) noexcept;

// The full path of the shared library that holds `address` (any function
// or object of it), as registration records it.
ZARVO_EXPORT std::string LibraryPathOf(const void* address);

}  // namespace zarvo::com
