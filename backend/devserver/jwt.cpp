/*
 * Signs and checks JSON Web Tokens with HMAC-SHA256 over the encoded header and claims. verify
 * recomputes the signature from the received text and compares it in encoded form, so sign and
 * verify must share the same base64url options. Claims are parsed only once the signature matches.
 */
#include "jwt.h"

#include "secure_random.h"

#include <QJsonDocument>
#include <QMessageAuthenticationCode>

namespace backend {

namespace {

constexpr auto base64url = QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals;

QByteArray encodePart(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact).toBase64(base64url);
}

// Gives nothing for bad base64url, bad JSON, or JSON that is not an object, such as an array.
std::optional<QJsonObject> decodePart(const QByteArray& part)
{
    // Without the abort flag Qt skips illegal characters, and a damaged part could still decode.
    const auto decoded = QByteArray::fromBase64Encoding(
        part, QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) {
        return std::nullopt;
    }
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(*decoded, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        return std::nullopt;
    }
    return document.object();
}

} // namespace

QByteArray JwtSigner::sign(const QJsonObject& claims) const
{
    const QJsonObject header{{QStringLiteral("alg"), QStringLiteral("HS256")}, {QStringLiteral("typ"), QStringLiteral("JWT")}};
    const QByteArray signingInput = encodePart(header) + '.' + encodePart(claims);
    const QByteArray signature = QMessageAuthenticationCode::hash(signingInput, secret_, QCryptographicHash::Sha256);
    return signingInput + '.' + signature.toBase64(base64url);
}

JwtSigner::Verified JwtSigner::verify(const QByteArray& token, qint64 nowSeconds) const
{
    const QList<QByteArray> parts = token.split('.');
    if (parts.size() != 3 || token.size() > 16384) {
        return {};
    }
    const auto header = decodePart(parts[0]);
    // Only HS256: a token naming "none" or another algorithm is never accepted.
    if (!header || header->value(QStringLiteral("alg")).toString() != QStringLiteral("HS256")) {
        return {};
    }
    // Computed over the parts as received, not over re-encoded JSON, whose key order or spacing
    // could differ.
    const QByteArray expected =
        QMessageAuthenticationCode::hash(parts[0] + '.' + parts[1], secret_, QCryptographicHash::Sha256).toBase64(base64url);
    if (!constantTimeEquals(expected, parts[2])) {
        return {std::nullopt, Failure::badSignature};
    }
    const auto claims = decodePart(parts[1]);
    if (!claims) {
        return {};
    }
    const QJsonValue exp = claims->value(QStringLiteral("exp"));
    // exp is required and exclusive: a token with exp 1000 holds at 999 and is expired at 1000.
    if (!exp.isDouble() || static_cast<qint64>(exp.toDouble()) <= nowSeconds) {
        return {std::nullopt, Failure::expired};
    }
    // With claims set the failure value means nothing; callers test claims first.
    return {claims, Failure::malformed};
}

} // namespace backend
