// data_links_probe LIBRARY: loads the data-link service's library, asks it
// for the property sheet and prints the HRESULT PromptDataSource answered
// (eight hexadecimal digits) on standard output, then exits with 0. Exits
// with 2 when the library or its object cannot be had.
//
// data_links_probe LIBRARY unload: a host without Qt of its own whose
// server library makes the dialogs' application object and is then
// unloaded; prints "unloaded" and exits with 0 unless the exit crashes.
#include <dlfcn.h>

#include <cstdio>

#include "oledb/data_links.h"

namespace {

int MakeApplicationThenUnload(void* library) {
  // The window-system library came in with the server library.
  void* ui = dlopen("libzarvo_ui.so", RTLD_NOW | RTLD_NOLOAD);
  if (ui == nullptr) return 2;
  using EnsureApplication = bool (*)();
  auto ensure = reinterpret_cast<EnsureApplication>(dlsym(ui, "_ZN5zarvo2ui17EnsureApplicationEv"));
  if (ensure == nullptr || !ensure()) return 2;
  dlclose(ui);
  dlclose(library);
  std::printf("unloaded\n");
  std::fflush(stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) return 2;
  void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return 2;
  if (argc == 3) return MakeApplicationThenUnload(library);
  using GetClassObject = HRESULT (*)(REFCLSID, REFIID, void**);
  auto get_class_object = reinterpret_cast<GetClassObject>(dlsym(library, "DllGetClassObject"));
  IClassFactory* factory = nullptr;
  if (get_class_object == nullptr || FAILED(get_class_object(CLSID_DataLinks, IID_IClassFactory,
                                                             reinterpret_cast<void**>(&factory)))) {
    return 2;
  }
  IDBPromptInitialize* prompt = nullptr;
  HRESULT hr = factory->CreateInstance(nullptr, IID_IDBPromptInitialize, reinterpret_cast<void**>(&prompt));
  factory->Release();
  if (FAILED(hr)) return 2;
  IUnknown* data_source = nullptr;
  hr = prompt->PromptDataSource(nullptr, nullptr, DBPROMPTOPTIONS_PROPERTYSHEET, 0, nullptr, nullptr, IID_IUnknown,
                                &data_source);
  prompt->Release();
  std::printf("%08X\n", static_cast<unsigned>(hr));
  return 0;
}
