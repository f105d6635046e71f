// The one object base for every component object in this code base.
//
//   class Widget : public zarvo::com::Implements<Widget, IWidget, ISupportErrorInfo> { ... };
//   ComPtr<Widget> w = zarvo::com::Make<Widget>(args...);
//
// Implements supplies one reference count and QueryInterface over the
// listed interfaces and every interface they extend; IUnknown answers with
// the first listed interface, which is the object's identity. The single
// QueryInterface/AddRef/Release defined here is the final overrider for the
// IUnknown slots of every listed interface.
//
// Aggregation: an object created with SetOuter(outer) delegates the IUnknown
// functions of all its interfaces to the outer object, and exposes its own
// non-delegating IUnknown through NonDelegatingUnknown(), which the outer
// object holds and queries.
//
// Extra interfaces (tear-offs, contained connection points): Derived may
// define `void* QueryExtraInterface(REFIID iid) noexcept` returning an
// interface pointer or null; the caller of QueryInterface gets an AddRef'd
// identity reference on success.
//
// Threading: the count is atomic unless Derived declares
//   using ThreadingModel = zarvo::com::ApartmentThreaded;
// which promises that the object is only ever used on the thread of the
// apartment that created it (a class registered ThreadingModel=Apartment
// whose pointers are never handed to another thread). Such objects count
// with plain arithmetic, as the platform's single-thread-model objects do:
// a lock-prefixed instruction per AddRef/Release is most of the cost of a
// client walking a recordset field by field.
#pragma once

#include <atomic>
#include <new>
#include <type_traits>
#include <utility>

#include "com/com_ptr.h"
#include "com/unknown.h"

namespace zarvo::com {

namespace detail {

// Walks Interface, then what it extends, up to (not including) IUnknown.
template <typename Object, typename Interface>
void* FindInChain(Object* object, REFIID iid) noexcept {
  if constexpr (std::is_same_v<Interface, IUnknown> || std::is_void_v<Interface>) {
    return nullptr;
  } else {
    if (iid == IidOf<Interface>()) return static_cast<Interface*>(object);
    using Base = typename InterfaceTraits<Interface>::Base;
    if constexpr (!std::is_void_v<Base> && !std::is_same_v<Base, IUnknown>) {
      if (iid == IidOf<Base>()) return static_cast<Base*>(static_cast<Interface*>(object));
      return FindInChain<Object, typename InterfaceTraits<Base>::Base>(object, iid);
    }
    return nullptr;
  }
}

struct ApartmentThreadedTag {};

template <typename T, typename = void>
struct IsApartmentThreaded : std::false_type {};
template <typename T>
struct IsApartmentThreaded<T, std::void_t<typename T::ThreadingModel>>
    : std::is_same<typename T::ThreadingModel, ApartmentThreadedTag> {};

template <typename T, typename = void>
struct HasExtraInterfaces : std::false_type {};
template <typename T>
struct HasExtraInterfaces<T, std::void_t<decltype(std::declval<T&>().QueryExtraInterface(std::declval<REFIID>()))>>
    : std::true_type {};

}  // namespace detail

// The threading model an object class declares to count without atomics.
using ApartmentThreaded = detail::ApartmentThreadedTag;

template <typename Derived, typename First, typename... Rest>
class Implements : public First, public Rest... {
 public:
  // IUnknown of every listed interface.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) noexcept override {
    if (outer_ != nullptr) return outer_->QueryInterface(iid, object);
    return QueryOwnInterface(iid, object);
  }
  ULONG STDMETHODCALLTYPE AddRef() noexcept override {
    if (outer_ != nullptr) return outer_->AddRef();
    return AddRefOwn();
  }
  ULONG STDMETHODCALLTYPE Release() noexcept override {
    if (outer_ != nullptr) return outer_->Release();
    return ReleaseOwn();
  }

  // The object's identity: the outer object's IUnknown when aggregated,
  // else the first listed interface. No reference is added.
  IUnknown* Identity() noexcept {
    return outer_ != nullptr ? outer_ : static_cast<IUnknown*>(static_cast<First*>(this));
  }

  // Makes the object part of an aggregate. REQUIRES: called right after
  // construction, before any reference is handed out; `outer` is not
  // AddRef'd (the outer object owns the inner one, not the reverse).
  void SetOuter(IUnknown* outer) noexcept { outer_ = outer; }

  // The non-delegating IUnknown an aggregating outer object holds.
  IUnknown* NonDelegatingUnknown() noexcept { return &inner_; }

  // The current reference count (for tests and the object's own bookkeeping).
  LONG ReferenceCount() const noexcept { return Count().load(); }

 protected:
  Implements() noexcept = default;
  // Virtual so classes derived from an object class are destroyed whole; the
  // destructor's vtable entries come after every interface slot, so the
  // interfaces' layouts are untouched.
  virtual ~Implements() = default;
  Implements(const Implements&) = delete;
  Implements& operator=(const Implements&) = delete;

  ULONG AddRefOwn() noexcept {
    if constexpr (detail::IsApartmentThreaded<Derived>::value) {
      return static_cast<ULONG>(++references_);
    } else {
      return static_cast<ULONG>(Count().fetch_add(1) + 1);
    }
  }

  ULONG ReleaseOwn() noexcept {
    LONG remaining = 0;
    if constexpr (detail::IsApartmentThreaded<Derived>::value) {
      remaining = --references_;
    } else {
      remaining = Count().fetch_sub(1) - 1;
    }
    if (remaining == 0) {
      // Keep the count stable while the destructor runs, so a temporary
      // reference taken during clean-up cannot destroy the object twice.
      references_ = 1;
      delete static_cast<Derived*>(this);
    }
    return static_cast<ULONG>(remaining);
  }

  HRESULT QueryOwnInterface(REFIID iid, void** object) noexcept {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    void* found = nullptr;
    if (iid == IID_IUnknown) {
      found = outer_ != nullptr ? static_cast<void*>(&inner_) : static_cast<IUnknown*>(static_cast<First*>(this));
    } else {
      found = FindListed<First, Rest...>(iid);
      if constexpr (detail::HasExtraInterfaces<Derived>::value) {
        if (found == nullptr) found = static_cast<Derived*>(this)->QueryExtraInterface(iid);
      }
    }
    if (found == nullptr) return E_NOINTERFACE;
    *object = found;
    if (iid == IID_IUnknown && outer_ != nullptr) {
      AddRefOwn();
    } else {
      AddRef();
    }
    return S_OK;
  }

 private:
  template <typename I, typename... More>
  void* FindListed(REFIID iid) noexcept {
    if (void* p = detail::FindInChain<Implements, I>(this, iid)) return p;
    if constexpr (sizeof...(More) > 0) {
      return FindListed<More...>(iid);
    } else {
      return nullptr;
    }
  }

  // The IUnknown an aggregating outer object holds: it never delegates.
  struct InnerUnknown final : IUnknown {
    explicit InnerUnknown(Implements* o) noexcept : owner(o) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) noexcept override {
      return owner->QueryOwnInterface(iid, object);
    }
    ULONG STDMETHODCALLTYPE AddRef() noexcept override { return owner->AddRefOwn(); }
    ULONG STDMETHODCALLTYPE Release() noexcept override { return owner->ReleaseOwn(); }
    Implements* owner;
  };

  std::atomic_ref<LONG> Count() const noexcept { return std::atomic_ref<LONG>(references_); }

  // Plain storage, accessed atomically through Count() unless the class is
  // apartment-threaded.
  alignas(std::atomic_ref<LONG>::required_alignment) mutable LONG references_ = 1;
  IUnknown* outer_ = nullptr;
  InnerUnknown inner_{this};
};

// Creates a component object with one reference, owned by the result.
// Construction failures propagate as exceptions; nothing leaks.
template <typename T, typename... Args>
ComPtr<T> Make(Args&&... args) {
  return Adopt(new T(std::forward<Args>(args)...));
}

}  // namespace zarvo::com
