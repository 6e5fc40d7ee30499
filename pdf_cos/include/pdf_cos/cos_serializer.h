#pragma once

#include "pdf_cos/cos_bytes.h"
#include "pdf_cos/cos_object.h"

#include <string>

namespace pdf {

// The one writer of PDF object syntax. It appends to the caller's buffer, never resolves
// references, never changes the objects and never fills in a stream's /Length: whoever changes a
// stream's bytes sets /Length first. Direct objects nested beyond what the thread's nesting
// budget has left are refused (in memory a container can even contain itself).
class CosSerializer {
public:
    explicit CosSerializer(Bytes& out, bool preserveRealPrecision = false)
        : out_(out), preserveRealPrecision_(preserveRealPrecision)
    {
    }

    void writeObject(const CosObject& object);
    // "N G obj\n" + object + "\nendobj\n".
    void writeIndirectObject(const CosIndirectObject& indirect);

    [[nodiscard]] static Bytes serialize(const CosObject& object, bool preserveRealPrecision = false);
    // At most `decimals` decimals (0 to 15; six for object syntax), ties rounded away from zero on
    // the exact binary value, trailing zeros dropped; integral values below 10^15, and any beyond the
    // 64-bit integer range, end in ".0". NaN and infinities are refused (ArgumentError "value").
    [[nodiscard]] static std::string formatReal(double value, int decimals = 6);
    // The shortest digits that read back as the same double, positionally (never an exponent);
    // integral values end in ".0". NaN and infinities are refused (ArgumentError "value").
    [[nodiscard]] static std::string formatRealExact(double value);

private:
    void write(const CosObject& object);
    [[gnu::noinline]] void writeScalar(const CosObject& object);
    [[gnu::noinline]] void writeStreamData(const CosStream& stream);
    [[gnu::noinline]] void writeName(std::string_view name);
    void writeString(const CosString& string);
    void append(std::string_view text) { appendBytes(out_, text); }

    Bytes& out_;
    bool preserveRealPrecision_;
};

} // namespace pdf
