// The reader tab's marks: the edit chooser, highlights of the selection in an annotated copy, the
// names of annotated copies, and the manager of a document's highlights, notes and ink drawings
// (move, re-word, remove). Members of ReaderDocumentPage. Every change is written to a new
// library document at once and opened in its own tab; the tab's own document and staged draft
// stay as they are. What was derived under one account never lands in the next one's library.
#include "palvex_pdf/data/byte_chunk_stream.h"
#include "palvex_pdf/data/document_repository.h"
#include "palvex_pdf/l10n/app_strings.h"
#include "palvex_pdf/pdf/annotation_manager.h"
#include "palvex_pdf/pdf/annotation_writer.h"
#include "palvex_pdf/pdf/pdf_reader_adapter.h"
#include "palvex_pdf/platform/temporary_output_path.h"
#include "palvex_pdf/ui/reader/reader_document_page.h"
#include "palvex_pdf/ui/reader/reader_mark_dialogs.h"
#include "palvex_pdf/ui/reader/reader_file_work.h"
#include "palvex_pdf/ui/reader/reader_page_dialogs.h"

#include <QFile>
#include <QRegularExpression>

#include <limits>

namespace app {

namespace {

// Each a coroutine of its own, so nothing it uses lives in a lambda's captures.
QCoro::Task<> writeSelectionHighlights(QString source, QString output, std::vector<PdfHighlightTarget> targets, QString text)
{
    // Builds one mark for each target, and a target stands for one page. A selection running over
    // two pages with three lines on each gives two marks of three rectangles.
    QList<PdfAnnotationMark> marks;
    for (const PdfHighlightTarget& target : targets) {
        PdfHighlightMark mark;
        mark.pageIndex = target.pageIndex;
        for (const PdfMarkRect& r : target.rects) {
            // Corners go in as left, bottom, right, top. In page space y grows upwards, so top is
            // the larger of the two vertical values.
            mark.rects.push_back(pdf::PdfRect{r.left, r.bottom, r.right, r.top});
        }
        // Every mark carries the whole selection, so each page's highlight tells what was marked.
        if (!text.isEmpty()) {
            mark.text = text;
        }
        marks.append(std::move(mark));
    }
    // The writer is a local of this coroutine, so it stays alive until the awaited copy has been
    // written.
    const PdfAnnotationWriter writer;
    QCoro::Task<QString> writing = writer.createCopy(std::move(source), std::move(output), std::move(marks));
    co_await std::move(writing);
}

// The mark is addressed by its page index and its index on that page, which hold only for the file
// they were listed from. So source must be that same file. left and top give the mark's new upper
// left corner.
QCoro::Task<> writeMovedMark(QString source, QString output, PdfAnnotationInfo info, double left, double top)
{
    const PdfAnnotationManager manager;
    QCoro::Task<QString> moving = manager.move(std::move(source), std::move(output), info.pageIndex, info.annotationIndex, left, top);
    co_await std::move(moving);
}

QCoro::Task<> writeEditedNote(QString source, QString output, PdfAnnotationInfo info, QString text)
{
    const PdfAnnotationManager manager;
    QCoro::Task<QString> editing = manager.updateNote(std::move(source), std::move(output), info.pageIndex, info.annotationIndex, std::move(text));
    co_await std::move(editing);
}

// Takes the mark's two indices from info, like the move and the note edit, and leaves source as it
// is: the result goes to output.
QCoro::Task<> writeRemovedMark(QString source, QString output, PdfAnnotationInfo info)
{
    const PdfAnnotationManager manager;
    QCoro::Task<QString> removing = manager.remove(std::move(source), std::move(output), info.pageIndex, info.annotationIndex);
    co_await std::move(removing);
}

// Hands the guard's hook to the import as well, because the account can still change while the
// import runs, after annotatedCopySteps has made its own check.
LibraryImportOptions annotatedCopyImport(const AccountGenerationGuard& guard)
{
    LibraryImportOptions options;
    options.origin = LibraryChangeOrigin::user;
    // No folder: annotated copies go to the library's root, wherever their source lies.
    options.beforeCommit = guard.beforeCommit();
    return options;
}

} // namespace

// Takes the highest number already used for this stem in the library and adds one, so gaps are not
// filled: with "Report-anotado-2.pdf" and "Report-anotado-7.pdf" present the answer is
// "Report-anotado-8.pdf". With none present it starts at 1.
QString ReaderDocumentPage::nextAnnotatedName() const
{
    static const QRegularExpression numbered(QStringLiteral("-anotado-\\d+$"), QRegularExpression::CaseInsensitiveOption);
    QString stem = readerDocumentBaseName(document().name());
    // Dropping an existing suffix keeps a copy of a copy in the same series: "Report-anotado-3" is
    // counted as "Report" and does not grow a second suffix.
    stem.remove(numbered);
    // The stem is escaped because a document name may hold characters with a meaning in patterns,
    // such as parentheses or dots. The anchors keep "My Report-anotado-4.pdf" from counting for
    // "Report".
    const QRegularExpression pattern(QLatin1Char('^') + QRegularExpression::escape(stem) + QStringLiteral("-anotado-(\\d+)\\.pdf$"),
                                     QRegularExpression::CaseInsensitiveOption);
    qint64 highest = 0;
    for (const LibraryDocument& record : context_.repository().documents()) {
        const QRegularExpressionMatch match = pattern.match(record.name());
        bool fits = false;
        // A run of digits too long for a signed 64-bit number fails to convert. Such a name is
        // passed over instead of counting as zero or as a wrapped value.
        const qint64 number = match.hasMatch() ? match.captured(1).toLongLong(&fits) : 0;
        if (fits) {
            highest = std::max(highest, number);
        }
    }
    // One past the largest 64-bit number still has a name.
    static_assert(std::numeric_limits<quint64>::max() > quint64(std::numeric_limits<qint64>::max()));
    return stem + QStringLiteral("-anotado-") + QString::number(static_cast<quint64>(highest) + 1) + QStringLiteral(".pdf");
}

// Asks for a tool and hands over to the matching member. The strings compared here must stay equal
// to the values in kReaderEditOptions: a value without a branch ends quietly with nothing done.
QCoro::Task<> ReaderDocumentPage::chooseEditAction()
{
    if (!isVisible()) {
        logReaderOperationSkipped("edit", "the tab is not shown");
        co_return;
    }
    const QPointer<ReaderDocumentPage> self(this);
    QCoro::Task<std::optional<QString>> choosing = chooseReaderEditAction(this);
    const std::optional<QString> choice = co_await std::move(choosing);
    // self has to be tested first, since isVisible() on a deleted tab would touch freed memory.
    // The chooser can stay open for any length of time.
    if (!self || !isVisible()) {
        logReaderOperationSkipped("edit", "the tab closed or was hidden while its chooser was open");
        co_return;
    }
    if (!choice) {
        co_return;
    }
    if (*choice == QStringLiteral("text")) {
        co_await editText();
    } else if (*choice == QStringLiteral("add-text")) {
        co_await addText();
    } else if (*choice == QStringLiteral("image")) {
        co_await insertImage();
    } else if (*choice == QStringLiteral("note")) {
        co_await addNote();
    } else if (*choice == QStringLiteral("rotate-current")) {
        co_await rotateCurrentPage();
    } else if (*choice == QStringLiteral("highlight")) {
        // Highlighting works on an existing selection, so without one the user gets the help on
        // how to highlight instead of an edit.
        if (reader_ && reader_->hasSelectedText()) {
            co_await highlightSelection();
        } else {
            co_await showReaderHighlightHelp(this);
        }
    } else if (*choice == QStringLiteral("manage")) {
        co_await manageAnnotations();
    } else if (*choice == QStringLiteral("sign")) {
        co_await sign();
    }
}

QCoro::Task<> ReaderDocumentPage::highlightSelection()
{
    if (flags_.editing || !reader_ || !reader_->hasSelectedText()) {
        logReaderOperationSkipped("highlight selection", flags_.editing ? "another edit of the tab runs" : "no text is selected");
        co_return;
    }
    // Taken before the selection is read, so an account change during that wait is noticed too.
    // This is why the function calls annotatedCopySteps directly: createAnnotatedCopy would take a
    // new guard after the wait.
    const AccountGenerationGuard guard(context_.repository());
    const QPointer<ReaderDocumentPage> self(this);
    std::vector<PdfHighlightTarget> targets;
    QString text;
    std::exception_ptr failure;
    try {
        QCoro::Task<std::vector<PdfHighlightTarget>> finding = reader_->selectedHighlightTargets();
        targets = co_await std::move(finding);
        // The first read suspends, and the tab or its reader may be gone on return, so both are
        // tested again before the second read.
        if (self && reader_) {
            QCoro::Task<QString> reading = reader_->selectedText();
            text = co_await std::move(reading);
        }
    } catch (...) {
        // Kept for later so that the test for a closed tab comes before showError, which needs a
        // living tab.
        failure = std::current_exception();
    }
    if (!self) {
        logReaderOperationSkipped("highlight selection", "the tab closed while the selection was read");
        co_return;
    }
    if (failure) {
        showError(failure);
        co_return;
    }
    if (targets.empty()) {
        co_return;
    }
    // The lambda is no coroutine itself. It passes copies of its captures as arguments to one, so
    // the running write does not depend on the lambda staying alive.
    EditOperation edit = [targets, text](QString source, QString output) {
        return writeSelectionHighlights(std::move(source), std::move(output), targets, text);
    };
    QCoro::Task<bool> copying = annotatedCopySteps(std::move(edit), guard);
    (void)co_await std::move(copying);
}

// For edits that derived nothing from the account beforehand: the guard starts with this call.
QCoro::Task<bool> ReaderDocumentPage::createAnnotatedCopy(EditOperation edit)
{
    const AccountGenerationGuard guard(context_.repository());
    QCoro::Task<bool> copying = annotatedCopySteps(std::move(edit), guard);
    co_return co_await std::move(copying);
}

// Writes the edit to a temporary file, imports that file into the library, opens the new document
// and removes the temporary file. Failures are shown here, so a caller needs the answer only to
// learn whether a copy was made and opened without error.
QCoro::Task<bool> ReaderDocumentPage::annotatedCopySteps(EditOperation edit, AccountGenerationGuard guard)
{
    if (flags_.editing) {
        logReaderOperationSkipped("annotated copy", "another edit of the tab runs");
        co_return false;
    }
    // Must come after the test above, because it works with the same editing flag that the test
    // reads.
    const ReaderFileWork work(*this, &ReaderOperationFlags::editing, QStringLiteral("reader.savingEdit"));
    const QPointer<ReaderDocumentPage> self(this);
    DocumentRepository& repository = context_.repository();
    // Stays empty when no temporary name could be made, and then there is no file to remove at the
    // end.
    std::optional<QString> output;
    std::exception_ptr failure;
    bool imported = false;
    try {
        const QString source = sourcePath();
        QCoro::Task<QString> naming = newTemporaryOutputPath(QStringLiteral("corvilo-anotado-"), QStringLiteral(".pdf"), context_.wallClock());
        output = co_await std::move(naming);
        QCoro::Task<> writing = edit(source, *output);
        co_await std::move(writing);
        // Made under one account, it never lands in the next one's library; the tab says so.
        guard.check();
        if (!self) {
            logReaderOperationSkipped("annotated copy", "the tab closed while the copy was written");
        } else {
            // The name is chosen after the write and right before the import, so copies that
            // reached the library during the write are counted.
            const QString name = nextAnnotatedName();
            QCoro::Task<LibraryDocument> importing = repository.importFile(*output, name, annotatedCopyImport(guard));
            const LibraryDocument copy = co_await std::move(importing);
            imported = true;
            if (self) {
                showSnackBar(app::tr(this, QStringLiteral("reader.annotatedSaved")));
                if (params_.onOpenDocuments) {
                    QList<LibraryDocument> opened{copy};
                    QCoro::Task<> opening = params_.onOpenDocuments(std::move(opened));
                    co_await std::move(opening);
                }
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // Reached after success, failure and a closed tab alike, and not before the import has ended,
    // since the import reads this file.
    if (output) {
        QFile::remove(*output);
    }
    if (failure && self) {
        showError(failure);
    } else if (failure) {
        logReaderOperationSkipped("annotated copy", "the tab closed before its failure could be shown");
    }
    // A tab closed before the import ends with nothing to show: only an imported copy is a success.
    co_return imported && !failure;
}

QCoro::Task<> ReaderDocumentPage::manageAnnotations()
{
    if (flags_.fileOperationRunning || flags_.editing || markToMove) {
        logReaderOperationSkipped("manage marks", markToMove ? "a mark waits to be moved" : "another operation of the tab runs");
        co_return;
    }
    const AccountGenerationGuard guard(context_.repository());
    const QPointer<ReaderDocumentPage> self(this);
    // The entries' indices are those of this file: once the tab stages another, they name other marks.
    const QString listed = sourcePath();
    // Tests self before sourcePath(), which needs a living tab. It is asked again after each wait
    // below, as the tab may close or show another file during any of them.
    const auto current = [&] { return self && sourcePath() == listed; };
    QList<PdfAnnotationInfo> entries;
    std::exception_ptr failure;
    try {
        // Read afresh: the list follows the current source, a staged draft included.
        const PdfAnnotationManager manager;
        QCoro::Task<QList<PdfAnnotationInfo>> listing = manager.list(listed);
        const QList<PdfAnnotationInfo> all = co_await std::move(listing);
        for (const PdfAnnotationInfo& info : all) {
            if (info.isSupported()) {
                entries.append(info);
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // Comes before the failure is looked at, so an error about a file that is no longer shown is
    // dropped too.
    if (!current()) {
        co_return;
    }
    if (failure) {
        showError(failure);
        co_return;
    }
    if (entries.isEmpty()) {
        showSnackBar(app::tr(this, QStringLiteral("reader.noEditableMarks")));
        co_return;
    }
    QCoro::Task<std::optional<ReaderMarkChoice>> choosing = chooseReaderMark(this, entries);
    const std::optional<ReaderMarkChoice> choice = co_await std::move(choosing);
    if (!choice || !current()) {
        co_return;
    }
    const PdfAnnotationInfo info = choice->info;
    if (choice->action == QStringLiteral("move")) {
        if (reader_) {
            QCoro::Task<> going = reader_->goToPage(static_cast<int>(info.pageIndex) + 1);
            // Page indices start at 0 and the reader's page numbers at 1, so index 4 goes to page
            // 5.
            co_await std::move(going);
        }
        if (current()) {
            // Nothing is written yet. The mark is held until placeMark gets a tap on its page, and
            // while it is held this function refuses to start again.
            markToMove = ReaderMarkToMove{.pageIndex = static_cast<int>(info.pageIndex), .annotation = info};
            rebuild();
        }
    } else if (choice->action == QStringLiteral("edit")) {
        QCoro::Task<std::optional<QString>> asking = askReaderNoteText(this, info.contents.value_or(QString()));
        const std::optional<QString> text = co_await std::move(asking);
        // The dialog answers trimmed text, so a text of nothing but spaces arrives empty and the
        // note keeps its old words.
        if (!text || text->isEmpty() || !current()) {
            co_return;
        }
        EditOperation edit = [info, text = *text](QString source, QString output) {
            return writeEditedNote(std::move(source), std::move(output), info, text);
        };
        // Passes on the guard taken before the marks were listed, so the time spent in both
        // dialogs is covered as well.
        QCoro::Task<bool> copying = pageCopySteps(QStringLiteral("nota-editada"), std::move(edit), guard);
        (void)co_await std::move(copying);
    } else if (choice->action == QStringLiteral("remove")) {
        QCoro::Task<bool> asking = confirmReaderMarkRemoval(this);
        const bool confirmed = co_await std::move(asking);
        if (!confirmed || !current()) {
            co_return;
        }
        EditOperation edit = [info](QString source, QString output) {
            return writeRemovedMark(std::move(source), std::move(output), info);
        };
        QCoro::Task<bool> copying = pageCopySteps(QStringLiteral("sin-marca"), std::move(edit), guard);
        (void)co_await std::move(copying);
    }
}

// Answers true when the tap was used for the waiting mark, also when it hit the wrong page and
// brought up a message. The mark then goes on waiting. False leaves the tap free for other uses.
bool ReaderDocumentPage::placeMark(const PdfPageTap& tap)
{
    if (!markToMove || flags_.editing || flags_.fileOperationRunning) {
        return false;
    }
    if (tap.pageIndex == markToMove->pageIndex) {
        // Runs on its own; the tap is answered now.
        commitMarkAt(tap);
    } else {
        const QString text = app::trArgs(this, QStringLiteral("reader.chooseMarkPage"), {{QStringLiteral("page"), markToMove->pageIndex + 1}});
        // showError takes an exception pointer, so the finished text is itself wrapped as the
        // exception.
        showError(std::make_exception_ptr(text));
    }
    return true;
}

QCoro::Task<> ReaderDocumentPage::commitMarkAt(PdfPageTap tap)
{
    // The pointer form of any_cast gives null for a value of another type instead of throwing.
    const PdfAnnotationInfo* held = markToMove ? std::any_cast<PdfAnnotationInfo>(&markToMove->annotation) : nullptr;
    if (held == nullptr) {
        co_return;
    }
    // A copy, because markToMove may be reset while the move is being written.
    const PdfAnnotationInfo info = *held;
    const double w = info.rect.right - info.rect.left;
    const double h = info.rect.top - info.rect.bottom;
    // Centred on the tap and kept whole on the page, in points from the crop box's corner.
    const double left = std::clamp(tap.x - w / 2, 0.0, std::max(tap.pageWidth - w, 0.0));
    // top is the mark's upper edge, so it lies between h and the page height. On a page 800 high,
    // a mark 40 high tapped at y 790 wants 810 and gets 800, filling 760 to 800. For a mark taller
    // than the page both limits become h, which keeps the clamp's bounds in order and puts the
    // lower edge at 0.
    const double top = std::clamp(tap.y + h / 2, h, std::max(tap.pageHeight, h));
    EditOperation move = [info, left, top](QString source, QString output) {
        return writeMovedMark(std::move(source), std::move(output), info, left, top);
    };
    const QPointer<ReaderDocumentPage> self(this);
    QCoro::Task<bool> copying = createPageCopy(QStringLiteral("marca-movida"), std::move(move));
    const bool copied = co_await std::move(copying);
    // A copy that failed leaves the mark waiting, so the user can tap again or cancel.
    if (copied && self) {
        // Cleared before the rebuild, so the rebuilt tab no longer has a waiting mark and
        // manageAnnotations can run again.
        markToMove.reset();
        rebuild();
    }
}

} // namespace app
