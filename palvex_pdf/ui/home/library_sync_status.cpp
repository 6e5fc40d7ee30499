/*
 * Turns the state of a cloud library engine into one line of text beside a spinner or icon, or
 * hides the widget. When the binding announces a change, the widget takes a snapshot of the
 * engine's facts, derives a line from it and shows that line. Failures are sorted by exception
 * type into text keys; an error wins the text over progress, and progress over the waiting count.
 * The derivation touches no widget, and the last line is kept so that the text can be redone
 * without asking the engine again.
 */
#include "palvex_pdf/ui/home/library_sync_status.h"

#include "palvex_pdf/core/errors.h"
#include "palvex_pdf/sync/cloud_library_models.h"
#include "palvex_pdf/sync/library_account_sync.h"
#include "palvex_pdf/sync/library_sync_binding.h"
#include "palvex_pdf/ui/home/library_home_widgets.h"
#include "palvex_pdf/ui/kit/circular_spinner.h"
#include "palvex_pdf/ui/kit/outlined_card.h"
#include "palvex_pdf/ui/kit/text_binding.h"
#include "palvex_pdf/ui/shell/app_icons.h"
#include "palvex_pdf/ui/shell/app_theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace app {

namespace {

constexpr int leadingSize = 20;

// Several issues share a text where the user is told the same thing, such as being signed out and
// having changed account. Issues not listed fall to the general error, so a new one still gets a
// text.
QString cloudIssueKey(CloudLibraryIssue issue)
{
    switch (issue) {
    case CloudLibraryIssue::network:
        return QStringLiteral("velmoraSync.network");
    case CloudLibraryIssue::uploadLimit:
        return QStringLiteral("velmoraSync.tooLarge");
    case CloudLibraryIssue::conflict:
    case CloudLibraryIssue::deleted:
        return QStringLiteral("velmoraSync.conflict");
    case CloudLibraryIssue::signedOut:
    case CloudLibraryIssue::accountChanged:
        return QStringLiteral("velmoraSync.signedOut");
    default:
        return QStringLiteral("velmoraSync.error");
    }
}

QString uploadIssueKey(LibraryUploadIssue issue)
{
    // Has no default, so a compiler that checks switches over enums can point out an issue added
    // later. The return after it covers a value outside the enumerators.
    switch (issue) {
    case LibraryUploadIssue::tooLarge:
        return QStringLiteral("velmoraSync.tooLarge");
    case LibraryUploadIssue::changedOriginal:
    case LibraryUploadIssue::missingOriginal:
        return QStringLiteral("velmoraSync.changedOriginal");
    case LibraryUploadIssue::invalidName:
        return QStringLiteral("velmoraSync.invalidName");
    case LibraryUploadIssue::notInLibrary:
        return QStringLiteral("velmoraSync.error");
    }
    return QStringLiteral("velmoraSync.error");
}

} // namespace

LibrarySyncFacts LibrarySyncFacts::of(const LibraryAccountSync& engine)
{
    return {.started = engine.started(),
            .syncing = engine.syncing(),
            .error = engine.lastError(),
            .issueName = engine.lastIssueName(),
            .pendingCount = engine.pendingCount()};
}

QString librarySyncErrorKey(const std::exception_ptr& error)
{
    // Rethrowing is how the type behind an exception_ptr is found. The pointer must not be null,
    // as rethrowing a null one is undefined; librarySyncLine calls this after testing for an
    // error.
    try {
        std::rethrow_exception(error);
    } catch (const CloudLibraryException& failure) {
        return cloudIssueKey(failure.issue());
    } catch (const LibraryUploadException& failure) {
        return uploadIssueKey(failure.issue());
    } catch (const FormatException&) {
        return QStringLiteral("velmoraSync.stateError");
    } catch (const TypeError&) {
        return QStringLiteral("velmoraSync.stateError");
    } catch (...) {
        return QStringLiteral("velmoraSync.error");
    }
}

std::optional<LibrarySyncLine> librarySyncLine(const LibrarySyncFacts& facts)
{
    const bool error = facts.error != nullptr;
    // Busy means uploading with items waiting, or not yet started and without an error. Started
    // and syncing with 3 pending gives the running text; the same with 0 pending gives no line.
    // Not started gives the preparing text even with 0 pending. Started, idle and 3 pending is not
    // busy and shows the count.
    const bool busy = (facts.syncing && facts.pendingCount > 0) || (!facts.started && !error);
    if (!busy && !error && facts.pendingCount == 0) {
        return std::nullopt;
    }
    LibrarySyncLine line;
    // Both flags can be set together: an error during a sync with items pending shows the error
    // text beside a spinner in the error colour.
    line.busy = busy;
    line.error = error;
    if (error) {
        line.key = librarySyncErrorKey(facts.error);
        line.issueName = facts.issueName;
    } else if (busy) {
        line.key = facts.started ? QStringLiteral("velmoraSync.running") : QStringLiteral("velmoraSync.preparing");
    } else {
        line.key = QStringLiteral("velmoraSync.pending");
        line.count = facts.pendingCount;
    }
    return line;
}

LibrarySyncStatus::LibrarySyncStatus(LibrarySyncBinding& binding, QWidget* parent) : QWidget(parent), binding_(&binding)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* card = new OutlinedCard(this);
    card->setObjectName(QStringLiteral("library-sync-status"));
    card_ = card;
    outer->addWidget(card);
    // The label is the row's one permanent item. The spinner or icon is inserted in front of it
    // once there is a line to show.
    row_ = new QHBoxLayout(card);
    row_->setContentsMargins(16, 12, 16, 12);
    row_->setSpacing(10);
    label_ = detail::homeLabel(TextRole::bodyMedium, false, card);
    label_->setObjectName(QStringLiteral("library-sync-status-text"));
    row_->addWidget(label_, 1);
    connect(&binding, &LibrarySyncBinding::changed, this, &LibrarySyncStatus::rebuild);
    // Needed besides the binding's signal, because the words can change while the engine's state
    // does not. applyText returns early when there is no line, so it may run before the first
    // rebuild.
    TextBinding::bind(this, [this] { applyText(); });
    rebuild();
}

void LibrarySyncStatus::rebuild()
{
    // The QPointer reads as null once the binding is destroyed. That case, no bound account and no
    // engine all end in an empty line, which hides the widget.
    LibraryAccountSync* engine = binding_ && binding_->boundAccountId() ? binding_->engine() : nullptr;
    showLine(engine != nullptr ? librarySyncLine(LibrarySyncFacts::of(*engine)) : std::nullopt);
}

void LibrarySyncStatus::showLine(std::optional<LibrarySyncLine> line)
{
    // Compared before line_ is overwritten. Going from 3 to 2 pending leaves both flags as they
    // were and keeps the icon; going from running to pending replaces the spinner.
    const bool leadingChanged = !line_ || !line || line_->busy != line->busy || line_->error != line->error;
    line_ = std::move(line);
    setVisible(line_.has_value());
    if (!line_) {
        return;
    }
    if (leadingChanged || leading_ == nullptr) {
        // Deleting a child widget also takes it out of its layout, so the new one can go in at
        // index 0. On the first line the pointer is null and the delete does nothing.
        delete leading_;
        const ColorScheme& colors = AppTheme::current().colors();
        const QColor color = line_->error ? colors.error : colors.primary;
        if (line_->busy) {
            auto* spinner = new CircularSpinner(leadingSize, 2.0, card_);
            spinner->setColor(color);
            leading_ = spinner;
        } else {
            auto* icon = new QLabel(card_);
            icon->setFixedSize(leadingSize, leadingSize);
            const QString name = line_->error ? QStringLiteral("sync_problem") : QStringLiteral("cloud_upload");
            icon->setPixmap(AppIcons::pixmap(name, QSize(leadingSize, leadingSize), color, devicePixelRatioF()));
            leading_ = icon;
        }
        leading_->setObjectName(QStringLiteral("library-sync-status-leading"));
        row_->insertWidget(0, leading_, 0, Qt::AlignVCenter);
    }
    // Runs even when the leading widget is kept, since the count, key or item name may have
    // changed.
    applyText();
}

QString LibrarySyncStatus::text() const { return label_->text(); }

void LibrarySyncStatus::applyText()
{
    if (!line_) {
        return;
    }
    QString text;
    // The item name is tested first because it changes the sentence: the key's own text becomes
    // the detail inside the item error. librarySyncLine sets a name just for errors, so it does
    // not hide a pending count.
    if (line_->issueName) {
        text = app::trArgs(this, QStringLiteral("velmoraSync.itemError"),
                           {{QStringLiteral("name"), *line_->issueName}, {QStringLiteral("detail"), app::tr(this, line_->key)}});
    } else if (line_->key == QStringLiteral("velmoraSync.pending")) {
        text = app::trArgs(this, line_->key, {{QStringLiteral("count"), line_->count}});
    } else {
        text = app::tr(this, line_->key);
    }
    label_->setText(text);
}

} // namespace app
