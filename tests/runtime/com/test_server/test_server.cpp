// An in-process server for the activation tests: the four exports, one
// class object and one class.
#include "test_server.h"

#include <atomic>
#include <cstdlib>
#include <string>

#include "com/coapi.h"
#include "com/implements.h"
#include "com/module.h"
#include "registry/registry.h"

ZARVO_DEFINE_MODULE_COUNT()

namespace {

using zarvo::com::ThisModule;

std::atomic<LONG> live_objects{0};

class Calculator : public zarvo::com::Implements<Calculator, ICalculator> {
 public:
  Calculator() { ++live_objects; }
  ~Calculator() override { --live_objects; }

  HRESULT STDMETHODCALLTYPE Add(LONG a, LONG b, LONG* sum) noexcept override {
    if (sum == nullptr) return E_POINTER;
    *sum = a + b;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE LiveObjects(LONG* count) noexcept override {
    if (count == nullptr) return E_POINTER;
    *count = live_objects.load();
    return S_OK;
  }

 private:
  zarvo::com::ModuleReference module_;
};

// The class object: static, never freed; its references count towards
// DllCanUnloadNow.
class CalculatorFactory final : public IClassFactory {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) noexcept override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (iid != IID_IUnknown && iid != IID_IClassFactory) return E_NOINTERFACE;
    *object = static_cast<IClassFactory*>(this);
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() noexcept override { return static_cast<ULONG>(++references_); }
  ULONG STDMETHODCALLTYPE Release() noexcept override { return static_cast<ULONG>(--references_); }

  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** object) noexcept override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (outer != nullptr && iid != IID_IUnknown) return CLASS_E_NOAGGREGATION;
    return zarvo::com::Guarded([&] {
      auto calculator = zarvo::com::Make<Calculator>();
      if (outer != nullptr) {
        calculator->SetOuter(outer);
        // The outer object owns the inner one through its non-delegating
        // IUnknown; that reference is the one Make took.
        *object = calculator->NonDelegatingUnknown();
        (void)calculator.detach();
        return;
      }
      zarvo::com::ThrowIfFailed(calculator->QueryInterface(iid, object));
    });
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) noexcept override {
    const HRESULT hr = CoLockObjectExternal(this, lock, TRUE);
    if (SUCCEEDED(hr)) {
      if (lock) {
        ThisModule().Increment();
      } else {
        ThisModule().Decrement();
      }
    }
    return hr;
  }

  LONG references() const noexcept { return references_.load(); }

 private:
  std::atomic<LONG> references_{0};
};

CalculatorFactory factory;

std::u16string GuidText(REFGUID guid) {
  OLECHAR text[39];
  StringFromGUID2(guid, text, 39);
  return text;
}

// Writes HKEY_CLASSES_ROOT\`path` (default value when `name` is null).
bool WriteString(const std::u16string& path, const char16_t* name, const std::u16string& value) {
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, &key,
                      nullptr) != ERROR_SUCCESS) {
    return false;
  }
  const LSTATUS status = RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                                        static_cast<DWORD>((value.size() + 1) * sizeof(char16_t)));
  RegCloseKey(key);
  return status == ERROR_SUCCESS;
}

// Empty when the file cannot be told (registration then fails).
std::u16string OwnPath() noexcept {
  try {
    return zarvo::com::ThisLibraryWidePath();
  } catch (...) {
    return {};
  }
}

}  // namespace

extern "C" {

ZARVO_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, LPVOID* object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (clsid != CLSID_TestCalculator) return CLASS_E_CLASSNOTAVAILABLE;
  return factory.QueryInterface(iid, object);
}

ZARVO_EXPORT HRESULT DllCanUnloadNow() {
  return ThisModule().value() == 0 && factory.references() == 0 ? S_OK : S_FALSE;
}

ZARVO_EXPORT HRESULT DllRegisterServer() {
  // Lets the tests see how the regsvr tool reports a failing registration.
  if (std::getenv("ZARVO_TEST_SERVER_REFUSE_REGISTRATION") != nullptr) return E_ACCESSDENIED;
  const std::u16string path = OwnPath();
  const std::u16string clsid = GuidText(CLSID_TestCalculator);
  const std::u16string class_key = u"CLSID\\" + clsid;
  const bool written = !path.empty() && WriteString(class_key, nullptr, u"Zarvo test calculator") &&
                       WriteString(class_key + u"\\InprocServer32", nullptr, path) &&
                       WriteString(class_key + u"\\InprocServer32", u"ThreadingModel", u"Apartment") &&
                       WriteString(kTestCalculatorProgId, nullptr, u"Zarvo test calculator") &&
                       WriteString(std::u16string(kTestCalculatorProgId) + u"\\Clsid", nullptr, clsid) &&
                       WriteString(class_key + u"\\ProgID", nullptr, kTestCalculatorProgId);
  return written ? S_OK : E_FAIL;
}

ZARVO_EXPORT HRESULT DllUnregisterServer() {
  const std::u16string class_key = u"CLSID\\" + GuidText(CLSID_TestCalculator);
  for (const std::u16string& key : {class_key + u"\\ProgID", std::u16string(kTestCalculatorProgId) + u"\\Clsid",
                                    std::u16string(kTestCalculatorProgId), class_key + u"\\InprocServer32", class_key}) {
    RegDeleteKeyW(HKEY_CLASSES_ROOT, key.c_str());
  }
  return S_OK;
}

}  // extern "C"
