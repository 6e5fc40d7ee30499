/*
 * Wraps a single host method call with a boolean answer, and copies protected bytes into the plain
 * list type that channel arguments use.
 */
#include "palvex_pdf/platform/host_call.h"

#include <channels/method_channel.h>

namespace app {

QCoro::Task<bool> invokeHostForBool(channels::BinaryMessenger& messenger, QString channel, QString method,
                                    channels::EncodableValue arguments)
{
    // Kept in the coroutine frame, so the channel object lasts until the answer has arrived.
    const channels::MethodChannel methodChannel(messenger, channel);
    QCoro::Task<channels::EncodableValue> call = methodChannel.invokeMethod(std::move(method), std::move(arguments));
    const channels::EncodableValue answer = co_await std::move(call);
    co_return answer.asBool().value_or(false);
}

channels::Uint8List channelBytes(const SecureBytes& bytes) { return {bytes.data(), bytes.data() + bytes.size()}; }

} // namespace app
