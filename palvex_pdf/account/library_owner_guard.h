#pragma once

#include "palvex_pdf/core/serial_queue.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <exception>
#include <functional>

namespace app {

class LibraryOwnerStore;

// The signed-in account is not the one that owns this device's library.
class LibraryOwnerMismatch : public std::exception {
public:
    [[nodiscard]] const char* what() const noexcept override { return "LibraryOwnerMismatch"; }
};

// The owner of this device's library cannot be established (keyring failure, empty slot).
class LibraryOwnerUnavailable : public std::exception {
public:
    [[nodiscard]] const char* what() const noexcept override { return "LibraryOwnerUnavailable"; }
};

// The first verified account that signs in on this device claims the library; every later one
// must be that account. Checks run strictly one after another, so two accounts binding at once
// can never both find the slot empty and both claim it.
class LibraryOwnerGuard : public QObject {
    Q_OBJECT

public:
    // Records in the library that it has an owner (its marker file), so that a later start that
    // cannot read the keyring keeps the library locked. Throws when it cannot.
    using RecordOwner = std::function<QCoro::Task<>()>;

    // `recordOwner` runs after every check that allows the user: a binding counts only once the
    // library records it, and one whose record failed is completed by the next check.
    explicit LibraryOwnerGuard(LibraryOwnerStore& store, RecordOwner recordOwner = {}, QObject* parent = nullptr);

    // Completes when `userId` may use the library; throws LibraryOwnerMismatch or
    // LibraryOwnerUnavailable. A failed check never holds up the next one.
    QCoro::Task<> allowVerifiedUser(QString userId);

private:
    QCoro::Task<> check(const QString& userId);

    LibraryOwnerStore& store_;
    RecordOwner recordOwner_;
    SerialQueue checks_;
};

} // namespace app
