// `DeliverToSubscribers`: delivery of one event by dispatch identifier to
// every subscriber of an object's connection point, the runtime's
// (automation/event_delivery.h). A subscriber's failure is swallowed;
// only a point that cannot enumerate its subscribers raises.
#pragma once

#include "automation/event_delivery.h"
#include "server/event_points.h"

namespace zarvo::server {

using automation::DeliverToSubscribers;
using automation::EventArgument;

}  // namespace zarvo::server
