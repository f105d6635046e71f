#include "com/error.h"

#include <cstdio>
#include <new>

#include "com/system_message.h"

namespace zarvo::com {

HResultError::HResultError(HRESULT code, std::string message, ErrorDetails details)
    : code_(code), message_(message.empty() ? ErrorText(code) : std::move(message)), details_(std::move(details)) {}

std::string TrimDescription(std::string text) {
  while (!text.empty() && (static_cast<unsigned char>(text.back()) <= ' ' || text.back() == '.')) text.pop_back();
  return text;
}

std::string ErrorText(HRESULT code) {
  if (auto text = SystemMessage(code)) return TrimDescription(std::move(*text));
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "OLE error %08X", static_cast<unsigned>(code));
  return buffer;
}

HRESULT HResultFromException(HRESULT other) noexcept {
  try {
    throw;
  } catch (const HResultError& e) {
    return FAILED(e.code()) ? e.code() : E_UNEXPECTED;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (const std::exception&) {
    return other;
  } catch (...) {
    return E_UNEXPECTED;
  }
}

}  // namespace zarvo::com
