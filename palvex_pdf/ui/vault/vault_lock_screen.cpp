/*
 * Shows the PIN entry of the locked vault, for unlocking as well as for creating and repeating a
 * new PIN. The widgets are all built once in the constructor; refresh() then shows, hides and
 * enables them from the page's state, and applyTexts() fills in the words. Input goes the other
 * way: field, pad, format choice and biometric buttons each call a method of VaultPage, which
 * holds the PIN and the stage. After a change of that state refresh() has to run for the screen to
 * follow.
 */
#include "palvex_pdf/ui/vault/vault_lock_screen.h"

#include "palvex_pdf/platform/vault_biometric_key_store.h"
#include "palvex_pdf/ui/kit/app_button.h"
#include "palvex_pdf/ui/kit/circular_spinner.h"
#include "palvex_pdf/ui/kit/labeled_field.h"
#include "palvex_pdf/ui/kit/max_width_column.h"
#include "palvex_pdf/ui/kit/segmented_control.h"
#include "palvex_pdf/ui/kit/text_binding.h"
#include "palvex_pdf/ui/shell/app_icons.h"
#include "palvex_pdf/ui/shell/app_theme.h"
#include "palvex_pdf/ui/vault/vault_page.h"
#include "palvex_pdf/ui/vault/vault_pin_text.h"
#include "palvex_pdf/vault/vault_idle_settings.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>

namespace app {

// One dot per position of a digit PIN, filled for the digits typed so far.
class PinDots : public QWidget {
public:
    // The height is 16 + 8 = 24, so a 14 pixel circle drawn from y = 5 to 19 sits in the middle,
    // with room for its outline.
    explicit PinDots(QWidget* parent) : QWidget(parent) { setFixedHeight(diameter + 8); }

    // The width is fixed to the row of dots so that the layout can centre it: 4 positions take 4 *
    // 16 + 3 * 14 = 106 pixels, 6 take 6 * 16 + 5 * 14 = 166. Equal values return early, which
    // spares a repaint when refresh() runs for some other reason.
    void setDigits(int count, int length)
    {
        if (count == count_ && length == length_) {
            return;
        }
        count_ = count;
        length_ = length;
        setFixedWidth(length * diameter + (length - 1) * gap);
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        const ColorScheme& colors = AppTheme::current().colors();
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        for (int i = 0; i < length_; ++i) {
            // Each circle is drawn 1 pixel inside its 16 pixel cell, since a pen 1.5 wide reaches
            // 0.75 beyond the ellipse and would be cut off at the widget's edge. The second dot
            // starts at x = 1 * 30 + 1 = 31.
            const QRectF dot(i * (diameter + gap) + 1.0, 5.0, diameter - 2.0, diameter - 2.0);
            painter.setPen(QPen(colors.primary, 1.5));
            painter.setBrush(i < count_ ? colors.primary : Qt::transparent);
            painter.drawEllipse(dot);
        }
    }

private:
    static constexpr int diameter = 16;
    static constexpr int gap = 14;
    // No real count is -1, so the first setDigits() is not taken for a repeat and sets the width
    // even for an empty PIN.
    int count_ = -1;
    int length_ = 0;
};

namespace {

// The order is that of the segments in makeFormatRow() and of the option texts in applyTexts().
// refresh() uses the enum's number directly as the segment index, so the enum has to keep this
// order too; a new format needs a change in all of these places.
const VaultPinFormat lockScreenFormats[] = {VaultPinFormat::digits4, VaultPinFormat::digits6, VaultPinFormat::alphanumeric8};

// The label is made empty; applyTexts() gives it its words, so that a change of language reaches
// it.
QLabel* lockScreenLine(const QString& name, QWidget* parent)
{
    auto* line = new QLabel(parent);
    line->setObjectName(name);
    line->setWordWrap(true);
    line->setAlignment(Qt::AlignCenter);
    return line;
}

} // namespace

VaultLockScreen::VaultLockScreen(VaultPage& page, QWidget* parent) : QWidget(parent), page_(page)
{
    setObjectName(QStringLiteral("vault-lock-screen"));
    // The field's own style sheet belongs to its labelled frame (the error border): the mask
    // character is set from here.
    setStyleSheet(QStringLiteral("QLineEdit#vault-pin-text { lineedit-password-character: 8226; }"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("vault-lock-scroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    outer->addWidget(scroll);

    auto* column = new MaxWidthColumn(maxWidth);
    scroll->setWidget(column);
    QVBoxLayout* layout = column->contentLayout();
    layout->setContentsMargins(0, 24, 0, 24);
    layout->setSpacing(12);
    layout->addStretch(1);

    auto* icon = new QLabel(column->content());
    icon->setObjectName(QStringLiteral("vault-lock-icon"));
    icon->setPixmap(AppIcons::pixmap(QStringLiteral("lock"), QSize(48, 48), AppTheme::current().colors().primary, devicePixelRatioF()));
    layout->addWidget(icon, 0, Qt::AlignHCenter);
    title_ = lockScreenLine(QStringLiteral("vault-lock-title"), column->content());
    title_->setFont(AppTheme::font(TextRole::headlineSmall));
    layout->addWidget(title_);
    body_ = lockScreenLine(QStringLiteral("vault-lock-body"), column->content());
    body_->setFont(AppTheme::font(TextRole::bodyMedium));
    layout->addWidget(body_);

    // Made without a parent, and adopted when the layout takes it on the next line. That must
    // happen before refresh() makes it visible, or it would open as a window of its own. The same
    // goes for the pad below.
    formatRow_ = makeFormatRow();
    layout->addWidget(formatRow_);

    pinField_ = new QLineEdit;
    pinField_->setObjectName(QStringLiteral("vault-pin-text"));
    setUpPinField(pinField_, VaultPinFormat::alphanumeric8);
    // QLineEdit emits textEdited for the user's edits but not for setText, so text set by code
    // does not come back to the page as typing.
    connect(pinField_, &QLineEdit::textEdited, this, [this](const QString& text) { page_.onPinTextChanged(text); });
    connect(pinField_, &QLineEdit::returnPressed, this, [this] { page_.submitPin(); });
    pinFieldBox_ = new LabeledField(pinField_, QStringLiteral("vault.pin8Input"), QString(), column->content());
    pinFieldBox_->setObjectName(QStringLiteral("vault-pin-field"));
    layout->addWidget(pinFieldBox_);
    requirements_ = new QLabel(column->content());
    requirements_->setObjectName(QStringLiteral("vault-pin-requirements"));
    requirements_->setWordWrap(true);
    requirements_->setFont(AppTheme::font(TextRole::bodySmall));
    requirements_->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(AppTheme::current().colors().onSurfaceVariant)));
    layout->addWidget(requirements_);

    dots_ = new PinDots(column->content());
    dots_->setObjectName(QStringLiteral("vault-pin-dots"));
    layout->addWidget(dots_, 0, Qt::AlignHCenter);

    message_ = lockScreenLine(QStringLiteral("vault-pin-message"), column->content());
    message_->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(AppTheme::current().colors().error)));
    layout->addWidget(message_);

    progress_ = new CircularSpinner(28, 3.0, column->content());
    progress_->setObjectName(QStringLiteral("vault-pin-progress"));
    layout->addWidget(progress_, 0, Qt::AlignHCenter);

    biometricUnlock_ = new AppButton(AppButton::Variant::filled, QString(), column->content());
    biometricUnlock_->setObjectName(QStringLiteral("vault-biometric-unlock"));
    biometricUnlock_->setIcon(AppIcons::icon(QStringLiteral("fingerprint"), AppTheme::current().colors().onPrimary));
    connect(biometricUnlock_, &QPushButton::clicked, this, [this] { page_.unlockWithBiometrics(); });
    layout->addWidget(biometricUnlock_);

    pad_ = makePad();
    layout->addWidget(pad_, 0, Qt::AlignHCenter);

    enrollFromPin_ = new AppButton(AppButton::Variant::text, QString(), column->content());
    enrollFromPin_->setObjectName(QStringLiteral("vault-biometric-enroll-from-pin"));
    // The click only tells the page what is wanted once a PIN has been entered; the matching note
    // appears when refresh() finds that choice in biometricAfterPin.
    connect(enrollFromPin_, &QPushButton::clicked, this, [this] { page_.toggleBiometricAfterPin(detail::BiometricAfterPin::enable); });
    layout->addWidget(enrollFromPin_, 0, Qt::AlignHCenter);
    enrollNote_ = lockScreenLine(QStringLiteral("vault-biometric-enable-note"), column->content());
    layout->addWidget(enrollNote_);
    disableFromPin_ = new AppButton(AppButton::Variant::text, QString(), column->content());
    disableFromPin_->setObjectName(QStringLiteral("vault-biometric-disable-from-pin"));
    connect(disableFromPin_, &QPushButton::clicked, this, [this] { page_.toggleBiometricAfterPin(detail::BiometricAfterPin::disable); });
    layout->addWidget(disableFromPin_, 0, Qt::AlignHCenter);
    disableNote_ = lockScreenLine(QStringLiteral("vault-biometric-disable-note"), column->content());
    layout->addWidget(disableNote_);
    layout->addStretch(1);

    // applyTexts() touches nearly every widget of the screen, so it is bound only now that all of
    // them exist.
    TextBinding::bind(this, [this] { applyTexts(); });
    // The body names the idle time, which the user may change meanwhile.
    connect(page_.state().idleSettings, &VaultIdleSettings::changed, this, &VaultLockScreen::applyTexts);
    refresh();
}

QWidget* VaultLockScreen::makeFormatRow()
{
    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("vault-pin-format-row"));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    auto* label = new QLabel(QStringLiteral("PIN"), row);
    label->setObjectName(QStringLiteral("vault-pin-format-label"));
    label->setFont(AppTheme::font(TextRole::labelLarge));
    layout->addWidget(label);
    // No segment is selected at first (-1); refresh() selects the one that matches the page's
    // format.
    format_ = new SegmentedControl({{QStringLiteral("vault-pin-format-4"), QString()},
                                    {QStringLiteral("vault-pin-format-6"), QString()},
                                    {QStringLiteral("vault-pin-format-8"), QString()}},
                                   -1, row);
    format_->setObjectName(QStringLiteral("vault-pin-format"));
    connect(format_, &SegmentedControl::selectionChanged, this, [this](int index) {
        // An index outside 0 to 2, such as -1 for no selection, becomes nullopt rather than
        // reading past the end of lockScreenFormats.
        page_.selectPinFormat(index >= 0 && index < 3 ? std::optional<VaultPinFormat>(lockScreenFormats[index]) : std::nullopt);
    });
    layout->addWidget(format_, 1);
    return row;
}

QWidget* VaultLockScreen::makePad()
{
    auto* pad = new QWidget;
    pad->setObjectName(QStringLiteral("vault-pin-pad"));
    pad->setFixedWidth(padWidth);
    auto* grid = new QGridLayout(pad);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(12);
    const auto key = [this, pad](const QString& name) {
        auto* button = new QToolButton(pad);
        button->setObjectName(name);
        // The keyboard goes to the page's handler, never to a key of the pad.
        button->setFocusPolicy(Qt::NoFocus);
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        button->setFixedHeight(56);
        button->setFont(AppTheme::font(TextRole::headlineSmall));
        button->setCursor(Qt::PointingHandCursor);
        // Kept so that refresh() can switch all keys off together while the page is busy.
        padKeys_.push_back(button);
        return button;
    };
    // Ten rounds lay the keys out like a telephone's. Digits 1 to 9 fill cells 0 to 8, so 6 goes
    // to cell 5, which is row 1, column 2. Round 10 gives the character 0 through 10 % 10 and goes
    // to cell 10, row 3, column 1. Cell 9 stays empty, which centres the 0 in the last row.
    for (int digit = 1; digit <= 10; ++digit) {
        const QChar character = QChar(u'0' + digit % 10);
        QToolButton* button = key(QStringLiteral("vault-pin-key-") + character);
        button->setText(character);
        connect(button, &QToolButton::clicked, this, [this, character] { page_.digit(character); });
        const int cell = digit == 10 ? 10 : digit - 1;
        grid->addWidget(button, cell / 3, cell % 3);
    }
    // Has to be the last key made: applyTexts() finds it as padKeys_.back() to give it a name and
    // tooltip, which the digit keys do not need because they show text.
    QToolButton* erase = key(QStringLiteral("vault-pin-delete"));
    erase->setIcon(AppIcons::icon(QStringLiteral("backspace"), AppTheme::current().colors().onSurface));
    erase->setIconSize(QSize(24, 24));
    connect(erase, &QToolButton::clicked, this, [this] { page_.deleteDigit(); });
    grid->addWidget(erase, 3, 2);
    return pad;
}

// Sets words only, and leaves what is visible or enabled to refresh(). It runs on its own when the
// texts or the idle time change, so it reads the page's state anew instead of relying on values
// from the last refresh().
void VaultLockScreen::applyTexts()
{
    const detail::VaultPageState& s = page_.state();
    switch (s.pinStage) {
    case detail::PinStage::unlock:
        title_->setText(app::tr(this, QStringLiteral("vault.enterPin")));
        // Two steps: trCount picks the wording for one or many minutes, and the result is put into
        // the body text as its "minutes" argument.
        body_->setText(app::trArgs(this, QStringLiteral("vault.enterPinBody"),
                                   {{QStringLiteral("minutes"), app::trCount(this, QStringLiteral("vault.idleMinutesOne"),
                                                                             QStringLiteral("vault.idleMinutesMany"), s.idleSettings->minutes())}}));
        break;
    case detail::PinStage::create:
    case detail::PinStage::confirm:
        title_->setText(app::tr(this, s.pinStage == detail::PinStage::create ? QStringLiteral("vault.createPin") : QStringLiteral("vault.repeatPin")));
        body_->setText(app::tr(this, page_.accountsConfigured() ? QStringLiteral("vault.accountNewPinBody") : QStringLiteral("vault.pinProtects")));
        break;
    }
    format_->setAccessibleName(app::tr(this, QStringLiteral("vault.pinFormat")));
    const QString optionKeys[] = {QStringLiteral("vault.pin4Option"), QStringLiteral("vault.pin6Option"), QStringLiteral("vault.pin8Option")};
    for (int i = 0; i < 3; ++i) {
        format_->button(i)->setText(app::tr(this, optionKeys[i]));
    }
    const int length = s.pinFormat.length();
    // The dots are only painted, so this name is what tells a screen reader how far the entry has
    // got. It gives the number of digits typed and not the digits.
    dots_->setAccessibleName(app::trArgs(this, QStringLiteral("vault.pinDigitsEntered"),
                                         {{QStringLiteral("count"), static_cast<int>(s.pin.size())}, {QStringLiteral("length"), length}}));
    requirements_->setText(app::tr(this, QStringLiteral("vault.pin8Requirements")));
    message_->setText(s.pinMessage ? app::tr(this, *s.pinMessage) : QString());
    padKeys_.back()->setAccessibleName(app::tr(this, QStringLiteral("vault.deleteDigit")));
    padKeys_.back()->setToolTip(padKeys_.back()->accessibleName());

    const VaultBiometricTexts biometric = VaultBiometricTexts::of(s.biometricType);
    const QString method = app::tr(this, biometric.name);
    biometricUnlock_->setText(app::tr(this, biometric.unlockLabel));
    enrollFromPin_->setText(app::trArgs(this, QStringLiteral("vault.enableBiometricAfterPin"), {{QStringLiteral("method"), method}}));
    enrollNote_->setText(app::tr(this, QStringLiteral("vault.enterPinToEnableBiometric")));
    disableFromPin_->setText(app::tr(this, QStringLiteral("vault.disable")) + QLatin1Char(' ') + method);
    disableNote_->setText(app::tr(this, QStringLiteral("vault.enterPinToDisableBiometric")));
}

// Brings every widget in line with the page's state and can be called at any time, repeatedly. In
// the confirm stage both creating and unlocking are false: the format row is hidden, so the format
// cannot be switched here between the two entries of a new PIN, and the biometric buttons are
// hidden as well.
void VaultLockScreen::refresh()
{
    const detail::VaultPageState& s = page_.state();
    const bool creating = s.pinStage == detail::PinStage::create;
    const bool unlocking = s.pinStage == detail::PinStage::unlock;
    const bool text = s.pinFormat == VaultPinFormat::alphanumeric8;
    const bool biometricShown = unlocking && s.biometricAvailable;

    formatRow_->setVisible(creating);
    format_->setEnabled(!s.busy);
    {
        // Blocked so that setting the index from the page's state cannot travel back through
        // selectionChanged into selectPinFormat() as if the user had chosen it.
        const QSignalBlocker quiet(format_);
        format_->setSelectedIndex(static_cast<int>(s.pinFormat.value()));
    }
    pinFieldBox_->setVisible(text);
    requirements_->setVisible(text && creating);
    // Read-only rather than disabled, because Qt takes the focus away from a disabled widget and
    // the user would have to click the field again after a failed try.
    pinField_->setReadOnly(s.busy);
    if (s.busy) {
        pinField_->deselect();
    }
    // A field that already shows the page's PIN is left alone, so its cursor stays where the user
    // put it. When the page has changed or emptied the PIN, the two differ and the field follows.
    if (!pinFieldShows(pinField_, s.pin)) {
        setPinFieldText(pinField_, s.pin);
    }
    dots_->setVisible(!text);
    dots_->setDigits(static_cast<int>(s.pin.size()), s.pinFormat.length());
    message_->setVisible(s.pinMessage.has_value());
    progress_->setVisible(s.busy);
    // While unlocking with biometrics available, biometricEnabled decides which buttons appear:
    // when true, unlock and disable; when false, only the offer to enable. In the other stages all
    // three are hidden.
    biometricUnlock_->setVisible(biometricShown && s.biometricEnabled);
    biometricUnlock_->setEnabled(!s.busy);
    pad_->setVisible(!text);
    for (QAbstractButton* key : padKeys_) {
        key->setEnabled(!s.busy);
    }
    const bool enrollShown = biometricShown && !s.biometricEnabled;
    enrollFromPin_->setVisible(enrollShown);
    enrollFromPin_->setEnabled(!s.busy);
    enrollNote_->setVisible(enrollShown && s.biometricAfterPin == detail::BiometricAfterPin::enable);
    disableFromPin_->setVisible(biometricShown && s.biometricEnabled);
    disableFromPin_->setEnabled(!s.busy);
    disableNote_->setVisible(s.biometricAfterPin == detail::BiometricAfterPin::disable);
    applyTexts();
    // The focus moves only when the format differs from the one last shown. Taking it on every
    // refresh() would pull it from whatever the user had moved to, such as a button reached with
    // Tab. Going from 4 digits to the 8 character format moves it from the page to the field.
    if (shownFormat_ != static_cast<int>(s.pinFormat.value())) {
        shownFormat_ = static_cast<int>(s.pinFormat.value());
        takeFocus();
    }
}

// The QWidget base deletes the child widgets after this body has run, so pinField_ is still alive
// here.
VaultLockScreen::~VaultLockScreen()
{
    // The field's text goes with it: wiped here rather than freed as it is.
    setPinFieldText(pinField_, SecureBytes());
}

// The constructor's refresh() runs before the screen is on view, so the focus is asked for again
// here, and once more each time the screen is shown after being hidden.
void VaultLockScreen::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    takeFocus();
}

void VaultLockScreen::takeFocus()
{
    // The field types for itself; the digit formats type through the page's key handler.
    if (page_.state().pinFormat == VaultPinFormat::alphanumeric8) {
        pinField_->setFocus();
    } else {
        page_.setFocus();
    }
}

} // namespace app
