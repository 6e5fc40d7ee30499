/*
 * Derives two independent 32-byte values from one account password: a sign-in password for the
 * backend and a vault branch. The e-mail and project origin give the salt, Argon2id stretches the
 * password with it on a worker, and HKDF splits the result under two labels. The same inputs must
 * give the same bytes on every device, so a change to a prefix, label, cost or normalisation step
 * yields different credentials for existing accounts.
 */
#include "palvex_pdf/account/velmora_password_derivation.h"

#include "palvex_pdf/core/background_task.h"
#include "palvex_pdf/core/errors.h"
#include "palvex_pdf/core/hkdf_sha256.h"
#include "palvex_pdf/core/sha256.h"
#include "palvex_pdf/vault_sync/account_vault_identity.h"

#include <argon2.h>

#include <memory>

namespace app {
namespace {

// 36 characters; the NUL that follows it in the salt is written separately.
constexpr QByteArrayView saltPrefix("doc-vuvurur:member-cipherkeys-mix:r4");
// Distinct labels keep the outputs apart: knowing the credential does not reveal the branch.
constexpr QByteArrayView credentialInfo("pdf-velmora:auth-credential:v1");
constexpr QByteArrayView branchInfo("pdf-velmora:vault-branch:v1");

struct DerivationInput {
    SecureBytes password;
    SecureBytes salt;
};

// Shared, because a worker's result is copied out and the material cannot be copied.
std::shared_ptr<VelmoraPasswordMaterial> deriveBlocking(const std::shared_ptr<DerivationInput>& input)
{
    SecureBytes stretched(VelmoraPasswordDerivation::outputBytes);
    const int status = argon2id_hash_raw(VelmoraPasswordDerivation::argonIterations, VelmoraPasswordDerivation::argonMemoryKiB,
                                         VelmoraPasswordDerivation::argonLanes, input->password.data(), input->password.size(),
                                         input->salt.data(), input->salt.size(), stretched.data(), stretched.size());
    // Wiped before the status check, so a failed hash clears it too.
    input->password.wipe();
    if (status != ARGON2_OK) {
        throw StateError(QStringLiteral("Argon2id failed: ") + QString::fromLatin1(argon2_error_message(status)));
    }
    SecureBytes credential = hkdfSha256(stretched.span(), input->salt.span(), credentialInfo, VelmoraPasswordDerivation::outputBytes);
    SecureBytes branch = hkdfSha256(stretched.span(), input->salt.span(), branchInfo, VelmoraPasswordDerivation::outputBytes);
    stretched.wipe();
    QByteArray encoded = credential.view().toByteArray();
    credential.wipe();
    QByteArray text = encoded.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    SecureBytes::wipe(encoded);
    // 32 bytes encode to 43 characters without padding, so the result has 47 with the prefix.
    QString signInPassword = QStringLiteral("pa1_") + QString::fromLatin1(text);
    SecureBytes::wipe(text);
    return std::make_shared<VelmoraPasswordMaterial>(std::move(signInPassword), std::move(branch));
}

} // namespace

SecureBytes VelmoraPasswordDerivation::saltFor(const QString& email, const QString& projectOrigin)
{
    Sha256 digest;
    digest.update(saltPrefix);
    // The explicit length matters: measured as a C string, this literal would be empty. The
    // separator keeps "ab" + "c" distinct from "a" + "bc".
    digest.update(QByteArrayView("\0", 1));
    digest.update(account_vault_identity::projectOrigin(projectOrigin).toUtf8());
    digest.update(QByteArrayView("\0", 1));
    digest.update(email.trimmed().toLower().toUtf8());
    Sha256::Digest full = digest.finish();
    // Only the first saltBytes of the digest are kept.
    SecureBytes salt(full.data(), saltBytes);
    std::fill(full.begin(), full.end(), std::uint8_t{0});
    return salt;
}

QCoro::Task<VelmoraPasswordMaterial> VelmoraPasswordDerivation::derive(QString email, QString password, QString projectOrigin)
{
    auto input = std::make_shared<DerivationInput>();
    input->salt = saltFor(email, projectOrigin);
    QByteArray utf8 = password.toUtf8();
    input->password = SecureBytes(utf8);
    SecureBytes::wipe(utf8);
    // The worker gets its own reference; the inputs are wiped when the last one goes, whichever
    // way the derivation ends.
    QCoro::Task<std::shared_ptr<VelmoraPasswordMaterial>> work = runInBackground(deriveBlocking, input);
    const std::shared_ptr<VelmoraPasswordMaterial> material = co_await std::move(work);
    // The pointer is const but its target is not, so the move-only material can be moved out.
    co_return std::move(*material);
}

} // namespace app
