/*
 * Shows a side panel with two slots, one for the signature and one for the initials, from which
 * the user creates a drawing or starts placing it. The panel changes no drawing itself: its
 * buttons call the callbacks it was given, and the owner passes new drawings back in. A slot whose
 * drawing differs by address gets a whole new card in the old one's position, while the other slot
 * is left alone. The scaled preview is a free function that works on any painter.
 */
#include "palvex_pdf/ui/reader/signature_tools_panel.h"

#include "palvex_pdf/ui/kit/app_button.h"
#include "palvex_pdf/ui/kit/icon_button.h"
#include "palvex_pdf/ui/kit/outlined_card.h"
#include "palvex_pdf/ui/kit/text_binding.h"
#include "palvex_pdf/ui/shell/app_icons.h"
#include "palvex_pdf/ui/shell/app_theme.h"

#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

namespace app {

namespace {

// The strip a slot's drawing is shown on; it repaints only for another drawing.
class DrawingPreviewStrip final : public QWidget {
public:
    // Shares ownership, so the drawing outlives its replacement in the panel for as long as this
    // strip may still paint. It must not be null, because painting dereferences it; fillSlot()
    // makes a strip only for a slot that has a drawing.
    DrawingPreviewStrip(SignatureDrawingRef drawing, QWidget* parent) : QWidget(parent), drawing_(std::move(drawing))
    {
        setFixedHeight(SignatureToolsPanel::previewHeight);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(AppTheme::current().colors().surfaceContainerLowest);
        painter.drawRoundedRect(QRectF(rect()), radius::small, radius::small);
        paintDrawingPreview(painter, *drawing_, QSizeF(size()));
    }

private:
    SignatureDrawingRef drawing_;
};

QLabel* panelText(QWidget* parent, const QString& key, TextRole role, const QColor& color)
{
    auto* label = new QLabel(parent);
    label->setWordWrap(true);
    label->setFont(AppTheme::font(role));
    label->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(color)));
    bindText(label, key);
    return label;
}

// The name is the card's object name and also the prefix for those of its children, as in
// "signature-slot-initials-place".
struct SlotTexts {
    QString name;
    QString titleKey;
    QString createKey;
};

// Index 0 is the signature and 1 the initials, the same order as in drawings_ and slots_ and in
// fillSlot()'s choice of callbacks; all of them have to change together.
const SlotTexts slotTexts[2] = {
    {QStringLiteral("signature-slot-signature"), QStringLiteral("signature.title"), QStringLiteral("signature.create")},
    {QStringLiteral("signature-slot-initials"), QStringLiteral("signature.initials"), QStringLiteral("signature.createInitials")},
};

} // namespace

SignatureToolsPanel::SignatureToolsPanel(SignatureDrawingRef signature, SignatureDrawingRef initials, Actions actions, QWidget* parent)
    : QFrame(parent), actions_(std::move(actions)), drawings_{std::move(signature), std::move(initials)}, list_(new QVBoxLayout())
{
    const ColorScheme& colors = AppTheme::current().colors();
    setObjectName(QStringLiteral("reader-signature-panel"));
    setFixedWidth(panelWidth);
    setAutoFillBackground(true);
    setStyleSheet(QStringLiteral("#reader-signature-panel { background: %1; }").arg(cssColor(colors.surface)));
    auto* shadow = new QGraphicsDropShadowEffect(this);
    shadow->setBlurRadius(4);
    shadow->setOffset(1, 0);
    shadow->setColor(QColor(0, 0, 0, 50));
    setGraphicsEffect(shadow);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* header = new QHBoxLayout();
    header->setContentsMargins(16, 8, 8, 8);
    header->setSpacing(8);
    auto* pen = new QLabel(this);
    pen->setPixmap(AppIcons::pixmap(QStringLiteral("draw"), QSize(24, 24), colors.primary, devicePixelRatioF()));
    header->addWidget(pen);
    auto* title = panelText(this, QStringLiteral("signature.panelTitle"), TextRole::titleMedium, colors.onSurface);
    title->setObjectName(QStringLiteral("signature-panel-title"));
    header->addWidget(title, 1);
    auto* close = new IconButton(QStringLiteral("close"), this);
    close->setObjectName(QStringLiteral("signature-panel-close"));
    bindToolTip(close, QStringLiteral("common.close"));
    connect(close, &QAbstractButton::clicked, this, [this] {
        // Callbacks may be left empty, and calling an empty std::function would throw.
        if (actions_.onClose) {
            actions_.onClose();
        }
    });
    header->addWidget(close);
    column->addLayout(header);

    auto* content = new QWidget();
    // Gives the layout its parent widget, which fillSlot() asks for when it creates a card, so
    // this has to precede both calls below.
    content->setLayout(list_);
    list_->setContentsMargins(16, 4, 16, 16);
    list_->setSpacing(12);
    list_->addWidget(panelText(content, QStringLiteral("signature.panelHint"), TextRole::bodyMedium, colors.onSurfaceVariant));
    // Hint, stretch and note are in place before the slots, which are then inserted between hint
    // and stretch. The stretch pushes the note to the foot when there is room to spare.
    list_->addStretch(1);
    auto* note = panelText(content, QStringLiteral("signature.visualOnly"), TextRole::bodySmall, colors.onSurfaceVariant);
    note->setObjectName(QStringLiteral("signature-visual-only"));
    list_->addWidget(note);
    auto* scroller = new QScrollArea(this);
    scroller->setFrameShape(QFrame::NoFrame);
    scroller->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroller->setWidgetResizable(true);
    scroller->setWidget(content);
    scroller->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    scroller->viewport()->setAutoFillBackground(false);
    // After setWidget(), which switches automatic background filling on for the widget it takes;
    // set earlier, this would be undone and the panel's own surface colour hidden.
    content->setAutoFillBackground(false);
    column->addWidget(scroller, 1);
    // In this order: slot 0 goes in at position 1 and slot 1 at position 2, giving hint,
    // signature, initials, stretch, note. The other way round, the initials would land behind the
    // stretch.
    fillSlot(0);
    fillSlot(1);
}

void SignatureToolsPanel::setDrawings(SignatureDrawingRef signature, SignatureDrawingRef initials)
{
    SignatureDrawingRef given[2] = {std::move(signature), std::move(initials)};
    for (int i = 0; i < 2; ++i) {
        // Compares addresses, not content: passing the same reference again costs nothing and
        // keeps the card, while an equal copy rebuilds it. Null against null is also no change.
        if (given[i] != drawings_[i]) {
            // Stored before the card is made, because fillSlot() reads the drawing from here.
            drawings_[i] = std::move(given[i]);
            fillSlot(i);
        }
    }
}

// A card with the slot's title; with a drawing also its kind, its preview and the place button;
// always the create button.
void SignatureToolsPanel::fillSlot(int index)
{
    const ColorScheme& colors = AppTheme::current().colors();
    const SlotTexts& texts = slotTexts[index];
    const SignatureDrawingRef& drawing = drawings_[index];
    QWidget* content = list_->parentWidget();
    auto* card = new OutlinedCard(content);
    card->setObjectName(texts.name);
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(12, 12, 12, 8);
    layout->setSpacing(8);
    layout->addWidget(panelText(card, texts.titleKey, TextRole::titleSmall, colors.onSurface));
    if (drawing) {
        auto* kind = panelText(card, drawing->isTyped() ? QStringLiteral("signature.type") : QStringLiteral("signature.draw"),
                               TextRole::labelSmall, colors.onSurfaceVariant);
        kind->setObjectName(texts.name + QStringLiteral("-kind"));
        layout->addWidget(kind);
        auto* strip = new DrawingPreviewStrip(drawing, card);
        strip->setObjectName(texts.name + QStringLiteral("-preview"));
        layout->addWidget(strip);
        auto* place = new AppButton(AppButton::Variant::tonal, QString(), card);
        place->setObjectName(texts.name + QStringLiteral("-place"));
        place->setIcon(AppIcons::icon(QStringLiteral("touch_app"), colors.onSecondaryContainer));
        bindText(place, QStringLiteral("signature.place"));
        const std::function<void()>& use = index == 0 ? actions_.onUseSignature : actions_.onUseInitials;
        // Captures a copy of the callback, although `use` is a reference, so the click does not
        // depend on the local name or on the panel's member.
        connect(place, &QAbstractButton::clicked, this, [use] {
            if (use) {
                use();
            }
        });
        layout->addWidget(place);
    }
    auto* create = new AppButton(AppButton::Variant::text, QString(), card);
    create->setObjectName(texts.name + QStringLiteral("-create"));
    // An empty slot shows the pen, as a drawn signature does; the keyboard stands for a typed one.
    create->setIcon(AppIcons::icon(drawing && drawing->isTyped() ? QStringLiteral("keyboard") : QStringLiteral("draw"), colors.primary));
    bindText(create, texts.createKey);
    const std::function<void()>& make = index == 0 ? actions_.onCreateSignature : actions_.onCreateInitials;
    connect(create, &QAbstractButton::clicked, this, [make] {
        if (make) {
            make();
        }
    });
    layout->addWidget(create, 0, Qt::AlignLeft);

    // The hint comes first, then the signature slot, then the initials slot.
    if (slots_[index] != nullptr) {
        // The old card's actual position is looked up, because a replaced card stays in the layout
        // until its deferred deletion and shifts those after it. Right after the signature is
        // replaced, the new card is at 1, the old one at 2 and the initials at 3.
        const int at = list_->indexOf(slots_[index]);
        list_->insertWidget(at, card);
        slots_[index]->hide();
        // Deferred because the click that led here may come from a button on this very card, which
        // must survive until its handler returns. Hiding it first takes it out of sight and out of
        // the layout's spacing meanwhile.
        slots_[index]->deleteLater();
    } else {
        list_->insertWidget(1 + index, card);
    }
    slots_[index] = card;
}

void paintDrawingPreview(QPainter& painter, const SignatureDrawing& drawing, QSizeF strip)
{
    painter.save();
    if (drawing.isTyped()) {
        // At a fixed size of 34 rather than fitted: a text wider than the strip less 8 on each
        // side is cut off.
        paintSignatureText(painter, drawing.text()->trimmed(), 34, strip, strip.width() - 16);
    } else if (const QSizeF canvas = drawing.canvasSize(); canvas.width() > 0 && canvas.height() > 0) {
        // The smaller ratio keeps the whole canvas visible with a margin of at least 8. For a
        // strip of 200 by 56 and a canvas of 440 by 160 it is min(184 / 440, 40 / 160) = 0.25. An
        // empty canvas would divide by zero, so the condition above skips it and nothing is drawn.
        const double scale = std::min((strip.width() - 16) / canvas.width(), (strip.height() - 16) / canvas.height());
        // Before the scaling, so that the offsets count in strip pixels: in that example the
        // drawing is 110 by 40 and starts at (45, 8).
        painter.translate((strip.width() - canvas.width() * scale) / 2, (strip.height() - canvas.height() * scale) / 2);
        painter.scale(scale, scale);
        // The strokes keep their canvas coordinates, so the pen shrinks with them: 2.5 becomes
        // 0.625 at a scale of 0.25.
        paintSignatureStrokes(painter, drawing.strokes());
    }
    painter.restore();
}

} // namespace app
