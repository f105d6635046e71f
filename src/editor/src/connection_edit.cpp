// `Edit`: the connection's member that shows the editor dialog. It lives
// with the dialog; the connection's other members are in src/connection.
#include <cstdint>

#include "com/error.h"
#include "connection/orvo_connection.h"
#include "editor/frm_connection.h"
#include "server/failure.h"
#include "ui/window.h"

namespace zarvo::connection {

// Creates the dialog first: when none can be shown, Edit fails before any
// notification and RecordState stays as it was. Subscribers then learn of
// raEditing before the dialog shows, also when the user goes on to cancel.
// RecordState stays raEditing after the dialog closes, until a Save or Load.
HRESULT TOrvoConnection::Edit(LONG handle, LONG* result) noexcept {
  return Member([&] {
    *server::RequireResult(result) = 0;
    com::ComPtr<IOrvoConnection> self;
    com::ThrowIfFailed(Self()->QueryInterface(IID_IOrvoConnection, self.put_void()));
    // The handle is a 32-bit window id of the window system (0: no owner).
    const HWND owner = ui::HandleFromWindowId(static_cast<std::uint32_t>(handle));
    const std::unique_ptr<editor::TfrmConnection> form = editor::TfrmConnection::Create(owner, std::move(self));
    NotifyRecord(raEditing);
    *result = form->ShowModal();
  });
}

}  // namespace zarvo::connection
