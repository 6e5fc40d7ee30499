#pragma once

#include <QByteArray>
#include <QJsonObject>

#include <optional>

namespace backend {

// HS256 access tokens under the data folder's signing secret.
class JwtSigner {
public:
    explicit JwtSigner(QByteArray secret) : secret_(std::move(secret)) {}

    [[nodiscard]] QByteArray sign(const QJsonObject& claims) const;

    enum class Failure { malformed, badSignature, expired };
    struct Verified {
        std::optional<QJsonObject> claims;
        Failure failure = Failure::malformed;
    };
    // The claims when the token is well formed, signed with HS256 under this secret and not
    // expired at `nowSeconds`; otherwise why not.
    [[nodiscard]] Verified verify(const QByteArray& token, qint64 nowSeconds) const;

private:
    QByteArray secret_;
};

} // namespace backend
