#pragma once

#include "palvex_pdf/core/secure_bytes.h"

#include <QCoroTask>
#include <QString>

namespace app {

// One derivation's result: the sign-in password the backend stores and checks ("pa1_" and 43
// base64url characters) and the 32-byte vault branch, which never leaves the device. The owner
// calls destroy on every path once done; the text cannot be wiped and goes with the material.
class VelmoraPasswordMaterial {
public:
    VelmoraPasswordMaterial(QString signInPassword, SecureBytes vaultBranch)
        : signInPassword_(std::move(signInPassword)), vaultBranch_(std::move(vaultBranch))
    {
    }

    [[nodiscard]] const QString& signInPassword() const { return signInPassword_; }
    [[nodiscard]] const SecureBytes& vaultBranch() const { return vaultBranch_; }
    // Zeroes the branch.
    void destroy() { vaultBranch_.wipe(); }

private:
    QString signInPassword_;
    SecureBytes vaultBranch_;
};

// From the project origin, the e-mail and the typed password: Argon2id over the password with a
// salt of the origin and the e-mail, then two HKDF-SHA256 outputs, the sign-in credential and
// the vault branch. Every device derives the same values for the same three inputs, so the salt
// prefix, the labels and the parameters below are frozen: changing any of them makes every
// existing account password and vault branch unreachable.
class VelmoraPasswordDerivation {
public:
    static constexpr std::uint32_t argonIterations = 2;
    static constexpr std::uint32_t argonMemoryKiB = 19'456;
    static constexpr std::uint32_t argonLanes = 1;
    static constexpr std::size_t outputBytes = 32;
    static constexpr std::size_t saltBytes = 16;

    // Off the UI thread, on copies of the inputs. The e-mail is trimmed and lower-cased, the
    // origin reduced to scheme, host and a port other than the default, lower-cased; the
    // password is taken as typed (UTF-8, no trimming, no normalisation). Fails only when a
    // primitive fails, with what was computed wiped.
    static QCoro::Task<VelmoraPasswordMaterial> derive(QString email, QString password, QString projectOrigin);

    // The first 16 bytes of SHA-256 over the salt prefix, one NUL, the normalised origin, one NUL
    // and the normalised e-mail.
    [[nodiscard]] static SecureBytes saltFor(const QString& email, const QString& projectOrigin);
};

} // namespace app
