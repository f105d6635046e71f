// The connection's registry record: key RegistryKey + "\" + GUID below the
// root, with the string values "Creada por", "Descripción" and
// "ConnectionString" (protected under the pass phrase), all 8-bit ANSI text.
#include <utility>

#include "automation/oleauto.h"
#include "connection/connection_errors.h"
#include "connection/orvo_connection.h"
#include "crypto/orvo_crypto_utils.h"
#include "platform/registry_location.h"
#include "platform/registry_store.h"
#include "server/hresult_error.h"
#include "text/code_page.h"

namespace zarvo::connection {
namespace {

constexpr const char* kAuthorValue = "Creada por";
constexpr const char* kDescriptionValue = "Descripci\xF3n";  // "ó" is 0xF3 in the ANSI code page
constexpr const char* kConnectionStringValue = "ConnectionString";

// The location test shared by Save and Load. An empty identifier would put
// the record's values onto the key path itself, which holds every record of
// a manager.
void RequireLocation(const automation::Variant& root, const std::u16string& registry_key,
                     const std::u16string& guid) {
  if (!platform::LocationGiven(root.get(), registry_key) || guid.empty()) throw ERegistryInfo();
}

std::string RecordKeyPath(const std::u16string& registry_key, const std::u16string& guid) {
  return text::WideToAnsi(registry_key + u"\\" + guid);
}

}  // namespace

bool TOrvoConnection::SaveRecord() {
  platform::RegistryStore store;
  RequireLocation(root_, registry_key_, guid_);
  // A "\" in the identifier would store the record a level deeper, where a
  // manager would list a key without a record.
  if (guid_.find(u'\\') != std::u16string::npos) throw ERegistryInfo();
  store.SelectRoot(platform::RootValue(root_.get()));
  if (!store.OpenPath(RecordKeyPath(registry_key_, guid_), true)) throw EWritingConnectionRecord();
  try {
    store.WriteText(kAuthorValue, text::WideToAnsi(author_));
    store.WriteText(kDescriptionValue, text::WideToAnsi(description_));
    store.WriteText(kConnectionStringValue, crypto::EncryptString(connection_string_, password_));
    NotifyRecord(raUpdated);
  } catch (...) {
    // Values written before the failure stay written.
    throw EWritingConnectionRecord();
  }
  return true;
}

void TOrvoConnection::LoadRecord() {
  platform::RegistryStore store;
  store.SelectRoot(platform::RootValue(root_.get()));
  RequireLocation(root_, registry_key_, guid_);
  if (!store.OpenPath(RecordKeyPath(registry_key_, guid_), false)) return;  // no record: nothing to read
  try {
    // Each value takes effect as it is read: a failure leaves the earlier
    // ones in place (a failed decryption leaves the protected text).
    author_ = text::AnsiToWide(store.ReadText(kAuthorValue));
    description_ = text::AnsiToWide(store.ReadText(kDescriptionValue));
    connection_string_ = text::AnsiToWide(store.ReadText(kConnectionStringValue));
    connection_string_ = text::AnsiToWide(crypto::DecryptString(connection_string_, password_));
    NotifyRecord(raLoaded);
  } catch (...) {
    throw EInvalidValueType();
  }
}

void TOrvoConnection::NotifyRecord(OrvoRecordAction action) {
  // A failed call leaves RecordState as it was, also when only the
  // notification failed.
  const OrvoRecordAction previous = std::exchange(record_state_, action);
  try {
    RelayEvent(EventCode::kRecordNotify);
  } catch (...) {
    record_state_ = previous;
    throw;
  }
}

HRESULT TOrvoConnection::Save(VARIANT_BOOL* result) noexcept {
  return Member([&] {
    *server::RequireResult(result) = VARIANT_FALSE;
    *result = SaveRecord() ? VARIANT_TRUE : VARIANT_FALSE;
  });
}

HRESULT TOrvoConnection::Load() noexcept {
  return Member([&] { LoadRecord(); });
}

}  // namespace zarvo::connection
