// The errors a connection object raises inside its members. Each carries one
// fixed message; FailureToHResult turns them into E_UNEXPECTED with the
// message as description and the class's ProgID as source.
#pragma once

#include <string_view>

#include "errors/exception.h"

namespace zarvo::connection {

// The record has no registry location: no root or a blank key path, or an
// identifier that cannot name one key below the key path.
class ERegistryInfo : public Exception {
 public:
  ERegistryInfo();
};

// The record key could not be opened, created or written.
class EWritingConnectionRecord : public Exception {
 public:
  EWritingConnectionRecord();
};

// The stored record could not be read into the object.
class EInvalidValueType : public Exception {
 public:
  EInvalidValueType();
};

// A statement was run while the database connection is not open.
class EConnectionNotConnected : public Exception {
 public:
  EConnectionNotConnected();
};

inline constexpr std::string_view kRegistryInfoMessage =
    "Necesita especificar la raiz y llave del registro en donde se va a grabar y/o cargar la información de la "
    "conexión";
inline constexpr std::string_view kWritingConnectionRecordMessage =
    "ERROR!, ocurrió un problema al tratar de grabar el registro, verifique sus privilegios para escribir en el "
    "registro";
inline constexpr std::string_view kInvalidValueTypeMessage =
    "ERROR!!, tipo de datos incorrecto, el registro se cargó incorrectamente";
inline constexpr std::string_view kConnectionNotConnectedMessage =
    "No se puede ejecutar consultas a la base de datos si no se está conectado a ella";

inline ERegistryInfo::ERegistryInfo() : Exception(std::string(kRegistryInfoMessage)) {}
inline EWritingConnectionRecord::EWritingConnectionRecord()
    : Exception(std::string(kWritingConnectionRecordMessage)) {}
inline EInvalidValueType::EInvalidValueType() : Exception(std::string(kInvalidValueTypeMessage)) {}
inline EConnectionNotConnected::EConnectionNotConnected() : Exception(std::string(kConnectionNotConnectedMessage)) {}

}  // namespace zarvo::connection
