#pragma once

#include "palvex_pdf/data/account_generation_guard.h"
#include "palvex_pdf/data/library_document.h"
#include "palvex_pdf/ui/shell/app_context.h"

#include <QCoroTask>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

namespace app {

// The library home's merges: whole documents in a chosen order, or chosen pages of one or more
// documents, from the library or from PDF files chosen on this computer (imported first, and kept
// in the library whatever happens next). The result is a new library document, handed to the
// reader. The flow knows its home only through Home, so neither reaches into the other.
class LibraryMergeFlow {
public:
    // Where the documents of a merge come from: the library, or files chosen on this computer.
    enum class MergeSource { saved, files };

    // What the flow asks of the home that owns it.
    struct Home {
        // Dialogs, texts and snack bars are shown over it.
        QWidget* page = nullptr;
        // False from the start of the home's destruction: checked after every wait.
        std::shared_ptr<bool> alive;
        std::function<bool()> isBusy;
        // The home's busy guard: runs the action unless another busy action runs.
        std::function<QCoro::Task<>(std::function<QCoro::Task<>()>)> withBusy;
        // The result's hand-off to the reader.
        std::function<QCoro::Task<>(LibraryDocument)> open;
    };

    LibraryMergeFlow(const AppContext& context, Home home);

    // Asks where the sources come from, then merges from there; no busy action itself, and does
    // nothing while one runs.
    QCoro::Task<> chooseSource(bool selectedPages);
    // The merge, as a busy action of the home.
    QCoro::Task<> merge(MergeSource source, bool selectedPages);

private:
    // The merge's steps, inside the home's busy action; `guard` was taken when it started.
    QCoro::Task<> mergeNow(MergeSource source, bool selectedPages);
    QCoro::Task<std::optional<MergeSource>> askMergeSource(bool selectedPages);
    QCoro::Task<QList<LibraryDocument>> importChosenPdfs(AccountGenerationGuard guard);
    QCoro::Task<> mergeWholeUsing(QList<LibraryDocument> documents, AccountGenerationGuard guard);
    QCoro::Task<> mergeSelectedPagesUsing(QList<LibraryDocument> documents, AccountGenerationGuard guard);
    // Imports a merge's output under the safe form of `name` and opens it, unless the account
    // changed meanwhile (then the result is dropped) or the home is gone.
    QCoro::Task<> importMergedAndOpen(QString outputPath, QString name, AccountGenerationGuard guard);

    AppContext context_;
    Home home_;
};

} // namespace app
