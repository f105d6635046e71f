// The editor's two pictures, drawn here rather than shipped as files: the
// 32 x 32 picture on the "General" sheet and the window icon (16 x 16 and
// 32 x 32), in the 16 colours of the classic palette.
#pragma once

#include <QIcon>
#include <QPixmap>

namespace zarvo::editor {

// A database drum with a plug: what the sheet is about. `size` square.
QPixmap SheetPicture(int size);

// A database drum alone, at 16 and 32 pixels.
QIcon WindowIcon();

}  // namespace zarvo::editor
