#include "com_failure.h"

#include "automation/bstr.h"
#include "automation/error_info.h"
#include "automation/errors.h"
#include "com/error.h"
#include "text/code_page.h"

namespace zarvo::python {

namespace py = pybind11;

namespace {

// Thrown inside the module, translated once at the Python boundary.
struct ComFailureException {
  ComFailure failure;
};

PyObject* com_error_type = nullptr;

std::string TakeBstr(BSTR& text) {
  std::string result = text::WideToUtf8(automation::AdoptBstr(text).view());
  text = nullptr;
  return result;
}

ComFailure FailureOf(const com::HResultError& error) {
  ComFailure failure;
  failure.code = failure.scode = error.code();
  failure.description = error.message();
  failure.source = error.source();
  failure.help_file = error.help_file();
  failure.help_context = error.help_context();
  return failure;
}

// Raises zarvo.com_error for `f` as the current Python error.
void SetComError(const ComFailure& f) {
  py::object argerror = f.argument_error < 0 ? py::none() : py::object(py::int_(f.argument_error));
  py::tuple excepinfo = py::make_tuple(0, f.source, f.description, f.help_file, f.help_context, f.scode);
  py::object error = py::reinterpret_steal<py::object>(PyObject_CallFunctionObjArgs(
      com_error_type, py::int_(f.code).ptr(), py::str(f.description).ptr(), excepinfo.ptr(), argerror.ptr(), nullptr));
  if (!error) return;  // the Python error of the failed construction stands
  error.attr("hresult") = f.code;
  error.attr("scode") = f.scode;
  error.attr("description") = f.description;
  error.attr("source") = f.source;
  error.attr("helpfile") = f.help_file;
  error.attr("helpcontext") = f.help_context;
  error.attr("argerror") = argerror;
  PyErr_SetObject(com_error_type, error.ptr());
}

}  // namespace

void Raise(ComFailure failure) {
  if (failure.description.empty()) failure.description = com::ErrorText(failure.scode);
  throw ComFailureException{std::move(failure)};
}

void Raise(HRESULT code, std::string description) {
  ComFailure failure;
  failure.code = failure.scode = code;
  failure.description = std::move(description);
  Raise(std::move(failure));
}

void ThrowIfFailed(HRESULT hr) {
  if (SUCCEEDED(hr)) return;
  com::HResultError error = automation::CalleeFailure(hr, true);
  Raise(FailureOf(error));
}

void ThrowIfInvokeFailed(HRESULT hr, EXCEPINFO& exception, UINT argument_error, UINT argument_count) {
  if (SUCCEEDED(hr)) return;
  if (hr != DISP_E_EXCEPTION) {
    // Invoke reports argument positions last argument first.
    bool names_argument = (hr == DISP_E_TYPEMISMATCH || hr == DISP_E_PARAMNOTFOUND || hr == DISP_E_OVERFLOW) &&
                          argument_error < argument_count;
    ComFailure failure;
    failure.code = failure.scode = hr;
    failure.argument_error = names_argument ? static_cast<int>(argument_count - 1 - argument_error) : -1;
    GetErrorInfo(0, nullptr);  // nothing a failed dispatch leaves behind is about this call
    Raise(std::move(failure));
  }
  if (exception.pfnDeferredFillIn != nullptr) exception.pfnDeferredFillIn(&exception);
  ComFailure failure;
  failure.code = hr;
  failure.scode = exception.scode != 0 ? exception.scode : static_cast<HRESULT>(exception.wCode);
  failure.source = TakeBstr(exception.bstrSource);
  failure.description = TakeBstr(exception.bstrDescription);
  failure.help_file = TakeBstr(exception.bstrHelpFile);
  failure.help_context = exception.dwHelpContext;
  Raise(std::move(failure));
}

void RegisterComError(py::module_& module) {
  com_error_type = PyErr_NewExceptionWithDoc(
      "zarvo.com_error",
      "A failed automation call. Attributes: hresult (what the call answered), scode (the member's own code "
      "for DISP_E_EXCEPTION, else hresult), description, source, helpfile, helpcontext, argerror (position "
      "of the offending argument or None). args is (hresult, description, excepinfo, argerror) with excepinfo "
      "(0, source, description, helpfile, helpcontext, scode) as other automation clients report it.",
      PyExc_Exception, nullptr);
  if (com_error_type == nullptr) throw py::error_already_set();
  module.add_object("com_error", py::handle(com_error_type));
  py::register_exception_translator([](std::exception_ptr pointer) {
    try {
      if (pointer) std::rethrow_exception(pointer);
    } catch (const ComFailureException&) {
      SetPythonError();
    } catch (const com::HResultError&) {
      SetPythonError();  // a runtime failure inside the module itself (a conversion, a query)
    }
  });
}

void SetPythonError() noexcept {
  try {
    throw;
  } catch (py::error_already_set& error) {
    error.restore();
  } catch (const ComFailureException& thrown) {
    SetComError(thrown.failure);
  } catch (const com::HResultError& error) {
    SetComError(FailureOf(error));
  } catch (const py::builtin_exception& error) {
    error.set_error();
  } catch (const std::exception& error) {
    PyErr_SetString(PyExc_RuntimeError, error.what());
  } catch (...) {
    PyErr_SetString(PyExc_RuntimeError, "unknown failure");
  }
}

void ReportUnraisable(py::handle where) noexcept {
  SetPythonError();
  PyErr_WriteUnraisable(where.ptr());
}

}  // namespace zarvo::python
