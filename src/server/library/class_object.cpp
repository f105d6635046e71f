#include "server/class_object.h"

#include <cstdio>

#include "automation/oleauto.h"
#include "com/coapi.h"
#include "errors/exception.h"
#include "server/construction_error.h"
#include "server/hresult_error.h"
#include "server/server_module.h"
#include "text/code_page.h"

namespace zarvo::server {

namespace {

std::u16string TakeText(BSTR text) {
  std::u16string out(text == nullptr ? u"" : text, text == nullptr ? 0 : SysStringLen(text));
  SysFreeString(text);
  return out;
}

[[noreturn]] void ThrowClassError(const char* format, const char* class_name) {
  char buffer[256];
  std::snprintf(buffer, sizeof buffer, format, class_name);
  throw Exception(buffer);
}

// The type attributes of `info`, released when the holder goes.
class TypeAttributes {
 public:
  explicit TypeAttributes(ITypeInfo* info) : info_(info) { CheckPlatformCall(info->GetTypeAttr(&attr_)); }
  ~TypeAttributes() { info_->ReleaseTypeAttr(attr_); }
  TypeAttributes(const TypeAttributes&) = delete;
  TypeAttributes& operator=(const TypeAttributes&) = delete;
  const TYPEATTR* operator->() const noexcept { return attr_; }

 private:
  ITypeInfo* info_;
  TYPEATTR* attr_ = nullptr;
};

}  // namespace

ClassObject::ClassObject(const ServerClass& entry, ITypeLib* library, const std::u16string& server_name)
    : entry_(entry), implementation_name_(entry.implementation_name) {
  const char* impl = entry.implementation_name;
  // Only a class description will do: an interface with that identifier
  // describes no class.
  if (library->GetTypeInfoOfGuid(*entry.clsid, class_info_.put()) != S_OK ||
      TypeAttributes(class_info_.get())->typekind != TKIND_COCLASS) {
    ThrowClassError("Type information missing for class %s", impl);
  }
  BSTR name = nullptr;
  BSTR doc = nullptr;
  CheckPlatformCall(class_info_->GetDocumentation(MEMBERID_NIL, &name, &doc, nullptr, nullptr));
  class_name_ = TakeText(name);
  description_ = TakeText(doc);
  error_source_.prog_id = server_name + u"." + class_name_;

  bool found_dispatch = false;
  TypeAttributes attr(class_info_.get());
  for (UINT i = 0; i < attr->cImplTypes; ++i) {
    INT flags = 0;
    HREFTYPE ref = 0;
    com::ComPtr<ITypeInfo> target;
    CheckPlatformCall(class_info_->GetImplTypeFlags(i, &flags));
    CheckPlatformCall(class_info_->GetRefTypeOfImplType(i, &ref));
    CheckPlatformCall(class_info_->GetRefTypeInfo(ref, target.put()));
    const IID iid = TypeAttributes(target.get())->guid;
    const bool is_default = (flags & IMPLTYPEFLAG_FDEFAULT) != 0;
    const bool is_source = (flags & IMPLTYPEFLAG_FSOURCE) != 0;
    if (is_default && !is_source && !found_dispatch) {
      found_dispatch = true;
      error_source_.interface_id = iid;
      // The dispatch view of the dual interface, as clients see it.
      CheckPlatformCall(library->GetTypeInfoOfGuid(iid, dispatch_info_.put()));
    } else if (is_default && is_source && !event_iid_) {
      event_iid_ = iid;
      event_info_ = std::move(target);
    }
  }
  if (!found_dispatch) ThrowClassError("Incorrect type information for class %s", impl);
  if (!entry.implements(error_source_.interface_id)) ThrowClassError("Dispatch interface missing from class %s", impl);
}

HRESULT ClassObject::QueryInterface(REFIID iid, void** object) noexcept {
  if (object == nullptr) return E_POINTER;
  if (iid != IID_IUnknown && iid != IID_IClassFactory) {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  *object = static_cast<IClassFactory*>(this);
  AddRef();
  return S_OK;
}

ULONG ClassObject::AddRef() noexcept { return static_cast<ULONG>(ServerModule::Instance().AddClassReference()); }

ULONG ClassObject::Release() noexcept {
  return static_cast<ULONG>(ServerModule::Instance().ReleaseClassReference());
}

HRESULT ClassObject::CreateInstance(IUnknown* outer, REFIID iid, void** object) noexcept {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (outer != nullptr && iid != IID_IUnknown) return CLASS_E_NOAGGREGATION;
  com::ComPtr<IUnknown> made;
  try {
    made = entry_.construct(*this, outer);
  } catch (...) {
    return ReportConstructionFailure(std::current_exception(), show_errors());
  }
  // The creation reference goes with `made`: the object lives on only
  // through what the query handed out.
  return made->QueryInterface(iid, object);
}

HRESULT ClassObject::LockServer(BOOL lock) noexcept {
  // An unlock without a lock changes nothing, here as on the platform's
  // side: counting it would let the server unload under a live object.
  HRESULT hr = CoLockObjectExternal(static_cast<IClassFactory*>(this), lock, TRUE);
  if (lock) {
    ServerModule::Instance().AddObjectLock();
  } else {
    ServerModule::Instance().RemoveObjectLock();
  }
  return hr;
}

}  // namespace zarvo::server
