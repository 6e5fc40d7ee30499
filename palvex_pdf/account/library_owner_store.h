#pragma once

#include <QCoroTask>
#include <QString>

#include <optional>

namespace app {

class SecureKeyStore;

// Where the id of the account that owns this device's library is kept.
class LibraryOwnerStore {
public:
    virtual ~LibraryOwnerStore() = default;
    // Nothing when no owner is recorded; throws when the store cannot be read.
    virtual QCoro::Task<std::optional<QString>> readOwnerId() = 0;
    virtual QCoro::Task<> writeOwnerId(QString userId) = 0;
};

// The owner slot in the secure key store. Only the owner guard writes it; nothing deletes it.
class SecureLibraryOwnerStore : public LibraryOwnerStore {
public:
    static constexpr const char* ownerKey = "pdf_velmora.device_library_owner.v1";

    explicit SecureLibraryOwnerStore(SecureKeyStore& store) : store_(store) {}

    QCoro::Task<std::optional<QString>> readOwnerId() override;
    QCoro::Task<> writeOwnerId(QString userId) override;

private:
    SecureKeyStore& store_;
};

} // namespace app
