/*
 * Checks an e-mail, a display name and a password against the account's input rules. The e-mail
 * and name checks clean the text first, test the cleaned text and return it, so callers must carry
 * on with the returned value, not with their input. The password is only judged, not changed, and
 * its failure has a code of its own, so a caller can tell a weak password from malformed input.
 */
#include "palvex_pdf/account/velmora_password_policy.h"

#include "palvex_pdf/account/velmora_account_exception.h"

#include <algorithm>

namespace app {
namespace {

// The white space of the e-mail pattern: Unicode spaces and the byte-order mark.
bool isPatternSpace(QChar c) { return c.isSpace() || c.unicode() == 0xfeff; }

[[noreturn]] void invalidInput() { throw VelmoraAccountException(VelmoraAccountErrorCode::invalidInput); }

} // namespace

bool VelmoraPasswordPolicy::isValid(QStringView password)
{
    int codePoints = 0;
    bool upper = false;
    bool lower = false;
    bool digit = false;
    for (qsizetype i = 0; i < password.size(); ++i) {
        char32_t c = password[i].unicode();
        // A surrogate pair is one code point: four emoji take eight UTF-16 units but count as 4,
        // which is too short. A lone surrogate also counts as one and is neither letter nor digit.
        if (QChar::isHighSurrogate(c) && i + 1 < password.size() && password[i + 1].isLowSurrogate()) {
            c = QChar::surrogateToUcs4(password[i], password[i + 1]);
            ++i;
        }
        ++codePoints;
        const QChar::Category category = QChar::category(c);
        upper = upper || category == QChar::Letter_Uppercase;
        lower = lower || category == QChar::Letter_Lowercase;
        digit = digit || (c >= U'0' && c <= U'9');
    }
    return codePoints >= minimumCodePoints && codePoints <= maximumCodePoints && upper && lower && digit;
}

namespace detail {

QString checkedEmail(const QString& email)
{
    const QString normalised = email.trimmed().toLower();
    if (normalised.size() >= 255) {
        invalidInput();
    }
    // ^[^\s@]+@[^\s@]+\.[^\s@]+$: one "@" with text before it, and a dot after it with text on
    // both sides; no white space anywhere.
    const qsizetype at = normalised.indexOf(QLatin1Char('@'));
    // An index of 0 means no text before the "@" and -1 means no "@" at all; one comparison
    // refuses both.
    if (at <= 0 || normalised.indexOf(QLatin1Char('@'), at + 1) >= 0 || std::any_of(normalised.begin(), normalised.end(), isPatternSpace)) {
        invalidInput();
    }
    const QStringView domain = QStringView(normalised).mid(at + 1);
    // The first and last characters are cut off before the search, so a dot that is found has text
    // on both sides: "a.b" leaves "." and passes, ".com" leaves "co" and fails.
    const qsizetype dot = domain.mid(1, qMax<qsizetype>(domain.size() - 2, 0)).indexOf(QLatin1Char('.'));
    if (domain.size() < 3 || dot < 0) {
        invalidInput();
    }
    return normalised;
}

QString checkedName(const QString& name)
{
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty() || trimmed.size() > 80 ||
        std::any_of(trimmed.begin(), trimmed.end(), [](QChar c) { return c.unicode() < 32 || c.unicode() == 127; })) {
        invalidInput();
    }
    return trimmed;
}

void checkedPassword(QStringView password)
{
    if (!VelmoraPasswordPolicy::isValid(password)) {
        throw VelmoraAccountException(VelmoraAccountErrorCode::weakPassword);
    }
}

} // namespace detail
} // namespace app
