// The four exports of an in-process server library (DllGetClassObject,
// DllCanUnloadNow, DllRegisterServer, DllUnregisterServer), written once.
//
// A server library links the target `zarvo_inproc_exports`, which defines
// the exports and the library's ThisModule() count, and defines its one
// per-library part, its class table:
//
//   zarvo::automation::InprocServer& zarvo::automation::ThisInprocServer() {
//     static const ClassTableEntry classes[] = {
//         {&CLSID_Connection, u"ADODB.Connection", u"ADODB.Connection", &MakeClassObject<...>},
//     };
//     static ClassTable server(classes, {.type_library = true});
//     return server;
//   }
//
// A library whose classes are known only at run time (the automation
// server frame reads them from its type library) derives from InprocServer
// instead of using ClassTable.
//
// What the exports answer:
//   DllGetClassObject: E_POINTER for a null out pointer; otherwise the out
//     pointer is cleared, then CLASS_E_CLASSNOTAVAILABLE for a class the
//     library does not serve, the class object's answer to the interface
//     asked for, or E_UNEXPECTED when the classes cannot be made.
//   DllCanUnloadNow: S_OK when InUse() is false, else S_FALSE.
//   DllRegisterServer / DllUnregisterServer: S_OK, or E_FAIL when a step
//     fails.
// Every failure's reason goes to standard error, prefixed with the
// library's path: there is no caller to tell it to.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "com/class_object.h"
#include "com/com_ptr.h"

namespace zarvo::automation {

// One creatable class as registration writes it.
struct RegisteredClass {
  CLSID clsid;
  std::u16string prog_id;
  std::u16string description;  // default value of the class and ProgID keys
};

struct RegistrationOptions {
  // The library embeds a type library (its resource 1): registration
  // registers it and writes each class's Version and TypeLib keys;
  // unregistration unregisters it.
  bool type_library = false;
  // Also writes CLSID\{clsid}\VersionIndependentProgID (the ProgID).
  bool version_independent_prog_id = false;
};

class InprocServer {
 public:
  explicit InprocServer(RegistrationOptions options) : options_(options) {}
  virtual ~InprocServer() = default;
  InprocServer(const InprocServer&) = delete;
  InprocServer& operator=(const InprocServer&) = delete;

  // The class object of `clsid`, with a reference for the caller; null when
  // the library serves no such class. Throws when the library's classes
  // cannot be made (DllGetClassObject then answers E_UNEXPECTED).
  virtual com::ComPtr<IClassFactory> ClassObject(REFCLSID clsid) = 0;

  // The library's classes, in the order registration walks them. Throws as
  // ClassObject does.
  virtual std::vector<RegisteredClass> Classes() = 0;

  // Whether objects, locks or class-object references still hold the
  // library. REQUIRES: defined in the library itself (ThisModule()).
  virtual bool InUse() const noexcept = 0;

  const RegistrationOptions& options() const noexcept { return options_; }

 private:
  RegistrationOptions options_;
};

// The per-library part: defined once by each server library. Hidden, so
// that every library's exports find their own.
__attribute__((visibility("hidden"))) InprocServer& ThisInprocServer();

// One class of a ClassTable: its class object is made on every request.
struct ClassTableEntry {
  const CLSID* clsid;
  const char16_t* prog_id;
  const char16_t* description;
  com::ComPtr<IClassFactory> (*make_class_object)();
};

// The class object of Object, whose first interface is Identity (see
// com::ClassObject), as a ClassTableEntry's maker.
template <class Object, class Identity>
com::ComPtr<IClassFactory> MakeClassObject() {
  return com::Make<com::ClassObject<Object, Identity>>();
}

// A fixed table of classes whose class objects and objects count on the
// library's ThisModule(). Hidden, so that each library's table (and its
// inline InUse) is its own even where a library exports its inline code.
class __attribute__((visibility("hidden"))) ClassTable final : public InprocServer {
 public:
  ClassTable(std::span<const ClassTableEntry> classes, RegistrationOptions options)
      : InprocServer(options), classes_(classes) {}

  com::ComPtr<IClassFactory> ClassObject(REFCLSID clsid) override {
    for (const ClassTableEntry& entry : classes_) {
      if (*entry.clsid == clsid) return entry.make_class_object();
    }
    return nullptr;
  }
  std::vector<RegisteredClass> Classes() override {
    std::vector<RegisteredClass> classes;
    for (const ClassTableEntry& entry : classes_) classes.push_back({*entry.clsid, entry.prog_id, entry.description});
    return classes;
  }
  // Inline, so that it reads the count of the library that made the table.
  bool InUse() const noexcept override { return com::ThisModule().value() != 0; }

 private:
  std::span<const ClassTableEntry> classes_;
};

// Registers the classes of `server`, whose file is `library_path`, under
// HKEY_CLASSES_ROOT. Per class, in this order: CLSID\{clsid} (the
// description), its InprocServer32 (the path, ThreadingModel Apartment),
// {progid} (the description), {progid}\Clsid, CLSID\{clsid}\ProgID, and
// with a type library CLSID\{clsid}\Version ("major.minor") and TypeLib
// ({libid}); VersionIndependentProgID last when the options ask for it. The
// type library is registered first (help directory: the path up to its
// last '/'). Throws HResultError on the first failure; what was written
// before it stays.
ZARVO_EXPORT void RegisterInprocServer(InprocServer& server, const std::u16string& library_path);

// Unregisters the type library (its result ignored) and deletes, per
// class, the keys registration writes, each alone and in the reverse of
// their nesting (a key that still has subkeys someone else wrote stays),
// ignoring every result. Throws only when the type library's attributes
// cannot be read.
ZARVO_EXPORT void UnregisterInprocServer(InprocServer& server, const std::u16string& library_path);

}  // namespace zarvo::automation
