/*
 * Checks and normalises the texts that name an account's vault, and moves secrets between bytes
 * and lower-case hex. The functions share no state and can be called in any order. They answer bad
 * input differently: the id checks return false, the hex decoder returns nothing, and the origin
 * reducer throws. Hex is accepted in lower case only, so one value has one spelling and texts can
 * be compared directly.
 */
#include "palvex_pdf/vault_sync/account_vault_identity.h"

#include "palvex_pdf/core/errors.h"
#include "palvex_pdf/data/library_name_rules.h"

#include <QUrl>

#include <openssl/crypto.h>

#include <array>

namespace app::account_vault_identity {
namespace {

// Gives -1 for anything outside 0-9 and a-f, so an upper-case 'A' is refused rather than folded.
int hexDigitValue(char16_t c)
{
    if (c >= u'0' && c <= u'9') {
        return c - u'0';
    }
    return c >= u'a' && c <= u'f' ? c - u'a' + 10 : -1;
}

} // namespace

QString projectOrigin(const QString& address)
{
    const QUrl url(address, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("https") && scheme != QLatin1String("http")) || url.host().isEmpty()) {
        throw ArgumentError(QStringLiteral("projectOrigin"), QStringLiteral("an http(s) address with a host is required"), address);
    }
    // Built from nothing instead of trimming the parsed address, so user info, path, query and
    // fragment cannot slip through.
    QUrl origin;
    origin.setScheme(scheme);
    origin.setHost(url.host());
    const int defaultPort = scheme == QLatin1String("https") ? 443 : 80;
    // QUrl reports -1 when the address names no port. With https, 443 is dropped and 8443 is kept,
    // so spelling out the default port changes nothing.
    if (url.port() != -1 && url.port() != defaultPort) {
        origin.setPort(url.port());
    }
    return origin.toString(QUrl::FullyEncoded).toLower();
}

bool isOwnerUserId(QStringView text)
{
    // With a dash before each group but the first, the groups start at 0, 9, 14, 19 and 24, and
    // the text must end at 36.
    constexpr std::array<qsizetype, 5> groups = {8, 4, 4, 4, 12};
    qsizetype at = 0;
    for (std::size_t i = 0; i < groups.size(); ++i) {
        if (i > 0) {
            if (at >= text.size() || text[at] != u'-') {
                return false;
            }
            ++at;
        }
        // A short text makes mid return fewer characters than the group, so the expected length
        // goes along with the piece.
        if (!library_names::isLowerHex(text.mid(at, groups[i]), groups[i])) {
            return false;
        }
        at += groups[i];
    }
    return at == text.size();
}

bool isVaultId(QStringView text) { return library_names::isLowerHex(text, 32); }

QString lowerHex(std::span<const std::uint8_t> bytes)
{
    static constexpr char digits[] = "0123456789abcdef";
    QString text(static_cast<qsizetype>(bytes.size() * 2), Qt::Uninitialized);
    QChar* out = text.data();
    for (const std::uint8_t byte : bytes) {
        *out++ = QLatin1Char(digits[byte >> 4U]);
        *out++ = QLatin1Char(digits[byte & 0x0FU]);
    }
    return text;
}

std::optional<SecureBytes> fromLowerHex(QStringView text, std::size_t byteCount)
{
    // Checked before the loop, which then reads up to index 2 * byteCount - 1 without further
    // bounds checks.
    if (static_cast<std::size_t>(text.size()) != byteCount * 2) {
        return std::nullopt;
    }
    SecureBytes bytes(byteCount);
    for (std::size_t i = 0; i < byteCount; ++i) {
        const int high = hexDigitValue(text[static_cast<qsizetype>(2 * i)].unicode());
        const int low = hexDigitValue(text[static_cast<qsizetype>(2 * i + 1)].unicode());
        if (high < 0 || low < 0) {
            bytes.wipe();
            return std::nullopt;
        }
        // For example "a7" gives 10 and 7, and (10 << 4) | 7 is 167.
        bytes[i] = static_cast<std::uint8_t>((high << 4) | low);
    }
    return bytes;
}

void wipeObserved(SecureBytes& secret, const WipeObserver& observer)
{
    // The observer must run between zeroing and wipe(), while the buffer still has its size.
    // OPENSSL_cleanse is used because a compiler may drop a plain memset on memory about to be
    // released.
    if (observer && !secret.empty()) {
        OPENSSL_cleanse(secret.data(), secret.size());
        observer(secret.span());
    }
    secret.wipe();
}

} // namespace app::account_vault_identity
