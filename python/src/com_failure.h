// How a failed automation call reaches Python: one exception class,
// zarvo.com_error, carrying the HRESULT and the callee's error information.
#pragma once

#include <pybind11/pybind11.h>

#include <string>

#include "automation/types.h"

namespace zarvo::python {

// A failed call, as the script sees it. `code` is what the call answered;
// for DISP_E_EXCEPTION, `scode` is the member's own code and the texts are
// the member's error information (else `scode` equals `code`).
struct ComFailure {
  HRESULT code = E_FAIL;
  HRESULT scode = E_FAIL;
  std::string description;  // UTF-8, never empty (the system's text for `code` when nobody said more)
  std::string source;
  std::string help_file;
  DWORD help_context = 0;
  int argument_error = -1;  // position of the offending argument (first = 0), -1: none
};

// Throws `failure` as a C++ exception that the module translates into
// zarvo.com_error.
[[noreturn]] void Raise(ComFailure failure);
[[noreturn]] void Raise(HRESULT code, std::string description = {});
// Throws for a failing `hr` with the system's text (and the thread's error
// information, when the callee left some); returns otherwise.
void ThrowIfFailed(HRESULT hr);
// Throws for a failing Invoke: DISP_E_EXCEPTION reads (and frees) `exception`.
// REQUIRES: `exception` was zero-initialised before the call.
void ThrowIfInvokeFailed(HRESULT hr, EXCEPINFO& exception, UINT argument_error, UINT argument_count);

// Sets the exception being handled as the current Python error
// (zarvo.com_error for automation failures). REQUIRES: inside a catch block.
void SetPythonError() noexcept;
// Reports the exception being handled through sys.unraisablehook, naming
// `where` (may be null), and clears it. REQUIRES: inside a catch block, GIL held.
void ReportUnraisable(pybind11::handle where) noexcept;

// Creates zarvo.com_error in `module` and installs the translation.
void RegisterComError(pybind11::module_& module);

}  // namespace zarvo::python
