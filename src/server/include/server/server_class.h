// How an automation class joins a server library's list of class objects.
//
// Each server library (built with zarvo_add_automation_server) defines its
// table of classes once, in one of its own sources:
//
//   std::span<const ServerClass> zarvo::server::ServerClasses() noexcept {
//     static const ServerClass classes[] = {
//         ClassEntry<TOrvoConnections>(CLSID_OrvoConnections, "TOrvoConnections"),
//         ClassEntry<TOrvoConnection>(CLSID_OrvoConnection, "TOrvoConnection"),
//     };
//     return classes;
//   }
//
// The implementation class derives from AutomationObject (automation_object.h)
// and has a default constructor. Its initialisation step, which may need the
// outer object and its class object, is an optional member
// `void Initialize()`; the constructor does no work that can fail.
#pragma once

#include <span>

#include "com/com_ptr.h"
#include "com/unknown.h"

namespace zarvo::server {

class ClassObject;

struct ServerClass {
  const CLSID* clsid;
  // The implementation class's name, for the messages of a failed load.
  const char* implementation_name;
  // Whether the implementation class answers `iid` (its listed interfaces
  // and what they extend).
  bool (*implements)(REFIID iid) noexcept;
  // Constructs and initialises one object for `class_object`, aggregated
  // when `outer` is given. Returns its non-delegating IUnknown with the one
  // reference the caller owns. Raises what construction raised; the
  // half-made object is gone by then.
  com::ComPtr<IUnknown> (*construct)(const ClassObject& class_object, IUnknown* outer);
};

// The classes of the server library this code is linked into, in the order
// they join (the list of class objects holds them newest first). Defined by
// each server library; hidden, so two server libraries in one process keep
// their own tables.
__attribute__((visibility("hidden"))) std::span<const ServerClass> ServerClasses() noexcept;

template <typename T>
com::ComPtr<IUnknown> ConstructAutomationObject(const ClassObject& class_object, IUnknown* outer) {
  T* object = new T();
  // From here on the object is released (and destroyed) through its own
  // IUnknown, also when aggregated and also when initialisation fails.
  com::ComPtr<IUnknown> own = com::Adopt(object->NonDelegatingUnknown());
  object->SetOuter(outer);
  object->StartAutomation(class_object);
  return own;
}

template <typename T>
constexpr ServerClass ClassEntry(const CLSID& clsid, const char* implementation_name) {
  return ServerClass{&clsid, implementation_name, &T::ImplementsInterface, &ConstructAutomationObject<T>};
}

}  // namespace zarvo::server
