// The component's class table for the shared in-process exports
// (automation/inproc_server.h).
#include "ado/component.h"
#include "automation/inproc_server.h"
#include "connection.h"
#include "recordset.h"

zarvo::automation::InprocServer& zarvo::automation::ThisInprocServer() {
  using zarvo::ado::ConnectionObject;
  using zarvo::ado::RecordsetObject;
  static const ClassTableEntry classes[] = {
      {&CLSID_Connection, u"ADODB.Connection", u"ADODB.Connection", &MakeClassObject<ConnectionObject, _Connection>},
      {&CLSID_Recordset, u"ADODB.Recordset", u"ADODB.Recordset", &MakeClassObject<RecordsetObject, _Recordset>},
  };
  // Scripts look the classes up by their version-independent ProgIDs too.
  static ClassTable server(classes, {.type_library = true, .version_independent_prog_id = true});
  return server;
}
