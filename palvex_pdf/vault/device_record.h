#pragma once

#include "palvex_pdf/core/date_time.h"
#include "palvex_pdf/core/secure_bytes.h"
#include "palvex_pdf/core/strict_json.h"
#include "palvex_pdf/vault/vault_pin_format.h"

#include <QString>

#include <optional>

namespace app::detail {

// SecureBytes as a field of a record that is copied whole: each copy is a clone that wipes itself
// in turn.
class CopyableSecureBytes : public SecureBytes {
public:
    CopyableSecureBytes() = default;
    CopyableSecureBytes(SecureBytes bytes) : SecureBytes(std::move(bytes)) {} // NOLINT(google-explicit-constructor)
    CopyableSecureBytes(const CopyableSecureBytes& other) : SecureBytes(other.clone()) {}
    CopyableSecureBytes& operator=(const CopyableSecureBytes& other)
    {
        if (this != &other) {
            SecureBytes::operator=(other.clone());
        }
        return *this;
    }
    CopyableSecureBytes(CopyableSecureBytes&&) noexcept = default;
    CopyableSecureBytes& operator=(CopyableSecureBytes&&) noexcept = default;
    ~CopyableSecureBytes() = default;
};

// The vault's state kept in the keyring rather than in the vault folder: which vault, how its
// master key is wrapped under the PIN, the PIN-entry lock-out and the cloud binding. A change
// makes a new record; the JSON form is shared with the account's key escrow, so its key order
// and number kinds are fixed.
struct DeviceRecord {
    static constexpr int maxFailures = 1'000'000;
    static constexpr qsizetype maxJsonLength = 4096;

    QString vaultId;
    VaultPinFormat pinFormat = VaultPinFormat::digits4;
    QString salt; // Base64 of 16 bytes
    // The secret halves, held as their bytes (written as Base64 of 32 and of 64 bytes).
    CopyableSecureBytes pepper;
    CopyableSecureBytes wrappedKey;
    QString masterKeyDigest; // 64 lower-case hex digits
    int failures = 0;
    bool joinedFromPairing = false;
    std::optional<QString> pairedInstanceUrl;
    std::optional<QString> pairedUserId;
    QString documentStore = QStringLiteral("documents");
    std::optional<DateTime> lockedUntil;

    // The record's UTF-8 text as the keyring slot holds it; throws VaultCorruptException for
    // anything but a well-formed record.
    static DeviceRecord fromJson(QByteArrayView text);
    [[nodiscard]] SecureBytes toJson() const;

    // One more wrong PIN at `now`: from the fifth on, PIN entry is refused for a while.
    [[nodiscard]] DeviceRecord withFailure(const DateTime& now) const;
    [[nodiscard]] DeviceRecord withSuccessfulUnlock() const;
    [[nodiscard]] DeviceRecord copyWith(SecureBytes newWrappedKey) const;
    // Bound to a cloud account (both values already checked); every other field unchanged.
    [[nodiscard]] DeviceRecord withCloudBinding(QString instanceUrl, QString userId) const;

    friend bool operator==(const DeviceRecord&, const DeviceRecord&) = default;
};

// The part of a device record that lets any device with the right PIN unwrap the master key:
// what the account escrows for the vault. It holds no device state (failures, lock-out,
// binding, document store).
struct PortablePinRecord {
    static constexpr qsizetype maxJsonLength = 2048;

    QString vaultId;
    VaultPinFormat pinFormat = VaultPinFormat::digits4;
    QString salt;
    CopyableSecureBytes pepper;
    CopyableSecureBytes wrappedKey;
    QString masterKeyDigest;

    // Compact JSON of 6 entries ("pinFormat" absent for four digits) or 7; anything else,
    // including a value the device record would refuse, is VaultCorruptException.
    static PortablePinRecord fromJson(const QString& text);
    static PortablePinRecord fromDeviceRecord(const DeviceRecord& record);
    // A device record of a vault joined from the account: no failures, no lock-out, "documents".
    [[nodiscard]] DeviceRecord toDeviceRecord(QString instanceUrl, QString userId) const;
    [[nodiscard]] QString toJson() const;
    [[nodiscard]] OrderedJson toOrderedJson() const;
    // `device` with this record's PIN (format, salt, pepper, wrapped key) and all else its own.
    [[nodiscard]] DeviceRecord withPinOf(const DeviceRecord& device) const;

    friend bool operator==(const PortablePinRecord&, const PortablePinRecord&) = default;
};
// The pending PIN change slot: {"version":1,"oldRecord":"<device record text>","newRecord":"<…>"},
// the two device records as texts inside JSON strings.
struct PendingPinChangeRecords {
    static constexpr qsizetype maxJsonLength = 10'000;

    bool versionOne = false; // whether "version" is the integer 1
    DeviceRecord oldRecord;
    DeviceRecord newRecord;

    // Text that is not JSON fails with the parser's FormatException; anything but an object
    // whose two records are strings holding device records is VaultCorruptException.
    static PendingPinChangeRecords fromJson(QByteArrayView text);
    static SecureBytes toJson(QByteArrayView oldText, QByteArrayView newText);
};

// A cloud account's user id as it may be stored; throws FormatException otherwise.
QString checkedVaultUserId(const QString& userId);
// A cloud account's address as it may be stored ("https", a host, no user information, query or
// fragment, no dot or separator segments), with empty path segments dropped. The raw text is
// checked, because URL parsers resolve dot segments away. Throws FormatException otherwise.
QString checkedVaultInstanceUrl(const QString& url);

// "documents" or "documents-v2-" and 32 lower-case hex digits.
bool isVaultDocumentStoreName(const QString& name);

} // namespace app::detail
