#pragma once

#include "palvex_pdf/core/errors.h"

namespace app {

// Base of the WebDAV client's failures. Every failure the client raises is one of the five kinds
// below, so callers can tell them apart without reading messages.
class DavException : public AppException {
protected:
    using AppException::AppException;
};

// The server answered with a status the action does not expect.
class DavHttpException : public DavException {
public:
    // `action` completes "Nextcloud could not …", e.g. "upload PDF".
    DavHttpException(int status, const QString& action)
        : DavException(QStringLiteral("Nextcloud could not %1 (HTTP %2).").arg(action).arg(status)), status_(status)
    {
    }
    [[nodiscard]] int status() const { return status_; }

private:
    int status_;
};

// The request did not reach the server or got no answer in time (no connection, TLS not
// verifiable, time-out).
class DavTransportException : public DavException {
public:
    using DavException::DavException;
};

// The answer was malformed or unexpected (undecodable, incomplete, or naming another server).
class DavProtocolException : public DavException {
public:
    using DavException::DavException;
};

// The remote file or folder is missing.
class DavNotFoundException : public DavException {
public:
    using DavException::DavException;
};

// The file already exists or changed on the server.
class DavConflictException : public DavException {
public:
    using DavException::DavException;
};

} // namespace app
