/*
 * Builds the parts of the home page: a banner that rearranges itself by width, painted action
 * cards in a grid, and a search field with an icon and a clear button laid over it. The grid
 * drives its cards: it measures every description at the shared card width, derives one set of
 * heights, and hands these to each card along with its geometry. A card then only paints within
 * what it was given, so both sides must use the same fonts, paddings and two-line limit. Banner
 * and grid compute their height from a width and call updateGeometry when the layout around them
 * has to ask again.
 */
#include "palvex_pdf/ui/home/library_home_widgets.h"

#include "palvex_pdf/l10n/app_strings.h"
#include "palvex_pdf/ui/home/brand_mark.h"
#include "palvex_pdf/ui/kit/elided_label.h"
#include "palvex_pdf/ui/kit/icon_button.h"
#include "palvex_pdf/ui/kit/text_binding.h"
#include "palvex_pdf/ui/shell/app_icons.h"
#include "palvex_pdf/ui/shell/app_theme.h"
#include "palvex_pdf/ui/shell/focus_ring.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QResizeEvent>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace app::detail {

namespace {

constexpr int quickIconBox = 30;
constexpr int quickIconSize = 18;
constexpr int quickArrowSize = 16;
constexpr int quickTitleGap = 8;
// The title row's size in logical pixels, between the theme's small and medium titles.
constexpr double quickTitlePixels = 12.5;

QLabel* bannerLabel(TextRole role, const QColor& color, bool bold, QWidget* parent)
{
    // QLabel draws its text in the palette's WindowText colour, so replacing that one role
    // recolours the label without a style sheet.
    QLabel* label = homeLabel(role, bold, parent);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    return label;
}

// Counts lines by their breaks: an empty text has 0, "a" has 1 and "a\nb" has 2. The zero lets a
// grid without descriptions reserve no height for them.
int lineCount(const QString& shown) { return shown.isEmpty() ? 0 : static_cast<int>(shown.count(QLatin1Char('\n'))) + 1; }

} // namespace

QLabel* homeLabel(TextRole role, bool bold, QWidget* parent)
{
    auto* label = new QLabel(parent);
    QFont font = AppTheme::font(role);
    if (bold) {
        font.setWeight(QFont::Bold);
    }
    label->setFont(font);
    label->setWordWrap(true);
    return label;
}

WelcomeBanner::WelcomeBanner(QWidget* parent) : OutlinedCard(parent, radius::large), grid_(new QGridLayout(this)), texts_(new QWidget(this))
{
    setObjectName(QStringLiteral("home-welcome-banner"));
    const ColorScheme& colors = AppTheme::current().colors();
    setFillColor(colors.primaryContainer);
    setBorderColor(withOpacity(colors.primary, 0.18));
    grid_->setContentsMargins(sidePadding, 24, sidePadding, 24);
    grid_->setHorizontalSpacing(24);
    grid_->setVerticalSpacing(14);

    auto* column = new QVBoxLayout(texts_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    auto* overline = new QWidget(texts_);
    auto* overlineRow = new QHBoxLayout(overline);
    overlineRow->setContentsMargins(0, 0, 0, 0);
    overlineRow->setSpacing(6);
    auto* sun = new QLabel(overline);
    sun->setPixmap(AppIcons::pixmap(QStringLiteral("wb_sunny"), QSize(16, 16), colors.primary, devicePixelRatioF()));
    overlineRow->addWidget(sun);
    QLabel* welcome = bannerLabel(TextRole::labelMedium, colors.primary, true, overline);
    welcome->setObjectName(QStringLiteral("home-welcome-overline"));
    bindText(welcome, QStringLiteral("home.welcome"));
    overlineRow->addWidget(welcome, 1);
    column->addWidget(overline);
    QLabel* tagline = bannerLabel(TextRole::headlineSmall, colors.onPrimaryContainer, true, texts_);
    tagline->setObjectName(QStringLiteral("home-welcome-tagline"));
    bindText(tagline, QStringLiteral("home.tagline"));
    column->addWidget(tagline);
    QLabel* description = bannerLabel(TextRole::bodyLarge, colors.onPrimaryContainer, false, texts_);
    description->setObjectName(QStringLiteral("home-welcome-description"));
    bindText(description, QStringLiteral("home.description"));
    column->addWidget(description);
    // Starts narrow so that a brand mark exists before the first resize; resizeEvent switches to
    // the wide form if there is room.
    arrange(false);
}

void WelcomeBanner::arrange(bool wide)
{
    // wide_ starts as false, so without arranged_ the constructor's arrange(false) would return
    // here and never create the mark.
    if (arranged_ && wide == wide_) {
        return;
    }
    arranged_ = true;
    wide_ = wide;
    grid_->removeWidget(texts_);
    if (mark_) {
        grid_->removeWidget(mark_);
        // The mark gets its size when constructed, so a change of form replaces it. Pointers
        // obtained earlier from brandMark() are invalid afterwards; the QPointer member clears
        // itself.
        delete mark_;
    }
    mark_ = new BrandMark(wide ? 96 : 54, this);
    mark_->setObjectName(QStringLiteral("home-welcome-mark"));
    if (wide) {
        grid_->addWidget(texts_, 0, 0, Qt::AlignVCenter);
        grid_->addWidget(mark_, 0, 1, Qt::AlignVCenter | Qt::AlignRight);
        grid_->setColumnStretch(0, 1);
    } else {
        grid_->addWidget(mark_, 0, 0, Qt::AlignLeft);
        grid_->addWidget(texts_, 1, 0);
        grid_->setColumnStretch(0, 1);
    }
    mark_->show();
}

int WelcomeBanner::heightForWidth(int width) const
{
    // The arrangement of this width, which may differ from the one on screen.
    const bool wide = width - 2 * sidePadding >= wideFrom;
    const int markSide = wide ? 96 : 54;
    const int textWidth = wide ? width - 2 * sidePadding - grid_->horizontalSpacing() - markSide : width - 2 * sidePadding;
    const int textHeight = texts_->layout()->hasHeightForWidth() ? texts_->layout()->totalHeightForWidth(std::max(textWidth, 1))
                                                                 : texts_->sizeHint().height();
    const QMargins margins = grid_->contentsMargins();
    // Side by side the taller part decides; stacked, the heights add up, so a text 100 pixels high
    // gives 54 + 14 + 100 = 168 before the margins.
    const int inner = wide ? std::max(textHeight, markSide) : markSide + grid_->verticalSpacing() + textHeight;
    return margins.top() + inner + margins.bottom();
}

void WelcomeBanner::resizeEvent(QResizeEvent* event)
{
    const bool wide = event->size().width() - 2 * sidePadding >= wideFrom;
    if (wide != wide_ || !arranged_) {
        arrange(wide);
        // The new form needs another height, so the parent layout has to ask heightForWidth again.
        updateGeometry();
    }
    OutlinedCard::resizeEvent(event);
}

QuickActionCard::QuickActionCard(Content content, std::function<void()> onTap, QWidget* parent)
    : QAbstractButton(parent), content_(std::move(content))
{
    // The name takes what follows the first dot of the key: "home.vault" would give
    // "home-quick-vault".
    setObjectName(QStringLiteral("home-quick-") + content_.titleKey.section(QLatin1Char('.'), 1));
    setFocusPolicy(Qt::StrongFocus);
    // Draws its focus ring itself.
    setProperty(FocusRing::ownRingProperty, true);
    // This is the description's font. The grid measures with the same theme style, and the two
    // must stay alike or the reserved lines will not fit the text.
    setFont(AppTheme::font(TextRole::bodySmall));
    connect(this, &QAbstractButton::clicked, this, [onTap = std::move(onTap)] {
        if (onTap) {
            onTap();
        }
    });
    TextBinding::bind(this, [this] { refreshAccessibleTexts(); });
}

QString QuickActionCard::title() const { return app::tr(this, content_.titleKey); }
QString QuickActionCard::description() const { return app::tr(this, content_.descriptionKey); }

void QuickActionCard::refreshAccessibleTexts()
{
    setText(title());
    setAccessibleName(title());
    setAccessibleDescription(description());
    setToolTip(description());
    update();
}

void QuickActionCard::setRowHeights(int titleHeight, int descriptionHeight)
{
    // Only stores the heights and repaints; the card's own size is set separately by
    // QuickActionGrid::relayout.
    titleHeight_ = titleHeight;
    descriptionHeight_ = descriptionHeight;
    update();
}

bool QuickActionCard::event(QEvent* event)
{
    if (event->type() == QEvent::EnabledChange) {
        setCursor(isEnabled() ? Qt::PointingHandCursor : Qt::ArrowCursor);
    }
    // The fill depends on underMouse(), so entering and leaving each need a repaint.
    if (event->type() == QEvent::Enter || event->type() == QEvent::Leave) {
        update();
    }
    return QAbstractButton::event(event);
}

QRect QuickActionCard::titleRect() const
{
    // The title lies between the icon box and the arrow: a card 200 pixels wide gives left 48,
    // right 166 and so 118 pixels of room.
    const int left = QuickActionGrid::horizontalPadding + quickIconBox + quickTitleGap;
    const int right = width() - QuickActionGrid::horizontalPadding - quickArrowSize - quickTitleGap;
    return {left, QuickActionGrid::verticalPadding, std::max(right - left, 0), titleHeight_};
}

QFont QuickActionCard::fittedTitleFont() const
{
    QFont font = AppTheme::font(TextRole::titleSmall);
    font.setWeight(QFont::Bold);
    // Converts pixels to points for the screen's density: at 96 dpi, 12.5 pixels are 9.375 points.
    font.setPointSizeF(quickTitlePixels * 72.0 / std::max(logicalDpiY(), 1));
    const qreal natural = QFontMetricsF(font).horizontalAdvance(title());
    const int room = titleRect().width();
    // Shrinks in proportion, with 2 % to spare because glyph widths do not scale exactly with the
    // font size. A title 150 wide in 118 pixels of room goes from 9.375 to about 7.23 points.
    // Without room the size is left alone, as a font size of zero is not valid.
    if (natural > room && natural > 0 && room > 0) {
        font.setPointSizeF(font.pointSizeF() * room / natural * 0.98);
    }
    return font;
}

QString QuickActionCard::shownDescription() const
{
    return elidedLines(description(), font(), width() - 2 * QuickActionGrid::horizontalPadding, 2);
}

void QuickActionCard::paintEvent(QPaintEvent* /*event*/)
{
    const ColorScheme& colors = AppTheme::current().colors();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled()) {
        painter.setOpacity(0.45);
    }
    // The half-pixel inset centres the one-pixel outline on whole pixels, which keeps it sharp and
    // inside the widget.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QColor fill = colors.surface;
    if (isEnabled() && (isDown() || underMouse())) {
        fill = colors.surfaceContainerLow;
    }
    painter.setPen(QPen(hasFocus() ? colors.primary : colors.outlineVariant, hasFocus() ? 2 : 1));
    painter.setBrush(fill);
    painter.drawRoundedRect(box, radius::medium, radius::medium);

    const QRect titleArea = titleRect();
    const QRect iconBox(QuickActionGrid::horizontalPadding, titleArea.top() + (titleHeight_ - quickIconBox) / 2, quickIconBox, quickIconBox);
    painter.setPen(Qt::NoPen);
    painter.setBrush(content_.iconBackground);
    painter.drawRoundedRect(iconBox, 8, 8);
    const qreal ratio = devicePixelRatioF();
    const QPixmap icon = AppIcons::pixmap(content_.iconName, QSize(quickIconSize, quickIconSize), Qt::white, ratio);
    // For an even size QRect::center lies half a pixel to the upper left, at offset 14 in the
    // 30-pixel box. Subtracting 8 puts the 18-pixel icon at 6, leaving 6 on both sides.
    painter.drawPixmap(iconBox.center() - QPoint(quickIconSize / 2 - 1, quickIconSize / 2 - 1), icon);

    painter.setFont(fittedTitleFont());
    painter.setPen(colors.onSurface);
    painter.drawText(titleArea, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, title());
    const QPixmap arrow = AppIcons::pixmap(QStringLiteral("arrow_forward"), QSize(quickArrowSize, quickArrowSize), colors.onSurfaceVariant, ratio);
    painter.drawPixmap(width() - QuickActionGrid::horizontalPadding - quickArrowSize, titleArea.center().y() - quickArrowSize / 2, arrow);

    const int top = titleArea.bottom() + 1 + QuickActionGrid::titleGap;
    const QRect descriptionArea(QuickActionGrid::horizontalPadding, top, width() - 2 * QuickActionGrid::horizontalPadding, descriptionHeight_);
    painter.setFont(font());
    painter.setPen(colors.onSurfaceVariant);
    // The area has the height of the longest description in the grid, so a shorter one sits at its
    // bottom edge.
    painter.drawText(descriptionArea, Qt::AlignLeft | Qt::AlignBottom, shownDescription());
}

QuickActionGrid::QuickActionGrid(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("home-quick-actions"));
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    TextBinding::bind(this, [this] { relayout(); });
}

void QuickActionGrid::addCard(QuickActionCard* card)
{
    card->setParent(this);
    cards_.push_back(card);
    // A new card can raise the shared height or start a row, so all cards are placed again.
    relayout();
}

int QuickActionGrid::columnsFor(int width)
{
    if (width >= 1000) {
        return 5;
    }
    if (width >= 700) {
        return 3;
    }
    return width >= 520 ? 2 : 1;
}

QFont QuickActionGrid::titleFont() const
{
    // Must match the unscaled font in QuickActionCard::fittedTitleFont, since the title row's
    // height is taken from it.
    QFont font = AppTheme::font(TextRole::titleSmall);
    font.setWeight(QFont::Bold);
    font.setPointSizeF(quickTitlePixels * 72.0 / std::max(logicalDpiY(), 1));
    return font;
}

QuickActionGrid::Metrics QuickActionGrid::metricsFor(int width) const
{
    Metrics m;
    m.columns = columnsFor(width);
    // Whole-number division can leave a few pixels free at the right: 1072 pixels in 5 columns
    // give (1072 - 48) / 5 = 204 per card.
    m.cardWidth = std::max((width - (m.columns - 1) * spacing) / m.columns, 0);
    const QFont body = AppTheme::font(TextRole::bodySmall);
    const int lineHeight = QFontMetrics(body).lineSpacing();
    int lines = 0;
    for (const QuickActionCard* card : cards_) {
        lines = std::max(lines, lineCount(elidedLines(card->description(), body, m.cardWidth - 2 * horizontalPadding, 2)));
    }
    m.descriptionHeight = lines * lineHeight;
    // One line of the title style: the same for every title, whatever its length.
    m.titleHeight = std::max(30, static_cast<int>(std::ceil(QFontMetricsF(titleFont()).height())));
    m.cardHeight = 2 * verticalPadding + m.titleHeight + titleGap + m.descriptionHeight;
    const int count = static_cast<int>(cards_.size());
    // Rounds up, so 5 cards in 3 columns take (5 + 2) / 3 = 2 rows. Without cards the grid has no
    // height at all.
    const int rows = count == 0 ? 0 : (count + m.columns - 1) / m.columns;
    m.height = rows == 0 ? 0 : rows * m.cardHeight + (rows - 1) * spacing;
    return m;
}

QSize QuickActionGrid::sizeHint() const
{
    const int w = width() > 0 ? width() : 1072;
    return {w, heightForWidth(w)};
}

QSize QuickActionGrid::minimumSizeHint() const { return {0, 0}; }

void QuickActionGrid::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    relayout();
}

void QuickActionGrid::relayout()
{
    const Metrics m = metricsFor(width());
    for (std::size_t i = 0; i < cards_.size(); ++i) {
        // Cards fill the rows in the order they were added: with 3 columns, index 3 starts the
        // second row.
        const int row = static_cast<int>(i) / m.columns;
        const int column = static_cast<int>(i) % m.columns;
        cards_[i]->setRowHeights(m.titleHeight, m.descriptionHeight);
        cards_[i]->setGeometry(column * (m.cardWidth + spacing), row * (m.cardHeight + spacing), m.cardWidth, m.cardHeight);
    }
    // Asks for a new layout only while the height is off; resizeEvent comes back here, and a
    // matching height ends the exchange.
    if (height() != m.height) {
        updateGeometry();
    }
}

LibrarySearchField::LibrarySearchField(std::function<void()> onClear, QWidget* parent)
    : QLineEdit(parent), icon_(new QLabel(this)), clear_(new IconButton(QStringLiteral("close"), this))
{
    setFixedHeight(fieldHeight);
    setFont(AppTheme::font(TextRole::bodyLarge));
    // The 20-pixel icon covers 10 to 30 of its 40-pixel box, so 34 clears it. The right margin
    // stays even while the clear button is hidden, so the text area keeps its width when typing
    // starts.
    setTextMargins(fieldHeight - 6, 0, fieldHeight - 6, 0);
    const ColorScheme& colors = AppTheme::current().colors();
    setStyleSheet(QStringLiteral("QLineEdit { background: %1; border: none; border-bottom: 1px solid %2; border-radius: 4px; }"
                                 "QLineEdit:focus { border-bottom: 2px solid %3; }")
                      .arg(cssColor(colors.surfaceContainerHighest), cssColor(colors.onSurfaceVariant), cssColor(colors.primary)));
    icon_->setFixedSize(fieldHeight, fieldHeight);
    icon_->setAlignment(Qt::AlignCenter);
    icon_->setPixmap(AppIcons::pixmap(QStringLiteral("search"), QSize(20, 20), colors.onSurfaceVariant, devicePixelRatioF()));
    // Lets a click on the icon reach the field beneath it.
    icon_->setAttribute(Qt::WA_TransparentForMouseEvents);
    clear_->setFixedSize(fieldHeight, fieldHeight);
    clear_->setCursor(Qt::PointingHandCursor);
    // Reachable with Tab, but a click leaves the focus where it was.
    clear_->setFocusPolicy(Qt::TabFocus);
    bindToolTip(clear_, QStringLiteral("home.searchClear"));
    bindAccessibleName(clear_, QStringLiteral("home.searchClear"));
    clear_->hide();
    // The button does not empty the field itself; that is left to onClear, which must hold a
    // function because it is called unchecked.
    connect(clear_, &QAbstractButton::clicked, this, [onClear = std::move(onClear)] { onClear(); });
    // textChanged also fires when the text is set from code, so the button follows every change
    // and not just typing.
    connect(this, &QLineEdit::textChanged, this, [this](const QString& text) { clear_->setVisible(!text.isEmpty()); });
    TextBinding::bind(this, [this] {
        setPlaceholderText(app::tr(this, QStringLiteral("home.searchPdf")));
        setAccessibleName(placeholderText());
    });
    restoreNames();
}

void LibrarySearchField::restoreNames()
{
    setObjectName(QStringLiteral("home-search-field"));
    icon_->setObjectName(QStringLiteral("home-search-icon"));
    clear_->setObjectName(QStringLiteral("home-search-clear"));
}

void LibrarySearchField::resizeEvent(QResizeEvent* event)
{
    QLineEdit::resizeEvent(event);
    // Icon and button are in no layout, so they are positioned by hand after each resize.
    icon_->move(0, (height() - fieldHeight) / 2);
    clear_->move(width() - fieldHeight, (height() - fieldHeight) / 2);
}

} // namespace app::detail
