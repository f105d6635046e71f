// Nothing but the embedded type library of the database components' stand-in.
#include "msado15.h"

static_assert(sizeof(_Connection) == sizeof(void*));
