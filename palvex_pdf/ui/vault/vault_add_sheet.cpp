/*
 * Builds the sheet of things to add and turns the user's choice into a string. The constructor
 * makes one button per table row; a click closes the dialog with that row's value, and the close
 * button closes it without one. chooseVaultAddAction shows the sheet and hands the outcome to its
 * awaiting caller.
 */
#include "palvex_pdf/ui/vault/vault_add_sheet.h"

#include "palvex_pdf/l10n/app_strings.h"
#include "palvex_pdf/ui/kit/dialog_overlay.h"
#include "palvex_pdf/ui/kit/icon_button.h"
#include "palvex_pdf/ui/kit/text_binding.h"
#include "palvex_pdf/ui/shell/app_icons.h"
#include "palvex_pdf/ui/shell/app_theme.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace app {
namespace {

constexpr int entryHeight = 68;
constexpr int sheetRadius = radius::extraLarge;

} // namespace

VaultAddSheetEntry::VaultAddSheetEntry(const QString& iconName, const QString& titleKey, const QString& subtitleKey, QWidget* parent)
    : QAbstractButton(parent)
{
    const ColorScheme& colors = AppTheme::current().colors();
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setFixedHeight(entryHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(24, 8, 24, 8);
    row->setSpacing(16);
    auto* icon = new QLabel(this);
    icon->setPixmap(AppIcons::pixmap(iconName, QSize(24, 24), colors.primary, devicePixelRatioF()));
    row->addWidget(icon);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* title = new QLabel(this);
    title->setFont(AppTheme::font(TextRole::bodyLarge));
    bindText(title, titleKey);
    auto* subtitle = new QLabel(this);
    subtitle->setFont(AppTheme::font(TextRole::bodyMedium));
    subtitle->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(colors.onSurfaceVariant)));
    bindText(subtitle, subtitleKey);
    texts->addWidget(title);
    texts->addWidget(subtitle);
    // The texts take all the width left over, which keeps the icon at the left edge.
    row->addLayout(texts, 1);
    // The visible texts belong to child labels and the button has no text of its own, so assistive
    // tools need the title set as its name.
    TextBinding::bind(this, [this, titleKey] { setAccessibleName(app::tr(this, titleKey)); });
}

QSize VaultAddSheetEntry::sizeHint() const { return {360, entryHeight}; }

void VaultAddSheetEntry::paintEvent(QPaintEvent*)
{
    // At rest nothing is drawn and the sheet's own surface shows through.
    if (!underMouse() && !hasFocus() && !isDown()) {
        return;
    }
    QPainter painter(this);
    QColor fill = AppTheme::current().colors().onSurface;
    // A press is tested first, so an entry both hovered and pressed gets 12 percent rather than 8.
    fill.setAlphaF(isDown() ? 0.12 : 0.08);
    painter.fillRect(rect(), fill);
}

void VaultAddSheetEntry::keyPressEvent(QKeyEvent* event)
{
    // click() emits the same signal as the mouse does, so the keyboard closes the sheet with the
    // same value. The early return leaves the event accepted, and it does not go on to the parent.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        click();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

VaultAddSheet::VaultAddSheet(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("vault-add-sheet"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 16, 0, 24);
    column->setSpacing(0);
    auto* header = new QHBoxLayout;
    header->setContentsMargins(24, 0, 12, 8);
    auto* title = new QLabel(this);
    title->setObjectName(QStringLiteral("vault-add-sheet-title"));
    QFont titleFont = AppTheme::font(TextRole::titleLarge);
    titleFont.setPixelSize(20);
    titleFont.setWeight(QFont::DemiBold);
    title->setFont(titleFont);
    bindText(title, QStringLiteral("vault.addToVault"));
    header->addWidget(title, 1);
    auto* close = new IconButton(QStringLiteral("close"), this);
    close->setObjectName(QStringLiteral("vault-add-sheet-close"));
    bindToolTip(close, QStringLiteral("vault.closeAddOptions"));
    connect(close, &QToolButton::clicked, this, [this] { closeDialog(this); });
    header->addWidget(close);
    column->addLayout(header);
    // The value serves twice: it is the dialog's result and the end of the button's object name,
    // so "pdf" also gives "vault-add-pdf". Renaming one changes what the awaiting caller receives.
    const struct {
        const char* value;
        const char* icon;
        const char* title;
        const char* subtitle;
    } entries[] = {
        {"pdf", "upload", "vault.addPdf", "vault.chooseDeviceFile"},
        {"library", "drive_file_move", "vault.moveFromLibrary", "vault.saveExistingPdf"},
        {"folder", "create_new_folder", "vault.newFolder", "vault.organizePrivateDocs"},
    };
    for (const auto& entry : entries) {
        auto* button = new VaultAddSheetEntry(QString::fromLatin1(entry.icon), QString::fromLatin1(entry.title), QString::fromLatin1(entry.subtitle), this);
        const QString value = QString::fromLatin1(entry.value);
        button->setObjectName(QStringLiteral("vault-add-") + value);
        // The value is captured by copy because the click comes long after this loop's locals are
        // gone.
        connect(button, &QAbstractButton::clicked, this, [this, value] { closeDialog(this, value); });
        column->addWidget(button);
    }
}

void VaultAddSheet::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // Rounded at the top only: the sheet continues past the window's bottom edge.
    path.addRoundedRect(QRectF(rect()).adjusted(0, 0, 0, sheetRadius), sheetRadius, sheetRadius);
    // The path is one radius taller than the widget, so its lower corners are clipped away: a
    // sheet 300 pixels high is filled straight down to 300, while the curve ends below that.
    painter.fillPath(path, AppTheme::current().colors().surface);
}

// The result is empty when the sheet closes without a choice, so callers have to test it before
// reading the value.
QCoro::Task<std::optional<QString>> chooseVaultAddAction(QWidget* context)
{
    DialogOptions options;
    options.placement = DialogOptions::Placement::bottomSheet;
    // The sheet is created without a parent and handed to showDialog, which places it according to
    // the options.
    QCoro::Task<std::optional<QString>> showing = showDialog<QString>(context, new VaultAddSheet, options);
    co_return co_await std::move(showing);
}

} // namespace app
