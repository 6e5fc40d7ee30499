#pragma once

#include "palvex_pdf/core/errors.h"

#include <QByteArrayView>

namespace app {

// A refusal of the backend's database interface: the database's or the interface's error code
// ("23505", "42501", "P0001", "PGRST205"...), its message, details and hint (empty when not
// given) and the HTTP status.
class BackendDatabaseError : public AppException {
public:
    BackendDatabaseError(int status, QString code, const QString& message, QString details = {}, QString hint = {});

    // The error of an answer that is not a success; an empty or unreadable body gives an error
    // without a code.
    static BackendDatabaseError fromAnswer(int status, QByteArrayView body);

    [[nodiscard]] int status() const { return status_; }
    [[nodiscard]] const QString& code() const { return code_; }
    [[nodiscard]] const QString& details() const { return details_; }
    [[nodiscard]] const QString& hint() const { return hint_; }

private:
    int status_;
    QString code_;
    QString details_;
    QString hint_;
};

} // namespace app
