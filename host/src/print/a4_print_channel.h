#pragma once

#include "host_channels.h"
#include "print/a4_print_job.h"

#include <channels/method_channel.h>

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>

class QPrinter;

namespace host {

// The channel "pdf_velmora/print_a4": prints PDF bytes whose every page is already an A4 sheet
// through the print dialog and CUPS, one-sided, A4 in the orientation of the first page, no
// margins, each page on its own sheet, scaled down to fit and never enlarged. One job at a time;
// the job's copy of the bytes is zero-filled when it ends, whatever the outcome.
class A4PrintChannel {
public:
    static inline const QString channelName = QStringLiteral("pdf_velmora/print_a4");

    // Shows the print dialog for the printer as a window-modal sheet on `window`; `done` runs
    // once, with whether the user chose to print.
    using PrintPanel = std::function<void(QPrinter& printer, QWidget* window, std::function<void(bool accepted)> done)>;

    A4PrintChannel(QWidget* view, PrintPanel panel);
    ~A4PrintChannel();
    A4PrintChannel(const A4PrintChannel&) = delete;
    A4PrintChannel& operator=(const A4PrintChannel&) = delete;

    [[nodiscard]] static PrintPanel dialogPanel();
    static channels::MethodCallHandler handlerFor(std::shared_ptr<A4PrintChannel> channel);
    static HostChannelService hostService();

    [[nodiscard]] bool busy() const { return job_ != nullptr; }

private:
    void handle(const channels::MethodCall& call, const channels::MethodResultPtr& result);
    void present(QWidget* window);
    void finish(bool printed, const std::optional<std::pair<QString, QString>>& error);

    QPointer<QWidget> view_;
    PrintPanel panel_;
    std::unique_ptr<A4PrintJob> job_;
    std::unique_ptr<QPrinter> printer_;
    channels::MethodResultPtr result_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace host
