#pragma once

#include "palvex_pdf/core/serial_queue.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <exception>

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
    explicit LibraryOwnerGuard(LibraryOwnerStore& store, QObject* parent = nullptr);

    // Completes when `userId` may use the library; throws LibraryOwnerMismatch or
    // LibraryOwnerUnavailable. A failed check never holds up the next one.
    QCoro::Task<> allowVerifiedUser(QString userId);

private:
    QCoro::Task<> check(const QString& userId);

    LibraryOwnerStore& store_;
    SerialQueue checks_;
};

} // namespace app
