#pragma once

#include <memory>

#include "pdf_cos/standard_security_handler.h"

namespace pdf::detail {

// A handler over a file key that is already known, without an encryption dictionary to
// authenticate against; for exercising the ciphers directly.
struct SecurityHandlerAccess {
    static std::shared_ptr<StandardSecurityHandler> withKey(
        PdfCipher stringCipher, PdfCipher streamCipher, bool encryptMetadata, int revision, Bytes fileKey)
    {
        return std::make_shared<StandardSecurityHandler>(StandardSecurityHandler::Key {}, stringCipher, streamCipher,
            encryptMetadata, revision, std::move(fileKey));
    }
};

} // namespace pdf::detail
