/*
 * Opens a document with the desktop's program and reports the outcome once. The path is checked on
 * the calling thread; a pool job then asks xdg-mime for a handler and starts xdg-open, and the
 * continuation it returns goes on with the result on the GUI thread. From there a self-deleting
 * watch and its timer compete to answer through a shared Once, where the first answer wins.
 */
#include "conversion/pdf_in_word_opener.h"

#include "child_process.h"
#include "conversion/office_paths.h"
#include "conversion/private_files.h"
#include "off_thread.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QSocketNotifier>
#include <QTimer>

#include <memory>

namespace host {
namespace {

QString mimeTypeFor(const QString& extension)
{
    return extension == QLatin1String("pdf")
               ? QStringLiteral("application/pdf")
               : QStringLiteral("application/vnd.openxmlformats-officedocument.wordprocessingml.document");
}

// The completion of one launch, called once; touched only on the GUI thread, so it needs no lock.
struct Once {
    explicit Once(PdfInWordOpener::Completion c) : completion(std::move(c)) {}
    void finish(const std::exception_ptr& error)
    {
        if (!answered) {
            // Set before the call, so a completion that leads back here cannot be called twice.
            answered = true;
            completion(error);
        }
    }
    bool answered = false;
    PdfInWordOpener::Completion completion;
};

// Watches xdg-open on the GUI thread, without holding a thread, until it ends: the opened program
// may keep it running for as long as the user works in it.
class LaunchWatch : public QObject {
public:
    // Needs the GUI thread's event loop for its timers and notifier. Nobody else owns the watch:
    // it lives until check() sees the process end.
    LaunchWatch(std::shared_ptr<ChildProcess> process, std::shared_ptr<Once> once, std::chrono::milliseconds mark)
        : process_(std::move(process)), once_(std::move(once))
    {
        // Still running at the mark counts as success. With the default of 5 seconds, an exit with
        // status 1 after 2 seconds reports a failure, while the same exit after 7 seconds changes
        // nothing.
        QTimer::singleShot(mark, this, [once = once_] { once->finish(nullptr); });
        // Without a descriptor to wait on, the process is polled every 100 ms instead.
        if (process_->exitNotifierFd() >= 0) {
            notifier_ = std::make_unique<QSocketNotifier>(process_->exitNotifierFd(), QSocketNotifier::Read);
            connect(notifier_.get(), &QSocketNotifier::activated, this, &LaunchWatch::check);
        } else {
            auto* poller = new QTimer(this);
            connect(poller, &QTimer::timeout, this, &LaunchWatch::check);
            poller->start(100);
        }
        // A process that has already ended is answered here, so the completion may run inside the
        // constructor. That works because check() uses deleteLater(), which leaves the object
        // alive until the event loop runs again.
        check();
    }

private:
    void check()
    {
        if (notifier_) {
            // The process descriptor closes when the process is reaped.
            notifier_->setEnabled(false);
        }
        const auto end = process_->poll();
        if (!end) {
            if (notifier_) {
                // Listening resumes only while the process runs and its descriptor is therefore
                // still open.
                notifier_->setEnabled(true);
            }
            return;
        }
        // The watch goes on past the success mark so that the process is still reaped; this answer
        // is then ignored by Once.
        once_->finish(end->status == 0
                          ? nullptr
                          : std::make_exception_ptr(PdfInWordOpener::OpenError(PdfInWordOpener::OpenError::Case::wordLaunchFailed)));
        notifier_.reset();
        deleteLater();
    }

    std::shared_ptr<ChildProcess> process_;
    std::shared_ptr<Once> once_;
    std::unique_ptr<QSocketNotifier> notifier_;
};

} // namespace

// description() reads kind_, so kind_ has to stay declared before what_.
PdfInWordOpener::OpenError::OpenError(Case kind) : kind_(kind), what_(description().toStdString()) {}

QString PdfInWordOpener::OpenError::description() const
{
    switch (kind_) {
    case Case::invalidPdf:
        return QStringLiteral("Selecciona un PDF válido para abrirlo en Word.");
    case Case::invalidDocx:
        return QStringLiteral("No se pudo preparar el Word editable.");
    case Case::sourceMissing:
        return QStringLiteral("No se encuentra el PDF de origen.");
    case Case::wordMissing:
        return QStringLiteral("El programa para abrir este archivo no está instalado en este equipo.");
    case Case::wordLaunchFailed:
        return QStringLiteral("No se pudo abrir este archivo con el programa predeterminado.");
    }
    return {};
}

PdfInWordOpener::PdfInWordOpener() : PdfInWordOpener(Settings{}) {}

PdfInWordOpener::PdfInWordOpener(Settings settings) : settings_(std::move(settings)) {}

void PdfInWordOpener::launch(const QString& sourcePath, const QString& extension, Completion completion) const
{
    const QString path = standardizedPath(sourcePath);
    // The suffix is lower-cased but `extension` is not: "A.PDF" passes for "pdf", whereas an
    // `extension` of "PDF" would match no file.
    if (!sourcePath.startsWith(QLatin1Char('/')) || QFileInfo(path).suffix().toLower() != extension) {
        completion(std::make_exception_ptr(
            OpenError(extension == QLatin1String("pdf") ? OpenError::Case::invalidPdf : OpenError::Case::invalidDocx)));
        return;
    }
    if (!isExistingNonFolder(path)) {
        completion(std::make_exception_ptr(OpenError(OpenError::Case::sourceMissing)));
        return;
    }
    // From here on the timer, the watch and the error paths share the completion, so it moves into
    // Once; the early returns above call it directly.
    auto once = std::make_shared<Once>(std::move(completion));
    const QStringList environment = settings_.environment.value_or(QProcessEnvironment::systemEnvironment().toStringList());
    // The job captures copies and not `this`, so the opener may be destroyed while the job runs.
    runOffThread([settings = settings_, environment, path, mime = mimeTypeFor(extension), once]() -> GuiContinuation {
        const auto handler = runForOutput(
            {settings.xdgMime, {QStringLiteral("query"), QStringLiteral("default"), mime}, environment},
            settings.handlerQueryLimit);
        // No result and blank output are treated alike: no program is set for the type.
        if (!handler || handler->trimmed().isEmpty()) {
            return [once] { once->finish(std::make_exception_ptr(OpenError(OpenError::Case::wordMissing))); };
        }
        try {
            auto process = std::make_shared<ChildProcess>(ChildProcessSpec{settings.xdgOpen, {path}, environment});
            // The program xdg-open starts lives in its group and must outlast the host.
            process->detach();
            // The watch is created in the continuation, not in the job, because a pool thread has
            // no event loop to drive it.
            return [process, once, mark = settings.successMark] { new LaunchWatch(process, once, mark); };
        } catch (const ProcessStartError&) {
            return [once, error = std::current_exception()] { once->finish(error); };
        }
    });
}

} // namespace host
