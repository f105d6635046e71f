/*
 * Delivers an automation object's events to a Python handler. EventSubscription finds the object's
 * default source interface: through IProvideClassInfo, or else by searching the type library for
 * the class whose default interface matches the object's. It then builds a MemberTable for that
 * interface and Advises an EventSink on the matching connection point. The sink maps each DISPID
 * to an event name and calls the handler's On<Name> method under the GIL. Values the handler
 * returns are written back into by-reference arguments.
 */
#include "event_sink.h"

#include <string>

#include "automation/typeinfo.h"
#include "com/implements.h"
#include "automation_object.h"
#include "com/module.h"
#include "com_failure.h"
#include "conversion.h"
#include "member_table.h"
#include "text/code_page.h"

ZARVO_DEFINE_MODULE_COUNT()

namespace zarvo::python {

namespace py = pybind11;
using com::ComPtr;

namespace {

// The sink answers IDispatch and the event interface's IID through QueryExtraInterface, so the
// connection point accepts it for that IID. It holds a com::ModuleReference, whose count
// LiveEventSinks reads.
class EventSink final : public com::Implements<EventSink, IDispatch> {
 public:
  using ThreadingModel = com::ApartmentThreaded;

  EventSink(const IID& events, std::shared_ptr<const MemberTable> table, py::handle handler)
      : events_(events), table_(std::move(table)), handler_(py::weakref(handler)) {}
  // The GIL is taken because dropping the weakref touches Python objects, and the final Release
  // may arrive without the GIL held.
  ~EventSink() override {
    py::gil_scoped_acquire gil;
    handler_ = py::weakref();
  }

  void* QueryExtraInterface(REFIID iid) noexcept { return iid == events_ ? static_cast<IDispatch*>(this) : nullptr; }

  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) noexcept override {
    if (count == nullptr) return E_POINTER;
    *count = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) noexcept override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) noexcept override {
    return E_NOTIMPL;
  }
  // Always answers S_OK. Unknown DISPIDs, a collected handler or a missing method are ignored. Any
  // exception goes to ReportUnraisable, naming the method, or None when the failure came before
  // the lookup.
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT* result, EXCEPINFO*,
                                   UINT*) noexcept override {
    if (result != nullptr) VariantInit(result);
    py::gil_scoped_acquire gil;
    py::object method;
    try {
      const Member* event = table_->FindById(id);
      py::object handler = handler_();
      if (event == nullptr || handler.is_none()) return S_OK;
      method = py::getattr(handler, ("On" + text::WideToUtf8(event->name)).c_str(), py::none());
      if (method.is_none()) return S_OK;
      Deliver(method, params);
    } catch (...) {
      ReportUnraisable(method);
    }
    return S_OK;
  }

 private:
  // rgvarg is stored last-first, so arguments are reversed, while by-reference slots keep argument
  // order. If an event passes (count, ByRef status) and the handler returns 2, status becomes 2.
  // Extra tuple values are ignored, and by-reference slots with no matching value keep their old
  // value.
  static void Deliver(const py::object& method, DISPPARAMS* params) {
    UINT count = params == nullptr ? 0 : params->cArgs;
    py::tuple arguments(count);
    std::vector<const VARIANT*> by_reference;
    for (UINT i = 0; i < count; ++i) {
      const VARIANT& argument = params->rgvarg[count - 1 - i];  // the first argument is the last one stored
      arguments[i] = ToPython(argument);
      if ((argument.vt & VT_BYREF) != 0) by_reference.push_back(&argument);
    }
    py::object answer = method(*arguments);
    if (answer.is_none() || by_reference.empty()) return;
    if (py::isinstance<py::tuple>(answer)) {
      py::tuple values = answer;
      for (std::size_t k = 0; k < values.size() && k < by_reference.size(); ++k) {
        AssignThroughReference(*by_reference[k], values[k]);
      }
    } else {
      AssignThroughReference(*by_reference.front(), answer);
    }
  }

  com::ModuleReference module_reference_;
  IID events_;
  std::shared_ptr<const MemberTable> table_;
  py::weakref handler_;
};

class TypeAttrOf {
 public:
  explicit TypeAttrOf(ITypeInfo* info) : info_(info) { ThrowIfFailed(info->GetTypeAttr(&attr_)); }
  ~TypeAttrOf() { info_->ReleaseTypeAttr(attr_); }
  TypeAttrOf(const TypeAttrOf&) = delete;
  TypeAttrOf& operator=(const TypeAttrOf&) = delete;
  const TYPEATTR* operator->() const noexcept { return attr_; }

 private:
  ITypeInfo* info_;
  TYPEATTR* attr_ = nullptr;
};

// The class's implemented type with exactly `flags` among default/source.
ComPtr<ITypeInfo> ImplementedType(ITypeInfo* coclass, INT flags) {
  TypeAttrOf attr(coclass);
  for (UINT i = 0; i < attr->cImplTypes; ++i) {
    INT found = 0;
    if (FAILED(coclass->GetImplTypeFlags(i, &found))) continue;
    // Only the default and source bits are compared. FDEFAULT alone picks the default incoming
    // interface, and FDEFAULT|FSOURCE picks the default event interface.
    if ((found & (IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE)) != flags) continue;
    HREFTYPE reference = 0;
    ComPtr<ITypeInfo> type;
    ThrowIfFailed(coclass->GetRefTypeOfImplType(i, &reference));
    ThrowIfFailed(coclass->GetRefTypeInfo(reference, type.put()));
    return type;
  }
  return nullptr;
}

// The description of the object's class: what it says itself
// (IProvideClassInfo), else the class of its library whose default
// interface is the one the object describes.
ComPtr<ITypeInfo> ClassOf(IDispatch* object) {
  ComPtr<ITypeInfo> coclass;
  if (auto provider = ComPtr<IDispatch>(object).try_as<IProvideClassInfo>()) {
    if (SUCCEEDED(provider->GetClassInfo(coclass.put())) && coclass) return coclass;
    coclass.reset();
  }
  // The fallback takes the first class in the object's library whose default interface has the
  // object's GUID; a null return means no class matched.
  ComPtr<ITypeInfo> own;
  ThrowIfFailed(object->GetTypeInfo(0, LOCALE_USER_DEFAULT, own.put()));
  GUID own_id = TypeAttrOf(own.get())->guid;
  ComPtr<ITypeLib> library;
  UINT index = 0;
  ThrowIfFailed(own->GetContainingTypeLib(library.put(), &index));
  for (UINT i = 0; i < library->GetTypeInfoCount(); ++i) {
    TYPEKIND kind = TKIND_MAX;
    if (FAILED(library->GetTypeInfoType(i, &kind)) || kind != TKIND_COCLASS) continue;
    ComPtr<ITypeInfo> candidate;
    ThrowIfFailed(library->GetTypeInfo(i, candidate.put()));
    ComPtr<ITypeInfo> incoming = ImplementedType(candidate.get(), IMPLTYPEFLAG_FDEFAULT);
    if (incoming && TypeAttrOf(incoming.get())->guid == own_id) return candidate;
  }
  return nullptr;
}

ComPtr<ITypeInfo> SourceInterfaceOf(IDispatch* object) {
  ComPtr<ITypeInfo> coclass = ClassOf(object);
  ComPtr<ITypeInfo> source =
      coclass ? ImplementedType(coclass.get(), IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE) : nullptr;
  if (!source) Raise(E_NOINTERFACE, "The object describes no event interface");
  return source;
}

}  // namespace

// The sink is released at the end of the constructor. After a successful Advise, the sink stays
// alive through the reference held by the connection point.
EventSubscription::EventSubscription(IDispatch* object, py::handle handler) {
  ComPtr<ITypeInfo> source = SourceInterfaceOf(object);
  IID events = TypeAttrOf(source.get())->guid;
  auto container = ComPtr<IDispatch>(object).try_as<IConnectionPointContainer>();
  if (!container) Raise(E_NOINTERFACE, "The object raises no events");
  ThrowIfFailed(container->FindConnectionPoint(events, point_.put()));
  ComPtr<EventSink> sink = com::Make<EventSink>(events, MemberTable::Of(source.get()), handler);
  ThrowIfFailed(point_->Advise(static_cast<IDispatch*>(sink.get()), &cookie_));
}

EventSubscription::~EventSubscription() {
  try {
    Close();
  } catch (...) {
    // The object is going away regardless; its connection point forgets the sink.
  }
}

void EventSubscription::Close() {
  if (!point_) return;
  // point_ is moved out first, so a second Close returns at once even when Unadvise threw.
  ComPtr<IConnectionPoint> point = std::move(point_);
  ThrowIfFailed(point->Unadvise(cookie_));
}

long LiveEventSinks() noexcept { return com::ThisModule().value(); }

void RegisterEvents(py::module_& module) {
  py::class_<EventSubscription>(module, "EventSubscription", "One object's events delivered to one handler.")
      .def(py::init([](py::handle object, py::handle handler) {
             IDispatch* dispatch = DispatchOf(object);
             if (dispatch == nullptr) throw py::type_error("events need an automation object");
             return std::make_unique<EventSubscription>(dispatch, handler);
           }),
           py::arg("object"), py::arg("handler"))
      .def("close", &EventSubscription::Close, "Stops the events (Unadvise).");
  module.def("_live_event_sinks", &LiveEventSinks, "Event sinks alive in this process.");
}

}  // namespace zarvo::python
