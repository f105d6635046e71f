#include "co_orvo_connection.h"

#include "com/coapi.h"
#include "errors/exception.h"
#include "server/hresult_error.h"

namespace zarvo::server {

com::ComPtr<IOrvoConnection> CoOrvoConnection::Create() {
  com::ComPtr<IUnknown> object;
  CheckPlatformCall(CoCreateInstance(CLSID_OrvoConnection, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER,
                                     IID_IUnknown, object.put_void()));
  com::ComPtr<IOrvoConnection> connection = object.try_as<IOrvoConnection>();
  if (!connection) throw Exception("Interface not supported");
  return connection;
}

}  // namespace zarvo::server
