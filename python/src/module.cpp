// The zarvo._native extension: automation objects, their events and one
// exception class for their failures. The Python package zarvo builds the
// script-facing names (Dispatch, DispatchWithEvents, WithEvents) on it.
#include <pybind11/pybind11.h>

#include "automation_object.h"
#include "com/coapi.h"
#include "com_failure.h"
#include "conversion.h"
#include "event_sink.h"

namespace zarvo::python {
namespace {

namespace py = pybind11;

// The calling thread joins a single-threaded apartment on first use, as a
// script host does before its first CreateObject, and stays in it: objects
// may outlive any scope we could tie the apartment to. A thread already in
// the multithreaded apartment keeps it.
void EnsureThreadInitialized() {
  thread_local bool initialized = false;
  if (initialized) return;
  HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  if (hr != RPC_E_CHANGED_MODE) ThrowIfFailed(hr);
  initialized = true;
}

py::object Dispatch(py::handle what) {
  if (DispatchOf(what) != nullptr) return WrapObject(DispatchOf(what));
  if (!py::isinstance<py::str>(what)) throw py::type_error("Dispatch takes a ProgID, a CLSID text or an object");
  EnsureThreadInitialized();
  std::u16string name = TextFromPython(what);
  CLSID clsid{};
  ThrowIfFailed(CLSIDFromString(name.c_str(), &clsid));  // text without braces is a ProgID
  com::ComPtr<IDispatch> object;
  ThrowIfFailed(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, object.put_void()));
  return WrapObject(object.get());
}

}  // namespace
}  // namespace zarvo::python

PYBIND11_MODULE(_native, module) {
  using namespace zarvo::python;
  module.doc() = "Late-bound automation over the Zarvo component runtime.";
  RegisterComError(module);
  RegisterAutomationObject(module);
  RegisterEvents(module);
  module.def("Dispatch", &Dispatch, pybind11::arg("progid"),
             "Creates the object of a ProgID or \"{CLSID}\" (or wraps an automation object) and answers a "
             "zarvo.AutomationObject.");
  module.def("FreeUnusedLibraries", [] { CoFreeUnusedLibraries(); },
             "Unloads every server library that holds no object any more.");
}
