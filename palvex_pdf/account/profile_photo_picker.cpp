/*
 * Offers a single image group, given both as file extensions and as MIME types, and passes the
 * panel's answer on unchanged.
 */
#include "palvex_pdf/account/profile_photo_picker.h"

#include "palvex_pdf/ui/kit/file_panels.h"

namespace app {

QCoro::Task<std::optional<QString>> selectProfilePhoto(FilePanels& panels, QWidget* context)
{
    FileTypeGroup images{QStringLiteral("Image"), {QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("png"), QStringLiteral("webp")},
                         {QStringLiteral("image/jpeg"), QStringLiteral("image/png"), QStringLiteral("image/webp")}};
    return panels.openFile(context, {std::move(images)});
}

} // namespace app
