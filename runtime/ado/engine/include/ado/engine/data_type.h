// Column type constants with the platform's published DataTypeEnum values,
// so that the component hands them out to clients unchanged.
#pragma once

namespace zarvo::ado::engine {

enum class DataType : int {
  Empty = 0,
  SmallInt = 2,
  Integer = 3,
  Single = 4,
  Double = 5,
  Currency = 6,
  Date = 7,
  BSTR = 8,
  Boolean = 11,
  Decimal = 14,
  TinyInt = 16,
  UnsignedTinyInt = 17,
  BigInt = 20,
  GUID = 72,
  Binary = 128,
  Char = 129,
  WChar = 130,
  Numeric = 131,
  DBDate = 133,
  DBTime = 134,
  DBTimeStamp = 135,
  VarChar = 200,
  LongVarChar = 201,
  VarWChar = 202,
  LongVarWChar = 203,
  VarBinary = 204,
  LongVarBinary = 205,
};

// Defined size the platform reports for unbounded text and binary columns.
inline constexpr long kUnboundedSize = 1073741823;

}  // namespace zarvo::ado::engine
