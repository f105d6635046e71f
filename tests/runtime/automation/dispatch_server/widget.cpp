// Widget: a dual-interface object whose IDispatch is the runtime's
// type-description dispatch over its own embedded type library.
#include <dlfcn.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "automation/dispatch_object.h"
#include "automation/error_info.h"
#include "automation/oleauto.h"
#include "automation/typelib.h"
#include "com/implements.h"
#include "com/module.h"
#include "registry/registry.h"
#include "widget_server.h"

ZARVO_DEFINE_MODULE_COUNT()

namespace {

using zarvo::com::ComPtr;

std::string OwnPath() {
  Dl_info info{};
  dladdr(reinterpret_cast<void*>(&OwnPath), &info);
  return std::filesystem::canonical(info.dli_fname).string();
}

std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

BSTR Alloc(const std::u16string& s) { return SysAllocStringLen(s.data(), static_cast<UINT>(s.size())); }

std::u16string View(BSTR b) { return b == nullptr ? std::u16string() : std::u16string(b, SysStringLen(b)); }

HRESULT DescribedTypeInfo(ITypeInfo** info) {
  ComPtr<ITypeLib> lib;
  HRESULT hr = LoadTypeLib(Wide(OwnPath()).c_str(), lib.put());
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

std::u16string GuidText(const GUID& g) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2, g.Data3,
                g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return Wide(buf);
}

bool WriteKey(const std::u16string& path, const char16_t* name, const std::u16string& value) {
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                      &key, nullptr) != ERROR_SUCCESS) {
    return false;
  }
  bool ok = RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                           static_cast<DWORD>((value.size() + 1) * 2)) == ERROR_SUCCESS;
  RegCloseKey(key);
  return ok;
}

const std::u16string kProgId = u"DispatchTest.Widget";

}  // namespace

extern "C" ZARVO_EXPORT HRESULT CreateWidget(const OLECHAR* name, IWidget** widget) {
  if (widget == nullptr) return E_POINTER;
  return zarvo::com::Guarded([&] { *widget = zarvo::com::Make<Widget>(name ? name : u"").detach(); });
}

extern "C" ZARVO_EXPORT LONG WidgetObjectCount() { return zarvo::com::ThisModule().value(); }

extern "C" ZARVO_EXPORT const char* WidgetServerPath() {
  static const std::string path = OwnPath();
  return path.c_str();
}

extern "C" ZARVO_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (clsid != CLSID_Widget) return CLASS_E_CLASSNOTAVAILABLE;
  ComPtr<WidgetFactory> factory;
  HRESULT hr = zarvo::com::Guarded([&] { factory = zarvo::com::Make<WidgetFactory>(); });
  if (FAILED(hr)) return hr;
  return factory->QueryInterface(iid, object);
}

extern "C" ZARVO_EXPORT HRESULT DllCanUnloadNow() { return zarvo::com::ThisModule().value() == 0 ? S_OK : S_FALSE; }

extern "C" ZARVO_EXPORT HRESULT DllRegisterServer() {
  std::string path = OwnPath();
  std::u16string wide_path = Wide(path);
  ComPtr<ITypeLib> lib;
  HRESULT hr = LoadTypeLib(wide_path.c_str(), lib.put());
  if (FAILED(hr)) return hr;
  std::u16string help_dir = Wide(std::filesystem::path(path).parent_path().string());
  hr = RegisterTypeLib(lib.get(), wide_path.c_str(), help_dir.c_str());
  if (FAILED(hr)) return hr;
  std::u16string clsid = u"CLSID\\" + GuidText(CLSID_Widget);
  bool ok = WriteKey(clsid, nullptr, u"Widget Object") && WriteKey(clsid + u"\\InprocServer32", nullptr, wide_path) &&
            WriteKey(clsid + u"\\InprocServer32", u"ThreadingModel", u"Apartment") &&
            WriteKey(clsid + u"\\ProgID", nullptr, kProgId) && WriteKey(clsid + u"\\TypeLib", nullptr, GuidText(LIBID_DispatchTest)) &&
            WriteKey(kProgId, nullptr, u"Widget Object") && WriteKey(kProgId + u"\\Clsid", nullptr, GuidText(CLSID_Widget));
  return ok ? S_OK : E_FAIL;
}

extern "C" ZARVO_EXPORT HRESULT DllUnregisterServer() {
  UnRegisterTypeLib(LIBID_DispatchTest, 1, 0, 0, SYS_WIN64);
  RegDeleteTreeW(HKEY_CLASSES_ROOT, (u"CLSID\\" + GuidText(CLSID_Widget)).c_str());
  RegDeleteTreeW(HKEY_CLASSES_ROOT, kProgId.c_str());
  return S_OK;
}
