// The class object of one automation class: what the library knows about
// the class (from its type library) and the IClassFactory that makes its
// objects.
//
// One per class, made when the library loads its classes and kept until the
// library is unloaded: AddRef and Release count on the server's
// class-object reference count and never free it.
#pragma once

#include <optional>
#include <string>

#include "automation/typeinfo.h"
#include "com/com_ptr.h"
#include "server/failure.h"
#include "server/server_class.h"

namespace zarvo::server {

class ClassObject final : public IClassFactory {
 public:
  // Reads the class's description from `library` (the server's type
  // library). `server_name` (the library's name) forms the ProgID.
  // Raises zarvo::Exception:
  //   "Type information missing for class %s" (no coclass with the class
  //     identifier),
  //   "Incorrect type information for class %s" (no interface marked
  //     default and not source),
  //   "Dispatch interface missing from class %s" (the implementation class
  //     does not answer that interface),
  // with the implementation class name for %s.
  ClassObject(const ServerClass& entry, ITypeLib* library, const std::u16string& server_name);
  ClassObject(const ClassObject&) = delete;
  ClassObject& operator=(const ClassObject&) = delete;

  // IUnknown: answers IUnknown and IClassFactory.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) noexcept override;
  ULONG STDMETHODCALLTYPE AddRef() noexcept override;
  ULONG STDMETHODCALLTYPE Release() noexcept override;

  // IClassFactory.
  // E_POINTER for a null `object`; CLASS_E_NOAGGREGATION for an outer
  // object with any interface but IUnknown; E_UNEXPECTED (after the
  // construction-failure box) when construction raised; else the new
  // object's answer to `iid` (the object is destroyed when it fails).
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** object) noexcept override;
  // Keeps (TRUE) or releases an external lock on this class object, and
  // counts it in the server's object count; an unlock without a lock held
  // changes no count. Returns the platform's result.
  HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) noexcept override;

  const CLSID& clsid() const noexcept { return *entry_.clsid; }
  const std::string& implementation_name() const noexcept { return implementation_name_; }
  const std::u16string& class_name() const noexcept { return class_name_; }
  const std::u16string& description() const noexcept { return description_; }
  const std::u16string& prog_id() const noexcept { return error_source_.prog_id; }
  // The class's dispatch interface: its identifier and its type description
  // (the dispatch view of the dual interface).
  const IID& dispatch_iid() const noexcept { return error_source_.interface_id; }
  ITypeInfo* dispatch_info() const noexcept { return dispatch_info_.get(); }
  ITypeInfo* class_info() const noexcept { return class_info_.get(); }
  // The class's event interface, when its description names one.
  const std::optional<IID>& event_iid() const noexcept { return event_iid_; }
  ITypeInfo* event_info() const noexcept { return event_info_.get(); }
  const ErrorSource& error_source() const noexcept { return error_source_; }
  // Show a message box when construction fails.
  bool show_errors() const noexcept { return true; }

 private:
  const ServerClass& entry_;
  std::string implementation_name_;
  std::u16string class_name_;
  std::u16string description_;
  ErrorSource error_source_;
  com::ComPtr<ITypeInfo> class_info_;
  com::ComPtr<ITypeInfo> dispatch_info_;
  std::optional<IID> event_iid_;
  com::ComPtr<ITypeInfo> event_info_;
};

}  // namespace zarvo::server
