// The service's class table for the shared in-process exports
// (automation/inproc_server.h). The service has no type library.
#include "automation/inproc_server.h"
#include "data_links.h"

zarvo::automation::InprocServer& zarvo::automation::ThisInprocServer() {
  static const ClassTableEntry classes[] = {
      {&CLSID_DataLinks, u"DataLinks", u"OLE DB Data Links",
       &MakeClassObject<zarvo::oledb::DataLinksObject, IDataInitialize>},
  };
  static ClassTable server(classes, {.type_library = false, .version_independent_prog_id = true});
  return server;
}
