// IUnknown and IClassFactory, and the link from an interface type to its
// identifier that ComPtr and the object base rely on.
//
// Interfaces are structs of pure virtual functions in the platform's slot
// order, without virtual destructors: their Itanium-ABI vtables are laid out
// as the platform's, so C callers can use them through a function table.
#pragma once

#include "base/hresult.h"
#include "base/types.h"
#include "com/guid.h"

namespace zarvo::com {

// InterfaceTraits<I>::iid is I's identifier; InterfaceTraits<I>::Base is the
// interface I extends (void for IUnknown). An interface without traits cannot
// be used with ComPtr::as or the object base: a compile error, not a run-time
// surprise. Declare them with ZARVO_INTERFACE at global scope.
template <typename Interface>
struct InterfaceTraits;

template <typename Interface>
constexpr const IID& IidOf() {
  return InterfaceTraits<Interface>::iid;
}

}  // namespace zarvo::com

#define ZARVO_INTERFACE(Interface, BaseInterface, IidValue) \
  template <>                                               \
  struct zarvo::com::InterfaceTraits<Interface> {           \
    static constexpr const IID& iid = IidValue;             \
    using Base = BaseInterface;                             \
  }

inline constexpr IID IID_IUnknown = zarvo::com::ParseGuid("{00000000-0000-0000-C000-000000000046}");
inline constexpr IID IID_IClassFactory = zarvo::com::ParseGuid("{00000001-0000-0000-C000-000000000046}");

struct IUnknown {
  virtual HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) = 0;
  virtual ULONG STDMETHODCALLTYPE AddRef() = 0;
  virtual ULONG STDMETHODCALLTYPE Release() = 0;
};
using LPUNKNOWN = IUnknown*;

struct IClassFactory : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** object) = 0;
  virtual HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) = 0;
};

ZARVO_INTERFACE(IUnknown, void, IID_IUnknown);
ZARVO_INTERFACE(IClassFactory, IUnknown, IID_IClassFactory);
