/*
 * Builds, checks and stores the binding between this device's vault and one account. A binding
 * made by a caller and one decoded from the store pass the same constructor checks, so code
 * holding one need not test its texts again. Both storing methods first load the current item,
 * decide from it whether a write is allowed, then hand over to `writeVerified`, which loads once
 * more to confirm. Comparisons with a stored binding use re-encoded text, so its spacing or extra
 * keys make no difference.
 */
#include "palvex_pdf/vault_sync/velmora_vault_binding.h"

#include "palvex_pdf/account/secure_key_store.h"
#include "palvex_pdf/core/errors.h"
#include "palvex_pdf/core/strict_json.h"
#include "palvex_pdf/vault_sync/account_vault_identity.h"

#include <QUrl>

namespace app {
namespace {

[[noreturn]] void invalidBinding() { throw FormatException(QStringLiteral("Invalid PDF VELMORA Vault binding.")); }

// Only tests the text and never normalises it. A port passes because nothing here looks at it; a
// trailing slash fails because the path is then "/" instead of empty.
bool isProjectOrigin(const QString& text)
{
    // Strict mode rejects a malformed URL, where the default tolerant mode would try to repair it.
    const QUrl url(text, QUrl::StrictMode);
    // An "@" can only stand for user information, even an empty one that QUrl would not report.
    return url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty() && !url.hasQuery() && !url.hasFragment() &&
           url.userInfo().isEmpty() && !text.contains(QLatin1Char('@')) && url.path(QUrl::FullyEncoded).isEmpty();
}

// An empty string passes here; the constructor judges the content.
QString bindingText(const OrderedJson& object, const char* key)
{
    const OrderedJson* value = jsonMember(object, key);
    if (value == nullptr || !value->is_string()) {
        invalidBinding();
    }
    return jsonString(*value);
}

// A missing flag is an error and does not fall back to the default in `Fields`; 0 or "true" fails
// too.
bool bindingFlag(const OrderedJson& object, const char* key)
{
    const OrderedJson* value = jsonMember(object, key);
    if (value == nullptr || !value->is_boolean()) {
        invalidBinding();
    }
    return value->get<bool>();
}

} // namespace

VelmoraVaultBinding::VelmoraVaultBinding(Fields fields) : fields_(std::move(fields))
{
    // Tests the member, since the parameter has already been moved from.
    if (!isProjectOrigin(fields_.projectOrigin) || !account_vault_identity::isOwnerUserId(fields_.ownerUserId) ||
        !account_vault_identity::isVaultId(fields_.vaultId)) {
        invalidBinding();
    }
}

QString VelmoraVaultBinding::encode() const
{
    OrderedJson json = OrderedJson::object();
    json["version"] = 1;
    json["projectOrigin"] = fields_.projectOrigin.toStdString();
    json["ownerUserId"] = fields_.ownerUserId.toStdString();
    json["vaultId"] = fields_.vaultId.toStdString();
    json["allowLegacyMigration"] = fields_.allowLegacyMigration;
    json["allowFirstUploadFromPairedVault"] = fields_.allowFirstUploadFromPairedVault;
    return QString::fromUtf8(toJsonText(json));
}

VelmoraVaultBinding VelmoraVaultBinding::decode(const QString& text)
{
    const OrderedJson json = parseStrictJson(text.toUtf8());
    if (!json.is_object()) {
        invalidBinding();
    }
    const OrderedJson* version = jsonMember(json, "version");
    // The type is tested first because 1.0 would compare equal to 1.
    if (version == nullptr || !version->is_number_integer() || *version != 1) {
        invalidBinding();
    }
    return VelmoraVaultBinding(Fields{
        .projectOrigin = bindingText(json, "projectOrigin"),
        .ownerUserId = bindingText(json, "ownerUserId"),
        .vaultId = bindingText(json, "vaultId"),
        .allowLegacyMigration = bindingFlag(json, "allowLegacyMigration"),
        .allowFirstUploadFromPairedVault = bindingFlag(json, "allowFirstUploadFromPairedVault"),
    });
}

bool VelmoraVaultBinding::matches(const QString& ownerUserId, const QString& projectOrigin, const QString& vaultId) const
{
    // The two flags are left out, so a binding can match here and still differ under `==`.
    return fields_.ownerUserId == ownerUserId && fields_.projectOrigin == projectOrigin && fields_.vaultId == vaultId;
}

QCoro::Task<std::optional<VelmoraVaultBinding>> KeychainVelmoraVaultBindingStore::load()
{
    const std::optional<SecureBytes> text = co_await store_.read(QString::fromLatin1(bindingKey));
    if (!text) {
        co_return std::nullopt;
    }
    co_return VelmoraVaultBinding::decode(QString::fromUtf8(text->view()));
}

QCoro::Task<> KeychainVelmoraVaultBindingStore::bind(VelmoraVaultBinding binding)
{
    // A damaged stored item throws here, so it is never overwritten as if absent.
    const std::optional<VelmoraVaultBinding> stored = co_await load();
    if (stored) {
        // The flags count: the same vault with `allowLegacyMigration` true instead of false is
        // refused.
        if (stored->encode() != binding.encode()) {
            throw StateError(QStringLiteral("This device already has a PDF VELMORA Vault binding."));
        }
        co_return;
    }
    co_await writeVerified(binding, QStringLiteral("The PDF VELMORA Vault binding was not saved."));
}

QCoro::Task<> KeychainVelmoraVaultBindingStore::replaceAfterVerifiedMigration(VelmoraVaultBinding previous, VelmoraVaultBinding next)
{
    // An equal vault id is refused as well, so this cannot serve to change only the flags.
    if (previous.projectOrigin() != next.projectOrigin() || previous.ownerUserId() != next.ownerUserId() ||
        previous.vaultId() == next.vaultId()) {
        throw StateError(QStringLiteral("The Vault cannot move to another account."));
    }
    const std::optional<VelmoraVaultBinding> stored = co_await load();
    if (!stored || stored->encode() != previous.encode()) {
        throw StateError(QStringLiteral("The previous Vault authorization changed."));
    }
    co_await writeVerified(next, QStringLiteral("The new Vault authorization was not saved."));
}

QCoro::Task<> KeychainVelmoraVaultBindingStore::writeVerified(VelmoraVaultBinding binding, QString notSaved)
{
    const QString encoded = binding.encode();
    co_await store_.write(QString::fromLatin1(bindingKey), SecureBytes::fromUtf8(encoded));
    // Text that comes back undecodable raises the decoder's error, not `notSaved`.
    const std::optional<VelmoraVaultBinding> readBack = co_await load();
    if (!readBack || readBack->encode() != encoded) {
        throw StateError(notSaved);
    }
}

} // namespace app
