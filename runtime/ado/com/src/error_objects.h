// The Errors collection of a connection and its Error items: what the last
// failing operation reported, in the engine's words.
#pragma once

#include <string>
#include <vector>

#include "ado/engine/result.h"
#include "ado/msado15.h"
#include "automation/error_info.h"
#include "com/implements.h"
#include "com/module.h"
#include "dispatch.h"

namespace zarvo::ado {

class ErrorItem final : public DescribedObject<ErrorItem, Error, ISupportErrorInfo> {
 public:
  // The component's classes are registered ThreadingModel=Apartment.
  using ThreadingModel = com::ApartmentThreaded;
  ErrorItem(LONG number, std::u16string source, const engine::EngineError& error);

  HRESULT STDMETHODCALLTYPE InterfaceSupportsErrorInfo(REFIID iid) noexcept override;

  HRESULT STDMETHODCALLTYPE get_Number(LONG* value) noexcept override;
  HRESULT STDMETHODCALLTYPE get_Source(BSTR* value) noexcept override;
  HRESULT STDMETHODCALLTYPE get_Description(BSTR* value) noexcept override;
  HRESULT STDMETHODCALLTYPE get_HelpFile(BSTR* value) noexcept override;
  HRESULT STDMETHODCALLTYPE get_HelpContext(LONG* value) noexcept override;
  HRESULT STDMETHODCALLTYPE get_SQLState(BSTR* value) noexcept override;
  HRESULT STDMETHODCALLTYPE get_NativeError(LONG* value) noexcept override;

 private:
  com::ModuleReference module_;  // a client may hold an Error past its connection
  LONG number_;
  std::u16string source_;
  std::u16string description_;
  std::u16string sqlstate_;
  LONG native_;
};

class ErrorList final : public DescribedObject<ErrorList, Errors, ISupportErrorInfo> {
 public:
  // The component's classes are registered ThreadingModel=Apartment.
  using ThreadingModel = com::ApartmentThreaded;
  // Replaces the list with one error (the platform clears the collection
  // when a new operation fails).
  void Set(com::ComPtr<ErrorItem> item);
  void Add(com::ComPtr<ErrorItem> item);
  void ClearAll() noexcept { items_.clear(); }

  HRESULT STDMETHODCALLTYPE InterfaceSupportsErrorInfo(REFIID iid) noexcept override;

  HRESULT STDMETHODCALLTYPE get_Count(LONG* count) noexcept override;
  HRESULT STDMETHODCALLTYPE _NewEnum(IUnknown** enumerator) noexcept override;
  HRESULT STDMETHODCALLTYPE Refresh() noexcept override;
  HRESULT STDMETHODCALLTYPE get_Item(VARIANT index, Error** item) noexcept override;
  HRESULT STDMETHODCALLTYPE Clear() noexcept override;

 private:
  com::ModuleReference module_;  // and the collection, or an enumerator over it
  std::vector<com::ComPtr<ErrorItem>> items_;
};

// The position a numeric `index` (any number variant, also by reference)
// names in a collection of `count` items; adErrItemNotFound when out of
// range. Text is a name: answers -1 so that the caller looks it up.
long CollectionIndex(const VARIANT& index, long count);

}  // namespace zarvo::ado
