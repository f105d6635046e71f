// Per-library count of live objects and locks, the basis of DllCanUnloadNow.
//
// Every shared library that serves objects defines its own count with
// ZARVO_DEFINE_MODULE_COUNT() in exactly one of its source files (a server
// library built on the shared exports, automation/inproc_server.h, gets it
// from them); objects hold a ModuleReference for their lifetime. The accessor has hidden
// visibility, so each library binds to its own count even though every
// library declares the same name.
#pragma once

#include <atomic>
#include <string>

#include "base/types.h"

namespace zarvo::com {

class ModuleCount {
 public:
  LONG Increment() noexcept { return ++count_; }
  LONG Decrement() noexcept { return --count_; }
  LONG value() const noexcept { return count_.load(); }

 private:
  std::atomic<LONG> count_{0};
};

// The count of the library this code is linked into.
__attribute__((visibility("hidden"))) ModuleCount& ThisModule() noexcept;

// The full path of the shared library that holds `address` (any function or
// object of it), canonical, in UTF-8 or UTF-16: what registration records
// and what LoadTypeLib reads the library's own type library from. Throws
// HResultError (E_UNEXPECTED) when the address is in no loaded file.
ZARVO_EXPORT std::string LibraryPathOf(const void* address);
ZARVO_EXPORT std::u16string WideLibraryPathOf(const void* address);

// The full path of the library this code is linked into. Hidden, like
// ThisModule() whose address it looks up, so that each library answers its
// own file.
__attribute__((visibility("hidden"))) inline std::string ThisLibraryPath() {
  return LibraryPathOf(reinterpret_cast<const void*>(&ThisModule));
}
__attribute__((visibility("hidden"))) inline std::u16string ThisLibraryWidePath() {
  return WideLibraryPathOf(reinterpret_cast<const void*>(&ThisModule));
}

// Holds one unit of ThisModule()'s count from construction to destruction.
// Declared as the first member of an object, it is released after the
// object's own clean-up has run.
class ModuleReference {
 public:
  ModuleReference() noexcept { ThisModule().Increment(); }
  ~ModuleReference() { ThisModule().Decrement(); }
  ModuleReference(const ModuleReference&) = delete;
  ModuleReference& operator=(const ModuleReference&) = delete;
};

}  // namespace zarvo::com

#define ZARVO_DEFINE_MODULE_COUNT()                                                          \
  __attribute__((visibility("hidden"))) zarvo::com::ModuleCount& zarvo::com::ThisModule() noexcept { \
    static zarvo::com::ModuleCount count;                                                   \
    return count;                                                                           \
  }
