#pragma once

#include <QByteArray>

#include <cstring>

namespace channels::detail {

// Document bytes travel inside messages: a message is wiped once it has been decoded or dropped,
// unless another owner still reads it (wiping would corrupt their copy).
inline void wipe(QByteArray& bytes)
{
    if (!bytes.isEmpty() && bytes.isDetached()) {
        std::memset(bytes.data(), 0, static_cast<std::size_t>(bytes.size()));
    }
}

} // namespace channels::detail
