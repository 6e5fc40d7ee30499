#pragma once

#include "palvex_pdf/ui/shell/app_context.h"

#include <QAbstractButton>
#include <QWidget>

#include <functional>
#include <vector>

namespace app {

class VelmoraBrandAppBar;

// What each card of the tools hub starts, in the order of the record (not the order shown).
// Every one is required; the home runs each as one of its busy actions.
struct ToolsHubActions {
    using Action = std::function<void()>;

    Action pdfToWord;
    Action pdfToExcel;
    Action wordToPdf;
    Action pdfToJpg;
    Action jpgToPdf;
    Action pdfToPng;
    Action pngToPdf;
    Action tiffToPdf;
    Action powerPointToPdf;
    Action excelToPdf;
    Action splitPdf;
    Action mergePdf;
    Action compressPdf;
    Action editPdf;
    Action watermarkPdf;
    Action rotatePdf;
    Action signPdf;
};

namespace detail {

// One card of the hub: the text keys of its title and description, its icon and what it runs.
struct ToolSpec {
    QString titleKey;
    QString descriptionKey;
    QString iconName;
    ToolsHubActions::Action onOpen;
};

// One tool as a card: a single accessible button named by the tool's title, with the description
// as its hint; the texts are painted, so they are not announced on their own. Never disabled.
class ToolCard : public QAbstractButton {
    Q_OBJECT

public:
    static constexpr int minimumHeight = 174;
    static constexpr int padding = 16;
    static constexpr int iconTile = 44;
    static constexpr int iconSize = 24;
    static constexpr int gap = 12;

    explicit ToolCard(ToolSpec spec, QWidget* parent = nullptr);

    [[nodiscard]] const ToolSpec& spec() const { return spec_; }
    [[nodiscard]] QString title() const;
    [[nodiscard]] QString description() const;
    // The height the texts of the current language need at `width`, never below the minimum.
    [[nodiscard]] int heightAt(int width) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

private:
    [[nodiscard]] QFont titleFont() const;
    [[nodiscard]] QFont actionFont() const;
    [[nodiscard]] int textWidth(int width) const { return std::max(width - 2 * padding, 1); }
    void refreshTexts();

    ToolSpec spec_;
};

// The cards in rows: 4 columns from an inner width of 1000, 3 from 740, 2 from 480, else 1;
// every card (width − (columns − 1) × 14) / columns wide, 14 apart across and down; a row's
// height is that of its tallest card.
class ToolCardGrid : public QWidget {
    Q_OBJECT

public:
    static constexpr int spacing = 14;

    explicit ToolCardGrid(QWidget* parent = nullptr);

    void addCard(ToolCard* card);
    [[nodiscard]] const std::vector<ToolCard*>& cards() const { return cards_; }

    [[nodiscard]] static int columnsFor(int width);
    // The exact width of every card at an inner `width`, before it is laid on whole pixels.
    [[nodiscard]] static double cardWidthFor(int width);

    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int width) const override;
    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override { return {0, 0}; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    // The height of each row at `width`.
    [[nodiscard]] std::vector<int> rowHeights(int width) const;
    void relayout();

    std::vector<ToolCard*> cards_;
};

} // namespace detail

// The tools hub: a page pushed over the library home that offers seventeen tools as cards. It
// does no work itself: every card calls back into the home. Its app bar leads back home with the
// back button and with the logo.
class ToolsHub : public QWidget {
    Q_OBJECT

public:
    static constexpr int maxWidth = 1180;
    static constexpr int sideMargin = 24;
    static constexpr int topMargin = 20;
    static constexpr int bottomMargin = 32;

    ToolsHub(const AppContext& context, ToolsHubActions actions, QWidget* parent = nullptr);

    // The seventeen cards in the order they are shown.
    [[nodiscard]] static std::vector<detail::ToolSpec> specs(const ToolsHubActions& actions);

    [[nodiscard]] VelmoraBrandAppBar* appBar() const { return appBar_; }
    [[nodiscard]] detail::ToolCardGrid* grid() const { return grid_; }

private:
    VelmoraBrandAppBar* appBar_ = nullptr;
    detail::ToolCardGrid* grid_ = nullptr;
};

} // namespace app
