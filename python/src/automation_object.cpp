#include "automation_object.h"

#include <pybind11/stl.h>

#include <thread>
#include <vector>

#include "automation/bstr.h"
#include "automation/oleauto.h"
#include "automation/variant.h"
#include "com_failure.h"
#include "conversion.h"
#include "text/code_page.h"

namespace zarvo::python {

namespace py = pybind11;
using automation::Bstr;
using automation::Variant;
using com::ComPtr;

#ifndef RPC_E_WRONG_THREAD
#define RPC_E_WRONG_THREAD ZARVO_HR(0x8001010E)
#endif

namespace {

// The answers by which an untyped object says "not without arguments".
bool NeedsArguments(HRESULT hr) {
  return hr == DISP_E_BADPARAMCOUNT || hr == DISP_E_PARAMNOTOPTIONAL || hr == DISP_E_MEMBERNOTFOUND ||
         hr == DISP_E_TYPEMISMATCH;
}

std::u16string Wide(const std::string& name) { return text::Utf8ToWide(name); }

[[noreturn]] void NoSuchMember(const AutomationObject& object, const std::string& name, const char* what) {
  throw py::attribute_error(object.Describe() + " " + what + " '" + name + "'");
}

// One argument of a call; `name` is DISPID_UNKNOWN for a positional one.
struct Argument {
  py::handle value;
  bool by_reference = false;
  DISPID name = DISPID_UNKNOWN;
};

// Whether parameter `position` of `member` is [out] (its value comes back).
bool IsByReference(const Member* member, std::size_t position) {
  return member != nullptr && position < member->by_reference.size() && member->by_reference[position];
}

// The DISPPARAMS of one Invoke: the caller's values with the by-reference
// ones pointing into `values`, named ones first, then the positional ones
// last argument first.
struct CallArguments {
  std::vector<Variant> values;        // owned, in the caller's order
  std::vector<VARIANT> slots;         // what Invoke sees
  std::vector<DISPID> named_ids;
  std::vector<std::size_t> returned;  // positions in `values` read back after the call
  DISPPARAMS params{};
};

void Build(CallArguments& call, const std::vector<Argument>& arguments) {
  std::size_t total = arguments.size();
  call.values.reserve(total);  // slots point into it: it must never move
  call.slots.resize(total);
  std::size_t next_named = 0, next_positional = 0;
  for (std::size_t i = 0; i < total; ++i) {
    const Argument& argument = arguments[i];
    bool none = argument.value.is_none();
    // By reference, None is Empty: the member's own type starts out null.
    call.values.push_back(argument.by_reference && none ? Variant() : FromPython(argument.value));
    VARIANT& slot = argument.name != DISPID_UNKNOWN ? call.slots[next_named++]
                                                    : call.slots[total - 1 - next_positional++];
    if (argument.name != DISPID_UNKNOWN) call.named_ids.push_back(argument.name);
    if (argument.by_reference) {
      slot.vt = VT_BYREF | VT_VARIANT;
      slot.pvarVal = call.values.back().ptr();
      call.returned.push_back(i);
    } else {
      slot = call.values.back().get();  // borrowed: `values` owns it
    }
  }
  call.params.rgvarg = call.slots.empty() ? nullptr : call.slots.data();
  call.params.cArgs = static_cast<UINT>(total);
  call.params.rgdispidNamedArgs = call.named_ids.empty() ? nullptr : call.named_ids.data();
  call.params.cNamedArgs = static_cast<UINT>(call.named_ids.size());
}

// One Invoke: its arguments, its result, and the failure it reported.
class Invocation {
 public:
  explicit Invocation(const std::vector<Argument>& arguments = {}) { Build(call_, arguments); }
  Invocation(const Invocation&) = delete;
  Invocation& operator=(const Invocation&) = delete;
  ~Invocation() { Forget(); }

  // The call's HRESULT; a failure's report stays for Check.
  HRESULT Try(IDispatch* dispatch, DISPID id, WORD flags) {
    Forget();
    bool wants_result = (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) == 0;
    return dispatch->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &call_.params,
                            wants_result ? result_.put() : nullptr, &exception_, &argument_error_);
  }
  // Raises zarvo.com_error for a failed `hr`.
  void Check(HRESULT hr) { ThrowIfInvokeFailed(hr, exception_, argument_error_, call_.params.cArgs); }
  // Try, then Check.
  void Run(IDispatch* dispatch, DISPID id, WORD flags) { Check(Try(dispatch, id, flags)); }

  const Variant& result() const noexcept { return result_; }
  const CallArguments& call() const noexcept { return call_; }

 private:
  // Drops a failure's report (and a result) before the next attempt.
  void Forget() {
    SysFreeString(exception_.bstrSource);
    SysFreeString(exception_.bstrDescription);
    SysFreeString(exception_.bstrHelpFile);
    exception_ = EXCEPINFO{};
    argument_error_ = 0;
    result_.clear();
  }

  CallArguments call_;
  Variant result_;
  EXCEPINFO exception_{};
  UINT argument_error_ = 0;
};

}  // namespace

void AutomationObject::RequireApartmentThread() const {
  if (std::this_thread::get_id() != apartment_thread_) {
    Raise(RPC_E_WRONG_THREAD, "The object belongs to another thread's apartment");
  }
}

AutomationObject::AutomationObject(IDispatch* dispatch)
    : dispatch_(dispatch), apartment_thread_(std::this_thread::get_id()) {
  UINT count = 0;
  ComPtr<ITypeInfo> info;
  if (SUCCEEDED(dispatch->GetTypeInfoCount(&count)) && count > 0 &&
      SUCCEEDED(dispatch->GetTypeInfo(0, LOCALE_USER_DEFAULT, info.put())) && info) {
    members_ = MemberTable::Of(info.get());
  }
}

const Member* AutomationObject::TypedMember(const std::string& name, std::u16string& wide_name) {
  wide_name = Wide(name);
  const Member* member = members_->Find(wide_name);
  if (member == nullptr) NoSuchMember(*this, name, "has no member");
  wide_name = member->name;
  return member;
}

DISPID AutomationObject::IdOfName(const std::u16string& name) {
  std::u16string key = FoldCase(name);
  auto cached = untyped_ids_.find(key);
  if (cached != untyped_ids_.end()) return cached->second;
  DISPID id = DISPID_UNKNOWN;
  LPOLESTR names[] = {const_cast<LPOLESTR>(name.c_str())};
  if (FAILED(dispatch_->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id))) id = DISPID_UNKNOWN;
  untyped_ids_.emplace(key, id);
  return id;
}

bool AutomationObject::HasMember(const std::string& name) {
  RequireApartmentThread();
  std::u16string wide = Wide(name);
  if (members_) return members_->Find(wide) != nullptr;
  return IdOfName(wide) != DISPID_UNKNOWN;
}

py::object AutomationObject::GetAttribute(const std::string& name) {
  RequireApartmentThread();
  if (members_) {
    std::u16string wide;
    const Member* member = TypedMember(name, wide);
    if (member->method) {
      return py::cast(BoundMember(shared_from_this(), member->id, DISPATCH_METHOD, wide, member));
    }
    if (!member->get) NoSuchMember(*this, name, "has a write-only property");
    if (member->arguments > 0) {
      return py::cast(BoundMember(shared_from_this(), member->id, DISPATCH_PROPERTYGET, wide, member));
    }
    return Invoke(member->id, DISPATCH_PROPERTYGET, wide, member, py::args(), py::kwargs());
  }
  std::u16string wide = Wide(name);
  DISPID id = IdOfName(wide);
  if (id == DISPID_UNKNOWN) NoSuchMember(*this, name, "has no member");
  Invocation get;
  HRESULT hr = get.Try(dispatch_.get(), id, DISPATCH_PROPERTYGET);
  if (NeedsArguments(hr)) {
    return py::cast(BoundMember(shared_from_this(), id, DISPATCH_METHOD | DISPATCH_PROPERTYGET, wide, nullptr));
  }
  get.Check(hr);
  return ToPython(get.result().get());
}

void AutomationObject::SetAttribute(const std::string& name, py::handle value) {
  RequireApartmentThread();
  std::u16string wide;
  DISPID id = DISPID_UNKNOWN;
  WORD flags = DISPATCH_PROPERTYPUT;
  if (members_) {
    const Member* member = TypedMember(name, wide);
    if (!member->put && !member->put_reference) NoSuchMember(*this, name, "has a read-only member");
    bool is_object = DispatchOf(value) != nullptr;
    if (member->put_reference && (is_object || !member->put)) flags = DISPATCH_PROPERTYPUTREF;
    id = member->id;
  } else {
    wide = Wide(name);
    id = IdOfName(wide);
    if (id == DISPID_UNKNOWN) NoSuchMember(*this, name, "has no member");
  }
  Invocation put({{value, false, DISPID_PROPERTYPUT}});
  put.Run(dispatch_.get(), id, flags);
}

py::object AutomationObject::Invoke(DISPID id, WORD flags, const std::u16string& name, const Member* member,
                                    const py::args& positional, const py::kwargs& named) {
  RequireApartmentThread();
  std::vector<Argument> arguments;
  if (positional) {
    for (py::handle value : positional) arguments.push_back({value, IsByReference(member, arguments.size())});
  }
  if (named && py::len(named) > 0) {
    // Named arguments: the member's name first, then the parameters' names,
    // which answer the parameters' positions.
    if (name.empty()) throw py::type_error("keyword arguments need a member name");
    std::vector<std::u16string> names{name};
    for (auto item : named) names.push_back(Wide(py::cast<std::string>(item.first)));
    std::vector<LPOLESTR> pointers;
    for (auto& n : names) pointers.push_back(const_cast<LPOLESTR>(n.c_str()));
    std::vector<DISPID> ids(names.size(), DISPID_UNKNOWN);
    ThrowIfFailed(dispatch_->GetIDsOfNames(IID_NULL, pointers.data(), static_cast<UINT>(pointers.size()),
                                           LOCALE_USER_DEFAULT, ids.data()));
    std::size_t k = 1;
    for (auto item : named) {
      DISPID id = ids[k++];
      arguments.push_back({item.second, id >= 0 && IsByReference(member, static_cast<std::size_t>(id)), id});
    }
  }
  Invocation invocation(arguments);
  invocation.Run(dispatch_.get(), id, flags);
  const CallArguments& call = invocation.call();
  py::object value = ToPython(invocation.result().get());
  if (call.returned.empty()) return value;
  bool has_result = member == nullptr || member->has_result;
  py::tuple answer(call.returned.size() + (has_result ? 1 : 0));
  std::size_t at = 0;
  if (has_result) answer[at++] = value;
  for (std::size_t i : call.returned) answer[at++] = ToPython(call.values[i].get());
  if (!has_result && answer.size() == 1) return answer[0];
  return answer;
}

py::object AutomationObject::GetItem(py::handle key) {
  RequireApartmentThread();
  Invocation item({{key}});
  HRESULT hr = item.Try(dispatch_.get(), DISPID_VALUE, DISPATCH_METHOD | DISPATCH_PROPERTYGET);
  if (hr == DISP_E_BADPARAMCOUNT) {  // a default member without parameters: index its value
    py::object value = Invoke(DISPID_VALUE, DISPATCH_PROPERTYGET, {}, nullptr, py::args(), py::kwargs());
    return value[key];
  }
  item.Check(hr);
  return ToPython(item.result().get());
}

py::object AutomationObject::Iterate() {
  RequireApartmentThread();
  // The enumerator is no automation object: it is taken as what it is.
  Invocation new_enum;
  new_enum.Run(dispatch_.get(), DISPID_NEWENUM, DISPATCH_METHOD | DISPATCH_PROPERTYGET);
  const VARIANT& result = new_enum.result().get();
  if ((result.vt != VT_UNKNOWN && result.vt != VT_DISPATCH) || result.punkVal == nullptr) {
    throw py::type_error(Describe() + " is not iterable");
  }
  return py::cast(Enumerator(ComPtr<IUnknown>(result.punkVal).as<IEnumVARIANT>()));
}

Py_ssize_t AutomationObject::Length() {
  if (!HasMember("Count")) throw py::type_error(Describe() + " has no Count");
  return py::cast<Py_ssize_t>(GetAttribute("Count"));
}

IUnknown* AutomationObject::Identity() const {
  // The object stays alive through dispatch_, so the pointer outlives the reference.
  return dispatch_.as<IUnknown>().get();
}

std::string AutomationObject::Describe() const {
  std::string type = members_ ? text::WideToUtf8(members_->type_name()) : std::string("IDispatch");
  return "<zarvo.AutomationObject " + type + ">";
}

std::string BoundMember::Describe() const {
  return "<bound member " + text::WideToUtf8(name_) + " of " + object_->Describe() + ">";
}

py::object Enumerator::Next() {
  Variant item;
  ULONG fetched = 0;
  HRESULT hr = items_->Next(1, item.put(), &fetched);
  ThrowIfFailed(hr);
  if (hr == S_FALSE || fetched == 0) throw py::stop_iteration();
  return ToPython(item.get());
}

// Holds an interface that answers no IDispatch (opaque to scripts).
struct UnknownObject {
  ComPtr<IUnknown> unknown;
};

py::object WrapObject(IUnknown* unknown) {
  if (unknown == nullptr) return py::none();
  ComPtr<IDispatch> dispatch = ComPtr<IUnknown>(unknown).try_as<IDispatch>();
  if (dispatch) return py::cast(std::make_shared<AutomationObject>(dispatch.get()));
  return py::cast(UnknownObject{ComPtr<IUnknown>(unknown)});
}

IDispatch* DispatchOf(py::handle object) {
  if (py::isinstance<AutomationObject>(object)) return py::cast<AutomationObject&>(object).dispatch();
  if (py::hasattr(object, "_oleobj_")) {
    py::object inner = object.attr("_oleobj_");
    if (py::isinstance<AutomationObject>(inner)) return py::cast<AutomationObject&>(inner).dispatch();
  }
  return nullptr;
}

void RegisterAutomationObject(py::module_& module) {
  py::class_<AutomationObject, std::shared_ptr<AutomationObject>>(
      module, "AutomationObject", "An automation object, driven by member names (see zarvo.Dispatch).")
      .def("__getattr__", &AutomationObject::GetAttribute)
      .def("__setattr__", &AutomationObject::SetAttribute)
      .def("__call__",
           [](AutomationObject& self, const py::args& positional, const py::kwargs& named) {
             return self.Invoke(DISPID_VALUE, DISPATCH_METHOD | DISPATCH_PROPERTYGET, {}, nullptr, positional, named);
           })
      .def("__getitem__", &AutomationObject::GetItem)
      .def("__iter__", &AutomationObject::Iterate)
      .def("__len__", &AutomationObject::Length)
      .def("__bool__", [](const AutomationObject&) { return true; })
      .def("__eq__", [](const AutomationObject& self, py::handle other) {
        return py::isinstance<AutomationObject>(other) &&
               self.Identity() == py::cast<const AutomationObject&>(other).Identity();
      })
      .def("__hash__", [](const AutomationObject& self) {
        return reinterpret_cast<std::uintptr_t>(self.Identity());
      })
      .def("__repr__", &AutomationObject::Describe)
      .def("_has_member", &AutomationObject::HasMember, "Whether the object has a member of that name.");
  py::class_<BoundMember>(module, "BoundMember", "A method or a property with parameters, bound to its object.")
      .def("__call__", &BoundMember::Call)
      .def("__repr__", &BoundMember::Describe);
  py::class_<Enumerator>(module, "Enumerator")
      .def("__iter__", [](py::object self) { return self; })
      .def("__next__", &Enumerator::Next);
  py::class_<UnknownObject>(module, "UnknownObject", "An object reference that offers no automation.");
}

}  // namespace zarvo::python
