// The PDF preview of a DOCX: a staged private copy beside the output, the word processor first
// when one is found (never on Linux) and LibreOffice second, and the PDF published only when
// complete. A failure carries a diagnostic map of fixed codes.

#include "conversion/office_to_pdf_converter.h"

#include "conversion/localized_description.h"
#include "conversion/office_paths.h"
#include "conversion/private_files.h"
#include "conversion/valid_pdf.h"

#include <palvex_pdf/core/durable_file.h>
#include <palvex_pdf/core/errors.h>
#include <palvex_pdf/core/private_temp.h>

#include <QFile>
#include <QFileInfo>

#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace host {

namespace {

using channels::EncodableList;
using channels::EncodableMap;

// Sets a key of a diagnostic map, replacing its value when the key is already there.
void setKey(EncodableMap& map, const QString& key, channels::EncodableValue value)
{
    for (auto& entry : map) {
        // A key that is not a string yields null here and is skipped. The search stops at the
        // first match.
        if (const QString* text = entry.key.asString(); text != nullptr && *text == key) {
            entry.value = std::move(value);
            return;
        }
    }
    map.push_back({key, std::move(value)});
}

bool isApplicationMissing(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const OfficeToPdfError& e) {
        return e.kind() == OfficeToPdfError::Case::applicationMissing;
    } catch (...) {
        return false;
    }
}

} // namespace

// The text for what() is built last because description() reads applicationMissing_. Members are
// initialised in the order the class declares them, so what_ has to stay declared after that flag.
OfficeToPdfConverter::OfficePreviewFailure::OfficePreviewFailure(std::exception_ptr reason,
                                                                 bool reasonIsApplicationMissing,
                                                                 channels::EncodableMap diagnostic)
    : reason_(std::move(reason)), applicationMissing_(reasonIsApplicationMissing), diagnostic_(std::move(diagnostic)),
      what_(description().toStdString())
{
}

QString OfficeToPdfConverter::OfficePreviewFailure::description() const
{
    // Only LibreOffice can render a preview on Linux.
    return applicationMissing_ ? QStringLiteral("Para preparar la vista previa, instala LibreOffice.")
                               : QStringLiteral("No se pudo preparar la vista previa del Word.");
}

// One preview run: its staging, the stage the work has reached, the renderers tried so far.
class DocxPreview {
public:
    // Only works out names; nothing is created on disk yet. One UUID ties the three together: for
    // /a/out.pdf and UUID U they are /a/.docx-preview-U, the copy preview-U.docx inside it, and
    // /a/.docx-preview-ready-U.pdf beside it. The ready file lies outside the staging folder so
    // that the folder can be removed before the result is published. uuid_ must stay declared
    // before the members built from it.
    DocxPreview(const OfficeToPdfConverter& converter, const QString& output)
        : converter_(converter), output_(output), uuid_(upperCaseUuid()),
          staging_(QFileInfo(output).path() + QStringLiteral("/.docx-preview-") + uuid_),
          stagedSource_(staging_ + QStringLiteral("/preview-") + uuid_ + QStringLiteral(".docx")),
          stagedPdf_(staging_ + QStringLiteral("/preview.pdf")),
          ready_(QFileInfo(output).path() + QStringLiteral("/.docx-preview-ready-") + uuid_ + QStringLiteral(".pdf"))
    {
    }

    void run(const QString& source)
    {
        // Not wrapped in step(): fail() removes the staging tree, and until this call succeeds
        // there is no folder of this run to remove. Its exception therefore reaches the caller
        // unwrapped.
        createPrivateFolder(staging_, false);
        recorded_.emplace(staging_);
        recordedReady_.emplace(ready_);
        step([&] { copyToPrivateFile(source, stagedSource_); });
        const auto soffice = converter_.installedLibreOffice();
        const auto& office = *converter_.settings_.officeApplications;
        if (const auto word = office.find(OfficeApplications::wordBundleId)) {
            renderWithWordFirst(*word, soffice);
        } else {
            renderWithoutWord(soffice);
        }
        // Both render methods either return after a renderer ended without an exception or leave
        // by fail(). Whether the staged file is a usable PDF is first checked here.
        publish();
    }

private:
    void renderWithoutWord(const std::optional<QString>& soffice)
    {
        // Noted even though LibreOffice may still succeed: if a later step fails, the attempts
        // show that the word processor was not found.
        attempts_.push_back(missing("word"));
        if (!soffice) {
            attempts_.push_back(missing("libreoffice"));
            // This kind of error makes isApplicationMissing() true, which selects the text asking
            // to install LibreOffice. fail() does not return, so soffice holds a value below.
            fail(std::make_exception_ptr(OfficeToPdfError::applicationMissing(QStringLiteral("LibreOffice"))));
        }
        stage_ = QStringLiteral("render_libreoffice");
        step([&] { converter_.convertWithLibreOffice(stagedSource_, stagedPdf_, *soffice); });
    }

    // Keeps the first error while LibreOffice gets its turn, so a final failure can report both.
    // The stage is set inside the handlers, just before it may be needed; after a success
    // publish() sets the next one.
    void renderWithWordFirst(const QString& word, const std::optional<QString>& soffice)
    {
        auto& office = *converter_.settings_.officeApplications;
        std::exception_ptr first;
        try {
            office.probe(OfficeApplications::wordBundleId);
        } catch (...) {
            stage_ = QStringLiteral("authorize_word");
            first = std::current_exception();
        }
        if (!first) {
            try {
                converter_.convertWithOffice(stagedSource_, stagedPdf_, OfficeApplications::wordBundleId, word);
                return;
            } catch (...) {
                stage_ = QStringLiteral("render_word");
                first = std::current_exception();
            }
            attempts_.push_back(OfficeToPdfConverter::safeDiagnostic(first));
            // Only after a conversion was tried. When the probe failed, the staged copy was never
            // handed to the word processor.
            closeOwnedDocument();
        } else {
            attempts_.push_back(OfficeToPdfConverter::safeDiagnostic(first));
        }
        // A failed conversion may leave a file at the staged PDF path. The LibreOffice route
        // publishes there without replacing, so the leftover would make it fail.
        step([&] {
            if (existsNoFollow(stagedPdf_)) {
                removeFile(stagedPdf_);
            }
        });
        if (!soffice) {
            fail(first);
        }
        // Not step(), because the final error needs both descriptions. The resulting map has
        // category "all_renderers_failed" and stage "render_libreoffice", with one attempt for
        // each renderer, plus one between them if closing the document failed.
        try {
            converter_.convertWithLibreOffice(stagedSource_, stagedPdf_, *soffice);
        } catch (...) {
            const auto libreOfficeError = std::current_exception();
            attempts_.push_back(OfficeToPdfConverter::safeDiagnostic(libreOfficeError));
            stage_ = QStringLiteral("render_libreoffice");
            fail(std::make_exception_ptr(OfficeToPdfError::allConvertersFailed(
                localizedDescription(first), localizedDescription(libreOfficeError))));
        }
    }

    // A failure to close is only noted, with its own stage inside the attempt entry, and does not
    // keep LibreOffice from being tried.
    void closeOwnedDocument()
    {
        try {
            converter_.settings_.officeApplications->closeOwnedDocument(stagedSource_);
        } catch (...) {
            auto diagnostic = OfficeToPdfConverter::safeDiagnostic(std::current_exception());
            setKey(diagnostic, QStringLiteral("stage"), QStringLiteral("close_owned_word_preview"));
            attempts_.push_back(std::move(diagnostic));
        }
    }

    // Each stage is set before its work because fail() reads stage_ at the moment of the error.
    // The order matters: the PDF is checked, moved to the ready name, the staging folder removed,
    // and only then does the output appear. A staging folder that cannot be removed thus ends the
    // run without an output.
    void publish()
    {
        stage_ = QStringLiteral("validate_pdf");
        if (!validPdf(stagedPdf_)) {
            fail(std::make_exception_ptr(OfficeToPdfError(OfficeToPdfError::Case::outputMissing)));
        }
        stage_ = QStringLiteral("prepare_result");
        step([&] {
            // The mode is narrowed before the move, so the file never carries wider permissions
            // under the ready name.
            if (::chmod(QFile::encodeName(stagedPdf_).constData(), 0600) != 0) {
                app::throwErrno(QStringLiteral("chmod"), stagedPdf_);
            }
            app::DurableFile::publishNoReplace(stagedPdf_, ready_);
        });
        // Set only after the move succeeded. Before that, a file with this name would not be this
        // run's, and cleanup must leave it alone.
        ownsReady_ = true;
        stage_ = QStringLiteral("cleanup_staging");
        step([&] { app::removeTree(staging_); });
        stage_ = QStringLiteral("publish_result");
        // Whatever appeared at the output meanwhile stays; the ready file goes.
        step([&] { app::DurableFile::publishNoReplace(ready_, output_); });
    }

    // Turns whatever the work throws into the preview failure for the current stage. The work must
    // not call fail() itself, since that exception would be caught here and wrapped a second time.
    template <typename F> void step(F work)
    {
        try {
            work();
        } catch (...) {
            fail(std::current_exception());
        }
    }

    // The diagnostic is made before cleanup, so it still describes the original error. If cleanup
    // fails too, cleanupFailed becomes the reason and the category is overwritten while the other
    // keys stay: a LibreOffice timeout keeps renderer "libreoffice" but shows "cleanup_failed"
    // instead of "timeout".
    [[noreturn]] void fail(const std::exception_ptr& error)
    {
        auto diagnostic = OfficeToPdfConverter::safeDiagnostic(error);
        setKey(diagnostic, QStringLiteral("stage"), stage_);
        if (!attempts_.empty()) {
            setKey(diagnostic, QStringLiteral("attempts"), attempts_);
        }
        if (const auto cleanupError = removeOwnedStaging()) {
            setKey(diagnostic, QStringLiteral("cleanupFailure"), OfficeToPdfConverter::safeDiagnostic(cleanupError));
            setKey(diagnostic, QStringLiteral("category"), QStringLiteral("cleanup_failed"));
            throw OfficeToPdfConverter::OfficePreviewFailure(
                std::make_exception_ptr(OfficeToPdfError(OfficeToPdfError::Case::cleanupFailed)), false,
                std::move(diagnostic));
        }
        throw OfficeToPdfConverter::OfficePreviewFailure(error, isApplicationMissing(error), std::move(diagnostic));
    }

    // Removes the staging folder, then the ready file once it is ours; both are tried, and the
    // first failure is returned.
    std::exception_ptr removeOwnedStaging() const
    {
        std::exception_ptr firstFailure;
        try {
            app::removeTree(staging_);
        } catch (...) {
            firstFailure = std::current_exception();
        }
        // A ready file that is already gone does not count as a cleanup failure.
        if (ownsReady_ && existsNoFollow(ready_)) {
            try {
                removeFile(ready_);
            } catch (...) {
                if (!firstFailure) {
                    firstFailure = std::current_exception();
                }
            }
        }
        return firstFailure;
    }

    static void removeFile(const QString& path)
    {
        if (::unlink(QFile::encodeName(path).constData()) != 0) {
            app::throwErrno(QStringLiteral("remove"), path);
        }
    }

    // No exception exists for a program that was simply not found, so its attempt entry is built
    // by hand with the same two leading keys as the other diagnostics.
    static EncodableMap missing(const char* renderer)
    {
        return channels::makeMap({{QStringLiteral("renderer"), QString::fromLatin1(renderer)},
                                  {QStringLiteral("category"), QStringLiteral("missing")}});
    }

    // A reference, so the converter must outlive the run; renderDocxPreview keeps the run as a
    // temporary within one statement.
    const OfficeToPdfConverter& converter_;
    QString output_;
    QString uuid_;
    QString staging_;
    // The staging folder holds a copy of the document: recorded for the next start's sweep in
    // case this run is killed before it removes the folder.
    std::optional<app::PendingStagingFile> recorded_;
    // So is the ready file, from the moment it takes the rendered PDF until it is published.
    std::optional<app::PendingStagingFile> recordedReady_;
    QString stagedSource_;
    QString stagedPdf_;
    QString ready_;
    // The starting value covers the first guarded step, the copy of the source.
    QString stage_ = QStringLiteral("copy_source");
    EncodableList attempts_;
    bool ownsReady_ = false;
};

// The path rules are checked on the paths as given, the files on their standardized form. Both
// checks come before the run creates anything, so a rejected call leaves nothing to clean up.
void OfficeToPdfConverter::renderDocxPreview(const QString& sourcePath, const QString& outputPath) const
{
    checkOfficePaths(sourcePath, outputPath, QStringLiteral(".docx"));
    const QString source = standardizedPath(sourcePath);
    const QString output = standardizedPath(outputPath);
    checkOfficeFiles(source, output);
    DocxPreview(*this, output).run(source);
}

} // namespace host
