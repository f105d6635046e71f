// The classes of libZarvoConnections.so, each joining with one ClassEntry.
#include "connection/orvo_connection.h"
#include "server/server_class.h"

std::span<const zarvo::server::ServerClass> zarvo::server::ServerClasses() noexcept {
  static const ServerClass classes[] = {
      ClassEntry<connection::TOrvoConnection>(CLSID_OrvoConnection, "TOrvoConnection"),
  };
  return classes;
}
