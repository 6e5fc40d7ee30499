/*
 * Loads the account record from the key store, checks its length, parses it strictly and lets the
 * NextcloudAccount constructor judge the values. A record that fails on the way counts as no
 * account, while a failing read of the store is reported as an exception.
 */
#include "palvex_pdf/vault_sync/nextcloud_account_store.h"

#include "palvex_pdf/account/secure_key_store.h"
#include "palvex_pdf/core/strict_json.h"

namespace app {
namespace {

std::optional<NextcloudAccount> accountOf(const OrderedJson& record)
{
    const OrderedJson* version = jsonMember(record, "version");
    // The type is tested before the value, so neither "1" nor 1.0 passes as version 1.
    if (version == nullptr || !version->is_number_integer() || *version != 1) {
        return std::nullopt;
    }
    QStringList fields;
    // The keys stand in the order of the constructor's parameters, because the fields are passed
    // on by index.
    for (const char* key : {"instanceUrl", "loginName", "userId", "appPassword"}) {
        const OrderedJson* value = jsonMember(record, key);
        if (value == nullptr || !value->is_string()) {
            return std::nullopt;
        }
        fields.append(jsonString(*value));
    }
    try {
        return NextcloudAccount(fields[0], fields[1], fields[2], fields[3]);
    } catch (const AppException&) {
        return std::nullopt;
    }
}

} // namespace

QCoro::Task<std::optional<NextcloudAccount>> NextcloudAccountStore::load()
{
    std::optional<SecureBytes> text;
    try {
        text = co_await store_.read(QString::fromLatin1(recordKey));
    } catch (const std::exception&) {
        throw NextcloudAccountStorageException();
    }
    if (!text || utf16Length(text->view()) > maximumRecordLength) {
        co_return std::nullopt;
    }
    // Declared before the wiping guard below, so it is still alive when the guard, the later
    // local, is destroyed.
    OrderedJson record;
    try {
        record = parseStrictJson(text->view());
    } catch (const FormatException&) {
        co_return std::nullopt;
    }
    // The parsed copy of the app password goes no further than the account.
    const JsonWipedOnExit wiped(record);
    co_return accountOf(record);
}

} // namespace app
