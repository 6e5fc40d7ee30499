#pragma once

#include "palvex_pdf/core/date_time.h"
#include "palvex_pdf/core/secure_bytes.h"
#include "palvex_pdf/core/strict_json.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace app {

// A user as the authentication service describes it.
struct BackendUser {
    QString id;
    QString email; // empty when the user has none
    bool isAnonymous = false;
    std::optional<DateTime> emailConfirmedAt;
    OrderedJson userMetadata = OrderedJson::object();
    OrderedJson appMetadata = OrderedJson::object();
    // The whole object as the service gave it; a stored session keeps it unchanged.
    OrderedJson raw = OrderedJson::object();

    // Not anonymous, with an e-mail address and a confirmation time.
    [[nodiscard]] bool isConfirmed() const { return !isAnonymous && !email.isEmpty() && emailConfirmedAt.has_value(); }

    // Throws FormatException when the object has no id.
    static BackendUser fromJson(const OrderedJson& object);
};

// A signed-in session: the tokens (kept where they are wiped when dropped), when the access
// token expires, and the user.
class BackendSession {
public:
    SecureBytes accessToken;
    SecureBytes refreshToken;
    QString tokenType;
    std::int64_t expiresIn = 0;
    std::int64_t expiresAt = 0; // seconds since the epoch
    BackendUser user;

    // The session of an answer, or none when it carries no session (no access token, refresh
    // token or lifetime). The tokens are taken out of `answer` and wiped there; an answer
    // without "expires_at" expires `expires_in` seconds after `nowSeconds`.
    static std::optional<BackendSession> takeFromAnswer(OrderedJson& answer, std::int64_t nowSeconds);
    // The session as persisted; throws FormatException for text that is not one.
    static BackendSession fromStored(QByteArrayView text);
    [[nodiscard]] SecureBytes toStored() const;

    [[nodiscard]] BackendSession clone() const;
    [[nodiscard]] QString accessTokenText() const { return QString::fromLatin1(accessToken.view()); }
};

// Overwrites the text of a JSON string in place: tokens and passwords parsed into or built in
// JSON values do not outlive their use.
void wipeJsonString(OrderedJson& value);

} // namespace app
