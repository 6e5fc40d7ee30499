#pragma once

#include "palvex_pdf/data/library_document.h"
#include "palvex_pdf/ui/kit/elided_label.h"
#include "palvex_pdf/ui/kit/outlined_card.h"

#include <QWidget>

#include <functional>

class QLabel;
class QMenu;

namespace app {
class IconButton;
}

namespace app::detail {

// What a document row asks its browser to do.
struct DocumentRowActions {
    std::function<void()> onOpen;
    std::function<void()> onToggleFavorite;
    std::function<void()> onMove;
    std::function<void()> onRemove;
    std::function<void()> onPrint;
    std::function<void()> onShare;
    std::function<void()> onEmail;
    std::function<void()> onWhatsApp;
};

// A document's name shortened for exactly the width it gets, keeping its end; the full name is
// the tooltip. Should even the shortest form not fit, it is cut at the end.
class CompactNameLabel : public ElidedLabel {
    Q_OBJECT

public:
    explicit CompactNameLabel(const QString& name, QWidget* parent = nullptr);
    [[nodiscard]] const QString& name() const { return text(); }
    [[nodiscard]] QSize minimumSizeHint() const override;

protected:
    [[nodiscard]] QString fitted(const QString& line, int width) const override;
};

// One library document in the folder browser: position, PDF badge, name and last-opened date,
// the favourite star and the actions menu. The whole row opens the document. It holds no state:
// the browser builds a new row whenever the document changes.
class DocumentRow : public OutlinedCard {
    Q_OBJECT

public:
    DocumentRow(int index, const LibraryDocument& document, bool compact, bool enabled, DocumentRowActions actions,
                QWidget* parent = nullptr);

    // The six menu entries' values, in menu order.
    static const QStringList& menuValues();

    // The row's position moved; everything else stays.
    void setIndex(int index);

    // The record the row was built for.
    [[nodiscard]] const LibraryDocument& document() const { return document_; }
    [[nodiscard]] QLabel* indexLabel() const { return index_; }
    [[nodiscard]] QWidget* badge() const { return badge_; }
    [[nodiscard]] CompactNameLabel* nameLabel() const { return name_; }
    [[nodiscard]] ElidedLabel* dateLabel() const { return date_; }
    [[nodiscard]] IconButton* favoriteButton() const { return favorite_; }
    [[nodiscard]] IconButton* menuButton() const { return menuButton_; }
    [[nodiscard]] QMenu* menu() const { return menu_; }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void buildMenu();
    void open();

    LibraryDocument document_;
    DocumentRowActions actions_;
    QLabel* index_;
    QWidget* badge_;
    CompactNameLabel* name_;
    ElidedLabel* date_;
    IconButton* favorite_;
    IconButton* menuButton_;
    QMenu* menu_;
};

} // namespace app::detail
