// libFuzzer target for the security handler: any encryption dictionary must give a handler or fail
// with the password or encryption exceptions, and any stored bytes must decrypt without failing.
#include "pdf_cos/cos_exceptions.h"
#include "pdf_cos/cos_parser.h"
#include "pdf_cos/standard_security_handler.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::shared_ptr<pdf::CosDictionary> encrypt;
    try {
        encrypt = pdf::cosCast<pdf::CosDictionary>(pdf::CosParser(pdf::ByteView(data, size)).parseObject());
    } catch (const pdf::CosParseException&) {
        return 0;
    }
    if (!encrypt) {
        return 0;
    }
    const pdf::Bytes identifier(data, data + std::min<std::size_t>(size, 16));
    std::shared_ptr<pdf::StandardSecurityHandler> handler;
    try {
        handler = pdf::StandardSecurityHandler::fromEncrypt(
            *encrypt, identifier, [](const pdf::CosReference&) -> pdf::CosObjectPtr { return pdf::CosNull::instance(); });
    } catch (const pdf::CosPasswordException&) {
        return 0;
    } catch (const pdf::UnsupportedEncryptionException&) {
        return 0;
    }
    const pdf::ByteView stored(data, size);
    (void)handler->decryptString(stored, 1, 0);
    (void)handler->decryptStream(stored, 1, 0);
    return 0;
}
