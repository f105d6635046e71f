// The classes of libZarvoConnections.so, each joining with one ClassEntry.
#include "connection/orvo_connection.h"
#include "manager/orvo_connections.h"
#include "server/server_class.h"

std::span<const zarvo::server::ServerClass> zarvo::server::ServerClasses() noexcept {
  static const ServerClass classes[] = {
      ClassEntry<manager::TOrvoConnections>(CLSID_OrvoConnections, "TOrvoConnections"),
      ClassEntry<connection::TOrvoConnection>(CLSID_OrvoConnection, "TOrvoConnection"),
  };
  return classes;
}
