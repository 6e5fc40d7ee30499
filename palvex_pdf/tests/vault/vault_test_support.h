#pragma once

#include "palvex_pdf/core/secure_bytes.h"
#include "palvex_pdf/vault/vault_key_scheme.h"

#include <QByteArray>

#include <deque>
#include <memory>

namespace app::testing {

// A random source that hands out queued bytes first (fixed salts, nonces, ids of known-answer
// tests) and a repeating counter pattern after them.
class ScriptedRandom {
public:
    void queue(const QByteArray& bytes) { queued_.insert(queued_.end(), bytes.begin(), bytes.end()); }
    [[nodiscard]] detail::VaultRandomSource source()
    {
        return [this](std::uint8_t* data, std::size_t size) {
            for (std::size_t i = 0; i < size; ++i) {
                if (!queued_.empty()) {
                    data[i] = static_cast<std::uint8_t>(queued_.front());
                    queued_.pop_front();
                } else {
                    data[i] = counter_++;
                }
            }
        };
    }

private:
    std::deque<char> queued_;
    std::uint8_t counter_ = 1;
};

inline SecureBytes secureFromHex(const char* hex)
{
    QByteArray bytes = QByteArray::fromHex(hex);
    SecureBytes secure(bytes);
    SecureBytes::wipe(bytes);
    return secure;
}

inline QString hexOf(const SecureBytes& bytes) { return QString::fromLatin1(bytes.view().toByteArray().toHex()); }

} // namespace app::testing
