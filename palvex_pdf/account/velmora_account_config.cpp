#include "palvex_pdf/account/velmora_account_config.h"

#include "palvex_pdf/core/errors.h"
#include "palvex_pdf/core/strict_json.h"

#include <QStringDecoder>
#include <QUrl>

#include <algorithm>

#ifndef VELMORA_SUPABASE_URL
#error "VELMORA_SUPABASE_URL comes from the build settings"
#endif
#ifndef VELMORA_SUPABASE_PUBLISHABLE_KEY
#error "VELMORA_SUPABASE_PUBLISHABLE_KEY comes from the build settings"
#endif

namespace app {

namespace {

const QString originMessage = QStringLiteral("SUPABASE_URL must be the HTTPS project origin.");
const QString keyMessage = QStringLiteral("A Supabase publishable/anon key is required. Never use a secret key.");

// The backend's prefixes of keys that carry more rights than a publishable one.
const QString secretKeyPrefix = QStringLiteral("sb_secret_");
const QString serviceRoleKeyPrefix = QStringLiteral("service_role");

constexpr int httpsDefaultPort = 443;

// A signed token (three parts) whose payload grants the service role. Anything that does not
// decode is not such a token.
bool isServiceRoleToken(const QString& key)
{
    const QStringList parts = key.split(QLatin1Char('.'));
    if (parts.size() != 3) {
        return false;
    }
    QByteArray payload = parts[1].toLatin1();
    if (payload.size() % 4 == 1) {
        return false;
    }
    // Tokens drop base64url's padding; the decoder wants it back.
    while (payload.size() % 4 != 0) {
        payload.append('=');
    }
    const auto decoded =
        QByteArray::fromBase64Encoding(payload, QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) {
        return false;
    }
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8.decode(*decoded);
    if (utf8.hasError()) {
        return false;
    }
    OrderedJson json;
    try {
        json = parseStrictJson(*decoded);
    } catch (const FormatException&) {
        // An object that only a lenient reader takes (a repeated "role", say) may grant the
        // service role to the backend's reader: such a key is refused like one that does.
        return text.trimmed().startsWith(QLatin1Char('{'));
    }
    if (!json.is_object()) {
        return false;
    }
    const auto role = json.find("role");
    return role != json.end() && role->is_string() && role->get<std::string>() == "service_role";
}

} // namespace

QString VelmoraAccountConfigException::toString() const { return QStringLiteral("VelmoraAccountConfigException: ") + message(); }

VelmoraAccountConfig VelmoraAccountConfig::fromEnvironment()
{
    return fromValues(QStringLiteral(VELMORA_SUPABASE_URL), QStringLiteral(VELMORA_SUPABASE_PUBLISHABLE_KEY));
}

VelmoraAccountConfig VelmoraAccountConfig::fromValues(const QString& origin, const QString& publishableKey)
{
    QString validOrigin = validateOrigin(origin);
    return VelmoraAccountConfig(std::move(validOrigin), validatePublishableKey(publishableKey));
}

QString VelmoraAccountConfig::validateOrigin(const QString& value)
{
    const QUrl url(value.trimmed(), QUrl::StrictMode);
    const QString path = url.path(QUrl::FullyEncoded);
    if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty() || !url.userInfo().isEmpty() ||
        url.toString().contains(QLatin1Char('@')) || url.hasQuery() || url.hasFragment() ||
        !(path.isEmpty() || path == QLatin1String("/"))) {
        throw VelmoraAccountConfigException(originMessage);
    }
    QUrl origin;
    origin.setScheme(QStringLiteral("https"));
    origin.setHost(url.host().toLower());
    // An explicit default port names the same origin; keeping it would give another text.
    if (url.port() != -1 && url.port() != httpsDefaultPort) {
        origin.setPort(url.port());
    }
    return origin.toString(QUrl::FullyEncoded);
}

QString VelmoraAccountConfig::validatePublishableKey(const QString& value)
{
    const QString key = value.trimmed();
    const bool hasSpace = std::any_of(key.begin(), key.end(), [](QChar c) { return c.isSpace(); });
    if (key.isEmpty() || hasSpace || key.startsWith(secretKeyPrefix) || key.startsWith(serviceRoleKeyPrefix) ||
        isServiceRoleToken(key)) {
        throw VelmoraAccountConfigException(keyMessage);
    }
    return key;
}

} // namespace app
