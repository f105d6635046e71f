/*
 * Writes and reads a portable JSON file of definitions protected by a pass phrase. Each connection
 * string is encrypted with the crypto helpers, and the whole document carries an HMAC-SHA-256
 * check value keyed by PBKDF2 over the pass phrase and a random salt. Writing builds the document
 * without "check", computes the value over its compact dump, then adds it. Reading parses, checks
 * format and version, then recomputes the value with "check" erased before decrypting any entry.
 * Malformed input ends as a UsageError, mostly through Damaged.
 */
#include "export_file.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <set>

#include <nlohmann/json.hpp>

#include "command.h"
#include "crypto/orvo_crypto_utils.h"
#include "connection_text.h"
#include "text/code_page.h"

namespace zarvo::tool {
namespace {

using Json = nlohmann::json;
using Digest = std::array<unsigned char, 32>;

constexpr std::string_view kFormatName = "zarvo-definitions";
constexpr int kIterations = 200000;
constexpr std::size_t kSaltBytes = 16;

// Emits two lower-case digits per byte: {0x0a, 0xff} gives "0aff".
std::string Hex(const unsigned char* bytes, std::size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < size; ++i) {
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 0xF];
  }
  return out;
}

// Accepts only the lower-case form Hex writes; "0aff" gives the bytes 0x0a 0xff, and an odd length
// counts as cut short.
std::string FromHex(std::string_view hex, std::string_view what) {
  auto digit = [&](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    throw UsageError("the definitions file is damaged: " + std::string(what) + " is not lower-case hex");
  };
  if (hex.size() % 2 != 0) throw UsageError("the definitions file is damaged: " + std::string(what) + " is cut short");
  std::string bytes;
  for (std::size_t i = 0; i < hex.size(); i += 2) bytes += static_cast<char>(digit(hex[i]) * 16 + digit(hex[i + 1]));
  return bytes;
}

Digest CheckValue(const Json& document, std::string_view pass_phrase, std::string_view salt, int iterations) {
  Digest key{};
  if (PKCS5_PBKDF2_HMAC(pass_phrase.data(), static_cast<int>(pass_phrase.size()),
                        reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()), iterations,
                        EVP_sha256(), static_cast<int>(key.size()), key.data()) != 1) {
    throw UsageError("cannot derive the file's key");
  }
  // The HMAC covers the compact dump. nlohmann's default object keeps its keys sorted, so writer
  // and reader get the same text whatever order the members had in the file.
  const std::string canonical = document.dump();
  Digest check{};
  unsigned int size = 0;
  if (HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
           reinterpret_cast<const unsigned char*>(canonical.data()), canonical.size(), check.data(), &size) == nullptr) {
    throw UsageError("cannot compute the file's check value");
  }
  // The derived key is wiped once the check value no longer needs it.
  OPENSSL_cleanse(key.data(), key.size());
  return check;
}

[[noreturn]] void Damaged(const std::string& what) { throw UsageError("the definitions file is damaged: " + what); }

// The member `name` of `object`, which must be of the JSON type `type`.
const Json& Member(const Json& object, const char* name, Json::value_t type, const char* type_name) {
  const auto found = object.find(name);
  if (found == object.end()) Damaged(std::string("no \"") + name + "\"");
  if (found->type() != type) Damaged(std::string("\"") + name + "\" is not " + type_name);
  return *found;
}
const std::string& Text(const Json& object, const char* name) {
  return Member(object, name, Json::value_t::string, "text").get_ref<const std::string&>();
}

// The whole file must be there: a text cut after the closing brace still
// parses, so the final newline is part of the format.
Json Parse(std::string_view text) {
  if (text.empty()) Damaged("it is empty");
  if (!text.ends_with('\n')) Damaged("it is cut short (no final newline)");
  // With exceptions off, invalid JSON comes back as a discarded value instead of throwing.
  Json document = Json::parse(text, nullptr, false);
  if (document.is_discarded()) Damaged("it is not complete JSON");
  if (!document.is_object()) Damaged("it is not a JSON object");
  return document;
}

void CheckVersion(const Json& document) {
  const auto format = document.find("format");
  // A missing or different format gets a plain usage error, not a damage one, because the file may
  // simply be of another kind.
  if (format == document.end() || *format != kFormatName) {
    throw UsageError("not a zarvo definitions file (no \"format\": \"zarvo-definitions\")");
  }
  const auto version = document.find("version");
  if (version == document.end() || !version->is_number_integer()) Damaged("\"version\" is not an integer");
  // A newer version is reported separately from damage; any other version that differs is damage.
  if (*version > kExportFormatVersion) {
    throw UsageError("the definitions file has format version " + version->dump() +
                     ", written by a later zarvo; this one reads version " + std::to_string(kExportFormatVersion));
  }
  if (*version != kExportFormatVersion) Damaged("unknown format version " + version->dump());
}

// The document is taken by value because "check" is erased from the copy before recomputing,
// matching how the writer computed it.
void VerifyCheck(Json document, std::string_view pass_phrase) {
  const std::string expected = FromHex(Text(document, "check"), "\"check\"");
  const Json& protection = Member(document, "protection", Json::value_t::object, "an object");
  const std::string salt = FromHex(Text(protection, "salt"), "\"salt\"");
  // A missing "iterations" becomes a null value, which fails the integer test; the upper bound
  // caps the PBKDF2 work a file can demand.
  const Json& iterations = protection.find("iterations") == protection.end() ? Json() : protection["iterations"];
  if (!iterations.is_number_integer() || iterations < 1 || iterations > 100000000) {
    Damaged("\"iterations\" is not a positive integer");
  }
  document.erase("check");
  const Digest actual = CheckValue(document, pass_phrase, salt, iterations.get<int>());
  // The length is compared first because "check" may decode to any size; CRYPTO_memcmp then
  // compares in constant time.
  if (expected.size() != actual.size() || CRYPTO_memcmp(expected.data(), actual.data(), actual.size()) != 0) {
    throw UsageError("wrong pass phrase for the definitions file, or the file was changed (its check value does "
                     "not match)");
  }
}

PortableDefinition ReadDefinition(const Json& entry, std::string_view pass_phrase) {
  if (!entry.is_object()) Damaged("a definition is not an object");
  PortableDefinition definition{Text(entry, "id"), Text(entry, "description"), Text(entry, "author"), {}};
  // An identifier is one key name below the store's key path: a backslash
  // would make keys that are no record.
  const bool key_name = std::ranges::none_of(definition.id, [](char c) {
    return c == '\\' || static_cast<unsigned char>(c) < 0x20;
  });
  if (definition.id.empty() || !key_name) Damaged("the identifier \"" + definition.id + "\" cannot name a record");
  std::u16string plain;
  try {
    // The decrypted text is converted from the ANSI code page to UTF-16; a decryption error is
    // reported as damage naming the record.
    plain = text::AnsiToWide(crypto::DecryptString(text::Utf8ToWide(Text(entry, "connection")),
                                                   text::Utf8ToWide(pass_phrase)));
  } catch (const com::HResultError& e) {
    Damaged("the connection string of " + definition.id + " cannot be decrypted (" + e.message() + ")");
  }
  if (!LooksLikeConnectionString(plain)) Damaged("the connection string of " + definition.id + " is not text");
  definition.connection_string = text::WideToUtf8(plain);
  return definition;
}

}  // namespace

std::string WriteExportFile(const std::vector<PortableDefinition>& definitions, std::string_view pass_phrase) {
  std::array<unsigned char, kSaltBytes> salt{};
  // A fresh salt on each write gives the same definitions and pass phrase a different check value
  // every time.
  if (RAND_bytes(salt.data(), static_cast<int>(salt.size())) != 1) throw UsageError("no random salt available");
  const std::u16string wide_pass_phrase = text::Utf8ToWide(pass_phrase);
  Json entries = Json::array();
  for (const PortableDefinition& definition : definitions) {
    entries.push_back({{"id", definition.id},
                       {"description", definition.description},
                       {"author", definition.author},
                       {"connection", crypto::EncryptString(text::Utf8ToWide(definition.connection_string),
                                                            wide_pass_phrase)}});
  }
  Json document = {{"format", kFormatName},
                   {"version", kExportFormatVersion},
                   {"protection",
                    {{"connection", "orvo-string"},
                     {"kdf", "PBKDF2-HMAC-SHA-256"},
                     {"iterations", kIterations},
                     {"salt", Hex(salt.data(), salt.size())},
                     {"check", "HMAC-SHA-256"}}},
                   {"definitions", entries}};
  // The check uses the UTF-8 bytes of the pass phrase, while the encryption above uses its UTF-16
  // form.
  const Digest check = CheckValue(document, pass_phrase, {reinterpret_cast<const char*>(salt.data()), salt.size()},
                                  kIterations);
  document["check"] = Hex(check.data(), check.size());
  // Pretty-printed and ending in a newline, which Parse requires as the mark of a complete file.
  return document.dump(2) + "\n";
}

std::vector<PortableDefinition> ReadExportFile(std::string_view text, std::string_view pass_phrase) {
  const Json document = Parse(text);
  CheckVersion(document);
  // The check is verified before any entry is decrypted, so a wrong pass phrase fails once with
  // the check-value message.
  VerifyCheck(document, pass_phrase);
  std::vector<PortableDefinition> definitions;
  std::set<std::string> ids;
  for (const Json& entry : Member(document, "definitions", Json::value_t::array, "a list")) {
    definitions.push_back(ReadDefinition(entry, pass_phrase));
    // Ids are compared through IdentifierKey, so two ids that differ only in braces or letter case
    // count as the same record.
    if (!ids.insert(IdentifierKey(definitions.back().id)).second) {
      Damaged("the identifier " + definitions.back().id + " is given twice");
    }
  }
  return definitions;
}

}  // namespace zarvo::tool
