// The classes of the frame test server, joined the way the system's classes
// join: one ClassEntry each.
#include <optional>
#include <string>

#include "ZarvoFrameTest.h"
#include "automation/bstr.h"
#include "com/module.h"
#include "errors/exception.h"
#include "frame_classes.h"
#include "server/automation_object.h"
#include "server/event_delivery.h"
#include "server/hresult_error.h"
#include "server/server_class.h"
#include "text/code_page.h"

namespace {

using zarvo::server::AutomationObject;

std::optional<std::string>& ConstructionFailure() {
  static std::optional<std::string> message;
  return message;
}

class TFrameWidget : public AutomationObject<TFrameWidget, IFrameWidget, IFrameNotify> {
 public:
  HRESULT STDMETHODCALLTYPE get_Name(BSTR* value) noexcept override {
    return Member([&] { *value = SysAllocStringLen(name_.data(), static_cast<UINT>(name_.size())); }, value);
  }
  HRESULT STDMETHODCALLTYPE put_Name(BSTR value) noexcept override {
    return Member([&] { name_.assign(value == nullptr ? u"" : value, value == nullptr ? 0 : SysStringLen(value)); });
  }
  HRESULT STDMETHODCALLTYPE Fail(BSTR message) noexcept override {
    return Member([&] {
      throw zarvo::Exception(zarvo::text::WideToUtf8(message == nullptr ? u"" : message));
    });
  }
  HRESULT STDMETHODCALLTYPE FailWithCode(LONG code) noexcept override {
    return Member([&] { throw zarvo::server::EHResultError(code, "Component failure", "Component.Source"); });
  }
  HRESULT STDMETHODCALLTYPE Notify(LONG action, LONG index) noexcept override {
    return Member([&] { zarvo::server::DeliverToSubscribers(*event_point(), DISPID_IFrameWidgetEvents_RecordNotify, {action, index}); });
  }
  HRESULT STDMETHODCALLTYPE Touch(IUnknown* unknown) noexcept override {
    return Member([&] {
      if (unknown == nullptr) throw zarvo::Exception("Nadie tocó");
      name_ = u"touched";
    });
  }

 private:
  std::u16string name_;
};

class TFrameGadget : public AutomationObject<TFrameGadget, IFrameGadget> {
 public:
  HRESULT STDMETHODCALLTYPE Ping() noexcept override {
    return Member([&] { zarvo::server::DeliverToSubscribers(*event_point(), DISPID_IFrameGadgetEvents_Pinged); });
  }

 private:
  friend class AutomationObject;
  void Initialize() {
    if (ConstructionFailure()) throw zarvo::Exception(*ConstructionFailure());
  }
};

}  // namespace

std::span<const zarvo::server::ServerClass> zarvo::server::ServerClasses() noexcept {
  static const ServerClass classes[] = {
      ClassEntry<TFrameWidget>(CLSID_FrameWidget, "TFrameWidget"),
      ClassEntry<TFrameGadget>(CLSID_FrameGadget, "TFrameGadget"),
  };
  return classes;
}

extern "C" void FrameTestFailConstruction(const char* message) {
  if (message == nullptr) {
    ConstructionFailure().reset();
  } else {
    ConstructionFailure() = message;
  }
}

extern "C" const char* FrameTestServerPath() {
  static const std::string path = zarvo::com::ThisLibraryPath();
  return path.c_str();
}
