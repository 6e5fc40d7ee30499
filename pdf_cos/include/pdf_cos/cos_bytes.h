#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace pdf {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

// A read-only byte range that may be a view into a larger buffer (a file held in memory) or own
// its bytes. The owner handle keeps the underlying buffer alive, so a stream parsed from a file
// stays valid even when the document that parsed it is gone. Copying shares, never duplicates.
class CosBytes {
public:
    CosBytes() = default;
    // Takes the bytes over.
    explicit CosBytes(Bytes owned);
    // A view kept alive by `owner`. An empty owner means the caller guarantees the lifetime.
    CosBytes(std::shared_ptr<const void> owner, ByteView view) : owner_(std::move(owner)), view_(view) {}

    [[nodiscard]] ByteView view() const { return view_; }
    [[nodiscard]] const std::uint8_t* data() const { return view_.data(); }
    [[nodiscard]] std::size_t size() const { return view_.size(); }
    [[nodiscard]] bool empty() const { return view_.empty(); }
    [[nodiscard]] auto begin() const { return view_.begin(); }
    [[nodiscard]] auto end() const { return view_.end(); }
    [[nodiscard]] std::string_view asStringView() const
    {
        return {reinterpret_cast<const char*>(view_.data()), view_.size()};
    }
    [[nodiscard]] Bytes toVector() const { return {view_.begin(), view_.end()}; }
    // A sub-range sharing the same owner; the range must lie inside this one.
    [[nodiscard]] CosBytes slice(std::size_t offset, std::size_t length) const;
    [[nodiscard]] const std::shared_ptr<const void>& owner() const { return owner_; }

private:
    std::shared_ptr<const void> owner_;
    ByteView view_;
};

// Receives a written file piece by piece, in order.
using CosByteSink = std::function<void(ByteView)>;
// What a writer gathers before handing it to a sink: large enough for few writes, small enough
// that the buffer stays a fraction of the file.
inline constexpr std::size_t kCosSinkPieceSize = std::size_t { 256 } << 10;

inline ByteView byteView(std::string_view text)
{
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

inline std::string_view stringView(ByteView bytes)
{
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Appends the characters of `text`, one byte each.
inline void appendBytes(Bytes& out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }

// The value of one hexadecimal digit of either case, or -1 for any other byte.
constexpr int hexValue(std::uint8_t byte)
{
    if (byte >= '0' && byte <= '9') {
        return byte - '0';
    }
    if (byte >= 'a' && byte <= 'f') {
        return byte - 'a' + 10;
    }
    if (byte >= 'A' && byte <= 'F') {
        return byte - 'A' + 10;
    }
    return -1;
}

} // namespace pdf
