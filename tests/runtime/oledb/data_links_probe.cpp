// data_links_probe LIBRARY: loads the data-link service's library, asks it
// for the property sheet and prints the HRESULT PromptDataSource answered
// (eight hexadecimal digits) on standard output, then exits with 0. Exits
// with 2 when the library or its object cannot be had.
#include <dlfcn.h>

#include <cstdio>

#include "oledb/data_links.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return 2;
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
