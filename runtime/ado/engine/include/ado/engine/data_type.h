// Column type constants with the platform's published DataTypeEnum values,
// so that the component hands them out to clients unchanged.
//
// What each provider reports (value kind in FieldValue after the arrow):
//
//   SQLite, by declared type (no declaration: the first row's storage class;
//   integer -> BigInt, real -> Double, blob -> LongVarBinary, else VarWChar).
//   Values keep SQLite's storage class per cell.
//     *BOOL*                      Boolean        -> Bool
//     BIGINT, INT8 / SMALLINT, INT2 / TINYINT / other *INT*
//                                 BigInt / SmallInt / TinyInt / Integer -> Int
//     *CHAR*, *CLOB*, *TEXT*      VarWChar(n) with a length, else LongVarWChar -> Text
//     *BLOB*, *BINARY*            LongVarBinary  -> Bytes
//     *REAL*, *FLOA*, *DOUB*      Double         -> Real
//     DATETIME, TIMESTAMP / DATE / TIME
//                                 DBTimeStamp / DBDate / DBTime -> Time (text
//                                 that is not ISO stays Text)
//     GUID, UUID, UNIQUEIDENTIFIER  GUID         -> Text "{XXXXXXXX-...}"
//     NUMERIC, DECIMAL            Numeric        -> Int or Real as stored
//     MONEY, CURRENCY             Currency       -> Int or Real as stored
//   PostgreSQL, by type oid:
//     bool Boolean; int2 SmallInt; int4 Integer; int8, oid BigInt; float4
//     Single; float8 Double; numeric Numeric -> Decimal text; bytea
//     LongVarBinary; char(n), "char" WChar; varchar(n) VarWChar; text
//     LongVarWChar; name VarWChar; date DBDate; time, timetz DBTime;
//     timestamp, timestamptz DBTimeStamp (wall clock of the session's
//     TimeZone; 'infinity' -> Text); uuid GUID -> Text "{...}"; anything
//     else VarWChar -> its text form.
//   ODBC, by the driver's SQL type: SQL_INTEGER Integer, SQL_BIGINT BigInt,
//     SQL_SMALLINT SmallInt, SQL_TINYINT TinyInt, SQL_REAL Single,
//     SQL_FLOAT/SQL_DOUBLE Double, SQL_BIT Boolean, SQL_NUMERIC/SQL_DECIMAL
//     Numeric -> Decimal text, SQL_(W)CHAR WChar, SQL_(W)VARCHAR VarWChar,
//     SQL_(W)LONGVARCHAR LongVarWChar -> WideText, SQL_BINARY Binary,
//     SQL_VARBINARY VarBinary, SQL_LONGVARBINARY LongVarBinary, SQL_TYPE_DATE
//     DBDate, SQL_TYPE_TIME DBTime, SQL_TYPE_TIMESTAMP DBTimeStamp, SQL_GUID
//     GUID.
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
