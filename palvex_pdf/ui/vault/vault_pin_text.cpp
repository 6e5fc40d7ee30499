/*
 * Moves PINs between line edits and SecureBytes and restricts what such a field takes. Text is
 * converted one UTF-16 unit at a time, so buffer size and text length always agree.
 */
#include "palvex_pdf/ui/vault/vault_pin_text.h"

#include <QLineEdit>
#include <QRegularExpressionValidator>

namespace app {

SecureBytes vaultPinBytes(QStringView text)
{
    SecureBytes bytes(static_cast<std::size_t>(text.size()));
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        // The digit '7' becomes byte 0x37, while 'é' (0xE9) becomes 0 instead of being cut down to
        // some other value.
        bytes[static_cast<std::size_t>(i)] = c < 0x80 ? static_cast<std::uint8_t>(c) : std::uint8_t{0};
    }
    return bytes;
}

void setUpPinField(QLineEdit* field, VaultPinFormat format)
{
    const bool digits = format != VaultPinFormat::alphanumeric8;
    field->setEchoMode(QLineEdit::Password);
    field->setMaxLength(format.length());
    const QString pattern = (digits ? QStringLiteral("[0-9]{0,%1}") : QStringLiteral("[A-Za-z0-9]{0,%1}")).arg(format.length());
    // QLineEdit does not delete a replaced validator, so without this each format switch would
    // leave one more child on the field.
    delete field->validator();
    // For a digit format of length 6 the pattern is "[0-9]{0,6}"; the zero minimum keeps partial
    // and empty entries typeable.
    field->setValidator(new QRegularExpressionValidator(QRegularExpression(pattern), field));
    const Qt::InputMethodHints secret = Qt::ImhSensitiveData | Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase | Qt::ImhHiddenText;
    field->setInputMethodHints(secret | (digits ? Qt::ImhDigitsOnly : Qt::ImhNone));
    field->setContextMenuPolicy(Qt::NoContextMenu);
}

bool pinFieldShows(const QLineEdit* field, const SecureBytes& pin)
{
    const QString text = field->text();
    if (static_cast<std::size_t>(text.size()) != pin.size()) {
        return false;
    }
    for (qsizetype i = 0; i < text.size(); ++i) {
        // Compares the full 16-bit unit, so a character above 0xFF cannot match any byte.
        if (text[i].unicode() != pin[static_cast<std::size_t>(i)]) {
            return false;
        }
    }
    return true;
}

void setPinFieldText(QLineEdit* field, const SecureBytes& pin)
{
    // Taken before the field lets go of it, so that this is its last holder and can wipe it.
    QString shown = field->text();
    QString next(static_cast<qsizetype>(pin.size()), Qt::Uninitialized);
    for (std::size_t i = 0; i < pin.size(); ++i) {
        next[static_cast<qsizetype>(i)] = QLatin1Char(static_cast<char>(pin[i]));
    }
    field->setText(next);
    SecureBytes::wipe(shown);
}

} // namespace app
