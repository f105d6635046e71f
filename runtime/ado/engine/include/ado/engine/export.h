// What the engine library exports. The library is built with hidden
// visibility; declarations marked ZARVO_ENGINE_EXPORT are its interface.
// Its own macro, not the platform types header's: the ODBC driver includes
// the ODBC headers, whose type names clash with the platform's.
#pragma once

#define ZARVO_ENGINE_EXPORT __attribute__((visibility("default")))
