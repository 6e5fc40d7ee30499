/*
 * Builds the fixed-size scanning dialog and leaves its buttons unconnected, so behaviour comes in
 * through the public control pointers and onCancel. The constructor creates the guide and its two
 * buttons first, then hands them to ScanPane, which owns them and places them around its own
 * middle; box layouts arrange the rest. The sheet starts in its searching state: device menu, scan
 * and save are disabled and retry is hidden.
 */
#include "scanner/scan_sheet.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace host {

namespace {

// The central area: the guide centred 24 points above the middle, the scan button 20 points under
// it and the retry button 12 points under that, all centred across.
class ScanPane : public QFrame {
public:
    static constexpr int kScanWidth = 130;

    ScanPane(QLabel* guide, QPushButton* scan, QPushButton* retry, QWidget* parent)
        : QFrame(parent), guide_(guide), scan_(scan), retry_(retry)
    {
        setFrameShape(QFrame::StyledPanel);
        // The widgets arrive without a parent; this makes the pane own them and puts them in the
        // coordinates resizeEvent uses.
        for (QWidget* child : { static_cast<QWidget*>(guide), static_cast<QWidget*>(scan), static_cast<QWidget*>(retry) }) {
            child->setParent(this);
        }
    }

    // Doubling the whole stack is a generous bound: neither the part above the middle nor the part
    // below it can need more than the full sum. The width is at least 260 + 2 * 20 = 300.
    [[nodiscard]] QSize minimumSizeHint() const override
    {
        const int width = std::max({ scan_->width(), retry_->sizeHint().width(), 260 }) + 2 * kGuideInset;
        return { width,
            2 * (kGuideLift + guide_->height() + kScanGap + scan_->sizeHint().height() + kRetryGap + retry_->sizeHint().height()) };
    }

protected:
    // Places the column again at each change of size. In a pane 400 high with a guide of 34,
    // guideTop is 200 - 24 - 17 = 159 and scanTop is 159 + 34 + 20 = 213. Retry gets its place
    // even while hidden, so showing it moves nothing.
    void resizeEvent(QResizeEvent* event) override
    {
        QFrame::resizeEvent(event);
        const int centreX = width() / 2;
        const int guideTop = height() / 2 - kGuideLift - guide_->height() / 2;
        guide_->setGeometry(kGuideInset, guideTop, width() - 2 * kGuideInset, guide_->height());
        const int scanTop = guideTop + guide_->height() + kScanGap;
        const int scanHeight = scan_->sizeHint().height();
        scan_->setGeometry(centreX - kScanWidth / 2, scanTop, kScanWidth, scanHeight);
        const QSize retry = retry_->sizeHint();
        retry_->setGeometry(centreX - retry.width() / 2, scanTop + scanHeight + kRetryGap, retry.width(), retry.height());
    }

private:
    static constexpr int kGuideInset = 20;
    static constexpr int kGuideLift = 24;
    static constexpr int kScanGap = 20;
    static constexpr int kRetryGap = 12;

    QLabel* guide_;
    QPushButton* scan_;
    QPushButton* retry_;
};

// A label in the secondary text colour that always keeps the room of two lines.
QLabel* twoLineLabel(const QString& name, Qt::Alignment alignment)
{
    auto* label = new QLabel();
    label->setObjectName(name);
    label->setWordWrap(true);
    label->setAlignment(alignment);
    // Secondary text: the text colour taken part of the way towards the background. Set as the
    // label's own style, which the application's style sheet leaves alone when it polishes again.
    const QPalette palette = label->palette();
    const QColor text = palette.color(QPalette::WindowText);
    const QColor background = palette.color(QPalette::Window);
    // Moves each channel 40% of the way: black text on white gives #666666. The colour is worked
    // out once, so a later palette change does not reach the label.
    const auto towards = [](float from, float to) { return from + (to - from) * 0.4F; };
    const QColor secondary = QColor::fromRgbF(towards(text.redF(), background.redF()), towards(text.greenF(), background.greenF()),
        towards(text.blueF(), background.blueF()));
    label->setStyleSheet(QStringLiteral("color: %1;").arg(secondary.name()));
    // The fixed height keeps neighbouring controls still when the text changes between one line
    // and two; a line spacing of 16 gives 34.
    label->setFixedHeight(2 * label->fontMetrics().lineSpacing() + 2);
    return label;
}

// `variant` picks the look the application's theme gives its own buttons of that rank.
QPushButton* button(const QString& name, const QString& text, const char* variant)
{
    auto* result = new QPushButton(text);
    result->setObjectName(name);
    // Style sheets match property selectors when they polish a widget, so the property has to be
    // set before the button is first shown.
    result->setProperty("variant", QString::fromLatin1(variant));
    // Enter must never scan, save or cancel by itself: only a deliberate press does.
    result->setAutoDefault(false);
    return result;
}

QHBoxLayout* row(int sideMargin)
{
    auto* layout = new QHBoxLayout();
    layout->setContentsMargins(sideMargin, 0, sideMargin, 0);
    layout->setSpacing(0);
    return layout;
}

} // namespace

ScanSheet::ScanSheet(const ScannerSheetCopy& copy, QWidget* parentWindow) : QDialog(parentWindow)
{
    setObjectName(QStringLiteral("sheet"));
    setWindowTitle(copy.text(QStringLiteral("title")));
    setWindowModality(Qt::WindowModal);
    setFixedSize(kWidth, kHeight);

    auto* label = new QLabel(copy.text(QStringLiteral("scanner")));
    label->setObjectName(QStringLiteral("scannerLabel"));
    QFont labelFont = label->font();
    labelFont.setPixelSize(13);
    labelFont.setWeight(QFont::DemiBold);
    label->setFont(labelFont);

    deviceMenu = new QComboBox();
    deviceMenu->setObjectName(QStringLiteral("deviceMenu"));
    deviceMenu->setMinimumWidth(260);
    deviceMenu->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    deviceMenu->addItem(copy.text(QStringLiteral("searchingShort")));
    deviceMenu->setEnabled(false);

    statusLabel = twoLineLabel(QStringLiteral("statusLabel"), Qt::AlignLeft | Qt::AlignTop);
    statusLabel->setText(copy.text(QStringLiteral("searching")));

    scanGuide = twoLineLabel(QStringLiteral("scanGuide"), Qt::AlignHCenter | Qt::AlignTop);
    scanGuide->setText(copy.text(QStringLiteral("guide")));
    scanButton = button(QStringLiteral("scanButton"), copy.text(QStringLiteral("scan")), "tonal");
    scanButton->setFixedWidth(ScanPane::kScanWidth);
    scanButton->setEnabled(false);
    retryButton = button(QStringLiteral("retryButton"), copy.text(QStringLiteral("retry")), "outlined");
    retryButton->setVisible(false);
    scanPane = new ScanPane(scanGuide, scanButton, retryButton, this);
    scanPane->setObjectName(QStringLiteral("scanPane"));

    cancelButton = button(QStringLiteral("cancelButton"), copy.text(QStringLiteral("cancel")), "text");
    saveButton = button(QStringLiteral("saveButton"), copy.text(QStringLiteral("useScan")), "filled");
    saveButton->setEnabled(false);

    auto* top = row(20);
    top->addWidget(label, 0, Qt::AlignVCenter);
    top->addSpacing(12);
    top->addWidget(deviceMenu, 0, Qt::AlignVCenter);
    top->addStretch(1);
    auto* status = row(20);
    status->addWidget(statusLabel);
    auto* pane = row(16);
    pane->addWidget(scanPane);
    auto* bottom = row(20);
    bottom->addStretch(1);
    bottom->addWidget(cancelButton, 0, Qt::AlignVCenter);
    bottom->addSpacing(12);
    bottom->addWidget(saveButton, 0, Qt::AlignVCenter);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 20, 0, 18);
    layout->setSpacing(0);
    layout->addLayout(top);
    layout->addSpacing(14);
    layout->addLayout(status);
    layout->addSpacing(10);
    // Only the pane row stretches: margins and gaps take 78 of the 650, and it gets what the other
    // rows leave.
    layout->addLayout(pane, 1);
    layout->addSpacing(16);
    layout->addLayout(bottom);

    // Each call links one pair. The chain comes after the layouts because setTabOrder needs both
    // widgets in the same window.
    setTabOrder(deviceMenu, scanButton);
    setTabOrder(scanButton, retryButton);
    setTabOrder(retryButton, cancelButton);
    setTabOrder(cancelButton, saveButton);
}

// QDialog routes Escape and closing the window here. The base reject is not called, so the sheet
// stays open unless the handler closes it; without a handler, nothing happens.
void ScanSheet::reject()
{
    if (onCancel) {
        onCancel();
    }
}

} // namespace host
