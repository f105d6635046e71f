// Nothing but the embedded type library of the connection contract; the
// generated declarations compile against the imported library's.
#include "ZarvoConnections.h"

static_assert(sizeof(OrvoRecordAction) == 4);
static_assert(raDeleted == 4);
