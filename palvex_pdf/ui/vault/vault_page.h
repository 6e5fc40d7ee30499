#pragma once

#include "palvex_pdf/platform/staged_pdf_preview.h"
#include "palvex_pdf/ui/shell/app_context.h"

#include <QString>
#include <QWidget>

#include <optional>

namespace app {

class SecureBytes;

// What a screen asks of the vault screen it pushes. At most one of the document, the folder,
// the preview and the scan is set. The screen closes with the id of what it moved into the
// vault, or with no result.
struct VaultPageRequest {
    bool changePin = false;
    // A library document to move into the vault.
    std::optional<QString> documentId = {};
    // A library folder to move into the vault.
    std::optional<QString> folderId = {};
    // A view-only preview to move in; the caller keeps owning it.
    std::optional<StagedPdfPreview> preview = {};
    // A scanned PDF to offer for storing, lent for as long as the screen is shown; the caller
    // wipes it afterwards.
    const SecureBytes* scanBytes = nullptr;
    QString scanName = {};
};

// The vault screen as far as the library and the reader need it until the vault's own screens
// arrive: the branded app bar titled "home.vault" with a back button over an empty body. It moves
// nothing and closes with no result.
class VaultPage : public QWidget {
    Q_OBJECT

public:
    VaultPage(const AppContext& context, VaultPageRequest request, QWidget* parent = nullptr);

    [[nodiscard]] const VaultPageRequest& request() const { return request_; }

private:
    VaultPageRequest request_;
};

} // namespace app
