#include "server/failure.h"

#include "server/hresult_error.h"

namespace zarvo::server {

void ThrowNullResult() { throw EHResultError(E_POINTER); }

}  // namespace zarvo::server
