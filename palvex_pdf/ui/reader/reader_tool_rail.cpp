/*
 * Lays out the column of zoom controls and conversion tiles that stands beside a reader page, and
 * sends their clicks to that page. The constructor walks a table of conversions, and addTile turns
 * each row into a widget plus a stored, guarded action. Clicks do not consult the page's state:
 * updateState reads it beforehand and hands each tile its action or takes it away. The code does
 * not listen for changes in the page, so the owner has to call updateState whenever readiness,
 * zoom or the busy state changes.
 */
#include "palvex_pdf/ui/reader/reader_tool_rail.h"

#include "palvex_pdf/l10n/app_strings.h"
#include "palvex_pdf/pdf/pdf_reader_adapter.h"
#include "palvex_pdf/ui/kit/icon_button.h"
#include "palvex_pdf/ui/kit/text_binding.h"
#include "palvex_pdf/ui/reader/pdf_conversion_action.h"
#include "palvex_pdf/ui/reader/reader_document_page.h"
#include "palvex_pdf/ui/reader/reader_toolbar.h"
#include "palvex_pdf/ui/reader/zoom_controls.h"
#include "palvex_pdf/ui/shell/app_theme.h"

#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

namespace app {

// One row of the conversion table. The text fields point at string literals and are turned into
// QString in addTile, while run receives the page as an argument, so that the row itself holds no
// reference to it.
struct ReaderToolRail::TileEntry {
    const char* name;
    const char* source;
    const char* target;
    const char* labelKey;
    const char* tooltipKey;
    bool needsReady;
    std::function<void(ReaderDocumentPage&)> run;
};

ReaderToolRail::ReaderToolRail(ReaderDocumentPage& page, QWidget* parent)
    : QFrame(parent), page_(page), zoomLabel_(new QLabel(this)), zoomOut_(new IconButton(QStringLiteral("zoom_out"), this)),
      zoomIn_(new IconButton(QStringLiteral("zoom_in"), this))
{
    setObjectName(QStringLiteral("reader-tool-rail"));
    const ColorScheme& colors = AppTheme::current().colors();
    setStyleSheet(QStringLiteral("#reader-tool-rail { background: %1; border-right: 1px solid %2; }")
                      .arg(colors.surfaceContainerLow.name(), colors.outlineVariant.name()));
    setFixedWidth(kWidth);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(8, 10, 8, 0);
    column->setSpacing(6);

    zoomLabel_->setObjectName(QStringLiteral("reader-zoom-label"));
    zoomLabel_->setAlignment(Qt::AlignCenter);
    zoomLabel_->setFont(AppTheme::font(TextRole::titleSmall));
    QFont bold = zoomLabel_->font();
    bold.setBold(true);
    zoomLabel_->setFont(bold);
    column->addWidget(zoomLabel_);
    auto* zoomRow = new QHBoxLayout();
    zoomRow->setSpacing(4);
    zoomOut_->setObjectName(QStringLiteral("reader-zoom-out"));
    zoomIn_->setObjectName(QStringLiteral("reader-zoom-in"));
    bindToolTip(zoomOut_, QStringLiteral("reader.zoomOut"));
    bindToolTip(zoomIn_, QStringLiteral("reader.zoomIn"));
    // The click handlers hold a guarded pointer in place of the page_ reference, which cannot tell
    // whether the page still exists. A click after the page is destroyed, or while it has no
    // adapter, does nothing.
    const QPointer<ReaderDocumentPage> handle(&page_);
    connect(zoomOut_, &QAbstractButton::clicked, this, [handle] {
        if (handle && handle->adapter() != nullptr) {
            handle->adapter()->zoomOut();
        }
    });
    connect(zoomIn_, &QAbstractButton::clicked, this, [handle] {
        if (handle && handle->adapter() != nullptr) {
            handle->adapter()->zoomIn();
        }
    });
    zoomRow->addStretch(1);
    zoomRow->addWidget(zoomOut_);
    zoomRow->addWidget(zoomIn_);
    zoomRow->addStretch(1);
    column->addLayout(zoomRow);

    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("reader-tool-rail-list"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidgetResizable(true);
    // The scroll area and its inner widgets are made transparent so that the rail's own background
    // colour shows behind the tiles.
    scroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    auto* list = new QWidget(scroll);
    auto* tiles = new QVBoxLayout(list);
    tiles->setContentsMargins(0, 6, 0, 10);
    tiles->setSpacing(8);
    section_ = new PdfConversionSectionLabel(QString(), list);
    section_->setObjectName(QStringLiteral("reader-convert-section"));
    TextBinding::bind(section_, [this] { section_->setLabel(app::tr(this, QStringLiteral("reader.convert"))); });
    tiles->addWidget(section_);

    // These helpers return closures that keep only the format pointer. That holds because the
    // table passes string literals, which live for the whole program; a pointer to a temporary
    // string would dangle by the time a tile is clicked.
    const auto office = [](const char* format) {
        return [format](ReaderDocumentPage& p) { p.convertOfficeInput(QString::fromLatin1(format)); };
    };
    const auto images = [](QStringList extensions) { return [extensions](ReaderDocumentPage& p) { p.convertImagesInput(extensions); }; };
    const auto exportImages = [](const char* format) {
        return [format](ReaderDocumentPage& p) { p.exportImages(QString::fromLatin1(format)); };
    };
    // PDF to Word reads the file itself, so it does not wait for the viewer.
    const std::vector<TileEntry> entries{
        {"word", "PDF", "W", "reader.pdfToWord", "reader.saveWordEditableTip", false, [](ReaderDocumentPage& p) { p.openPdfInWord(); }},
        {"word-to-pdf", "W", "PDF", "reader.wordToPdf", "reader.wordToPdfTip", true, office("docx")},
        {"excel", "PDF", "X", "reader.pdfToExcel", "reader.pdfToExcelTip", true, [](ReaderDocumentPage& p) { p.exportOffice(); }},
        {"excel-to-pdf", "X", "PDF", "reader.excelToPdf", "reader.excelToPdfTip", true, office("xlsx")},
        {"jpg", "PDF", "JPG", "reader.pdfToJpg", "reader.pdfToJpgTip", true, exportImages("jpg")},
        {"jpg-to-pdf", "JPG", "PDF", "reader.jpgToPdf", "reader.jpgToPdfTip", true, images({QStringLiteral("jpg"), QStringLiteral("jpeg")})},
        {"png", "PDF", "PNG", "reader.pdfToPng", "reader.pdfToPngTip", true, exportImages("png")},
        {"png-to-pdf", "PNG", "PDF", "reader.pngToPdf", "reader.pngToPdfTip", true, images({QStringLiteral("png")})},
        {"ppt-to-pdf", "PPT", "PDF", "reader.pptToPdf", "reader.pptToPdfTip", true, office("pptx")},
        {"tiff-to-pdf", "TIF", "PDF", "reader.tiffToPdf", "reader.tiffToPdfTip", true, images({QStringLiteral("tif"), QStringLiteral("tiff")})},
    };
    // The table order is the order on screen. addTile appends to tiles_, so back() is the tile
    // that was just made.
    for (const TileEntry& entry : entries) {
        addTile(list, entry);
        tiles->addWidget(tiles_.back());
    }
    tiles->addStretch(1);
    scroll->setWidget(list);
    column->addWidget(scroll, 1);
    // addTile only stores the actions. This first update sets them on the tiles that may be used
    // now, and it needs the label, the buttons and all tiles to exist.
    updateState();
}

void ReaderToolRail::addTile(QWidget* parent, const TileEntry& entry)
{
    auto* tile = new PdfConversionAction(QString::fromLatin1(entry.source), QString::fromLatin1(entry.target), QString(), QString(),
                                         compact_, nullptr, parent);
    tile->setObjectName(QStringLiteral("reader-convert-") + QString::fromLatin1(entry.name));
    const QString labelKey = QString::fromLatin1(entry.labelKey);
    const QString tooltipKey = QString::fromLatin1(entry.tooltipKey);
    TextBinding::bind(tile, [tile, labelKey, tooltipKey] {
        tile->setLabel(app::tr(tile, labelKey));
        tile->setTooltipText(app::tr(tile, tooltipKey));
    });
    // tiles_, tileActions_ and tileNeedsReady_ are read by the same index in updateState, so each
    // tile must add exactly one element to all three. readerCommand wraps the action so that it is
    // skipped once the page is gone.
    tileActions_.push_back(readerCommand(page_, entry.run));
    tiles_.push_back(tile);
    tileNeedsReady_.push_back(entry.needsReady);
}

// Changes the rail between 144 and 116 wide and passes the same mode to the tiles, so that they
// fit the column. The value is also kept for isCompact and for the tiles addTile creates.
void ReaderToolRail::setCompact(bool compact)
{
    compact_ = compact;
    setFixedWidth(compact ? kCompactWidth : kWidth);
    for (PdfConversionAction* tile : tiles_) {
        tile->setCompact(compact);
    }
}

// Copies the page's present state into the controls. The zoom handlers do not call it, so the
// percentage shown changes only with the next call from outside.
void ReaderToolRail::updateState()
{
    const bool ready = page_.isDocumentReady();
    const PdfReaderAdapter* adapter = page_.adapter();
    const std::optional<double> zoom = adapter != nullptr ? adapter->zoomPercent() : std::nullopt;
    const std::optional<int> percent = ZoomControls::shownPercent(zoom);
    // Without an adapter or a known zoom the label shows a dash before the percent sign instead of
    // a number.
    zoomLabel_->setText(percent ? QString::number(*percent) + QStringLiteral(" %") : QStringLiteral("— %"));
    zoomOut_->setEnabled(ready);
    zoomIn_->setEnabled(ready);
    const bool busy = page_.railBusy();
    for (std::size_t i = 0; i < tiles_.size(); ++i) {
        // While the page is busy no tile works. When it is idle but the document is not ready,
        // only the "word" tile does, since its needsReady is false: !false && (false || !false)
        // gives true.
        const bool enabled = !busy && (ready || !tileNeedsReady_[i]);
        // An empty function takes the tap away from the tile, and the stored action remains in
        // tileActions_ for a later update.
        tiles_[i]->setOnTap(enabled ? tileActions_[i] : nullptr);
    }
}

} // namespace app
