#pragma once

// The previews of a tab's converted files before they are saved: the page images of a ZIP, one
// decoded at a time, and the tables of a workbook, their rows made as they scroll into view.
// Both save through the callback their tab gives them and show its failures in their own error
// line, staying open for another try.
#include "palvex_pdf/conversion/pdf_to_xlsx.h"
#include "palvex_pdf/ui/kit/app_dialog.h"

#include <QAbstractTableModel>
#include <QCoroTask>
#include <QImage>
#include <QPointer>

#include <functional>
#include <memory>
#include <vector>

class QComboBox;
class QLabel;
class QScrollArea;
class QTableView;

struct zip;

namespace app {

class AppButton;
class IconButton;

// The file entries of a ZIP, read from its directory; an entry's bytes are read only when it is
// decoded. FormatException "La conversión no produjo imágenes" when it holds no file.
class ZipImageArchive {
public:
    explicit ZipImageArchive(const QString& path);
    ~ZipImageArchive();
    ZipImageArchive(const ZipImageArchive&) = delete;
    ZipImageArchive& operator=(const ZipImageArchive&) = delete;

    [[nodiscard]] int count() const { return static_cast<int>(entries_.size()); }
    // The entry's picture decoded `width` pixels wide (the height in proportion); a null image
    // when it cannot be read.
    [[nodiscard]] QImage decode(int index, int width) const;

private:
    zip* archive_ = nullptr;
    std::vector<std::uint64_t> entries_;
};

// What the dialogs share: the close and save buttons, the saving state and the error line.
class ConvertedFilePreview : public AppDialog {
    Q_OBJECT

public:
    // True when saved; throws to show a failure; false when the user cancelled the save panel.
    using Save = std::function<QCoro::Task<bool>()>;

    // A dialog of the window's size less 48 each way, but at most `maxSize`; its texts in the
    // language of `texts` (the tab).
    ConvertedFilePreview(const QWidget& texts, QSize windowSize, QSize maxSize, Save save);

    [[nodiscard]] bool saving() const { return saving_; }
    [[nodiscard]] QLabel* errorLine() const { return error_; }
    // The overlay centres a dialog by these: a preview is exactly its fixed size.
    [[nodiscard]] QSize sizeHint() const override { return minimumSize(); }
    [[nodiscard]] bool hasHeightForWidth() const override { return false; }

protected:
    // The body goes above the error line, then the close button and the save button.
    void setBody(QWidget* body, const QString& saveText);
    [[nodiscard]] QString text(const QString& key) const;
    [[nodiscard]] QString text(const QString& key, const QString& name, const QString& value) const;
    virtual void savingChanged() {}

private:
    QCoro::Task<> saveNow();
    void setSaving(bool saving);

    QPointer<const QWidget> texts_;
    Save save_;
    QLabel* error_;
    AppButton* close_ = nullptr;
    AppButton* save_button_ = nullptr;
    bool saving_ = false;
};

// A ZIP's page images, one on screen at a time, with previous and next.
class ImagePreviewDialog : public ConvertedFilePreview {
    Q_OBJECT

public:
    static constexpr int decodeWidth = 1400;

    ImagePreviewDialog(const QWidget& texts, const ZipImageArchive& archive, const QString& formatLabel, QSize windowSize, Save save);

    [[nodiscard]] int index() const { return index_; }
    void showEntry(int index);

private:
    const ZipImageArchive& archive_;
    int index_ = 0;
    QWidget* image_;
    IconButton* previous_;
    IconButton* next_;
    QLabel* counter_;
};

// The rows of one table for a table view: row 0 is the header, even rows from 2 on are shaded;
// rows are handed to the view in batches as it scrolls to them. The model keeps the tables alive:
// a view asks its model for more rows on events that may still come after its dialog closed.
class ExcelTableModel : public QAbstractTableModel {
    Q_OBJECT

public:
    static constexpr int batch = 200;

    ExcelTableModel(std::shared_ptr<const std::vector<PdfXlsxPageTable>> tables, std::size_t index, QObject* parent = nullptr);

    [[nodiscard]] int rowCount(const QModelIndex& parent = {}) const override;
    [[nodiscard]] int columnCount(const QModelIndex& parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override;
    [[nodiscard]] bool canFetchMore(const QModelIndex& parent) const override;
    void fetchMore(const QModelIndex& parent) override;

    // A cell as the preview writes it: text as it is, a number in its text form, empty for none.
    [[nodiscard]] static QString cellText(const PdfXlsxValue& value);

private:
    std::shared_ptr<const std::vector<PdfXlsxPageTable>> tables_;
    const PdfXlsxTable& table_;
    int columns_ = 0;
    int shown_ = 0;
};

// The tables of a workbook, one page's at a time, chosen in a drop-down.
class ExcelPreviewDialog : public ConvertedFilePreview {
    Q_OBJECT

public:
    static constexpr int columnWidth = 190;
    static constexpr int minimumGridWidth = 700;

    ExcelPreviewDialog(const QWidget& texts, std::vector<PdfXlsxPageTable> tables, QSize windowSize, Save save);

    void selectTable(int index);
    [[nodiscard]] QTableView* grid() const { return grid_; }

protected:
    void savingChanged() override;

private:
    std::shared_ptr<const std::vector<PdfXlsxPageTable>> tables_;
    QComboBox* sheets_;
    QScrollArea* area_;
    QTableView* grid_;
};

} // namespace app
