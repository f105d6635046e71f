// The state of one loaded server library: its object and class-object
// reference counts, its type library and its list of class objects.
//
// Each server library has its own ServerModule (hidden visibility: two
// server libraries in one process do not share it). Calls may come from any
// thread; the counts are atomic and the class list has a many-readers/
// one-writer lock.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "automation/typeinfo.h"
#include "com/com_ptr.h"
#include "server/class_object.h"

namespace zarvo::server {

class ServerModule {
 public:
  __attribute__((visibility("hidden"))) static ServerModule& Instance() noexcept;

  // Live automation objects plus LockServer locks.
  LONG object_count() const noexcept;
  void AddObjectLock() noexcept;
  // Takes back one lock; false, with nothing changed, when none is held (a
  // client's unmatched unlock must not hide a live object from
  // DllCanUnloadNow).
  bool RemoveObjectLock() noexcept;

  // References handed out on class objects.
  LONG class_references() const noexcept { return class_references_.load(); }
  LONG AddClassReference() noexcept { return ++class_references_; }
  LONG ReleaseClassReference() noexcept { return --class_references_; }

  // S_OK when no object, lock or class-object reference remains, else S_FALSE.
  HRESULT CanUnloadNow() const noexcept;

  // The library file's full path (UTF-8), found from the loaded code itself.
  const std::string& library_path() const;

  // The type library, loaded from the library file the first time it is
  // needed and kept until the library is unloaded. Raises EHResultError.
  ITypeLib* TypeLibrary();
  // The type library's name: the first part of every ProgID.
  const std::u16string& server_name();
  // The server's help file: none.
  const std::u16string& help_file() const noexcept { return help_file_; }

  // Makes one class object per joined class, once. Raises zarvo::Exception
  // or EHResultError when a class cannot be described; then no class object
  // is kept and the next call tries again.
  void LoadClasses();

  // The class object for `clsid`, or null (read side of the lock).
  ClassObject* Find(REFCLSID clsid);
  // Calls `visit` for every class object from the head of the list (the
  // newest) with the write side of the lock held.
  void ForEachClass(const std::function<void(ClassObject&)>& visit);

 private:
  ServerModule() = default;
  // Drops the class objects and the type library (unloading).
  void ReleaseTypeInformation() noexcept;

  std::atomic<LONG> class_references_{0};
  std::atomic<LONG> locks_{0};
  std::mutex type_library_mutex_;
  com::ComPtr<ITypeLib> type_library_;
  std::u16string server_name_;
  const std::u16string help_file_;

  std::once_flag load_once_;
  std::shared_mutex classes_mutex_;
  std::vector<std::unique_ptr<ClassObject>> classes_;  // head first
};

}  // namespace zarvo::server
