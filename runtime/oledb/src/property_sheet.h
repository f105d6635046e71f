// The "Data Link Properties" sheet: tabs Provider, Connection and All over
// one connection string, with OK, Cancel and Help.
#pragma once

#include <optional>

#include "ado/engine/connection_string.h"
#include "ui/window.h"

namespace zarvo::oledb {

// Shows the sheet modally, owned by `owner` (null: no owner), pre-filled
// from `initial`. Answers the edited settings when the user pressed OK (the
// sheet only closes on OK with a provider the database component knows),
// nothing when the user cancelled.
// REQUIRES: ui::EnsureApplication() answered true on this thread.
std::optional<ado::engine::ConnectionString> RunDataLinkSheet(const ado::engine::ConnectionString& initial,
                                                              HWND owner);

}  // namespace zarvo::oledb
