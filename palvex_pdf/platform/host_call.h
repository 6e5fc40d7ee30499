#pragma once

#include "palvex_pdf/core/secure_bytes.h"

#include <channels/encodable_value.h>

#include <QCoroTask>
#include <QString>

namespace channels {
class BinaryMessenger;
}

namespace app {

// Calls a host method whose answer is a yes or no. An empty answer (or anything but a boolean)
// counts as false; the host's channel errors pass on unchanged as channels::PlatformException.
[[nodiscard]] QCoro::Task<bool> invokeHostForBool(channels::BinaryMessenger& messenger, QString channel, QString method,
                                                  channels::EncodableValue arguments);

// A copy of document bytes for a channel argument; the channel wipes it once the call is done.
[[nodiscard]] channels::Uint8List channelBytes(const SecureBytes& bytes);

} // namespace app
