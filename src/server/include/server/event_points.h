// `EventPoints` and `EventPoint`: the connection-point container and point
// of the system's automation objects are the runtime's
// (automation/event_points.h): slots emptied and never removed, cookie =
// slot index + 1, enumerators that remember the slot count they started
// with, and a connect hook that admits a subscriber only when it answers
// the class's event interface.
#pragma once

#include "automation/event_points.h"

namespace zarvo::server {

using automation::EventPoint;
using automation::EventPoints;
using automation::SinkSlots;

}  // namespace zarvo::server
