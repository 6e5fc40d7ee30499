#pragma once

// The standard security handler of ISO 32000 (revisions 2 to 6): opens a file only when the empty
// password unlocks it, as the user or as the owner password, decrypts strings and streams as they
// are loaded, and encrypts what an incremental update writes.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "pdf_cos/cos_bytes.h"
#include "pdf_cos/cos_object.h"
#include "pdf_cos/cos_reference_chain.h"

namespace pdf {

namespace detail {
struct SecurityHandlerAccess;
} // namespace detail

enum class PdfCipher : std::uint8_t { none, rc4, aes128, aes256 };

class StandardSecurityHandler {
public:
    // Only this class and the object layer's own code may build a handler over a known key.
    class Key {
        friend class StandardSecurityHandler;
        friend struct detail::SecurityHandlerAccess;
        Key() = default;
    };

    // Builds the handler from the /Encrypt dictionary and authenticates with the empty password.
    // Throws UnsupportedEncryptionException ("security handler ", "/V ", "crypt filter " and the
    // offending value) or CosPasswordException.
    static std::shared_ptr<StandardSecurityHandler> fromEncrypt(
        const CosDictionary& encrypt, const std::optional<Bytes>& fileIdentifier, const CosResolver& resolve);

    [[nodiscard]] PdfCipher stringCipher() const { return stringCipher_; }
    [[nodiscard]] PdfCipher streamCipher() const { return streamCipher_; }
    [[nodiscard]] bool encryptMetadata() const { return encryptMetadata_; }
    [[nodiscard]] int revision() const { return revision_; }
    [[nodiscard]] std::size_t keyLength() const { return fileKey_.size(); }

    // Replaces, in place, every string inside the object (a stream's dictionary included, its data
    // not) by its decryption; signature /Contents and the dictionaries of cross-reference streams
    // keep their bytes. A string that is itself the whole object is the caller's to replace.
    void decryptObjectGraph(CosObject& object, std::int64_t objectNumber, std::int64_t generation) const;
    [[nodiscard]] Bytes decryptString(ByteView bytes, std::int64_t objectNumber, std::int64_t generation) const;
    [[nodiscard]] Bytes decryptStream(ByteView stored, std::int64_t objectNumber, std::int64_t generation) const;
    [[nodiscard]] Bytes encryptString(ByteView bytes, std::int64_t objectNumber, std::int64_t generation) const;
    [[nodiscard]] Bytes encryptStream(ByteView bytes, std::int64_t objectNumber, std::int64_t generation) const;

    // False for cross-reference streams, for metadata when /EncryptMetadata is false, and for
    // streams whose Crypt filter names no crypt filter or Identity.
    [[nodiscard]] bool streamPayloadIsEncrypted(const CosStream& stream, const CosResolver& resolve) const;
    // /Contents of a signature or time-stamp dictionary: the signature bytes are never encrypted.
    [[nodiscard]] static bool isSignatureContents(const CosDictionary& dictionary, std::string_view key);

    // An encrypted copy for writing; the object itself is not changed. Streams for which
    // `keepsStoredData` holds keep their stored bytes (they are still encrypted as read), others are
    // encrypted unless their payload is exempt, with /Length set to the new length.
    using KeepsStoredData = std::function<bool(const CosStream&)>;
    [[nodiscard]] CosObjectPtr encryptObjectGraph(const CosObjectPtr& object, std::int64_t objectNumber,
        std::int64_t generation, const KeepsStoredData& keepsStoredData, const CosResolver& resolve) const;

    // The copy an incremental update writes under `reference`. A stream read from the file keeps
    // its stored bytes when it is written back under the reference it was read with; under any
    // other number or generation its payload is decrypted with the old key and encrypted anew.
    [[nodiscard]] CosObjectPtr encryptForUpdate(
        const CosObjectPtr& object, const CosReference& reference, const CosResolver& resolve) const;

    StandardSecurityHandler(
        Key, PdfCipher stringCipher, PdfCipher streamCipher, bool encryptMetadata, int revision, Bytes fileKey);

private:
    struct CachedKey {
        std::int64_t objectNumber;
        std::int64_t generation;
        bool aes;
        Bytes key;
    };

    [[nodiscard]] Bytes apply(PdfCipher cipher, bool encrypting, ByteView bytes, std::int64_t objectNumber,
        std::int64_t generation) const;
    [[nodiscard]] const Bytes& objectKey(PdfCipher cipher, std::int64_t objectNumber, std::int64_t generation) const;
    void decryptInside(CosObject& object, std::int64_t objectNumber, std::int64_t generation) const;
    [[gnu::noinline]] void decryptMembers(CosObject& object, std::int64_t objectNumber, std::int64_t generation) const;
    [[nodiscard]] CosObjectPtr encryptCopy(const CosObjectPtr& object, std::int64_t objectNumber,
        std::int64_t generation, const KeepsStoredData& keepsStoredData, const CosResolver& resolve) const;
    [[nodiscard]] std::shared_ptr<CosDictionary> encryptDictionary(const CosDictionary& dictionary,
        std::int64_t objectNumber, std::int64_t generation, const KeepsStoredData& keepsStoredData,
        const CosResolver& resolve) const;
    [[nodiscard, gnu::noinline]] CosObjectPtr encryptLeaf(const CosObjectPtr& object, std::int64_t objectNumber,
        std::int64_t generation, const KeepsStoredData& keepsStoredData, const CosResolver& resolve) const;

    PdfCipher stringCipher_;
    PdfCipher streamCipher_;
    bool encryptMetadata_;
    int revision_;
    Bytes fileKey_;
    // The strings of one object and its stream are decrypted one after the other with one key.
    mutable std::optional<CachedKey> lastKey_;
};

} // namespace pdf
