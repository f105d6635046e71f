#include <dlfcn.h>

#include <filesystem>
#include <string>

#include "com/error.h"
#include "com/module.h"
#include "text/code_page.h"

namespace zarvo::com {

std::string LibraryPathOf(const void* address) {
  Dl_info info{};
  if (dladdr(address, &info) == 0 || info.dli_fname == nullptr) {
    throw HResultError(E_UNEXPECTED, "Cannot tell which library file holds this code.");
  }
  // A library loaded by a relative name reports that name: the canonical
  // form stays valid whatever the current directory.
  return std::filesystem::canonical(info.dli_fname).string();
}

std::u16string WideLibraryPathOf(const void* address) { return text::Utf8ToWide(LibraryPathOf(address)); }

}  // namespace zarvo::com
