/*
 * Shows the result of a conversion before it is saved: page images out of a ZIP, or tables laid
 * out as sheets. Both dialogs build their content and hand it to setBody(), which adds the error
 * line and the close and save buttons. Pages are decoded one at a time as they are shown, and
 * table rows reach the view in batches. Saving runs as a coroutine around the caller's save
 * function; the dialog may be destroyed while that waits, so its members are used again after the
 * wait only once a guard has been checked.
 */
#include "palvex_pdf/ui/reader/reader_conversion_previews.h"

#include "palvex_pdf/core/completer.h"
#include "palvex_pdf/core/errors.h"
#include "palvex_pdf/l10n/app_strings.h"
#include "palvex_pdf/l10n/localized_operation_error.h"
#include "palvex_pdf/ui/kit/app_button.h"
#include "palvex_pdf/ui/kit/icon_button.h"
#include "palvex_pdf/ui/shell/app_theme.h"

#include <QBuffer>
#include <QComboBox>
#include <QFile>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QImageReader>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTableView>
#include <QVBoxLayout>

#include <zip.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

namespace app {

namespace {

// Taken off the window's width and height once each, so it is the sum of the gaps on both sides,
// not the gap on one.
constexpr int windowMargin = 48;
// An entry larger than this is no page image of ours.
constexpr zip_uint64_t maxEntryBytes = 512ULL * 1024 * 1024;

// The picture scaled to fit the widget, whole and centred.
class FittedImage : public QWidget {
public:
    explicit FittedImage(QWidget* parent) : QWidget(parent) { setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding); }
    void setImage(QImage image)
    {
        image_ = std::move(image);
        update();
    }
    [[nodiscard]] const QImage& image() const { return image_; }

protected:
    // Scales from the stored picture at every paint, so resizing the widget loses no quality. A
    // 1000 x 1400 picture in a 700 x 500 widget is limited by height: it becomes about 357 x 500
    // and starts about 171 from the left. A null picture leaves the widget empty.
    void paintEvent(QPaintEvent*) override
    {
        if (image_.isNull()) {
            return;
        }
        QPainter painter(this);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        const QSizeF fitted = QSizeF(image_.size()).scaled(QSizeF(size()), Qt::KeepAspectRatio);
        const QRectF target(QPointF((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
        painter.drawImage(target, image_);
    }

private:
    QImage image_;
};

// A horizontal scroller whose content is as high as its viewport: the table inside scrolls
// its rows itself.
class SidewaysScrollArea : public QScrollArea {
public:
    explicit SidewaysScrollArea(QWidget* parent) : QScrollArea(parent)
    {
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        // The content's width is left to whoever fills the area; resizeEvent() below keeps just
        // its height in step.
        setWidgetResizable(false);
    }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QScrollArea::resizeEvent(event);
        if (widget() != nullptr) {
            // The viewport's height is used rather than the area's own, because a visible
            // horizontal scroll bar takes part of the latter and would cover the last rows.
            widget()->resize(widget()->width(), viewport()->height());
        }
    }
};

// A 1200 x 700 window with a limit of 1000 x 700 gives 1000 x 652: the width meets the limit, the
// height is the window's less the margin. The lower bound of 1 keeps the size positive for a tiny
// window; `maxSize` must be at least 1 each way for the clamp to be valid.
QSize dialogSize(QSize windowSize, QSize maxSize)
{
    return {std::clamp(windowSize.width() - windowMargin, 1, maxSize.width()), std::clamp(windowSize.height() - windowMargin, 1, maxSize.height())};
}

QLabel* textLine(const QString& text, TextRole role, const QColor& color, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setFont(AppTheme::font(role));
    label->setWordWrap(true);
    // The colour is fixed in the style sheet here, so the label keeps it if the theme changes
    // later.
    label->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(color)));
    return label;
}

} // namespace

// --- The ZIP ---------------------------------------------------------------------------------

ZipImageArchive::ZipImageArchive(const QString& path)
{
    int error = 0;
    archive_ = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &error);
    if (archive_ == nullptr) {
        // libzip's error codes are not errno values, so a missing file is translated to ENOENT and
        // any other failure is passed on as 0.
        throw FileSystemException(QStringLiteral("No se pudo abrir el ZIP"), path, error == ZIP_ER_NOENT ? ENOENT : 0);
    }
    const zip_int64_t count = zip_get_num_entries(archive_, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const char* name = zip_get_name(archive_, static_cast<zip_uint64_t>(i), 0);
        // Names ending in a slash are folders. What is kept is the entry's index in the ZIP, so
        // page positions have no gaps: "pages/", "pages/1.png", "pages/2.png" give entries_ = {1,
        // 2}, and page 0 is ZIP entry 1.
        if (name != nullptr && name[0] != '\0' && name[std::strlen(name) - 1] != '/') {
            entries_.push_back(static_cast<zip_uint64_t>(i));
        }
    }
    if (entries_.empty()) {
        // The destructor does not run for an object whose constructor throws, so the archive must
        // be closed here.
        zip_discard(archive_);
        throw FormatException(QStringLiteral("La conversión no produjo imágenes"));
    }
}

// Discarding closes the archive without writing anything back to the file.
ZipImageArchive::~ZipImageArchive() { zip_discard(archive_); }

// Every failure, from an index out of range to unreadable image data, comes back as a null image
// instead of an exception.
QImage ZipImageArchive::decode(int index, int width) const
{
    if (index < 0 || index >= count()) {
        return {};
    }
    const zip_uint64_t entry = entries_[static_cast<std::size_t>(index)];
    zip_stat_t status;
    zip_stat_init(&status);
    // The size must be known and within the limit before it is used to allocate the buffer below.
    if (zip_stat_index(archive_, entry, 0, &status) != 0 || (status.valid & ZIP_STAT_SIZE) == 0 || status.size > maxEntryBytes) {
        return {};
    }
    zip_file_t* file = zip_fopen_index(archive_, entry, 0);
    if (file == nullptr) {
        return {};
    }
    QByteArray bytes(static_cast<qsizetype>(status.size), Qt::Uninitialized);
    const zip_int64_t read = zip_fread(file, bytes.data(), status.size);
    zip_fclose(file);
    // Catches both a read error, reported as -1, and a short read, which would leave the rest of
    // the buffer uninitialized.
    if (read != static_cast<zip_int64_t>(status.size)) {
        return {};
    }
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    const QSize original = reader.size();
    if (original.isValid() && original.width() > 0) {
        // Asking the reader to scale lets formats that support it decode straight to the smaller
        // size. With `width` 1240, a 2480 x 3508 page becomes 1240 x 1754. The minimum of 1 keeps
        // a very flat picture from rounding to no height. If the size can't be read beforehand,
        // the picture is decoded at its own size.
        reader.setScaledSize(QSize(width, std::max(1, static_cast<int>(std::lround(double(original.height()) * width / original.width())))));
    }
    return reader.read();
}

// --- What both previews share ----------------------------------------------------------------------

ConvertedFilePreview::ConvertedFilePreview(const QWidget& texts, QSize windowSize, QSize maxSize, Save save)
    : texts_(&texts), save_(std::move(save)),
      error_(textLine(QString(), TextRole::bodyMedium, AppTheme::current().colors().error, this))
{
    setMaximumWidth(QWIDGETSIZE_MAX);
    setFixedSize(dialogSize(windowSize, maxSize));
    titleLabel()->setAlignment(Qt::AlignLeft);
    titleLabel()->setFont(AppTheme::font(TextRole::titleLarge));
    titleLabel()->show();
    error_->setObjectName(QStringLiteral("reader-preview-error"));
    error_->hide();
}

// The dialog itself stands in for the lookup once texts_ no longer points to a widget.
QString ConvertedFilePreview::text(const QString& key) const { return app::tr(texts_ ? texts_.data() : static_cast<const QObject*>(this), key); }

QString ConvertedFilePreview::text(const QString& key, const QString& name, const QString& value) const
{
    return app::trArgs(texts_ ? texts_.data() : static_cast<const QObject*>(this), key, {{name, value}});
}

// Must be called before any save starts, since the two buttons that setSaving() switches are
// created here.
void ConvertedFilePreview::setBody(QWidget* body, const QString& saveText)
{
    auto* column = new QWidget(this);
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    layout->addWidget(body, 1);
    // Moves the error line out of the dialog and into the column, under the body; the body's
    // stretch of 1 gives it the height the error line doesn't use.
    error_->setParent(column);
    layout->addWidget(error_);
    setContent(column);
    close_ = addAction(AppButton::Variant::text, text(QStringLiteral("reader.closePreview")), [this] { finish(false); });
    close_->setObjectName(QStringLiteral("reader-preview-close"));
    // The returned task is dropped on purpose: a QCoro task starts running at once and carries on
    // without its handle.
    save_button_ = addAction(AppButton::Variant::filled, saveText, [this] { saveNow(); });
    save_button_->setObjectName(QStringLiteral("reader-preview-save"));
}

// Closing is locked along with saving, so neither button can end the dialog while a save runs. The
// hook comes last, when the new state is already in place, for subclasses to lock their own
// controls.
void ConvertedFilePreview::setSaving(bool saving)
{
    saving_ = saving;
    close_->setEnabled(!saving);
    save_button_->setEnabled(!saving);
    savingChanged();
}

// Three outcomes: true finishes the dialog, an exception shows its message, and false without an
// exception leaves the dialog open with no message. In the last two the buttons are released for
// another try.
QCoro::Task<> ConvertedFilePreview::saveNow()
{
    if (saving_) {
        co_return;
    }
    // The save may outlast the dialog. After the wait, no member may be touched until this pointer
    // has been checked.
    const QPointer<ConvertedFilePreview> self(this);
    setSaving(true);
    error_->clear();
    error_->hide();
    std::optional<QString> failure;
    std::exception_ptr error;
    bool saved = false;
    try {
        // Called inside the try, so a save that throws before its first wait is handled like one
        // that fails later.
        QCoro::Task<bool> saving = save_();
        saved = co_await std::move(saving);
    } catch (const AwaitAbandoned&) {
        // Needs its own handler ahead of the general one, which would otherwise turn it into an
        // error message. It leaves with nothing more done to the dialog.
        throw;
    } catch (const FormatException& refusal) {
        // This message is shown as it stands, while other exceptions go through
        // localizedOperationError().
        failure = refusal.message();
    } catch (...) {
        // Only stored for now: putting it into words needs texts_, which must wait until the
        // dialog is known to exist.
        error = std::current_exception();
    }
    if (!self) {
        co_return;
    }
    if (error) {
        failure = localizedOperationError(AppStrings::of(texts_ ? texts_.data() : this), error);
    }
    if (saved) {
        finish(true);
        co_return;
    }
    if (failure) {
        error_->setText(*failure);
        error_->show();
    }
    setSaving(false);
}

// --- Page images ---------------------------------------------------------------------------------

ImagePreviewDialog::ImagePreviewDialog(const QWidget& texts, const ZipImageArchive& archive, const QString& formatLabel, QSize windowSize,
                                       Save save)
    : ConvertedFilePreview(texts, windowSize, QSize(1000, 700), std::move(save)), archive_(archive), image_(new FittedImage(this)),
      previous_(new IconButton(QStringLiteral("chevron_left"), this)), next_(new IconButton(QStringLiteral("chevron_right"), this)),
      counter_(new QLabel(this))
{
    setObjectName(QStringLiteral("reader-image-preview"));
    titleLabel()->setText(text(QStringLiteral("reader.imagePreviewTitle"), QStringLiteral("format"), formatLabel));
    previous_->setToolTip(text(QStringLiteral("reader.previousPage")));
    next_->setToolTip(text(QStringLiteral("reader.nextPage")));
    image_->setObjectName(QStringLiteral("reader-image-preview-image"));
    previous_->setObjectName(QStringLiteral("reader-image-preview-previous"));
    next_->setObjectName(QStringLiteral("reader-image-preview-next"));
    counter_->setObjectName(QStringLiteral("reader-image-preview-counter"));
    counter_->setFont(AppTheme::font(TextRole::bodyLarge));
    // index_ is read at the click, so each step starts from the page then on screen; showEntry()
    // ignores a step past either end.
    connect(previous_, &QAbstractButton::clicked, this, [this] { showEntry(index_ - 1); });
    connect(next_, &QAbstractButton::clicked, this, [this] { showEntry(index_ + 1); });

    auto* body = new QWidget(this);
    auto* layout = new QVBoxLayout(body);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    image_->setParent(body);
    layout->addWidget(image_, 1);
    auto* row = new QHBoxLayout();
    row->addStretch(1);
    row->addWidget(previous_);
    row->addWidget(counter_);
    row->addWidget(next_);
    row->addStretch(1);
    layout->addLayout(row);
    setBody(body, text(QStringLiteral("reader.saveImagesZip")));
    showEntry(0);
}

// Decodes on the calling thread and replaces the previous picture, so going back to a page decodes
// it again.
void ImagePreviewDialog::showEntry(int index)
{
    if (index < 0 || index >= archive_.count()) {
        return;
    }
    index_ = index;
    // The cast holds because the constructor always creates image_ as a FittedImage. A page that
    // can't be decoded leaves the picture area blank, while the counter and arrows still move on.
    static_cast<FittedImage*>(image_)->setImage(archive_.decode(index, decodeWidth));
    counter_->setText(QStringLiteral("%1 / %2").arg(index + 1).arg(archive_.count()));
    previous_->setEnabled(index > 0);
    // With three pages, index 2 reads "3 / 3" and turns this arrow off, since 2 + 1 is not below
    // 3.
    next_->setEnabled(index + 1 < archive_.count());
}

// --- Tables ----------------------------------------------------------------------------------------

ExcelTableModel::ExcelTableModel(std::shared_ptr<const std::vector<PdfXlsxPageTable>> tables, std::size_t index, QObject* parent)
    : QAbstractTableModel(parent), tables_(std::move(tables)), table_(tables_->at(index).table)
{
    // Rows may differ in length, and the widest sets the column count: rows of 3, 5 and 2 cells
    // give 5 columns. data() fills the gaps with empty text.
    for (const auto& row : table_) {
        columns_ = std::max(columns_, static_cast<int>(row.size()));
    }
    shown_ = std::min(batch, static_cast<int>(table_.size()));
}

// A table's cells have no children, so a valid parent has no rows.
int ExcelTableModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : shown_; }
int ExcelTableModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : columns_; }

// The view asks this when it nears the last row it knows, and then calls fetchMore().
bool ExcelTableModel::canFetchMore(const QModelIndex& parent) const { return !parent.isValid() && shown_ < static_cast<int>(table_.size()); }

void ExcelTableModel::fetchMore(const QModelIndex& parent)
{
    if (!canFetchMore(parent)) {
        return;
    }
    const int more = std::min(batch, static_cast<int>(table_.size()) - shown_);
    // The last row is inclusive, and shown_ has to change between the begin and end calls for the
    // view to stay in step. With 400 of 450 rows shown and a batch of at least 50, rows 400 to 449
    // are announced.
    beginInsertRows({}, shown_, shown_ + more - 1);
    shown_ += more;
    endInsertRows();
}

QVariant ExcelTableModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= shown_) {
        return {};
    }
    const auto& row = table_[static_cast<std::size_t>(index.row())];
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
        // The tooltip repeats the cell's text because columns have a fixed width and long values
        // are cut off.
        return index.column() < static_cast<int>(row.size()) ? cellText(row[static_cast<std::size_t>(index.column())]) : QString();
    case Qt::BackgroundRole: {
        const ColorScheme& colors = AppTheme::current().colors();
        // The first row is styled as a heading though it is ordinary data to the model. Below it
        // even rows are tinted, starting with row 2, and odd rows keep the view's own background.
        if (index.row() == 0) {
            return colors.primaryContainer;
        }
        return index.row() % 2 == 0 ? QVariant(colors.surfaceContainerLow) : QVariant();
    }
    case Qt::FontRole:
        return AppTheme::font(index.row() == 0 ? TextRole::labelLarge : TextRole::bodyMedium);
    default:
        return {};
    }
}

QString ExcelTableModel::cellText(const PdfXlsxValue& value)
{
    if (const auto* text = std::get_if<QString>(&value)) {
        return *text;
    }
    if (const auto* integer = std::get_if<std::int64_t>(&value)) {
        return QString::number(*integer);
    }
    if (const auto* real = std::get_if<double>(&value)) {
        // Handled first because to_chars would write these as "inf" and "nan".
        if (!std::isfinite(*real)) {
            return std::isnan(*real) ? QStringLiteral("NaN") : (*real > 0 ? QStringLiteral("Infinity") : QStringLiteral("-Infinity"));
        }
        // The shortest form that reads back the same; a whole real keeps its ".0".
        char buffer[64];
        const auto end = std::to_chars(buffer, buffer + sizeof buffer, *real).ptr;
        QString text = QString::fromLatin1(buffer, end - buffer);
        // 2.0 comes out as "2" and becomes "2.0"; 0.1 already has its point. An exponent also
        // counts as a mark of a real, so 100000.0 stays "1e+05".
        if (!text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e'))) {
            text += QStringLiteral(".0");
        }
        return text;
    }
    return {};
}

ExcelPreviewDialog::ExcelPreviewDialog(const QWidget& texts, std::vector<PdfXlsxPageTable> tables, QSize windowSize, Save save)
    : ConvertedFilePreview(texts, windowSize, QSize(1000, 660), std::move(save)),
      tables_(std::make_shared<const std::vector<PdfXlsxPageTable>>(std::move(tables))), sheets_(new QComboBox(this)),
      area_(new SidewaysScrollArea(this)), grid_(new QTableView())
{
    setObjectName(QStringLiteral("reader-excel-preview"));
    const ColorScheme& colors = AppTheme::current().colors();
    sheets_->setObjectName(QStringLiteral("reader-excel-sheet"));
    area_->setObjectName(QStringLiteral("reader-excel-area"));
    area_->setFrameShape(QFrame::NoFrame);
    area_->setStyleSheet(QStringLiteral("#reader-excel-area { border: 1px solid %1; }").arg(cssColor(colors.outlineVariant)));
    grid_->setObjectName(QStringLiteral("reader-excel-grid"));
    grid_->horizontalHeader()->hide();
    grid_->verticalHeader()->hide();
    grid_->horizontalHeader()->setDefaultSectionSize(columnWidth);
    grid_->horizontalHeader()->setMinimumSectionSize(columnWidth);
    grid_->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // Sideways scrolling belongs to the area around the grid, which is made wide enough for all
    // its columns in selectTable().
    grid_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    grid_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    grid_->setSelectionBehavior(QAbstractItemView::SelectItems);
    grid_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grid_->setWordWrap(false);
    grid_->setFrameShape(QFrame::NoFrame);
    // The grid was created without a parent; the area takes ownership of it here.
    area_->setWidget(grid_);

    auto* body = new QWidget(this);
    auto* layout = new QVBoxLayout(body);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    titleLabel()->setText(text(QStringLiteral("reader.excelPreviewTitle")));
    auto* hint = textLine(text(QStringLiteral("reader.previewBeforeSave")), TextRole::bodyMedium, colors.onSurfaceVariant, body);
    hint->setObjectName(QStringLiteral("reader-excel-hint"));
    layout->addWidget(hint);
    layout->addWidget(sheets_, 0, Qt::AlignLeft);
    layout->addWidget(area_, 1);
    // One item per table in the same order, so the box's index is the table's index, whatever the
    // page number: tables from pages 2 and 5 are items 0 and 1.
    for (const PdfXlsxPageTable& table : *tables_) {
        sheets_->addItem(text(QStringLiteral("reader.previewSheet"), QStringLiteral("page"), QString::number(table.pageNumber)));
    }
    setBody(body, text(QStringLiteral("reader.saveExcel")));
    // This signal comes from the user's choice alone, so setCurrentIndex() in selectTable()
    // doesn't call back into it.
    connect(sheets_, &QComboBox::activated, this, [this](int index) { selectTable(index); });
    // With no tables this returns at once and the grid stays without a model.
    selectTable(0);
}

void ExcelPreviewDialog::selectTable(int index)
{
    if (index < 0 || index >= static_cast<int>(tables_->size())) {
        return;
    }
    if (sheets_->currentIndex() != index) {
        sheets_->setCurrentIndex(index);
    }
    QAbstractItemModel* previous = grid_->model();
    auto* model = new ExcelTableModel(tables_, static_cast<std::size_t>(index), grid_);
    grid_->setModel(model);
    // A view doesn't own its model, so the old one is deleted here, after the grid has let go of
    // it. On the first call it is null, which delete accepts.
    delete previous;
    // The area doesn't resize its content's width, so it is set anew for each table. The minimum
    // keeps a table of few columns from shrinking the grid too far.
    grid_->resize(std::max(model->columnCount() * columnWidth, minimumGridWidth), area_->viewport()->height());
    grid_->scrollToTop();
}

// Keeps the sheet on screen from being switched while a save runs.
void ExcelPreviewDialog::savingChanged() { sheets_->setEnabled(!saving()); }

} // namespace app
