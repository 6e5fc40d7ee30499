#pragma once

#include "palvex_pdf/core/errors.h"
#include "palvex_pdf/core/strict_json.h"

#include <QByteArrayView>

#include <cstdint>
#include <optional>

namespace app {

// A refusal of the backend's storage service. Its status is the one the body names in
// "statusCode" when it names one, else the HTTP status: the service answers some refusals with a
// generic HTTP status (400) and the real one in the body ("409" for an object that exists, "404"
// for one that does not), and callers decide on that real one. The HTTP status is kept beside it.
class BackendStorageError : public AppException {
public:
    BackendStorageError(int status, int httpStatus, QString error, const QString& message);

    // The error of an answer that is not a success; an empty or unreadable body gives the HTTP
    // status and a message naming it.
    static BackendStorageError fromAnswer(int httpStatus, QByteArrayView body);

    [[nodiscard]] int status() const { return status_; }
    [[nodiscard]] int httpStatus() const { return httpStatus_; }
    // The service's short error name ("Duplicate", "not_found"...), empty when it gave none.
    [[nodiscard]] const QString& error() const { return error_; }

private:
    int status_;
    int httpStatus_;
    QString error_;
};

// A count the storage service writes either as a JSON integer or as text holding one (sizes,
// status codes): none for anything else, negative numbers and signs included.
std::optional<std::int64_t> storageInteger(const OrderedJson& value);

} // namespace app
