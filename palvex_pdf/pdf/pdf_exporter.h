#pragma once

#include "palvex_pdf/core/errors.h"
#include "palvex_pdf/core/secure_bytes.h"

#include <QCoroTask>
#include <QRectF>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

class QWidget;

namespace channels {
class BinaryMessenger;
}

namespace app {

class FilePanels;

enum class PdfExportStatus { saved, shared, cancelled };

struct PdfExportResult {
    PdfExportStatus status = PdfExportStatus::cancelled;
    // Only for `saved`.
    std::optional<QString> savedPath;

    static PdfExportResult cancelled() { return {}; }
    static PdfExportResult shared() { return {PdfExportStatus::shared, std::nullopt}; }
    static PdfExportResult saved(QString path) { return {PdfExportStatus::saved, std::move(path)}; }
    friend bool operator==(const PdfExportResult&, const PdfExportResult&) = default;
};

// A new copy was asked for at a path where something already is.
class PdfCopyAlreadyExistsException : public AppException {
public:
    PdfCopyAlreadyExistsException()
        : AppException(QStringLiteral("Ya existe un PDF con ese nombre. Elegí otro nombre o carpeta."))
    {
    }
};

// Takes a PDF that is already on disk out of the application: a copy where the user chooses, a
// new copy that never overwrites anything, or the bytes handed to the host's share menu or an
// e-mail draft. The platform steps are given at construction; the defaults are the save panel
// and the host's channel "pdf_velmora/vault_share".
class PdfExporter {
public:
    static constexpr char16_t shareChannelName[] = u"pdf_velmora/vault_share";

    struct Steps {
        // The save panel with a suggested name and the one "PDF" type; nothing when cancelled.
        std::function<QCoro::Task<std::optional<QString>>(QString suggestedName)> pickSaveLocation;
        // The host's share menu for the bytes under the name, anchored at the rectangle of the
        // pressed control (window coordinates); true when a service took the file.
        std::function<QCoro::Task<bool>(const SecureBytes& bytes, QString name, std::optional<QRectF> anchor)> shareWithHost;
        // An e-mail draft with the bytes attached; true when the draft was made.
        std::function<QCoro::Task<bool>(const SecureBytes& bytes, QString name)> emailWithHost;
    };

    explicit PdfExporter(Steps steps);
    // The default steps over the host channel on `messenger`; the save panel of `panels` stands
    // over the window of `window`.
    PdfExporter(channels::BinaryMessenger& messenger, FilePanels& panels, QWidget* window);

    static Steps defaultSteps(channels::BinaryMessenger& messenger, FilePanels& panels, QWidget* window);

    // A folder that no copy may be saved into (the library's "documents" folder, whose files are
    // named by their content); the application's private temporary root is always one.
    void protectFolder(QString folder) { protectedFolders_.push_back(std::move(folder)); }

    // Saves a copy where the user chooses; an existing other file there is replaced (whole or not
    // at all). The source itself and anything inside a protected folder never, links resolved.
    [[nodiscard]] QCoro::Task<PdfExportResult> exportPdf(std::optional<QRectF> anchor, QString sourcePath,
                                                         QString documentName) const;
    // Saves a copy at a new path only, never inside a protected folder; streams the file.
    [[nodiscard]] QCoro::Task<PdfExportResult> exportNewCopyPdf(QString sourcePath, QString documentName) const;
    [[nodiscard]] QCoro::Task<PdfExportResult> sharePdf(std::optional<QRectF> anchor, QString sourcePath,
                                                        QString documentName) const;
    [[nodiscard]] QCoro::Task<PdfExportResult> emailPdf(QString sourcePath, QString documentName) const;

    // The blocking step of a new copy: streamed into a partial file beside `target` and published
    // under its name only when complete, so a crash never leaves a torn copy there (the partial
    // file it leaves goes at the next start). PdfCopyAlreadyExistsException when the name is taken.
    static void copyToNewFile(const QString& sourcePath, const QString& target);

private:
    void refuseProtectedTarget(const QString& target, const QString& sourcePath) const;

    Steps steps_;
    std::vector<QString> protectedFolders_;
};

} // namespace app
