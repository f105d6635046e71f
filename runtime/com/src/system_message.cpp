#include "com/system_message.h"

#include <algorithm>
#include <iterator>

#include "base/hresult.h"

namespace zarvo::com {
namespace {

struct Entry {
  HRESULT code;
  const char* text;
};

// Sorted by code (as unsigned), checked once in a test.
constexpr Entry kMessages[] = {
    {E_NOTIMPL, "Not implemented"},
    {E_NOINTERFACE, "No such interface supported"},
    {E_POINTER, "Invalid pointer"},
    {E_ABORT, "Operation aborted"},
    {E_FAIL, "Unspecified error"},
    {E_UNEXPECTED, "Catastrophic failure"},
    {RPC_E_CHANGED_MODE, "Cannot change thread mode after it is set."},
    {DISP_E_UNKNOWNINTERFACE, "Unknown interface."},
    {DISP_E_MEMBERNOTFOUND, "Member not found."},
    {DISP_E_PARAMNOTFOUND, "Parameter not found."},
    {DISP_E_TYPEMISMATCH, "Type mismatch."},
    {DISP_E_UNKNOWNNAME, "Unknown name."},
    {DISP_E_NONAMEDARGS, "No named arguments."},
    {DISP_E_BADVARTYPE, "Bad variable type."},
    {DISP_E_EXCEPTION, "Exception occurred."},
    {DISP_E_OVERFLOW, "Out of present range."},
    {DISP_E_BADINDEX, "Invalid index."},
    {DISP_E_UNKNOWNLCID, "Unknown language."},
    {DISP_E_ARRAYISLOCKED, "Memory is locked."},
    {DISP_E_BADPARAMCOUNT, "Invalid number of parameters."},
    {DISP_E_PARAMNOTOPTIONAL, "Parameter not optional."},
    {DISP_E_BADCALLEE, "Invalid callee."},
    {DISP_E_NOTACOLLECTION, "Does not support a collection."},
    {DISP_E_DIVBYZERO, "Division by zero."},
    {TYPE_E_REGISTRYACCESS, "Error accessing the OLE registry."},
    {TYPE_E_LIBNOTREGISTERED, "Library not registered."},
    {TYPE_E_INVALIDSTATE, "Invalid forward reference, or reference to uncompiled type."},
    {TYPE_E_ELEMENTNOTFOUND, "Element not found."},
    {TYPE_E_CANTLOADLIBRARY, "Error loading type library/DLL."},
    {CLASS_E_NOAGGREGATION, "Class does not support aggregation (or class object is remote)"},
    {CLASS_E_CLASSNOTAVAILABLE, "ClassFactory cannot supply requested class"},
    {REGDB_E_READREGDB, "Could not read key from registry"},
    {REGDB_E_WRITEREGDB, "Could not write key to registry"},
    {REGDB_E_KEYMISSING, "Could not find the key in the registry"},
    {REGDB_E_INVALIDVALUE, "Invalid value for registry"},
    {REGDB_E_CLASSNOTREG, "Class not registered"},
    {REGDB_E_IIDNOTREG, "Interface not registered"},
    {CO_E_NOTINITIALIZED, "CoInitialize has not been called."},
    {CO_E_ALREADYINITIALIZED, "CoInitialize has already been called."},
    {CO_E_CLASSSTRING, "Invalid class string"},
    {CO_E_APPNOTFOUND, "Application not found"},
    {CO_E_DLLNOTFOUND, "DLL for class not found"},
    {CO_E_ERRORINDLL, "Error in the DLL"},
    {CO_E_OBJNOTCONNECTED, "Object is not connected to server"},
    {CONNECT_E_NOCONNECTION, "There is no connection for this connection ID"},
    {CONNECT_E_ADVISELIMIT, "This implementation's limit for advisory connections has been reached"},
    {CONNECT_E_CANNOTCONNECT, "Connection attempt failed"},
    {CONNECT_E_OVERRIDDEN, "Must use a derived interface to connect"},
    {HRESULT_FROM_WIN32(ERROR_INVALID_FUNCTION), "Incorrect function."},
    {HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), "The system cannot find the file specified."},
    {HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND), "The system cannot find the path specified."},
    {HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED), "Access is denied."},
    {HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE), "The handle is invalid."},
    {HRESULT_FROM_WIN32(ERROR_NOT_ENOUGH_MEMORY), "Not enough memory resources are available to process this command."},
    {HRESULT_FROM_WIN32(ERROR_BAD_FORMAT), "An attempt was made to load a program with an incorrect format."},
    {HRESULT_FROM_WIN32(ERROR_OUTOFMEMORY), "Not enough memory resources are available to complete this operation."},
    {HRESULT_FROM_WIN32(ERROR_WRITE_PROTECT), "The media is write protected."},
    {HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED), "The request is not supported."},
    {HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER), "The parameter is incorrect."},
    {HRESULT_FROM_WIN32(ERROR_CALL_NOT_IMPLEMENTED), "This function is not supported on this system."},
    {HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER), "The data area passed to a system call is too small."},
    {HRESULT_FROM_WIN32(ERROR_INVALID_NAME), "The filename, directory name, or volume label syntax is incorrect."},
    {HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND), "The specified module could not be found."},
    {HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND), "The specified procedure could not be found."},
    {HRESULT_FROM_WIN32(ERROR_BAD_PATHNAME), "The specified path is invalid."},
    {HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS), "Cannot create a file when that file already exists."},
    {HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE), "The filename or extension is too long."},
    {HRESULT_FROM_WIN32(ERROR_MORE_DATA), "More data is available."},
    {HRESULT_FROM_WIN32(ERROR_NO_MORE_ITEMS), "No more data is available."},
    {HRESULT_FROM_WIN32(ERROR_BADDB), "The configuration registry database is corrupt."},
    {HRESULT_FROM_WIN32(ERROR_BADKEY), "The configuration registry key is invalid."},
    {HRESULT_FROM_WIN32(ERROR_CANTOPEN), "The configuration registry key could not be opened."},
    {HRESULT_FROM_WIN32(ERROR_CANTREAD), "The configuration registry key could not be read."},
    {HRESULT_FROM_WIN32(ERROR_CANTWRITE), "The configuration registry key could not be written."},
    {HRESULT_FROM_WIN32(ERROR_REGISTRY_RECOVERED),
     "One of the files in the Registry database had to be recovered by use of a log or alternate copy. The recovery "
     "was successful."},
    {HRESULT_FROM_WIN32(ERROR_REGISTRY_CORRUPT),
     "The structure of one of the files containing Registry data is corrupt, or the system's memory image of the file "
     "is corrupt, or the file could not be recovered because the alternate copy or log was absent or corrupt."},
    {HRESULT_FROM_WIN32(ERROR_REGISTRY_IO_FAILED),
     "An I/O operation initiated by the registry failed unrecoverably. The registry could not read in, or write out, "
     "or flush, one of the files that contain the system's image of the registry."},
    {HRESULT_FROM_WIN32(ERROR_NOT_REGISTRY_FILE),
     "The system has attempted to load or restore a file into the registry, but the specified file is not in a "
     "registry file format."},
    {HRESULT_FROM_WIN32(ERROR_KEY_DELETED),
     "Illegal operation attempted on a registry key that has been marked for deletion."},
    {HRESULT_FROM_WIN32(ERROR_KEY_HAS_CHILDREN),
     "Cannot create a symbolic link in a registry key that already has subkeys or values."},
    {HRESULT_FROM_WIN32(ERROR_CHILD_MUST_BE_VOLATILE), "Cannot create a stable subkey under a volatile parent key."},
    {HRESULT_FROM_WIN32(ERROR_NO_UNICODE_TRANSLATION),
     "No mapping for the Unicode character exists in the target multi-byte code page."},
};

constexpr bool Before(const Entry& a, const Entry& b) {
  return static_cast<ULONG>(a.code) < static_cast<ULONG>(b.code);
}

static_assert(std::is_sorted(std::begin(kMessages), std::end(kMessages), Before),
              "the message table must stay sorted by code");

}  // namespace

std::optional<std::string> SystemMessage(HRESULT code) {
  if (SUCCEEDED(code)) return std::nullopt;
  const Entry key{code, nullptr};
  const auto* found = std::lower_bound(std::begin(kMessages), std::end(kMessages), key, Before);
  if (found == std::end(kMessages) || found->code != code) return std::nullopt;
  return std::string(found->text);
}

}  // namespace zarvo::com
