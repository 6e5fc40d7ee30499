#pragma once

#include <QPointer>
#include <QWidget>

class QAbstractButton;
class QFrame;
class QHBoxLayout;
class QLabel;
class QVBoxLayout;

namespace app {

class CircularSpinner;
class LinearProgressLine;
class ReaderDocumentPage;
class ReaderToolRail;
class ReaderToolbar;

// What stands beside the page in the working area, chosen by the area's width.
enum class ReaderSideColumn { none, rail, compactRail, signaturePanel };

// The viewer with the layer that covers it when the PDF could not be opened.
class ReaderViewport : public QWidget {
    Q_OBJECT

public:
    explicit ReaderViewport(QWidget* parent = nullptr);
    void setViewer(QWidget* viewer);
    void removeViewer(QWidget* viewer);
    void setLoadFailed(bool failed);
    [[nodiscard]] QLabel* errorLayer() const { return errorLayer_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QVBoxLayout* layout_;
    QLabel* errorLayer_;
};

// The side column and the viewport side by side; the side column follows the area's own width.
class ReaderWorkingArea : public QWidget {
    Q_OBJECT

public:
    static constexpr int kRailMinWidth = 560;
    static constexpr int kPanelMinWidth = 720;
    static constexpr int kFullRailMinWidth = 900;

    ReaderWorkingArea(ReaderDocumentPage& page, QWidget* parent = nullptr);

    [[nodiscard]] static ReaderSideColumn sideColumnFor(int width, bool signaturePanelOpen);
    [[nodiscard]] ReaderSideColumn sideColumn() const { return column_; }
    [[nodiscard]] ReaderToolRail* rail() const { return rail_; }
    [[nodiscard]] ReaderViewport* viewport() const { return viewport_; }
    // Lays the side column out again for the current width and panel flag.
    void relayout();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    ReaderDocumentPage& page_;
    ReaderSideColumn column_ = ReaderSideColumn::none;
    ReaderToolRail* rail_;
    QPointer<QWidget> panel_;
    ReaderViewport* viewport_;
};

// Covers the whole tab while an operation that must not be interrupted runs: a scrim no click
// gets through and a card with a spinner and the operation's message, announced to assistive
// technology. Only the tab is covered; the window's tab strip stays usable.
class ReaderProgressOverlay : public QWidget {
    Q_OBJECT

public:
    static constexpr int kCardMaxWidth = 420;
    static constexpr qreal kScrimOpacity = 0.28;

    explicit ReaderProgressOverlay(QWidget* parent);
    void setMessage(const QString& message);
    [[nodiscard]] QFrame* card() const { return card_; }
    [[nodiscard]] QLabel* messageLabel() const { return message_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool focusNextPrevChild(bool next) override;

private:
    QFrame* card_;
    CircularSpinner* spinner_;
    QLabel* message_;
};

// Everything of a tab around its viewer: the toolbar, the bars above the page, the working area
// with the tool rail (or the signature panel) and the viewport, the page bar, and the progress
// overlay. It keeps no state of its own: `update` reads the tab's.
class ReaderDocumentChrome : public QObject {
    Q_OBJECT

public:
    ReaderDocumentChrome(ReaderDocumentPage& page, QVBoxLayout& layout);

    void updateState();
    // The overlay follows the tab's size.
    void fitOverlay();

    [[nodiscard]] ReaderToolbar* toolbar() const { return toolbar_; }
    [[nodiscard]] ReaderWorkingArea* workingArea() const { return workingArea_; }
    [[nodiscard]] ReaderViewport* viewport() const;
    [[nodiscard]] ReaderProgressOverlay* overlay() const { return overlay_; }

private:
    QFrame* makeBar(const QString& name, const QString& icon);
    QAbstractButton* addBarButton(QFrame* bar, const QString& name, const QString& textKey, bool emphasised, const QString& icon = {});
    void buildBars(QVBoxLayout& layout);
    void buildSearchBar(QVBoxLayout& layout);
    void buildPageBar(QVBoxLayout& layout);
    void updateBars();
    void updateSearchBar();
    void updatePageBar();

    ReaderDocumentPage& page_;
    ReaderToolbar* toolbar_;
    QFrame* previewBar_ = nullptr;
    QLabel* previewText_ = nullptr;
    QAbstractButton* previewToLibrary_ = nullptr;
    QFrame* searchBar_ = nullptr;
    QLabel* searchCounter_ = nullptr;
    QAbstractButton* searchHighlight_ = nullptr;
    QAbstractButton* searchPrevious_ = nullptr;
    QAbstractButton* searchNext_ = nullptr;
    QFrame* unsavedBar_ = nullptr;
    std::vector<QAbstractButton*> unsavedButtons_;
    QFrame* textBar_ = nullptr;
    QLabel* textHint_ = nullptr;
    std::vector<QAbstractButton*> textButtons_;
    QFrame* placementBar_ = nullptr;
    QLabel* placementText_ = nullptr;
    QFrame* wordReviewBar_ = nullptr;
    QFrame* wordStatusBar_ = nullptr;
    QLabel* wordStatusText_ = nullptr;
    LinearProgressLine* progressLine_ = nullptr;
    ReaderWorkingArea* workingArea_ = nullptr;
    QWidget* pageBarRow_ = nullptr;
    QAbstractButton* pagePrevious_ = nullptr;
    QLabel* pageLabel_ = nullptr;
    QAbstractButton* pageNext_ = nullptr;
    ReaderProgressOverlay* overlay_ = nullptr;
};

} // namespace app
