// Any text either parses or fails with a message; what parses serializes to
// text that parses back to the same entries, and redaction never fails.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ado/engine/connection_string.h"

using zarvo::ado::engine::ConnectionString;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)ConnectionString::Redact(text);
  auto parsed = ConnectionString::Parse(text);
  if (!parsed.ok()) {
    if (parsed.error().message.empty()) std::abort();
    return 0;
  }
  auto again = ConnectionString::Parse(parsed.value().ToString());
  if (!again.ok()) std::abort();
  const auto& a = parsed.value().entries();
  const auto& b = again.value().entries();
  if (a.size() != b.size()) std::abort();
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i].key != b[i].key || a[i].value != b[i].value) std::abort();
  (void)parsed.value().ToRedactedString();
  (void)parsed.value().ToOdbcString();
  return 0;
}
