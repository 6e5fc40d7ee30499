/*
 * Builds the tools page: an app bar above a scrolling column with a heading, a hint and a grid of
 * painted cards. The hub turns its actions into specs, makes a card of each and hands it to the
 * grid, so a click runs straight from the card to the callback in its spec. Sizes flow the other
 * way: the grid picks columns from its width, asks the cards how high their texts wrap at that
 * width, and reports the total as its height for width. Card measuring and card painting share
 * fonts, gaps and text flags, and must change together.
 */
#include "palvex_pdf/ui/home/tools_hub.h"

#include "palvex_pdf/l10n/app_strings.h"
#include "palvex_pdf/ui/account/account_action.h"
#include "palvex_pdf/ui/shell/app_icons.h"
#include "palvex_pdf/ui/shell/app_theme.h"
#include "palvex_pdf/ui/kit/elided_label.h"
#include "palvex_pdf/ui/kit/max_width_column.h"
#include "palvex_pdf/ui/kit/text_binding.h"
#include "palvex_pdf/ui/shell/velmora_brand_app_bar.h"

#include <QEvent>
#include <QFontMetrics>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace app {
namespace detail {

namespace {

constexpr int arrowSize = 16;
// The inner width of the widest hub, for a size hint before the first layout.
constexpr int widestGrid = 1132;
constexpr int titleGap = 14;
constexpr int descriptionGap = 6;
constexpr int actionGap = 14;
// Measuring and drawing both use these flags, so text breaks into the same lines in both.
constexpr int textFlags = Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap;

// The height `text` takes when wrapped at `width`; the box is made far taller than a card so that
// the number of lines is not held back by it.
int wrappedHeight(const QFont& font, int width, const QString& text)
{
    return QFontMetrics(font).boundingRect(QRect(0, 0, width, 100'000), textFlags, text).height();
}

} // namespace

// The name of the object comes from the key after its first dot: "tools.pdfToWord" gives
// "tools-card-pdfToWord", whatever the language. The widget's own font is the description's font,
// read back through font() when measuring and painting.
ToolCard::ToolCard(ToolSpec spec, QWidget* parent) : QAbstractButton(parent), spec_(std::move(spec))
{
    setObjectName(QStringLiteral("tools-card-") + spec_.titleKey.section(QLatin1Char('.'), 1));
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setFont(AppTheme::font(TextRole::bodyMedium));
    connect(this, &QAbstractButton::clicked, this, [this] {
        // Calling an empty std::function throws, so a spec without an action makes the click do
        // nothing.
        if (spec_.onOpen) {
            spec_.onOpen();
        }
    });
    TextBinding::bind(this, [this] { refreshTexts(); });
}

QString ToolCard::title() const { return app::tr(this, spec_.titleKey); }
QString ToolCard::description() const { return app::tr(this, spec_.descriptionKey); }

// The text and accessible name set here serve the button's accessibility; paintEvent looks the
// strings up again and does not draw text().
void ToolCard::refreshTexts()
{
    setText(title());
    setAccessibleName(title());
    setAccessibleDescription(description());
    updateGeometry();
    update();
}

QFont ToolCard::titleFont() const
{
    QFont font = AppTheme::font(TextRole::titleMedium);
    font.setWeight(QFont::DemiBold);
    return font;
}

QFont ToolCard::actionFont() const
{
    QFont font = AppTheme::font(TextRole::labelLarge);
    font.setWeight(QFont::DemiBold);
    return font;
}

// Adds up the same parts paintEvent places from the top, then the action row. The paddings, tile
// and gaps take 16 + 44 + 14 + 6 + 14 + 16 = 110, so a title of 24, a description of 40 and an
// action row of 20 need 194, while a description of 20 gives exactly the minimum of 174. Texts are
// looked up at each call, so the grid may measure before the card has refreshed itself.
int ToolCard::heightAt(int width) const
{
    const int inner = textWidth(width);
    const int needed = padding + iconTile + titleGap + wrappedHeight(titleFont(), inner, title()) + descriptionGap
        + wrappedHeight(font(), inner, description()) + actionGap + std::max(QFontMetrics(actionFont()).height(), arrowSize) + padding;
    return std::max(needed, minimumHeight);
}

// The background depends on underMouse(), so entering and leaving must ask for a repaint. The
// event still goes to the base class, which handles clicks and keys.
bool ToolCard::event(QEvent* event)
{
    if (event->type() == QEvent::Enter || event->type() == QEvent::Leave) {
        update();
    }
    return QAbstractButton::event(event);
}

void ToolCard::paintEvent(QPaintEvent* /*event*/)
{
    const ColorScheme& colors = AppTheme::current().colors();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Half a pixel in on each side puts the one-pixel outline on whole pixels instead of across
    // the widget's edge.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(hasFocus() ? colors.primary : colors.outlineVariant, hasFocus() ? 2 : 1));
    painter.setBrush(isDown() || underMouse() ? colors.surfaceContainerLow : colors.surface);
    painter.drawRoundedRect(box, radius::medium, radius::medium);

    const QRect tile(padding, padding, iconTile, iconTile);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colors.primaryContainer);
    painter.drawRoundedRect(tile, 12, 12);
    const qreal ratio = devicePixelRatioF();
    // QRect::center() rounds down: the tile covers 16 to 59, so its centre is 37. Taking off 12 -
    // 1 = 11 starts the icon at 26, which leaves 10 pixels on both sides of its 24.
    painter.drawPixmap(tile.center() - QPoint(iconSize / 2 - 1, iconSize / 2 - 1),
        AppIcons::pixmap(spec_.iconName, QSize(iconSize, iconSize), colors.onPrimaryContainer, ratio));

    const int inner = textWidth(width());
    // QRect::bottom() is the last row inside the rectangle, 59 here, hence the + 1: the title
    // starts at 60 + 14 = 74.
    int top = tile.bottom() + 1 + titleGap;
    const int titleHeight = wrappedHeight(titleFont(), inner, title());
    painter.setFont(titleFont());
    painter.setPen(colors.onSurface);
    painter.drawText(QRect(padding, top, inner, titleHeight), textFlags, title());
    top += titleHeight + descriptionGap;
    const int descriptionHeight = wrappedHeight(font(), inner, description());
    painter.setFont(font());
    painter.setPen(colors.onSurfaceVariant);
    painter.drawText(QRect(padding, top, inner, descriptionHeight), textFlags, description());

    // The action sits at the bottom of the card, whatever the texts above it take.
    const QString open = app::tr(this, QStringLiteral("tools.open"));
    const QFontMetrics action(actionFont());
    const int rowHeight = std::max(action.height(), arrowSize);
    // In a card as high as heightAt asked, this leaves exactly actionGap below the description; in
    // one stretched to a taller neighbour the gap grows, which keeps the action rows of a grid row
    // level.
    const int rowTop = height() - padding - rowHeight;
    painter.setFont(actionFont());
    painter.setPen(colors.primary);
    const int openWidth = action.horizontalAdvance(open);
    painter.drawText(QRect(padding, rowTop, openWidth, rowHeight), Qt::AlignLeft | Qt::AlignVCenter, open);
    painter.drawPixmap(padding + openWidth + 6, rowTop + (rowHeight - arrowSize) / 2,
        AppIcons::pixmap(QStringLiteral("arrow_forward"), QSize(arrowSize, arrowSize), colors.primary, ratio));
}

ToolCardGrid::ToolCardGrid(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("tools-grid"));
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    // A new language can change how texts wrap while the width stays the same, and that brings no
    // resize event, so the cards are placed again here.
    TextBinding::bind(this, [this] {
        updateGeometry();
        relayout();
    });
}

// The grid becomes the card's Qt parent and so its owner; cards_ holds plain pointers in the order
// shown.
void ToolCardGrid::addCard(ToolCard* card)
{
    card->setParent(this);
    cards_.push_back(card);
    relayout();
}

// The limits keep cards from getting narrow when a column is added: at 480, 740 and 1000 they are
// 233, about 237.3 and 239.5 wide.
int ToolCardGrid::columnsFor(int width)
{
    if (width >= 1000) {
        return 4;
    }
    if (width >= 740) {
        return 3;
    }
    return width >= 480 ? 2 : 1;
}

double ToolCardGrid::cardWidthFor(int width)
{
    const int columns = columnsFor(width);
    return std::max(static_cast<double>(width - (columns - 1) * spacing) / columns, 0.0);
}

std::vector<int> ToolCardGrid::rowHeights(int width) const
{
    const int columns = columnsFor(width);
    // Rounded down because relayout gives a card either this width or one pixel more; measuring at
    // the narrower one leaves enough height for both.
    const int cardWidth = static_cast<int>(std::floor(cardWidthFor(width)));
    // Division rounded up: 17 cards in 4 columns give 20 / 4 = 5 rows, and no cards give no rows.
    std::vector<int> rows((cards_.size() + columns - 1) / columns, 0);
    for (std::size_t i = 0; i < cards_.size(); ++i) {
        int& row = rows[i / columns];
        row = std::max(row, cards_[i]->heightAt(cardWidth));
    }
    return rows;
}

int ToolCardGrid::heightForWidth(int width) const
{
    const std::vector<int> rows = rowHeights(width);
    int height = 0;
    for (const int row : rows) {
        height += row;
    }
    // There is one gap fewer than rows; without the check an empty grid would come out at -14.
    return rows.empty() ? 0 : height + static_cast<int>(rows.size() - 1) * spacing;
}

QSize ToolCardGrid::sizeHint() const
{
    // 1132 is the hub's greatest width of 1180 less two side margins of 24. A width of 0 would
    // instead be measured as one column with a word or less on a line.
    const int w = width() > 0 ? width() : widestGrid;
    return {w, heightForWidth(w)};
}

void ToolCardGrid::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    relayout();
}

void ToolCardGrid::relayout()
{
    const int columns = columnsFor(width());
    // Each card's edges are rounded to whole pixels from its exact place, so the gaps stay 14 and
    // the last card ends at the right edge.
    const double cardWidth = cardWidthFor(width());
    const std::vector<int> rows = rowHeights(width());
    int top = 0;
    for (std::size_t i = 0; i < cards_.size(); ++i) {
        const int row = static_cast<int>(i) / columns;
        const int column = static_cast<int>(i) % columns;
        if (column == 0 && row > 0) {
            // The first card of a new row moves down past the row before it, which is why rows[row
            // - 1] is read and the first row is left out.
            top += rows[row - 1] + spacing;
        }
        const double left = column * (cardWidth + spacing);
        const int x = static_cast<int>(std::lround(left));
        // At a width of 1000 the exact card is 239.5 wide: the first spans 0 to 240, the second
        // 254 to 493, the third 507 to 747 and the last 761 to 1000.
        cards_[i]->setGeometry(x, top, static_cast<int>(std::lround(left + cardWidth)) - x, rows[row]);
    }
    // A new width can call for another height, which the parent layout has to grant. Asking just
    // when they differ lets the round of resize and relayout end once the height fits.
    if (height() != heightForWidth(width())) {
        updateGeometry();
    }
}

} // namespace detail

namespace {

// The hub's column: centred, at most 1180 wide with its margins, as high as its content.
class ToolsColumn : public MaxWidthColumn {
public:
    explicit ToolsColumn(int widest) : MaxWidthColumn(widest)
    {
        QSizePolicy policy = sizePolicy();
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }

    // A resizable scroll area keeps its widget at least this high. A minimum of 0 leaves the
    // height to height-for-width, which follows the number of columns.
    [[nodiscard]] QSize minimumSizeHint() const override { return {MaxWidthColumn::minimumSizeHint().width(), 0}; }
};

} // namespace

// The order of this list is the order on screen. The key gives both text keys, "tools.splitPdf"
// and "tools.splitPdfDescription", and through them the card's object name. Each spec holds its
// own copy of the action, so it does not depend on `a` afterwards.
std::vector<detail::ToolSpec> ToolsHub::specs(const ToolsHubActions& a)
{
    const auto spec = [](const char* key, const char* icon, const ToolsHubActions::Action& action) {
        const QString title = QStringLiteral("tools.") + QLatin1String(key);
        return detail::ToolSpec{title, title + QStringLiteral("Description"), QLatin1String(icon), action};
    };
    return {
        spec("pdfToWord", "description", a.pdfToWord),
        spec("wordToPdf", "picture_as_pdf", a.wordToPdf),
        spec("pdfToExcel", "table_view", a.pdfToExcel),
        spec("pdfToJpg", "image", a.pdfToJpg),
        spec("jpgToPdf", "add_photo_alternate", a.jpgToPdf),
        spec("pdfToPng", "photo", a.pdfToPng),
        spec("pngToPdf", "collections", a.pngToPdf),
        spec("tiffToPdf", "layers", a.tiffToPdf),
        spec("powerPointToPdf", "slideshow", a.powerPointToPdf),
        spec("excelToPdf", "table_chart", a.excelToPdf),
        spec("splitPdf", "call_split", a.splitPdf),
        spec("mergePdf", "merge_type", a.mergePdf),
        spec("compressPdf", "compress", a.compressPdf),
        spec("editPdf", "edit", a.editPdf),
        spec("watermarkPdf", "water_drop", a.watermarkPdf),
        spec("rotatePdf", "rotate_right", a.rotatePdf),
        spec("signPdf", "draw", a.signPdf),
    };
}

ToolsHub::ToolsHub(const AppContext& context, ToolsHubActions actions, QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("tools-hub"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // The logo, by default, pops every page above the home.
    VelmoraBrandAppBar::Options bar;
    bar.title = app::tr(this, QStringLiteral("tools.title"));
    bar.actions = {new AccountAction(context)};
    bar.showTitleRow = true;
    bar.titleRowHeight = 40;
    appBar_ = new VelmoraBrandAppBar(std::move(bar), this);
    appBar_->setObjectName(QStringLiteral("tools-app-bar"));
    // The bar can be without a title label. Where there is one, its text is tied to the key, since
    // the title passed in the options is a string already translated.
    if (ElidedLabel* title = appBar_->titleLabel()) {
        TextBinding::bind(title, [title] { title->setText(app::tr(title, QStringLiteral("tools.title"))); });
    }
    layout->addWidget(appBar_);

    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("tools-scroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // The column is fitted to the viewport's width and the grid drops columns as it narrows, so
    // scrolling is vertical.
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* column = new ToolsColumn(maxWidth);
    column->setObjectName(QStringLiteral("tools-column"));
    QVBoxLayout* content = column->contentLayout();
    content->setContentsMargins(sideMargin, topMargin, sideMargin, bottomMargin);
    content->setSpacing(6);

    auto* heading = new QLabel(column->content());
    heading->setObjectName(QStringLiteral("tools-what-do"));
    QFont headingFont = AppTheme::font(TextRole::titleLarge);
    headingFont.setWeight(QFont::Bold);
    heading->setFont(headingFont);
    heading->setWordWrap(true);
    bindText(heading, QStringLiteral("home.whatDo"));
    content->addWidget(heading);
    auto* pickOne = new QLabel(column->content());
    pickOne->setObjectName(QStringLiteral("tools-pick-one"));
    pickOne->setFont(AppTheme::font(TextRole::bodyMedium));
    pickOne->setWordWrap(true);
    QPalette muted = pickOne->palette();
    muted.setColor(QPalette::WindowText, AppTheme::current().colors().onSurfaceVariant);
    pickOne->setPalette(muted);
    bindText(pickOne, QStringLiteral("tools.pickOne"));
    content->addWidget(pickOne);
    content->addSpacing(14);

    grid_ = new detail::ToolCardGrid(column->content());
    // The list is a temporary that lives until the loop ends, so its entries can be moved into the
    // cards. Cards start without a parent and get one in addCard.
    for (detail::ToolSpec& spec : specs(actions)) {
        grid_->addCard(new detail::ToolCard(std::move(spec)));
    }
    content->addWidget(grid_);
    // Takes the height left over in a tall window, so the cards stay at the top.
    content->addStretch(1);
    // Set after the column has its layout and content, as QScrollArea expects of the widget it is
    // given.
    scroll->setWidget(column);
    layout->addWidget(scroll, 1);
}

} // namespace app
