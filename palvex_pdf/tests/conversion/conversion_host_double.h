#pragma once

#include "palvex_pdf/conversion/pdf_to_docx.h"

#include <channels/binary_messenger.h>
#include <channels/method_channel.h>

#include <QStringList>

#include <functional>
#include <map>

namespace app::testing {

// The host side of the conversion channel as a double: it records the calls and does what the
// test scripts for each method; "openDocxInWord" succeeds unless scripted, other methods are not
// implemented.
class ConversionHostDouble {
public:
    using Handler = std::function<void(const QString& source, const QString& output, const channels::MethodResultPtr& result)>;

    // By method name.
    std::map<QString, Handler> handlers;
    // "<method> <sourcePath> <outputPath>" of every call, in order.
    QStringList calls;
    QStringList opened;

    ConversionHostDouble() : channel_(messenger_.host(), QString::fromUtf16(PdfToDocxConverter::channelName))
    {
        channel_.setMethodCallHandler([this](const channels::MethodCall& call, const channels::MethodResultPtr& result) {
            const channels::EncodableMap* arguments = call.arguments.asMap();
            const auto text = [&](const char* key) {
                const channels::EncodableValue* value =
                    arguments != nullptr ? channels::findKey(*arguments, QString::fromLatin1(key)) : nullptr;
                return value != nullptr && value->asString() ? *value->asString() : QString();
            };
            calls.append(call.method + QLatin1Char(' ') + text("sourcePath") + QLatin1Char(' ') + text("outputPath"));
            if (const auto handler = handlers.find(call.method); handler != handlers.end() && handler->second) {
                handler->second(text("sourcePath"), text("outputPath"), result);
            } else if (call.method == QLatin1String("openDocxInWord")) {
                opened.append(text("sourcePath"));
                result->success();
            } else {
                result->notImplemented();
            }
        });
    }
    channels::BinaryMessenger& application() { return messenger_.application(); }

private:
    channels::InProcessMessenger messenger_;
    channels::MethodChannel channel_;
};

} // namespace app::testing
