// Writes the C++ declarations of a compiled library: identifiers, enums,
// aliases, interface structs in function-table order, their traits and the
// DISPID constants of every member.
//
// Conventions (those of the platform's generated headers, so ported code
// compiles unchanged):
//   LIBID_<library>, IID_<interface>, DIID_<dispinterface>, CLSID_<coclass>
//   enum <Name> : int { <enumerators> };       (typedef'd enums take the typedef name)
//   struct <Interface> : <Base> { virtual HRESULT STDMETHODCALLTYPE <member>(...) = 0; ... };
//     propget -> get_<Name>, propput -> put_<Name>, propputref -> putref_<Name>
//   struct <Dispinterface> : IDispatch {};    (members are reached through Invoke)
//   ZARVO_INTERFACE(<Interface>, <Base>, IID_<Interface>);
//   DISPID_<Interface>_<Member> = <dispid>     (one per member name)
// Types from imported libraries are forward-declared; `includes` adds the
// headers that declare them fully.
#pragma once

#include <string>
#include <vector>

#include "typelib/library_data.h"

namespace zarvo::tlbc {

std::string WriteHeader(const automation::typelib::LibraryData& lib,
                        const std::vector<const automation::typelib::LibraryData*>& imports,
                        const std::vector<std::string>& includes);

}  // namespace zarvo::tlbc
