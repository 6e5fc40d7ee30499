/*
 * Fills a page from the document repository and decides which of three widgets under the brand bar
 * is visible: lock banner, list or empty-state label. The constructor connects the repository's
 * change signal to refresh() and then calls it once, so the page has content before the first
 * change. refresh() rebuilds the list and has showLockReason() set the banner. The repository is
 * held by reference and has to outlive the page.
 */
#include "palvex_pdf/ui/library_page.h"

#include "palvex_pdf/data/document_repository.h"
#include "palvex_pdf/l10n/app_strings.h"
#include "palvex_pdf/ui/text_binding.h"
#include "palvex_pdf/ui/velmora_brand_app_bar.h"

#include <QLabel>
#include <QListWidget>
#include <QVBoxLayout>

namespace app {

LibraryPage::LibraryPage(DocumentRepository& repository, QWidget* parent)
    : QWidget(parent), repository_(repository), list_(new QListWidget(this)), empty_(new QLabel(this)), locked_(new QLabel(this))
{
    setObjectName(QStringLiteral("libraryPage"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new VelmoraBrandAppBar({.title = QStringLiteral("PDF VELMORA")}, this));
    locked_->setObjectName(QStringLiteral("libraryLockedBanner"));
    locked_->setWordWrap(true);
    locked_->setAlignment(Qt::AlignCenter);
    locked_->setContentsMargins(24, 16, 24, 16);
    // The banner has two possible texts, so it is bound to a callback that picks the key, where
    // empty_ is bound to one fixed key.
    TextBinding::bind(locked_, [this] { showLockReason(); });
    layout->addWidget(locked_);
    list_->setObjectName(QStringLiteral("libraryDocumentList"));
    // List and empty label both have stretch 1; a hidden widget takes no layout space, so
    // whichever is visible fills the height.
    layout->addWidget(list_, 1);
    empty_->setObjectName(QStringLiteral("libraryEmpty"));
    empty_->setAlignment(Qt::AlignCenter);
    empty_->setWordWrap(true);
    bindText(empty_, QStringLiteral("home.libraryStarts"));
    layout->addWidget(empty_, 1);
    connect(&repository_, &DocumentRepository::changed, this, &LibraryPage::refresh);
    refresh();
}

void LibraryPage::refresh()
{
    list_->clear();
    for (const LibraryDocument& document : repository_.documents()) {
        list_->addItem(document.name());
    }
    showLockReason();
    const std::optional<OwnerUnreadableReason> reason = repository_.ownerUnreadableReason();
    const bool isEmpty = list_->count() == 0;
    list_->setVisible(!isEmpty);
    // With no documents and a lock reason, list and label are both hidden and the banner stands
    // alone.
    empty_->setVisible(isEmpty && !reason);
}

// A library locked because its owner cannot be read says why, instead of looking empty.
void LibraryPage::showLockReason()
{
    const std::optional<OwnerUnreadableReason> reason = repository_.ownerUnreadableReason();
    if (reason) {
        // Each reason other than keyringUnavailable gets the general error text.
        locked_->setText(app::tr(locked_, *reason == OwnerUnreadableReason::keyringUnavailable ? QStringLiteral("library.keyringUnavailable")
                                                                                               : QStringLiteral("library.keyringError")));
    }
    locked_->setVisible(reason.has_value());
}

} // namespace app
