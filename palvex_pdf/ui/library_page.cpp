#include "palvex_pdf/ui/library_page.h"

#include "palvex_pdf/data/document_repository.h"
#include "palvex_pdf/ui/text_binding.h"
#include "palvex_pdf/ui/velmora_brand_app_bar.h"

#include <QLabel>
#include <QListWidget>
#include <QVBoxLayout>

namespace app {

LibraryPage::LibraryPage(DocumentRepository& repository, QWidget* parent)
    : QWidget(parent), repository_(repository), list_(new QListWidget(this)), empty_(new QLabel(this))
{
    setObjectName(QStringLiteral("libraryPage"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new VelmoraBrandAppBar({.title = QStringLiteral("PDF VELMORA")}, this));
    list_->setObjectName(QStringLiteral("libraryDocumentList"));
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
    const bool isEmpty = list_->count() == 0;
    list_->setVisible(!isEmpty);
    empty_->setVisible(isEmpty);
}

} // namespace app
