// CoOrvoConnection: the creator through which the manager makes connection
// objects, always through the platform's class registration (so only while
// the OrvoConnection class is registered).
#pragma once

#include "ZarvoConnections_TLB.h"
#include "com/com_ptr.h"

namespace zarvo::server {

class CoOrvoConnection {
 public:
  // A new OrvoConnection object (in-process or local server).
  // Raises EHResultError with the platform's HRESULT and the system's text
  // for it (or "OLE error XXXXXXXX") when the platform cannot create it;
  // zarvo::Exception "Interface not supported" when the object does not
  // answer IOrvoConnection.
  static com::ComPtr<IOrvoConnection> Create();
};

}  // namespace zarvo::server
