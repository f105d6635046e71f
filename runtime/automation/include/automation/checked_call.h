// The checked call: how code calls out through an interface.
//
//   Check(connection->Open(...));                      // any callee
//   Check(connection->Open(...), connection.get(), IidOf<IConnection>());
//
// A failing HRESULT becomes a CallError carrying the callee's error
// information (description, source, help file, help context) when it
// published one with SetErrorInfo. Success codes pass through.
#pragma once

#include <string>

#include "automation/types.h"
#include "com/error.h"
#include "com/guid.h"

namespace zarvo::automation {

class ZARVO_EXPORT CallError : public com::HResultError {
 public:
  // `message` is the UTF-8 form of `description`, or the system's text for
  // `code` ("OLE error XXXXXXXX" when it has none) when the description is
  // empty. `has_error_info` says whether the callee published the fields.
  CallError(HRESULT code, std::u16string description, std::u16string source, std::u16string help_file,
            DWORD help_context, GUID iid, bool has_error_info);

  // The callee's own texts, as it published them (empty when it did not).
  const std::u16string& description() const noexcept { return description_; }
  const std::u16string& source() const noexcept { return source_; }
  const std::u16string& help_file() const noexcept { return help_file_; }
  DWORD help_context() const noexcept { return help_context_; }
  // The interface the error information names (GUID_NULL when none).
  const GUID& iid() const noexcept { return iid_; }
  // True when the callee published error information for this failure.
  bool has_error_info() const noexcept { return has_error_info_; }

 private:
  std::u16string description_;
  std::u16string source_;
  std::u16string help_file_;
  DWORD help_context_;
  GUID iid_;
  bool has_error_info_;
};

// The system's text for `code`, or "OLE error XXXXXXXX" (eight upper-case
// hexadecimal digits) when it has none. UTF-8.
ZARVO_EXPORT std::string ErrorText(HRESULT code);

// Throws CallError for a failing `hr`, taking (and clearing) the thread's
// error information; returns `hr` otherwise.
ZARVO_EXPORT HRESULT Check(HRESULT hr);

// As Check(hr), but trusts the thread's error information only when `callee`
// says through ISupportErrorInfo that `iid` publishes it; stale information
// left by someone else is cleared and not used.
ZARVO_EXPORT HRESULT Check(HRESULT hr, IUnknown* callee, REFIID iid);

}  // namespace zarvo::automation
