#include "server/server_module.h"

#include <cstdlib>

#include "automation/oleauto.h"
#include "automation/typelib.h"
#include "com/module.h"
#include "server/hresult_error.h"
#include "text/code_page.h"

namespace zarvo::server {

ServerModule& ServerModule::Instance() noexcept {
  // Goes when the library is unloaded (dlclose or process exit), with the
  // class objects and the type library.
  static ServerModule module;
  return module;
}

LONG ServerModule::object_count() const noexcept { return com::ThisModule().value(); }
void ServerModule::AddObjectLock() noexcept {
  ++locks_;
  com::ThisModule().Increment();
}

bool ServerModule::RemoveObjectLock() noexcept {
  LONG held = locks_.load();
  do {
    if (held <= 0) return false;
  } while (!locks_.compare_exchange_weak(held, held - 1));
  com::ThisModule().Decrement();
  return true;
}

HRESULT ServerModule::CanUnloadNow() const noexcept {
  return object_count() == 0 && class_references() == 0 ? S_OK : S_FALSE;
}

const std::string& ServerModule::library_path() const {
  static const std::string path = com::ThisLibraryPath();
  return path;
}

ITypeLib* ServerModule::TypeLibrary() {
  std::lock_guard lock(type_library_mutex_);
  if (!type_library_) {
    com::ComPtr<ITypeLib> library;
    const std::u16string path = text::Utf8ToWide(library_path());
    CheckPlatformCall(LoadTypeLib(path.c_str(), library.put()));
    BSTR name = nullptr;
    CheckPlatformCall(library->GetDocumentation(-1, &name, nullptr, nullptr, nullptr));
    server_name_.assign(name == nullptr ? u"" : name, name == nullptr ? 0 : SysStringLen(name));
    SysFreeString(name);
    type_library_ = std::move(library);
    // The type library and the class objects' type information go before
    // the automation runtime's own state does: a handler registered now,
    // after the runtime has loaded a library, runs before the runtime's
    // statics are destroyed (at exit, and at dlclose of this library).
    std::atexit([] { Instance().ReleaseTypeInformation(); });
  }
  return type_library_.get();
}

void ServerModule::ReleaseTypeInformation() noexcept {
  {
    std::unique_lock lock(classes_mutex_);
    classes_.clear();
  }
  std::lock_guard lock(type_library_mutex_);
  type_library_.reset();
}

const std::u16string& ServerModule::server_name() {
  TypeLibrary();
  return server_name_;
}

void ServerModule::LoadClasses() {
  std::call_once(load_once_, [this] {
    std::vector<std::unique_ptr<ClassObject>> classes;
    for (const ServerClass& entry : ServerClasses()) {
      auto made = std::make_unique<ClassObject>(entry, TypeLibrary(), server_name());
      classes.insert(classes.begin(), std::move(made));
    }
    std::unique_lock lock(classes_mutex_);
    classes_ = std::move(classes);
  });
}

ClassObject* ServerModule::Find(REFCLSID clsid) {
  std::shared_lock lock(classes_mutex_);
  for (const auto& object : classes_) {
    if (object->clsid() == clsid) return object.get();
  }
  return nullptr;
}

void ServerModule::ForEachClass(const std::function<void(ClassObject&)>& visit) {
  std::unique_lock lock(classes_mutex_);
  for (const auto& object : classes_) visit(*object);
}

}  // namespace zarvo::server
