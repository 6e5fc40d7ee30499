// The reader tab's edits: each one staged as a draft beside the document, then saved as a new copy
// (or into a preview's own file) or discarded, and the decision asked for when the tab closes.
#include "palvex_pdf/ui/reader/reader_document_page.h"

#include "palvex_pdf/core/errors.h"
#include "palvex_pdf/data/document_repository.h"
#include "palvex_pdf/data/library_reader_saves.h"
#include "palvex_pdf/l10n/app_strings.h"
#include "palvex_pdf/platform/temporary_output_path.h"
#include "palvex_pdf/ui/kit/after_next_frame.h"
#include "palvex_pdf/ui/kit/app_dialog.h"
#include "palvex_pdf/ui/kit/dialog_overlay.h"
#include "palvex_pdf/ui/reader/library_location.h"
#include "palvex_pdf/ui/reader/reader_file_work.h"

#include <QFile>
#include <QLabel>

namespace app {

namespace {

// Save the changes in a new copy, discard them, or keep editing.
AppDialog* makePendingDecisionDialog(const QObject* context)
{
    auto* dialog = new AppDialog();
    dialog->setObjectName(QStringLiteral("reader-pending-decision"));
    dialog->titleLabel()->setText(app::tr(context, QStringLiteral("reader.unsavedEdits")));
    auto* hint = new QLabel(app::tr(context, QStringLiteral("reader.saveOrDiscardHint")));
    hint->setWordWrap(true);
    dialog->setContent(hint, 360);
    // The result string serves twice: as the suffix of the button's object name, so "save" gives
    // "reader-pending-save", and as the value the dialog finishes with. resolvePendingOnClose
    // compares against the same literals, so they must be changed together.
    const auto add = [&](AppButton::Variant variant, const QString& textKey, const QString& result) {
        dialog->addAction(variant, app::tr(context, textKey), [dialog, result] { dialog->finish(result); })
            ->setObjectName(QStringLiteral("reader-pending-") + result);
    };
    add(AppButton::Variant::text, QStringLiteral("reader.cancel"), QStringLiteral("cancel"));
    add(AppButton::Variant::text, QStringLiteral("reader.discardChanges"), QStringLiteral("discard"));
    add(AppButton::Variant::filled, QStringLiteral("reader.save"), QStringLiteral("save"));
    return dialog;
}

QString pdfBaseName(const QString& name)
{
    // The match ignores case: "Report.PDF" gives "Report", while "Report" comes back whole. Only
    // one ending is cut, so "a.pdf.pdf" gives "a.pdf".
    return name.endsWith(QStringLiteral(".pdf"), Qt::CaseInsensitive) ? name.left(name.size() - 4) : name;
}

} // namespace

void ReaderDocumentPage::deleteDraftAfterNextFrame(const QString& path)
{
    // The path is captured by value, because by the time the lambda runs stagedFile_ may already
    // name another draft or none.
    afterNextFrame(this, [path] { QFile::remove(path); });
}

QCoro::Task<bool> ReaderDocumentPage::stageEdit(EditOperation edit, QString name, StageOptions options)
{
    // A busy tab normally refuses the edit. The exception is an edit that comes from a placement
    // or tool: with allowPlacement it passes if one of these four holds a value and none of the
    // four running flags is set.
    if (fileBusy()) {
        const bool placing = markToMove.has_value() || imagePlacement_.holdsValue() || noteDraft_.holdsValue() ||
                             signaturePlacement_.holdsValue();
        const bool running = flags_.editing || flags_.fileOperationRunning || flags_.exporting || flags_.printing;
        if (!options.allowPlacement || !placing || running) {
            logReaderOperationSkipped("staged edit", running ? "another operation of the tab runs" : "a tool or placement holds the tab");
            co_return false;
        }
    }
    // A local of this coroutine, so it stays alive across the await and is destroyed only after
    // stageEditSteps has finished.
    const ReaderFileWork work(*this, &ReaderOperationFlags::editing, QStringLiteral("reader.preparingEdit"));
    co_return co_await stageEditSteps(std::move(edit), std::move(name), options);
}

// Turns a refused or failed edit into a StateError carrying the caller's text, so the calling
// placement code can't mistake it for success. A tab destroyed during the wait yields false
// without throwing.
QCoro::Task<bool> ReaderDocumentPage::stagePlacementEdit(EditOperation edit, QString name, QString refusal)
{
    const QPointer<ReaderDocumentPage> self(this);
    const StageOptions options{.allowPlacement = true};
    QCoro::Task<bool> staging = stageEdit(std::move(edit), std::move(name), options);
    const bool staged = co_await std::move(staging);
    if (!self) {
        co_return false;
    }
    if (!staged) {
        throw StateError(refusal);
    }
    co_return true;
}

QCoro::Task<bool> ReaderDocumentPage::stageEditSteps(EditOperation edit, QString name, StageOptions options)
{
    // The tab can be destroyed during either await below. The pointer then reads null, and each
    // resumption tests it before touching a member.
    const QPointer<ReaderDocumentPage> self(this);
    // Stays empty if obtaining the path throws, which tells the handler below that there is no
    // file to remove.
    std::optional<QString> output;
    try {
        output = co_await newTemporaryOutputPath(QStringLiteral("corvilo-borrador-"), QStringLiteral(".pdf"), context_.wallClock());
        if (!self) {
            logReaderOperationSkipped("staged edit", "the tab closed");
            co_return false;
        }
        // The edit writes to a new path, so a failure halfway leaves the draft in stagedFile_
        // untouched.
        co_await edit(sourcePath(), *output);
        if (!self) {
            QFile::remove(*output);
            logReaderOperationSkipped("staged edit", "the tab closed while the edit was written");
            co_return false;
        }
        // The new draft becomes current before the viewer reloads; the old path is kept aside so
        // that its file can be removed after the switch.
        const std::optional<QString> previous = std::exchange(stagedFile_, output);
        // The first edit of a series names the result. Later edits keep that name until a save or
        // discard resets it.
        if (!pendingName_) {
            pendingName_ = name;
        }
        reloadViewer(options.fitPageAfterEdit);
        if (params_.onChanged) {
            params_.onChanged();
        }
        if (previous) {
            deleteDraftAfterNextFrame(*previous);
        }
        if (!options.quiet) {
            showSnackBar(app::tr(this, QStringLiteral("reader.editReadyToSave")));
        }
        co_return true;
    } catch (...) {
        if (self) {
            showError(std::current_exception());
        }
        // A throw can also come after the exchange, for instance from onChanged. The output is
        // then the current draft and must stay on disk. With the tab gone nothing refers to it,
        // and testing self first avoids reading a member of a destroyed page.
        if (output && (!self || stagedFile_ != output)) {
            QFile::remove(*output);
        }
    }
    co_return false;
}

QCoro::Task<bool> ReaderDocumentPage::savePendingEdits(SaveOptions options)
{
    // False here means there was nothing to save, the same value as a refusal or failure. A caller
    // that needs the difference must check stagedFile_ first, as resolvePendingOnClose does.
    if (!stagedFile_) {
        co_return false;
    }
    if (fileBusy()) {
        logReaderOperationSkipped("save edits", "the tab is busy with another operation or an open tool");
        co_return false;
    }
    const ReaderFileWork work(*this, &ReaderOperationFlags::fileOperationRunning, QStringLiteral("reader.savingEdit"));
    co_return co_await saveSteps(std::move(options));
}

QCoro::Task<bool> ReaderDocumentPage::saveSteps(SaveOptions options)
{
    const QPointer<ReaderDocumentPage> self(this);
    // Copied because stagedFile_ is reset before the draft's file is deleted.
    const QString draft = *stagedFile_;
    // A name given in the options wins, then the one kept from the first staged edit, then a
    // generated one.
    const QString name = options.name ? *options.name : pendingName_ ? *pendingName_ : nextAnnotatedName();
    try {
        if (!params_.preview) {
            DocumentRepository& repository = context_.repository();
            const LibraryDocument copy =
                co_await saveLibraryEditCopy(repository, document().id(), draft, name, options.destinationChosen, options.folderId);
            // The copy has already been stored at this point, so the save counts as successful
            // even though the tab is gone.
            if (!self) {
                co_return true;
            }
            // Cleared only after the repository call succeeded: if it throws, the draft and its
            // name remain for another try. The reset precedes the reload so that the page no
            // longer has a staged file when the viewer is rebuilt.
            stagedFile_.reset();
            pendingName_.reset();
            reloadViewer();
            if (params_.onChanged) {
                params_.onChanged();
            }
            QList<LibraryDocument> opened;
            opened.append(copy);
            co_await params_.onOpenDocuments(std::move(opened));
            if (self) {
                deleteDraftAfterNextFrame(draft);
                showSavedLibraryAt(this, repository, copy);
            }
        } else {
            // A preview has no library copy to open, so the callback receives the draft and the
            // target folder and name, and the viewer is not reloaded.
            co_await params_.onSavePreview(*params_.preview, options.folderId, name, draft);
            if (!self) {
                co_return true;
            }
            stagedFile_.reset();
            pendingName_.reset();
            if (params_.onChanged) {
                params_.onChanged();
            }
            deleteDraftAfterNextFrame(draft);
        }
        co_return true;
    } catch (...) {
        if (self) {
            showError(std::current_exception());
        }
    }
    co_return false;
}

QCoro::Task<> ReaderDocumentPage::discardPendingEdits()
{
    if (!stagedFile_ || fileBusy()) {
        co_return;
    }
    // Emptying stagedFile_ first makes the reload and the onChanged callback see a page without
    // pending edits.
    const QString draft = *std::exchange(stagedFile_, std::nullopt);
    pendingName_.reset();
    reloadViewer();
    if (params_.onChanged) {
        params_.onChanged();
    }
    // After this wait only the local path is used, so no check of the page is needed.
    co_await nextFrame(this);
    QFile::remove(draft);
}

QCoro::Task<> ReaderDocumentPage::discardTextSession()
{
    // A session in the middle of a commit or a text lookup is left alone, and the draft with it.
    if (flags_.committingText || flags_.lookingUpText) {
        co_return;
    }
    if (flags_.textSessionActive) {
        cancelInlineText();
    }
    if (stagedFile_) {
        co_await discardPendingEdits();
    }
}

QCoro::Task<bool> ReaderDocumentPage::resolvePendingOnClose()
{
    // With neither a draft nor uncommitted text there is nothing to ask about: an open but
    // unchanged text session is cancelled and the tab may close.
    if (!stagedFile_ && !hasUncommittedTextEdit()) {
        if (flags_.textSessionActive) {
            cancelInlineText();
        }
        co_return true;
    }
    if (saveBlocked()) {
        co_return false;
    }
    const QPointer<ReaderDocumentPage> self(this);
    const std::optional<QString> decision = co_await askPendingDecision();
    if (!self) {
        co_return false;
    }
    if (decision == QStringLiteral("save")) {
        // Open text is finished before saving, since that can stage a further draft which the save
        // must include. If it does not finish, the tab stays open.
        const bool finished = co_await finishInlineTextEditing();
        if (!finished || !self) {
            co_return false;
        }
        // Finishing the text may leave no draft at all. savePendingEdits would return false then
        // and keep the tab open, so closing is allowed here.
        if (!stagedFile_) {
            co_return true;
        }
        co_return co_await savePendingEdits();
    }
    if (decision == QStringLiteral("discard")) {
        co_await discardTextSession();
        co_return true;
    }
    // Reached for "cancel" and for a dialog that ended without a result; both keep the tab open.
    co_return false;
}

QCoro::Task<std::optional<QString>> ReaderDocumentPage::askPendingDecision()
{
    co_return co_await showDialog<QString>(this, makePendingDecisionDialog(this));
}

QString ReaderDocumentPage::editedName(const QString& ending) const
{
    // The ending must bring its own extension: "contract.pdf" with "-signed.pdf" gives
    // "contract-signed.pdf".
    return pdfBaseName(document().name()) + ending;
}

} // namespace app
