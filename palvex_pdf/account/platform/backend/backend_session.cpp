/*
 * Turns the authentication service's JSON into a session, and a session back into bytes for
 * storage. A fresh answer and a stored session both go through takeFromAnswer, so toStored has to
 * write the field names that function reads. Tokens move from the JSON into SecureBytes, and the
 * JSON strings they came from are overwritten on the way. The user is rebuilt from its raw object,
 * which is why storing keeps that object.
 */
#include "palvex_pdf/account/platform/backend/backend_session.h"

#include "palvex_pdf/account/platform/backend/backend_json_fields.h"
#include "palvex_pdf/core/errors.h"

#include <openssl/crypto.h>

namespace app {

namespace {

OrderedJson objectField(const OrderedJson& object, const char* key)
{
    const auto found = object.find(key);
    return found != object.end() && found->is_object() ? *found : OrderedJson::object();
}

// Strict about the type: 3600 is taken, while 3600.0 and "3600" give none.
std::optional<std::int64_t> integerField(const OrderedJson& object, const char* key)
{
    const auto found = object.find(key);
    if (found == object.end() || !found->is_number_integer()) {
        return std::nullopt;
    }
    return found->get<std::int64_t>();
}

// The token's text, moved into wiped storage and cleared in the JSON value.
SecureBytes takeToken(OrderedJson& object, const char* key)
{
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string()) {
        return {};
    }
    SecureBytes token{QByteArrayView(found->get_ref<const std::string&>())};
    // Wiped after the copy above was made; the field stays behind as an empty string, so a second
    // take gives an empty token.
    wipeJsonString(*found);
    return token;
}

} // namespace

void wipeJsonString(OrderedJson& value)
{
    if (value.is_string()) {
        std::string& text = value.get_ref<std::string&>();
        // clear() alone would leave the characters in memory, so they are overwritten while size()
        // still covers them.
        OPENSSL_cleanse(text.data(), text.size());
        text.clear();
    }
}

BackendUser BackendUser::fromJson(const OrderedJson& object)
{
    BackendUser user;
    if (!object.is_object() || textField(object, "id").isEmpty()) {
        throw FormatException(QStringLiteral("The authentication service's user has no id."));
    }
    user.id = textField(object, "id");
    user.email = textField(object, "email");
    const auto anonymous = object.find("is_anonymous");
    user.isAnonymous = anonymous != object.end() && anonymous->is_boolean() && anonymous->get<bool>();
    QString confirmed = textField(object, "email_confirmed_at");
    // The fallback is for an absent or empty first field; a first field whose text does not parse
    // leaves the user without a confirmation time.
    if (confirmed.isEmpty()) {
        confirmed = textField(object, "confirmed_at");
    }
    user.emailConfirmedAt = confirmed.isEmpty() ? std::nullopt : DateTime::tryParse(confirmed);
    user.userMetadata = objectField(object, "user_metadata");
    user.appMetadata = objectField(object, "app_metadata");
    user.raw = object;
    return user;
}

std::optional<BackendSession> BackendSession::takeFromAnswer(OrderedJson& answer, std::int64_t nowSeconds)
{
    if (!answer.is_object()) {
        return std::nullopt;
    }
    const auto expiresIn = integerField(answer, "expires_in");
    BackendSession session;
    session.accessToken = takeToken(answer, "access_token");
    session.refreshToken = takeToken(answer, "refresh_token");
    // Checked after both tokens were taken, so an answer that yields no session has lost its token
    // text too.
    if (session.accessToken.empty() || session.refreshToken.empty() || !expiresIn || *expiresIn <= 0) {
        return std::nullopt;
    }
    session.expiresIn = *expiresIn;
    // With nowSeconds 1700000000 and expires_in 3600, an answer without expires_at gives
    // 1700003600.
    session.expiresAt = integerField(answer, "expires_at").value_or(nowSeconds + *expiresIn);
    session.tokenType = textField(answer, "token_type");
    // A missing user becomes an empty object here, which has no id, so this throws instead of
    // returning none.
    session.user = BackendUser::fromJson(objectField(answer, "user"));
    return session;
}

BackendSession BackendSession::fromStored(QByteArrayView text)
{
    OrderedJson stored = parseStrictJson(text);
    // Read separately, because takeFromAnswer would fill a missing expires_at with 0 + expires_in,
    // a moment just after the epoch.
    const auto expiresAt = stored.is_object() ? integerField(stored, "expires_at") : std::nullopt;
    auto session = takeFromAnswer(stored, 0);
    if (!session || !expiresAt) {
        throw FormatException(QStringLiteral("The stored session is not complete."));
    }
    return std::move(*session);
}

SecureBytes BackendSession::toStored() const
{
    OrderedJson stored = {
        {"access_token", std::string(reinterpret_cast<const char*>(accessToken.data()), accessToken.size())},
        {"token_type", tokenType.toStdString()},
        {"expires_in", expiresIn},
        {"expires_at", expiresAt},
        {"refresh_token", std::string(reinterpret_cast<const char*>(refreshToken.data()), refreshToken.size())},
        {"user", user.raw},
    };
    std::string text = stored.dump();
    SecureBytes out{QByteArrayView(text)};
    OPENSSL_cleanse(text.data(), text.size());
    wipeJsonString(stored["access_token"]);
    wipeJsonString(stored["refresh_token"]);
    return out;
}

BackendSession BackendSession::clone() const
{
    BackendSession copy;
    copy.accessToken = accessToken.clone();
    copy.refreshToken = refreshToken.clone();
    copy.tokenType = tokenType;
    copy.expiresIn = expiresIn;
    copy.expiresAt = expiresAt;
    copy.user = user;
    return copy;
}

} // namespace app
