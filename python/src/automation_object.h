// zarvo.AutomationObject: any IDispatch, driven by name the way scripts
// drive it. Attribute get and set go through GetIDsOfNames/Invoke; what a
// name is (property, indexed property, method) comes from the object's
// type information when it has some, and only when it has none is a
// parameterless property get tried before the name is taken for a method.
//
// Every call must come from the thread of the apartment that created the
// wrapper (the Python thread that called Dispatch); another thread gets
// zarvo.com_error RPC_E_WRONG_THREAD, as the object's counts and state are
// not made for it. The GIL is held throughout a call, so event handlers run
// inside the call that raised them.
#pragma once

#include <pybind11/pybind11.h>

#include <memory>
#include <string>
#include <thread>
#include <unordered_map>

#include "automation/dispatch.h"
#include "automation/enum_variant.h"
#include "com/com_ptr.h"
#include "member_table.h"

namespace zarvo::python {

class AutomationObject : public std::enable_shared_from_this<AutomationObject> {
 public:
  // Takes a new reference to `dispatch` (not null).
  explicit AutomationObject(IDispatch* dispatch);

  IDispatch* dispatch() const noexcept { return dispatch_.get(); }
  // The object's type, or null when it describes none.
  const MemberTable* members() const noexcept { return members_.get(); }

  // `object.name`: a property's value, or a callable for a method or a
  // property with parameters. Throws AttributeError for unknown names.
  pybind11::object GetAttribute(const std::string& name);
  // `object.name = value` (put, or put-by-reference for objects where the
  // property has one). Throws AttributeError for unknown or read-only names.
  void SetAttribute(const std::string& name, pybind11::handle value);
  bool HasMember(const std::string& name);

  // Invokes `id` with Python arguments. `member` (may be null) says which
  // positional arguments are by reference: their final values follow the
  // result in a tuple, `(result, out1, ...)`, or stand alone when the
  // member has no result. Keyword arguments are passed by name, which needs
  // `name`.
  pybind11::object Invoke(DISPID id, WORD flags, const std::u16string& name, const Member* member,
                          const pybind11::args& positional, const pybind11::kwargs& named);

  // The default member with `key` (`fields["name"]`); when the default
  // member takes no arguments, its value indexed by `key`.
  pybind11::object GetItem(pybind11::handle key);
  // The collection's items through _NewEnum.
  pybind11::object Iterate();
  // The collection's Count. Throws TypeError when it has none.
  Py_ssize_t Length();
  // The object's IUnknown identity (two wrappers of one object answer the
  // same pointer); borrowed.
  IUnknown* Identity() const;
  std::string Describe() const;

 private:
  DISPID IdOfName(const std::u16string& name);  // DISPID_UNKNOWN when unknown
  void RequireApartmentThread() const;
  const Member* TypedMember(const std::string& name, std::u16string& wide_name);

  com::ComPtr<IDispatch> dispatch_;
  std::shared_ptr<const MemberTable> members_;
  std::unordered_map<std::u16string, DISPID> untyped_ids_;  // objects without type information
  std::thread::id apartment_thread_;
};

// A method or a property with parameters, bound to its object:
// `conn.Open(...)`, `mgr.Items(2)`.
class BoundMember {
 public:
  BoundMember(std::shared_ptr<AutomationObject> object, DISPID id, WORD flags, std::u16string name, const Member* member)
      : object_(std::move(object)), id_(id), flags_(flags), name_(std::move(name)), member_(member) {}
  pybind11::object Call(const pybind11::args& positional, const pybind11::kwargs& named) {
    return object_->Invoke(id_, flags_, name_, member_, positional, named);
  }
  std::string Describe() const;

 private:
  std::shared_ptr<AutomationObject> object_;
  DISPID id_;
  WORD flags_;
  std::u16string name_;
  const Member* member_;  // owned by the object's member table, which the object keeps
};

// Iterates an IEnumVARIANT.
class Enumerator {
 public:
  explicit Enumerator(com::ComPtr<IEnumVARIANT> items) : items_(std::move(items)) {}
  pybind11::object Next();  // StopIteration at the end

 private:
  com::ComPtr<IEnumVARIANT> items_;
};

// `unknown` as Python sees it: an AutomationObject when it answers
// IDispatch, None when null, else a bare IUnknown holder.
pybind11::object WrapObject(IUnknown* unknown);
// The IDispatch an AutomationObject (or an object carrying one as
// `_oleobj_`) holds, borrowed; null for anything else.
IDispatch* DispatchOf(pybind11::handle object);

// The Python classes.
void RegisterAutomationObject(pybind11::module_& module);

}  // namespace zarvo::python
