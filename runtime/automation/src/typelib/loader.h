// Where type libraries come from: files, shared-library resources, the
// built-in OLE automation library, and the registry; and the cache that
// hands out one library object per file.
#pragma once

#include <filesystem>

#include "com/com_ptr.h"
#include "typelib/library_data.h"

struct ITypeLib;

namespace zarvo::automation::typelib {

class TypeLibrary;

// Loads the library at `path` (file or "file\<id>"), or the built-in one
// for any path whose file name is stdole2.tlb. Throws com::HResultError.
com::ComPtr<ITypeLib> LoadFromPath(const std::u16string& path);

// Loads a library another one imports: the built-in one by identifier,
// then the registered one (same major version, at least that minor), then
// the file named in importlib, next to `importer_origin`. Null when none.
com::ComPtr<ITypeLib> LoadImport(const ImportData& import, const std::filesystem::path& importer_origin) noexcept;

}  // namespace zarvo::automation::typelib
