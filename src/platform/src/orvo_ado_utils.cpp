#include "platform/orvo_ado_utils.h"

#include <cfenv>
#include <memory>

#include "automation/error_info.h"
#include "com/coapi.h"
#include "errors/exception.h"
#include "oledb/data_links.h"
#include "server/hresult_error.h"

namespace zarvo::platform {
namespace {

// Restores the floating-point environment on every path out of the creation.
class FloatingPointGuard {
 public:
  FloatingPointGuard() { std::fegetenv(&saved_); }
  ~FloatingPointGuard() {
    std::feclearexcept(FE_ALL_EXCEPT);
    std::fesetenv(&saved_);
  }
  FloatingPointGuard(const FloatingPointGuard&) = delete;
  FloatingPointGuard& operator=(const FloatingPointGuard&) = delete;

 private:
  std::fenv_t saved_;
};

// A new DataLinks object asked for `Interface`.
template <class Interface>
com::ComPtr<Interface> NewDataLinks() {
  com::ComPtr<Interface> service;
  server::CheckPlatformCall(
      CoCreateInstance(CLSID_DataLinks, nullptr, CLSCTX_INPROC_SERVER, com::IidOf<Interface>(), service.put_void()));
  return service;
}

// The data source made from `initial`, or none when the service cannot make
// one: the sheet then starts empty, which is no failure of the prompt.
com::ComPtr<IUnknown> DataSourceFor(IDataInitialize& service, const std::u16string& initial) {
  com::ComPtr<IUnknown> data_source;
  if (initial.empty()) return data_source;
  if (FAILED(service.GetDataSource(nullptr, CLSCTX_INPROC_SERVER, initial.c_str(), IID_IUnknown, data_source.put()))) {
    SetErrorInfo(0, nullptr);  // the refusal is not the caller's failure
    data_source.reset();
  }
  return data_source;
}

struct TaskMemFree {
  void operator()(char16_t* text) const noexcept { CoTaskMemFree(text); }
};

}  // namespace

com::ComPtr<IUnknown> CreateDatabaseObject(REFCLSID clsid) {
  com::ComPtr<IUnknown> object;
  HRESULT result;
  {
    FloatingPointGuard guard;
    result = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER, IID_IUnknown,
                              object.put_void());
  }
  if (result == REGDB_E_CLASSNOTREG) throw Exception(kDatabaseComponentMissingMessage);
  server::CheckPlatformCall(result);
  return object;
}

std::u16string PromptConnectionString(HWND parent, const std::u16string& initial) {
  com::ComPtr<IDataInitialize> service = NewDataLinks<IDataInitialize>();
  com::ComPtr<IUnknown> data_source = DataSourceFor(*service.get(), initial);
  com::ComPtr<IDBPromptInitialize> prompt = NewDataLinks<IDBPromptInitialize>();

  IUnknown* in_out = data_source.detach();
  const HRESULT prompted = prompt->PromptDataSource(nullptr, parent, DBPROMPTOPTIONS_PROPERTYSHEET, 0, nullptr, nullptr,
                                                    IID_IUnknown, &in_out);
  data_source.attach(in_out);
  if (FAILED(prompted)) {
    SetErrorInfo(0, nullptr);  // cancelled or failed: the string stays as given
    return initial;
  }

  char16_t* raw = nullptr;
  server::CheckInterfaceCall(service->GetInitializationString(data_source.get(), true, &raw));
  const std::unique_ptr<char16_t, TaskMemFree> text(raw);
  return text != nullptr ? std::u16string(text.get()) : std::u16string();
}

}  // namespace zarvo::platform
