/*
 * Pairs a view with a shared owner of the memory, so that slices refer to the same bytes without
 * copying and keep them alive.
 */
#include "pdf_cos/cos_bytes.h"

#include "pdf_cos/cos_exceptions.h"

namespace pdf {

CosBytes::CosBytes(Bytes owned)
{
    auto holder = std::make_shared<const Bytes>(std::move(owned));
    view_ = ByteView(holder->data(), holder->size());
    owner_ = std::move(holder);
}

CosBytes CosBytes::slice(std::size_t offset, std::size_t length) const
{
    // Comparing with the remainder avoids offset + length, which could wrap around.
    if (offset > view_.size() || length > view_.size() - offset) {
        throw RangeError::range(static_cast<std::int64_t>(offset), 0, static_cast<std::int64_t>(view_.size()), "offset");
    }
    return CosBytes(owner_, view_.subspan(offset, length));
}

} // namespace pdf
