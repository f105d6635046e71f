// The layout of a parsed library: type references resolved (to this
// library's types, then to the imported libraries'), and per interface its
// inherited function-table slots, each member's slot, the default DISPIDs
// (numbered after the interface's depth, as the platform's compiler does)
// and the dispatchable flag.
#pragma once

#include <string>

#include "idl_parser.h"

namespace zarvo::tlbc {

// Completes `parsed` in place. Throws CompileError ("file:line: message")
// for an undefined type, an unnamed type, an interface deriving from itself
// or from a non-interface, a dual interface not derived from IDispatch, a
// coclass naming a non-interface, or a DISPID used twice for one kind of
// member.
void LayOut(ParsedLibrary& parsed, const std::string& file);

}  // namespace zarvo::tlbc
