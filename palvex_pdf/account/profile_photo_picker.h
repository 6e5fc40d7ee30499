#pragma once

#include <QCoroTask>
#include <QString>

#include <optional>

class QWidget;

namespace app {

class FilePanels;

// The image file the user picks for the profile photo (JPEG, PNG or WebP), or nothing when the
// panel is cancelled. The panel only offers the types; the photo's preparation checks the bytes.
QCoro::Task<std::optional<QString>> selectProfilePhoto(FilePanels& panels, QWidget* context);

} // namespace app
