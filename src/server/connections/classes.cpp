// The classes of libZarvoConnections.so. OrvoConnections and OrvoConnection
// join here, each with one ClassEntry, when their implementation classes
// exist; until then the library serves its type library only.
#include "server/server_class.h"

std::span<const zarvo::server::ServerClass> zarvo::server::ServerClasses() noexcept { return {}; }
