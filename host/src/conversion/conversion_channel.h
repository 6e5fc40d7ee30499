#pragma once

#include "conversion/pdf_in_word_opener.h"
#include "host_channels.h"

#include <channels/method_channel.h>

#include <QString>

#include <functional>
#include <memory>

class QThreadPool;

namespace host {

// The services behind the conversion channel. The conversions block their thread and throw on
// failure; the assessment never fails. A service left empty answers "not implemented".
struct ConversionServices {
    std::function<void(const QString& sourcePath, const QString& outputPath)> pdfToDocx;
    std::function<void(const QString& sourcePath, const QString& outputPath)> officeToPdf;
    std::function<void(const QString& sourcePath, const QString& outputPath)> officeToPdfPreview;
    // Called on the GUI thread; the completion runs once, on the GUI thread.
    std::function<void(const QString& sourcePath, const QString& extension, PdfInWordOpener::Completion)> openInWord;
    std::function<bool(const QString& sourcePath)> assessPdfForWord;
};

// Every native conversion behind one channel, "corvilo/conversion": checks each call, runs the
// blocking work off the GUI thread (office conversions and previews one at a time, in arrival
// order; the others side by side on the global pool) and answers each call exactly once on the
// GUI thread. No call is refused because another runs, and none can be cancelled.
class ConversionChannel {
public:
    static inline const QString channelName = QStringLiteral("corvilo/conversion");

    explicit ConversionChannel(ConversionServices services);
    // Drops office work not yet started and waits for the running one.
    ~ConversionChannel();
    ConversionChannel(const ConversionChannel&) = delete;
    ConversionChannel& operator=(const ConversionChannel&) = delete;

    // The handler to install on the channel; it keeps the channel object alive.
    static channels::MethodCallHandler handlerFor(std::shared_ptr<ConversionChannel> channel);

    // The production services: PDF to DOCX (stopping between pages once the program quits), the
    // office conversions, the preview, the opener and the Word text-loss assessment.
    static ConversionServices defaultServices();

    // The host channel list's entry.
    static HostChannelService hostService();

private:
    void handle(const channels::MethodCall& call, const channels::MethodResultPtr& result);
    void runConversion(const QString& method, const QString& source, const QString& output,
                       const channels::MethodResultPtr& result);

    ConversionServices services_;
    std::unique_ptr<QThreadPool> officePool_;
};

} // namespace host
