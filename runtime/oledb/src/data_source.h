// The data source object the service hands out: one connection string for
// a provider the database component knows, held for the object's lifetime.
//
// It answers IUnknown and, inside this library only, IDataLinkSource, by
// which the service recognises its own objects (a data source from anywhere
// else has no such interface and is refused).
#pragma once

#include <string>
#include <string_view>

#include "ado/engine/connection_string.h"
#include "com/implements.h"
#include "com/module.h"

namespace zarvo::oledb {

// Private to this library: never registered, never seen by clients.
inline constexpr IID IID_IDataLinkSource = com::ParseGuid("{6B0F2A51-8C3E-4D7A-9E2B-5F1C7A0D3E84}");

struct IDataLinkSource : IUnknown {
  // The connection string. Valid for the object's lifetime.
  virtual const ado::engine::ConnectionString& settings() const noexcept = 0;
};

}  // namespace zarvo::oledb

ZARVO_INTERFACE(zarvo::oledb::IDataLinkSource, IUnknown, zarvo::oledb::IID_IDataLinkSource);

namespace zarvo::oledb {

class DataSourceObject final : public com::Implements<DataSourceObject, IDataLinkSource> {
 public:
  using ThreadingModel = com::ApartmentThreaded;

  explicit DataSourceObject(ado::engine::ConnectionString settings) : settings_(std::move(settings)) {}

  const ado::engine::ConnectionString& settings() const noexcept override { return settings_; }

 private:
  com::ModuleReference module_;
  ado::engine::ConnectionString settings_;
};

// Parses `text` (UTF-8) into the settings of a data source. Throws
// DB_E_BADINITSTRING when it does not parse or names a provider the
// database component does not know; the message says which, never
// repeating a value.
ado::engine::ConnectionString ParseDataSourceString(std::string_view text);

// The settings of `unknown` when it is a data source made by this service,
// else null. No reference is kept: the answer lives as long as the object.
const ado::engine::ConnectionString* SettingsOf(IUnknown* unknown) noexcept;

// `settings` as text in the platform's syntax, without its Password/PWD
// entries unless `include_password`.
std::string InitializationString(const ado::engine::ConnectionString& settings, bool include_password);

}  // namespace zarvo::oledb
