// Widget: a dual-interface object whose IDispatch is the runtime's
// type-description dispatch over its own embedded type library.
#include <cstdio>
#include <string>

#include "automation/dispatch_object.h"
#include "automation/error_info.h"
#include "automation/inproc_server.h"
#include "automation/oleauto.h"
#include "automation/typelib.h"
#include "com/implements.h"
#include "com/module.h"
#include "widget_server.h"

namespace {

using zarvo::com::ComPtr;

std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

BSTR Alloc(const std::u16string& s) { return SysAllocStringLen(s.data(), static_cast<UINT>(s.size())); }

std::u16string View(BSTR b) { return b == nullptr ? std::u16string() : std::u16string(b, SysStringLen(b)); }

HRESULT DescribedTypeInfo(ITypeInfo** info) {
  ComPtr<ITypeLib> lib;
  HRESULT hr = LoadTypeLib(zarvo::com::ThisLibraryWidePath().c_str(), lib.put());
  if (FAILED(hr)) return hr;
  return lib->GetTypeInfoOfGuid(IID_IWidget, info);
}

class Widget final : public zarvo::automation::DispatchObject<Widget, IWidget> {
 public:
  explicit Widget(std::u16string name) : name_(std::move(name)) {
    if (FAILED(DescribedTypeInfo(info_.put()))) info_.reset();
  }

  // IDispatch, served from the type description.
  ITypeInfo* DispatchTypeInfo() const noexcept { return info_.get(); }

  // IWidget
  HRESULT STDMETHODCALLTYPE get_Name(BSTR* value) noexcept override {
    *value = Alloc(name_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Name(BSTR value) noexcept override {
    name_ = View(value);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Count(LONG* value) noexcept override {
    *value = count_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Count(LONG value) noexcept override {
    count_ = value;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Add(LONG first, LONG second, LONG* sum) noexcept override {
    *sum = first + second;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Split(BSTR text, BSTR* head, LONG* counter, VARIANT_BOOL* result) noexcept override {
    std::u16string t = View(text);
    std::size_t space = t.find(u' ');
    *head = Alloc(t.substr(0, space));
    ++*counter;
    *result = space == std::u16string::npos ? VARIANT_FALSE : VARIANT_TRUE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Fail(BSTR message) noexcept override {
    ICreateErrorInfo* create = nullptr;
    if (SUCCEEDED(CreateErrorInfo(&create))) {
      create->SetGUID(IID_IWidget);
      create->SetSource(const_cast<LPOLESTR>(kWidgetSource));
      create->SetDescription(message);
      create->SetHelpFile(const_cast<LPOLESTR>(kWidgetHelpFile));
      create->SetHelpContext(kWidgetHelpContext);
      IErrorInfo* info = nullptr;
      if (SUCCEEDED(create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info)))) {
        SetErrorInfo(0, info);
        info->Release();
      }
      create->Release();
    }
    return kWidgetFailure;
  }
  HRESULT STDMETHODCALLTYPE get_Child(IWidget** value) noexcept override {
    *value = nullptr;
    return zarvo::com::Guarded([&] { *value = zarvo::com::Make<Widget>(name_ + u".child").detach(); });
  }
  HRESULT STDMETHODCALLTYPE Echo(VARIANT value, VARIANT* result) noexcept override {
    VariantInit(result);
    return VariantCopy(result, &value);
  }
  HRESULT STDMETHODCALLTYPE Paint(WidgetColor color, LONG* result) noexcept override {
    *result = static_cast<LONG>(color) * 10;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Scale(DOUBLE factor, VARIANT offset, DOUBLE* result) noexcept override {
    double add = 0;
    if (!(offset.vt == VT_ERROR && offset.scode == DISP_E_PARAMNOTFOUND)) {
      VARIANT converted;
      VariantInit(&converted);
      if (FAILED(VariantChangeType(&converted, &offset, 0, VT_R8))) return DISP_E_TYPEMISMATCH;
      add = converted.dblVal;
    }
    *result = factor * count_ + add;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Greet(BSTR who, BSTR* result) noexcept override {
    *result = Alloc(u"Hello, " + View(who));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Adopt(IWidget** other, BSTR* result) noexcept override {
    *result = nullptr;
    std::u16string previous = u"(none)";
    if (*other != nullptr) {
      BSTR name = nullptr;
      (*other)->get_Name(&name);
      previous = View(name);
      SysFreeString(name);
      (*other)->Release();
    }
    *other = zarvo::com::Make<Widget>(u"adopted").detach();
    *result = Alloc(previous);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Identity(IUnknown* object, IUnknown** result) noexcept override {
    *result = object;
    if (object != nullptr) object->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Flag(VARIANT_BOOL on, SHORT small, FLOAT ratio, BSTR* result) noexcept override {
    char text[64];
    std::snprintf(text, sizeof text, "on=%d small=%d ratio=%g", on, small, static_cast<double>(ratio));
    *result = Alloc(Wide(text));
    return S_OK;
  }

 private:
  zarvo::com::ModuleReference module_;
  ComPtr<ITypeInfo> info_;
  std::u16string name_;
  LONG count_ = 0;
};

class WidgetFactory final : public zarvo::com::Implements<WidgetFactory, IClassFactory> {
 public:
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** object) noexcept override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    ComPtr<Widget> widget;
    HRESULT hr = zarvo::com::Guarded([&] { widget = zarvo::com::Make<Widget>(u"widget"); });
    if (FAILED(hr)) return hr;
    return widget->QueryInterface(iid, object);
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) noexcept override {
    if (lock) {
      zarvo::com::ThisModule().Increment();
    } else {
      zarvo::com::ThisModule().Decrement();
    }
    return S_OK;
  }
};

zarvo::com::ComPtr<IClassFactory> MakeWidgetFactory() { return zarvo::com::Make<WidgetFactory>(); }

}  // namespace

extern "C" ZARVO_EXPORT HRESULT CreateWidget(const OLECHAR* name, IWidget** widget) {
  if (widget == nullptr) return E_POINTER;
  return zarvo::com::Guarded([&] { *widget = zarvo::com::Make<Widget>(name ? name : u"").detach(); });
}

extern "C" ZARVO_EXPORT LONG WidgetObjectCount() { return zarvo::com::ThisModule().value(); }

extern "C" ZARVO_EXPORT const char* WidgetServerPath() {
  static const std::string path = zarvo::com::ThisLibraryPath();
  return path.c_str();
}

zarvo::automation::InprocServer& zarvo::automation::ThisInprocServer() {
  static const ClassTableEntry classes[] = {{&CLSID_Widget, u"DispatchTest.Widget", u"Widget Object", &MakeWidgetFactory}};
  static ClassTable server(classes, {.type_library = true});
  return server;
}
