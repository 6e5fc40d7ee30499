#pragma once

#include "palvex_pdf/ui/home/brand_mark.h"
#include "palvex_pdf/ui/kit/outlined_card.h"

#include <QAbstractButton>
#include <QColor>
#include <QLineEdit>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <vector>

class QGridLayout;
class QLabel;

namespace app {
class IconButton;
}

namespace app {
enum class TextRole;
}

namespace app::detail {

// A wrapping label in one of the theme's text styles, bold or not.
QLabel* homeLabel(TextRole role, bool bold, QWidget* parent);


// The welcome banner of the home: the overline, the tagline and the description, with the brand
// mark above them (54) while the room inside the padding is narrower than `wideFrom`, else on their
// right (96).
class WelcomeBanner : public OutlinedCard {
    Q_OBJECT

public:
    static constexpr int sidePadding = 28;
    static constexpr int wideFrom = 720;

    explicit WelcomeBanner(QWidget* parent = nullptr);

    [[nodiscard]] bool isWide() const { return wide_; }
    [[nodiscard]] BrandMark* brandMark() const { return mark_; }

    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int width) const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void arrange(bool wide);

    QGridLayout* grid_;
    QWidget* texts_;
    QPointer<BrandMark> mark_;
    bool wide_ = false;
    bool arranged_ = false;
};

// One quick action of the home: a card that is one accessible button named by its title, with its
// description as the hint; its own texts are painted, not exposed separately.
class QuickActionCard : public QAbstractButton {
    Q_OBJECT

public:
    struct Content {
        QString titleKey;
        QString descriptionKey;
        QString iconName;
        QColor iconBackground;
    };

    QuickActionCard(Content content, std::function<void()> onTap, QWidget* parent = nullptr);

    [[nodiscard]] const Content& content() const { return content_; }
    [[nodiscard]] QString title() const;
    [[nodiscard]] QString description() const;
    // The sizes the grid gives every card.
    void setRowHeights(int titleHeight, int descriptionHeight);
    // The description as painted: at most two lines, the second cut with an ellipsis.
    [[nodiscard]] QString shownDescription() const;
    // The title's font, scaled down until the title fits its one line.
    [[nodiscard]] QFont fittedTitleFont() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

private:
    [[nodiscard]] QRect titleRect() const;
    void refreshAccessibleTexts();

    Content content_;
    int titleHeight_ = 30;
    int descriptionHeight_ = 0;
};

// The five quick-action cards in rows by the width they get: 5 columns from 1000 pixels, 3 from
// 700, 2 from 520, else 1; 12 pixels apart; one height for all from the texts in the current
// language, measured again on every layout pass.
class QuickActionGrid : public QWidget {
    Q_OBJECT

public:
    static constexpr int spacing = 12;
    static constexpr int horizontalPadding = 10;
    static constexpr int verticalPadding = 8;
    static constexpr int titleGap = 6;

    struct Metrics {
        int columns = 1;
        int cardWidth = 0;
        int titleHeight = 30;
        int descriptionHeight = 0;
        int cardHeight = 0;
        int height = 0;
    };

    explicit QuickActionGrid(QWidget* parent = nullptr);

    void addCard(QuickActionCard* card);
    [[nodiscard]] const std::vector<QuickActionCard*>& cards() const { return cards_; }
    [[nodiscard]] Metrics metricsFor(int width) const;
    [[nodiscard]] static int columnsFor(int width);

    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int width) const override { return metricsFor(width).height; }
    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

    // Lays the cards out again (texts changed).
    void relayout();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    [[nodiscard]] QFont titleFont() const;

    std::vector<QuickActionCard*> cards_;
};

// The library search field: 40 pixels high, a leading search icon and, only while it holds text,
// a trailing clear button; both at least 40 x 40.
class LibrarySearchField : public QLineEdit {
    Q_OBJECT

public:
    static constexpr int fieldHeight = 40;

    explicit LibrarySearchField(std::function<void()> onClear, QWidget* parent = nullptr);

    [[nodiscard]] IconButton* clearButton() const { return clear_; }
    // Names the field and its parts (a retired toolbar takes the names of what it held).
    void restoreNames();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QLabel* icon_;
    IconButton* clear_;
};

} // namespace app::detail
