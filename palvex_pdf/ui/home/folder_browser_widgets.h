#pragma once

#include "palvex_pdf/data/library_document.h"
#include "palvex_pdf/data/library_folder.h"
#include "palvex_pdf/ui/home/folder_browser_view.h"
#include "palvex_pdf/ui/kit/outlined_card.h"
#include "palvex_pdf/ui/kit/windowed_column.h"

#include <QAbstractButton>
#include <QList>

#include <functional>

class QLabel;
class QMenu;

namespace app {
class IconButton;
}

namespace app::detail {

class DocumentRow;

// The library's cell button: 40 pixels high, an optional icon and a text of one line (cut with
// "…") or of up to two lines, outlined with a 12-pixel corner radius or drawn as plain text.
class LibraryCellButton : public QAbstractButton {
    Q_OBJECT

public:
    enum class Look { outlined, text };
    struct Options {
        Look look = Look::outlined;
        QString iconName; // empty: no icon
        int lines = 1;
        bool centred = false;
    };

    LibraryCellButton(const QString& text, Options options, QWidget* parent = nullptr);

    // Text and icon colour, and the fill (transparent by default).
    void setColors(const QColor& foreground, const QColor& fill);
    void setIconName(const QString& iconName);
    [[nodiscard]] const QString& iconName() const { return options_.iconName; }
    // The text as drawn at the current size.
    [[nodiscard]] QString shownText() const;

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    [[nodiscard]] QRect textRect() const;

    Options options_;
    QColor foreground_;
    QColor fill_;
};

// One folder of the browser: its name (opens it), its PDF count and its options menu.
class FolderRow : public OutlinedCard {
    Q_OBJECT

public:
    struct Actions {
        std::function<void()> onOpen;
        std::function<void()> onRename;
        std::function<void()> onMove;
        std::function<void()> onDelete;
    };

    FolderRow(const LibraryFolder& folder, int count, Actions actions, QWidget* parent = nullptr);

    [[nodiscard]] const LibraryFolder& folder() const { return folder_; }
    [[nodiscard]] int count() const { return count_; }
    [[nodiscard]] LibraryCellButton* nameButton() const { return name_; }
    [[nodiscard]] QLabel* countLabel() const { return countLabel_; }
    [[nodiscard]] IconButton* menuButton() const { return menuButton_; }
    [[nodiscard]] QMenu* menu() const { return menu_; }

private:
    LibraryFolder folder_;
    int count_;
    Actions actions_;
    LibraryCellButton* name_;
    QLabel* countLabel_;
    IconButton* menuButton_;
    QMenu* menu_;
};

// The browser's documents, numbered from 1, 6 pixels apart, on the kit's windowed column: only
// the rows in sight exist. Rows whose record and form are unchanged are kept from one update to
// the next; a row that only moved gets its new number.
class DocumentColumn : public WindowedColumn {
    Q_OBJECT

public:
    using RowFactory = std::function<DocumentRow*(int index, const LibraryDocument& document, bool compact, QWidget* parent)>;

    static constexpr int spacing = 6;

    DocumentColumn(RowFactory factory, QWidget* parent = nullptr);

    void setDocuments(DocumentSelection documents, bool compact, bool enabled);
    // Forgets every row; the next setDocuments builds the rows it shows anew.
    void dropRows();
    [[nodiscard]] const DocumentSelection& documents() const { return documents_; }
    // The rows in existence, in display order.
    [[nodiscard]] QList<DocumentRow*> rows() const;
    // Builds and shows the row of `index` (from 0) and scrolls it into view.
    DocumentRow* reveal(int index);

private:
    [[nodiscard]] int measureRowHeight(bool compact);

    RowFactory factory_;
    DocumentSelection documents_;
    bool compact_ = false;
    bool enabled_ = true;
    int measuredHeight_ = 0;
};

} // namespace app::detail
