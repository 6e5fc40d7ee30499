// Pieces the account service's operations share across its source files.
#pragma once

#include "palvex_pdf/account/backend_velmora_account_service.h"
#include "palvex_pdf/account/platform/backend/backend_auth_error.h"
#include "palvex_pdf/account/platform/backend/backend_database_error.h"
#include "palvex_pdf/account/platform/backend/backend_session.h"
#include "palvex_pdf/account/platform/backend/backend_storage_error.h"
#include "palvex_pdf/account/profile_photo_processing.h"
#include "palvex_pdf/account/velmora_vault_branch_store.h"
#include "palvex_pdf/core/network_exception.h"

#include <QCoroTask>

#include <algorithm>
#include <optional>
#include <type_traits>

namespace app::detail::account_service {

using Code = VelmoraAccountErrorCode;

inline constexpr const char* authSchemeKey = "pdf_velmora_auth_scheme";
inline constexpr const char* derivedAuthScheme = "argon2id-hkdf-v1";
inline constexpr const char* profileColumns = "id,display_name,avatar_path";
inline constexpr const char* avatarBucket = "pdf-velmora-avatars";

[[noreturn]] inline void fail(Code code) { throw VelmoraAccountException(code); }

// The account codes of the failures the service knows; anything else passes unchanged.
[[noreturn]] inline void rethrowMapped(const std::exception_ptr& failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const VelmoraAccountException&) {
        throw;
    } catch (const BackendAuthError& error) {
        fail(BackendVelmoraAccountService::authErrorCode(error));
    } catch (const NetworkException&) {
        fail(Code::network);
    } catch (const BackendDatabaseError&) {
        fail(Code::backendUnavailable);
    } catch (const BackendStorageError&) {
        fail(Code::backendUnavailable);
    } catch (const VelmoraVaultBranchStoreException&) {
        fail(Code::vaultCredentialUnavailable);
    }
}

template <typename T> QCoro::Task<T> mappedFailures(QCoro::Task<T> operation)
{
    std::exception_ptr failure;
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(operation);
            co_return;
        } else {
            T value = co_await std::move(operation);
            co_return value;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    rethrowMapped(failure);
}

// The text of a row or metadata member when it is a text that is not blank, unchanged.
inline std::optional<QString> nonBlankText(const OrderedJson& object, const char* key)
{
    const OrderedJson* value = object.is_object() ? jsonMember(object, key) : nullptr;
    if (value == nullptr || !value->is_string()) {
        return std::nullopt;
    }
    const QString text = jsonString(*value);
    return text.trimmed().isEmpty() ? std::nullopt : std::optional<QString>(text);
}

inline bool carriesDerivedScheme(const BackendUser& user)
{
    const OrderedJson* scheme = user.userMetadata.is_object() ? jsonMember(user.userMetadata, authSchemeKey) : nullptr;
    return scheme != nullptr && scheme->is_string() && *scheme == derivedAuthScheme;
}

inline OrderedJson derivedSchemeMetadata()
{
    OrderedJson data = OrderedJson::object();
    data[authSchemeKey] = derivedAuthScheme;
    return data;
}

// Exactly eight ASCII digits: no trimming, no other digits of Unicode.
inline bool isRecoveryCode(const QString& code)
{
    return code.size() == 8 && std::all_of(code.begin(), code.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

inline bool isRecoveryCodeRefusal(const BackendAuthError& error)
{
    const QString code = error.code().value_or(QString());
    return code == QLatin1String("otp_expired") || code == QLatin1String("invalid_grant") || code == QLatin1String("invalid_credentials");
}

// The service answered and refused: nothing changed at the backend. A lost request or a failure
// on the service's side may have changed the password all the same.
inline bool isDefiniteRefusal(const BackendAuthError& error)
{
    return !error.isTransportFailure() && error.status() >= 400 && error.status() < 500;
}

} // namespace app::detail::account_service
