// The server library's class table for the shared in-process exports
// (automation/inproc_server.h): its class objects, described by its type
// library, made once and kept until the library is unloaded.
#include "automation/inproc_server.h"
#include "server/server_module.h"

namespace zarvo::server {
namespace {

class ServerLibraryClasses final : public automation::InprocServer {
 public:
  // The type library is the server's own; no version-independent ProgID.
  ServerLibraryClasses() : InprocServer({.type_library = true, .version_independent_prog_id = false}) {}

  // Looks the class up on the read side of the class list's lock.
  com::ComPtr<IClassFactory> ClassObject(REFCLSID clsid) override {
    ServerModule& module = ServerModule::Instance();
    module.LoadClasses();
    return module.Find(clsid);
  }

  // From the head of the class list (the newest class first).
  std::vector<automation::RegisteredClass> Classes() override {
    ServerModule& module = ServerModule::Instance();
    module.LoadClasses();
    std::vector<automation::RegisteredClass> classes;
    module.ForEachClass([&](server::ClassObject& object) {
      classes.push_back({object.clsid(), object.prog_id(), object.description()});
    });
    return classes;
  }

  // Objects, LockServer locks and references on the class objects.
  bool InUse() const noexcept override { return ServerModule::Instance().CanUnloadNow() != S_OK; }
};

}  // namespace
}  // namespace zarvo::server

zarvo::automation::InprocServer& zarvo::automation::ThisInprocServer() {
  static zarvo::server::ServerLibraryClasses classes;
  return classes;
}
