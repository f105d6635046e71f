#include "server/hresult_error.h"

#include <utility>

namespace zarvo::server {

namespace {

com::ErrorDetails Supplied(std::string source, std::string help_file, int help_context) {
  com::ErrorDetails details;
  details.source = std::move(source);
  details.help_file = std::move(help_file);
  details.help_context = static_cast<DWORD>(help_context);
  return details;
}

}  // namespace

EHResultError::EHResultError(HRESULT code, std::string message, std::string source, std::string help_file,
                             int help_context)
    : Exception(code, std::move(message), Supplied(std::move(source), std::move(help_file), help_context)) {}

EHResultError::EHResultError(com::HResultError&& failure)
    : Exception(failure.code(), failure.message(), failure.details()) {}

}  // namespace zarvo::server
