#pragma once

#include "pdf_cos/cos_bytes.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <typeinfo>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace pdf {

// The ten kinds of PDF object. Code that handles objects switches on the kind: there are no
// virtual operations, so the writer and every reader choose their path in one place.
enum class CosKind : std::uint8_t { null, boolean, integer, real, string, name, array, dictionary, stream, reference };

class CosObject;
// Objects are shared by reference: a dictionary reachable from two places is one instance, and a
// change through one path is seen through the other. An empty pointer means "absent".
using CosObjectPtr = std::shared_ptr<CosObject>;

class CosObject {
public:
    virtual ~CosObject() = default;
    CosObject& operator=(const CosObject&) = delete;

    [[nodiscard]] CosKind kind() const { return kind_; }
    template <class T> [[nodiscard]] bool is() const { return kind_ == T::staticKind; }
    // The object as the given kind, or nullptr when it is another kind.
    template <class T> [[nodiscard]] const T* as() const
    {
        return kind_ == T::staticKind ? static_cast<const T*>(this) : nullptr;
    }
    template <class T> [[nodiscard]] T* as() { return kind_ == T::staticKind ? static_cast<T*>(this) : nullptr; }
    // The object as the given kind, which the caller has established; std::bad_cast otherwise.
    template <class T> [[nodiscard]] const T& to() const
    {
        if (kind_ != T::staticKind) {
            throw std::bad_cast();
        }
        return static_cast<const T&>(*this);
    }

    // Scalars and references compare by value, containers and streams by identity; a NaN real
    // equals nothing, 0.0 equals -0.0, and an integer never equals a real.
    [[nodiscard]] bool equals(const CosObject& other) const;
    // The diagnostic text form used in error messages.
    [[nodiscard]] std::string toString() const;

protected:
    explicit CosObject(CosKind kind) : kind_(kind) {}
    CosObject(const CosObject&) = default;

private:
    CosKind kind_;
};

inline bool operator==(const CosObject& a, const CosObject& b) { return a.equals(b); }

// Null-safe equality of two handles (two empty handles are equal).
[[nodiscard]] bool cosEquals(const CosObjectPtr& a, const CosObjectPtr& b);

// The object behind `object` as kind T, sharing ownership; empty when absent or of another kind.
template <class T> [[nodiscard]] std::shared_ptr<T> cosCast(const CosObjectPtr& object)
{
    return object && object->is<T>() ? std::static_pointer_cast<T>(object) : nullptr;
}

class CosNull final : public CosObject {
    struct Key {};

public:
    static constexpr CosKind staticKind = CosKind::null;
    explicit CosNull(Key) : CosObject(staticKind) {}
    // The one instance every reader hands out.
    static const std::shared_ptr<CosNull>& instance();
};

class CosBoolean final : public CosObject {
public:
    static constexpr CosKind staticKind = CosKind::boolean;
    explicit CosBoolean(bool value) : CosObject(staticKind), value_(value) {}
    [[nodiscard]] bool value() const { return value_; }
    // The shared true and false instances.
    static const std::shared_ptr<CosBoolean>& of(bool value);
    [[nodiscard]] std::size_t hash() const { return value_ ? 1231 : 1237; }

private:
    bool value_;
};

class CosInteger final : public CosObject {
public:
    static constexpr CosKind staticKind = CosKind::integer;
    explicit CosInteger(std::int64_t value) : CosObject(staticKind), value_(value) {}
    [[nodiscard]] std::int64_t value() const { return value_; }
    // Shared instances for -1 to 256 (content parsing hands these out; nobody may change them,
    // which holds since integers are immutable); a new instance for any other value.
    static std::shared_ptr<CosInteger> small(std::int64_t value);

private:
    std::int64_t value_;
};

class CosReal final : public CosObject {
public:
    static constexpr CosKind staticKind = CosKind::real;
    explicit CosReal(double value) : CosObject(staticKind), value_(value) {}
    [[nodiscard]] double value() const { return value_; }

private:
    double value_;
};

class CosString final : public CosObject {
public:
    static constexpr CosKind staticKind = CosKind::string;
    explicit CosString(Bytes bytes, bool isHex = false) : CosObject(staticKind), bytes_(std::move(bytes)), isHex_(isHex) {}
    // `isHex` records the source form, or asks the writer for it; it never takes part in equality.
    [[nodiscard]] const Bytes& bytes() const { return bytes_; }
    [[nodiscard]] bool isHex() const { return isHex_; }
    [[nodiscard]] std::string_view byteText() const
    {
        return {reinterpret_cast<const char*>(bytes_.data()), bytes_.size()};
    }
    // The decoded text as UTF-8: UTF-16BE after FE FF, UTF-8 after EF BB BF, else PDFDocEncoding.
    [[nodiscard]] std::string text() const;
    // Encodes UTF-8 text: Latin-1 bytes when every UTF-16 code unit is at most 255, else FE FF and
    // UTF-16BE. Latin-1 is not PDFDocEncoding, so 0x18-0x1F and 0x80-0x9F do not round-trip.
    static std::shared_ptr<CosString> fromText(std::string_view utf8);

private:
    Bytes bytes_;
    bool isHex_;
};

// Decodes PDF text-string bytes (as CosString::text does) to UTF-8.
[[nodiscard]] std::string decodePdfText(ByteView bytes);
// Encodes UTF-8 text to PDF text-string bytes (as CosString::fromText does).
[[nodiscard]] Bytes encodePdfText(std::string_view utf8);

class CosName final : public CosObject {
public:
    static constexpr CosKind staticKind = CosKind::name;
    // The text without the slash, one character per byte.
    explicit CosName(std::string value) : CosObject(staticKind), value_(std::move(value)) {}
    [[nodiscard]] const std::string& value() const { return value_; }

private:
    std::string value_;
};

class CosArray final : public CosObject {
public:
    static constexpr CosKind staticKind = CosKind::array;
    CosArray() : CosObject(staticKind) {}
    explicit CosArray(std::vector<CosObjectPtr> items) : CosObject(staticKind), items_(std::move(items)) {}

    [[nodiscard]] std::size_t size() const { return items_.size(); }
    [[nodiscard]] bool empty() const { return items_.empty(); }
    // Range-checked: an index outside 0..size-1 is a RangeError.
    [[nodiscard]] const CosObjectPtr& at(std::size_t index) const;
    [[nodiscard]] const CosObjectPtr& operator[](std::size_t index) const { return at(index); }
    void add(CosObjectPtr item) { items_.push_back(std::move(item)); }
    [[nodiscard]] std::vector<CosObjectPtr>& items() { return items_; }
    [[nodiscard]] const std::vector<CosObjectPtr>& items() const { return items_; }
    [[nodiscard]] auto begin() const { return items_.begin(); }
    [[nodiscard]] auto end() const { return items_.end(); }

private:
    std::vector<CosObjectPtr> items_;
};

struct CosDictionaryEntry {
    std::string key;
    CosObjectPtr value;
};

// Keys in the order of first insertion; setting an existing key replaces the value in place.
class CosDictionary final : public CosObject {
public:
    static constexpr CosKind staticKind = CosKind::dictionary;
    CosDictionary() : CosObject(staticKind) {}
    explicit CosDictionary(std::vector<CosDictionaryEntry> entries);

    [[nodiscard]] std::size_t size() const { return entries_.size(); }
    [[nodiscard]] bool empty() const { return entries_.empty(); }
    // The value under the key, or an empty handle when the key is absent; references are not
    // resolved here.
    [[nodiscard]] CosObjectPtr get(std::string_view key) const;
    [[nodiscard]] CosObjectPtr operator[](std::string_view key) const { return get(key); }
    // The value as kind T, or empty when absent or of another kind (references not resolved).
    template <class T> [[nodiscard]] std::shared_ptr<T> getAs(std::string_view key) const
    {
        return cosCast<T>(get(key));
    }
    [[nodiscard]] bool containsKey(std::string_view key) const { return find(key) != npos; }
    void set(std::string key, CosObjectPtr value);
    // True when the key was present.
    bool remove(std::string_view key);
    void clear();
    // The text of /Type when it is itself a name; none when it is a reference or anything else.
    [[nodiscard]] std::optional<std::string> typeName() const;

    [[nodiscard]] const std::vector<CosDictionaryEntry>& entries() const { return entries_; }
    [[nodiscard]] auto begin() const { return entries_.begin(); }
    [[nodiscard]] auto end() const { return entries_.end(); }

private:
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);
    [[nodiscard]] std::size_t find(std::string_view key) const;

    std::vector<CosDictionaryEntry> entries_;
    // Built only for large dictionaries (name trees, big resource sets) where a linear scan of the
    // entries would make building them quadratic; dropped whenever a removal shifts positions.
    struct KeyHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view key) const noexcept { return std::hash<std::string_view>{}(key); }
    };
    mutable std::unique_ptr<std::unordered_map<std::string, std::size_t, KeyHash, std::equal_to<>>> index_;
};

class CosReference final : public CosObject {
public:
    static constexpr CosKind staticKind = CosKind::reference;
    CosReference(std::int64_t objectNumber, std::int64_t generation)
        : CosObject(staticKind), objectNumber_(objectNumber), generation_(generation)
    {
    }
    CosReference(const CosReference&) = default;
    CosReference& operator=(const CosReference& other)
    {
        objectNumber_ = other.objectNumber_;
        generation_ = other.generation_;
        return *this;
    }
    ~CosReference() override = default;

    [[nodiscard]] std::int64_t objectNumber() const { return objectNumber_; }
    [[nodiscard]] std::int64_t generation() const { return generation_; }
    [[nodiscard]] std::size_t hash() const;
    friend bool operator==(const CosReference& a, const CosReference& b)
    {
        return a.objectNumber_ == b.objectNumber_ && a.generation_ == b.generation_;
    }

private:
    std::int64_t objectNumber_;
    std::int64_t generation_;
};

// A stream: its dictionary, the payload as stored in the file (still filtered, and in an encrypted
// file still encrypted), and the reference it was loaded under. Payloads parsed from a file are
// views into the file buffer; changing a stream's content means building a new stream.
class CosStream final : public CosObject {
public:
    static constexpr CosKind staticKind = CosKind::stream;
    CosStream(std::shared_ptr<CosDictionary> dictionary, CosBytes data);
    CosStream(std::shared_ptr<CosDictionary> dictionary, Bytes data)
        : CosStream(std::move(dictionary), CosBytes(std::move(data)))
    {
    }

    [[nodiscard]] const std::shared_ptr<CosDictionary>& dictionary() const { return dictionary_; }
    [[nodiscard]] const CosBytes& data() const { return data_; }
    // Set by the document when it loads the stream; streams made in memory keep none.
    [[nodiscard]] const std::optional<CosReference>& reference() const { return reference_; }

private:
    friend class CosDocument;
    void setReference(std::optional<CosReference> reference) { reference_ = std::move(reference); }

    std::shared_ptr<CosDictionary> dictionary_;
    CosBytes data_;
    std::optional<CosReference> reference_;
};

// A parsed "N G obj ... endobj" triple; not itself an object.
struct CosIndirectObject {
    std::int64_t objectNumber = 0;
    std::int64_t generation = 0;
    CosObjectPtr object;
    [[nodiscard]] std::string toString() const;
};

// The diagnostic text of a real: the shortest decimal that reads back as the same double, in
// positional notation, integral values with ".0" ("NaN", "Infinity", "-Infinity" otherwise).
[[nodiscard]] std::string shortestRealText(double value);

} // namespace pdf

template <> struct std::hash<pdf::CosReference> {
    std::size_t operator()(const pdf::CosReference& reference) const noexcept { return reference.hash(); }
};
