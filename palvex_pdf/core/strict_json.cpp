#include "palvex_pdf/core/strict_json.h"

#include "palvex_pdf/core/errors.h"
#include "palvex_pdf/core/secure_bytes.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <memory>
#include <unordered_set>
#include <vector>

namespace app {
namespace {

// Builds the value through the SAX interface so that duplicate keys, which the DOM parser would
// silently overwrite, can be refused.
class StrictBuilder : public nlohmann::json_sax<OrderedJson> {
public:
    explicit StrictBuilder(int maxDepth) : maxDepth_(maxDepth) {}

    bool null() override { return put(OrderedJson(nullptr)); }
    bool boolean(bool v) override { return put(OrderedJson(v)); }
    bool number_integer(number_integer_t v) override { return put(OrderedJson(v)); }
    bool number_unsigned(number_unsigned_t v) override { return put(OrderedJson(v)); }
    bool number_float(number_float_t v, const string_t&) override { return put(OrderedJson(v)); }
    bool string(string_t& v) override { return put(OrderedJson(std::move(v))); }
    bool binary(binary_t&) override { return fail("binary values are not JSON"); }

    bool start_object(std::size_t) override { return open(OrderedJson::object()); }
    bool key(string_t& k) override
    {
        auto& frame = stack_.back();
        if (frame.hasKey(k)) {
            return fail("duplicate key \"" + k + "\"");
        }
        frame.pendingKey = std::move(k);
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(OrderedJson::array()); }
    bool end_array() override { return close(); }

    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) override
    {
        offset_ = static_cast<qint64>(position);
        return fail(ex.what());
    }

    OrderedJson take() { return std::move(root_); }
    [[nodiscard]] const std::string& error() const { return error_; }
    [[nodiscard]] std::optional<qint64> offset() const { return offset_; }

private:
    // Up to this many members, a duplicate is looked for among the members themselves; beyond,
    // in a set, so that a huge object stays linear without allocating for every small one.
    static constexpr std::size_t kScannedMembers = 16;

    struct Frame {
        OrderedJson value;
        std::unique_ptr<std::unordered_set<std::string>> manyKeys;
        std::string pendingKey;

        // Every earlier key of the object already holds its value: a value follows each key.
        bool hasKey(const std::string& k)
        {
            const auto& members = value.get_ref<const OrderedJson::object_t&>();
            if (!manyKeys && members.size() < kScannedMembers) {
                return std::any_of(members.begin(), members.end(), [&k](const auto& member) { return member.first == k; });
            }
            if (!manyKeys) {
                manyKeys = std::make_unique<std::unordered_set<std::string>>();
                for (const auto& member : members) {
                    manyKeys->insert(member.first);
                }
            }
            return !manyKeys->insert(k).second;
        }
    };

    bool fail(std::string message)
    {
        if (error_.empty()) {
            error_ = std::move(message);
        }
        return false;
    }
    bool put(OrderedJson v)
    {
        if (stack_.empty()) {
            root_ = std::move(v);
            return true;
        }
        auto& frame = stack_.back();
        if (frame.value.is_object()) {
            // The key was checked unique already: append instead of searching the members again.
            auto& members = frame.value.get_ref<OrderedJson::object_t&>();
            members.OrderedJson::object_t::Container::emplace_back(std::move(frame.pendingKey), std::move(v));
        } else {
            frame.value.push_back(std::move(v));
        }
        return true;
    }
    bool open(OrderedJson container)
    {
        if (static_cast<int>(stack_.size()) >= maxDepth_) {
            return fail("nesting too deep");
        }
        stack_.push_back({std::move(container), {}, {}});
        return true;
    }
    bool close()
    {
        OrderedJson done = std::move(stack_.back().value);
        stack_.pop_back();
        return put(std::move(done));
    }

    int maxDepth_;
    std::vector<Frame> stack_;
    OrderedJson root_;
    std::string error_;
    std::optional<qint64> offset_;
};

// The serializer's output, appended to a buffer that wipes whatever storage it outgrows.
class SecureJsonOutput : public nlohmann::detail::output_adapter_protocol<char> {
public:
    explicit SecureJsonOutput(SecureBytes& out) : out_(out) {}
    void write_character(char c) override { out_.append(QByteArrayView(&c, 1)); }
    void write_characters(const char* s, std::size_t length) override { out_.append(QByteArrayView(s, static_cast<qsizetype>(length))); }

private:
    SecureBytes& out_;
};

void wipeString(std::string& text)
{
    if (!text.empty()) {
        OPENSSL_cleanse(text.data(), text.size());
    }
    text.clear();
}

} // namespace

OrderedJson parseStrictJson(QByteArrayView text, int maxDepth)
{
    StrictBuilder builder(maxDepth);
    const auto* begin = reinterpret_cast<const char*>(text.data());
    const bool ok = OrderedJson::sax_parse(begin, begin + text.size(), &builder, nlohmann::detail::input_format_t::json, true);
    if (!ok) {
        throw FormatException(QStringLiteral("invalid JSON: ") + QString::fromStdString(builder.error()), builder.offset());
    }
    return builder.take();
}

QByteArray toJsonText(const OrderedJson& value)
{
    return QByteArray::fromStdString(value.dump(-1, ' ', false, nlohmann::detail::error_handler_t::strict));
}

SecureBytes toSecureJsonText(const OrderedJson& value)
{
    SecureBytes out;
    nlohmann::detail::serializer<OrderedJson> serializer(std::make_shared<SecureJsonOutput>(out), ' ', nlohmann::detail::error_handler_t::strict);
    serializer.dump(value, false, false, 0);
    return out;
}

void wipeJsonStrings(OrderedJson& value)
{
    if (value.is_string()) {
        wipeString(value.get_ref<std::string&>());
    } else if (value.is_object()) {
        for (auto& member : value.items()) {
            wipeJsonStrings(member.value());
        }
    } else if (value.is_array()) {
        for (auto& element : value) {
            wipeJsonStrings(element);
        }
    }
}

QByteArray toPrettyJsonText(const OrderedJson& value)
{
    return QByteArray::fromStdString(value.dump(2, ' ', false, nlohmann::detail::error_handler_t::strict));
}

} // namespace app
