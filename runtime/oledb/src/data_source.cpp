/*
 * Turns initialization text into checked connection settings, recognises this service's own data
 * sources through the private IDataLinkSource interface and reads their settings, and writes
 * settings back as text, with or without password entries.
 */
#include "data_source.h"

#include "ado/engine/session.h"
#include "oledb/data_links.h"
#include "member.h"

namespace zarvo::oledb {

using ado::engine::ConnectionString;

ConnectionString ParseDataSourceString(std::string_view text) {
  auto parsed = ConnectionString::Parse(text);
  if (!parsed.ok()) Fail(DB_E_BADINITSTRING, "The initialization string is not valid: " + parsed.error().message);
  ConnectionString settings = std::move(parsed).value();
  const std::string provider = settings.Get("Provider").value_or("");
  if (ado::engine::FindDriver(provider) == nullptr) {
    Fail(DB_E_BADINITSTRING, "The provider '" + provider +
                             "' is not known: choose SQLite, PostgreSQL or MSDASQL (ODBC).");
  }
  return settings;
}

const ConnectionString* SettingsOf(IUnknown* unknown) noexcept {
  if (unknown == nullptr) return nullptr;
  com::ComPtr<IDataLinkSource> source;
  // Objects made elsewhere lack IDataLinkSource and get null; the ComPtr drops its reference on
  // return.
  if (FAILED(unknown->QueryInterface(IID_IDataLinkSource, source.put_void())) || !source) return nullptr;
  // The caller holds the object, so the settings outlive this reference.
  return &source->settings();
}

std::string InitializationString(const ConnectionString& settings, bool include_password) {
  if (include_password) return settings.ToString();
  ConnectionString without = settings;
  // Remove("PWD") runs only once Remove("Password") finds nothing, and the loop repeats until
  // neither key is left, so repeated entries and both spellings all go.
  while (without.Remove("Password") || without.Remove("PWD")) {
  }
  return without.ToString();
}

}  // namespace zarvo::oledb
