#include "member.h"

#include <new>

#include "automation/error_info.h"
#include "com/com_ptr.h"
#include "text/code_page.h"

namespace zarvo::oledb {

namespace {

void Publish(REFIID iid, const std::string& message) noexcept {
  try {
    com::ComPtr<ICreateErrorInfo> create;
    if (FAILED(CreateErrorInfo(create.put()))) return;
    std::u16string description = text::Utf8ToWide(message);
    std::u16string source = u"DataLinks";
    create->SetGUID(iid);
    create->SetSource(source.data());
    create->SetDescription(description.data());
    if (auto info = create.try_as<IErrorInfo>()) SetErrorInfo(0, info.get());
  } catch (...) {
    // Out of memory while reporting: the HRESULT alone must do.
  }
}

}  // namespace

HRESULT PublishCurrentException(REFIID iid) noexcept {
  try {
    throw;
  } catch (const com::HResultError& error) {
    Publish(iid, error.message());
    return error.code();
  } catch (const std::bad_alloc&) {
    Publish(iid, "Out of memory.");
    return E_OUTOFMEMORY;
  } catch (const std::exception& error) {
    Publish(iid, error.what());
    return E_FAIL;
  } catch (...) {
    Publish(iid, "Unexpected failure.");
    return E_UNEXPECTED;
  }
}

}  // namespace zarvo::oledb
