#pragma once

#include "palvex_pdf/core/errors.h"
#include "palvex_pdf/pdf/pdf_exporter.h"
#include "palvex_pdf/pdf/pdf_printer.h"

#include <QByteArrayView>
#include <QCoroTask>
#include <QRectF>
#include <QString>

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <span>

class QWidget;

namespace channels {
class BinaryMessenger;
}

namespace app {

class FilePanels;

// What became of a share or e-mail hand-off.
enum class ShareResultStatus { success, dismissed };

// The host could not delete its private share copy; the vault screens word it.
class VaultShareCleanupException : public AppException {
public:
    VaultShareCleanupException() : AppException(QStringLiteral("VaultShareCleanupException")) {}
};

// The chosen destination of a saved copy already exists, and was left alone; the vault screens
// word it.
class VaultCopyAlreadyExistsException : public AppException {
public:
    VaultCopyAlreadyExistsException() : AppException(QStringLiteral("VaultCopyAlreadyExistsException")) {}
};

// Takes decrypted vault PDFs out of the vault at the user's request: the host's share menu, an
// e-mail draft, the A4 printer, or a copy where the user chooses. Every action works on a copy
// of its own that is zero-filled when the action ends, whichever way it ends, so the caller's
// buffer is never handed to anyone. Holds no state between actions.
class VaultPdfActions {
public:
    // Sees each of the actions' copies once it is zero-filled, just before it is released.
    using WipeObserver = std::function<void(std::span<const std::uint8_t>)>;
    // Whether the vault session still allows the action (false once the vault locked).
    using IsStillAllowed = std::function<bool()>;

    VaultPdfActions(PdfExporter::Steps steps, PdfPrinter printer);
    // The host's share channel and printer on `messenger`, the save panel of `panels` over `window`.
    VaultPdfActions(channels::BinaryMessenger& messenger, FilePanels& panels, QWidget* window);

    void setWipeObserver(WipeObserver observer) { wiped_ = std::move(observer); }

    // `success` when the host reports that a service took the file, `dismissed` for false or no
    // answer. The host's "vaultShareCleanupFailed" is VaultShareCleanupException; its other
    // errors pass unchanged.
    [[nodiscard]] QCoro::Task<ShareResultStatus> sharePdf(QByteArrayView bytes, QString name, std::optional<QRectF> anchor = std::nullopt) const;
    [[nodiscard]] QCoro::Task<ShareResultStatus> emailPdf(QByteArrayView bytes, QString name) const;
    // True when the print was handed to the system. `a4`: the bytes already are A4 sheets (an
    // identity-card sheet the screens built), sent as they are.
    [[nodiscard]] QCoro::Task<bool> printPdf(QByteArrayView bytes, bool landscape, QString name, bool a4 = false) const;
    // Saves a new copy, readable by the owner only, where the user chooses; the saved path, or
    // nothing when the panel was cancelled or the session ended on the way (then no file is
    // left). FormatException "Elegí un nombre terminado en .pdf." for another name;
    // VaultCopyAlreadyExistsException when anything is at the path.
    [[nodiscard]] QCoro::Task<std::optional<QString>> saveCopy(QByteArrayView bytes, IsStillAllowed isStillAllowed, QString name) const;
    // The actions write no temporary copies of their own (the host's share copies are the host's):
    // nothing is left to clean.
    void cleanupStaleCopies() const {}

private:
    [[nodiscard]] QCoro::Task<ShareResultStatus> handOver(QCoro::Task<bool> call) const;

    PdfExporter::Steps steps_;
    PdfPrinter printer_;
    WipeObserver wiped_;
};

// Puts `bytes` at `path` as a new file readable by its owner only: written into a partial file
// beside it, private (0600) from its exclusive creation, flushed, and given the name by a rename
// that never replaces anything. `isStillAllowed` is asked after every wait; once it says no, the
// partial file, or the file just published, goes and the answer is nothing. Anything at the path
// (a dangling link too) throws what `takenError` gives; the bytes stay allocated while a worker
// writes them.
[[nodiscard]] QCoro::Task<std::optional<QString>> saveNewPrivateFile(std::shared_ptr<const SecureBytes> bytes, QString path,
                                                                     std::function<bool()> isStillAllowed,
                                                                     std::function<std::exception_ptr()> takenError);

} // namespace app
