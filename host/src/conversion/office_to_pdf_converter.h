#pragma once

#include "conversion/office_applications.h"
#include "conversion/office_to_pdf_error.h"

#include <channels/encodable_value.h>

#include <QString>
#include <QStringList>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>

namespace host {

// Office documents (DOCX, XLSX, PPTX) to new PDF files, and the PDF preview of a DOCX. A scriptable
// office program is used where one is found (never on Linux), LibreOffice without a window
// otherwise. Every call blocks its thread for the whole conversion and keeps no state; the work
// happens in hidden private folders beside the output, removed on every way out.
class OfficeToPdfConverter {
public:
    struct Settings {
        std::shared_ptr<OfficeApplications> officeApplications = std::make_shared<NoOfficeApplications>();
        // The first location that is an executable file is LibreOffice's `soffice`.
        QStringList libreOfficeLocations = {QStringLiteral("/usr/bin/soffice"),
                                            QStringLiteral("/usr/lib/libreoffice/program/soffice")};
        std::chrono::milliseconds libreOfficeLimit{std::chrono::seconds(120)};
        // After the limit: how long the process group has between SIGTERM and SIGKILL.
        std::chrono::milliseconds terminationGrace{std::chrono::seconds(5)};
    };

    // The error every failed preview ends with once its staging folder exists: the underlying
    // error and the path-free diagnostic map.
    class OfficePreviewFailure : public std::exception {
    public:
        OfficePreviewFailure(std::exception_ptr reason, bool reasonIsApplicationMissing, channels::EncodableMap diagnostic);
        [[nodiscard]] const std::exception_ptr& reason() const { return reason_; }
        [[nodiscard]] const channels::EncodableMap& diagnostic() const { return diagnostic_; }
        [[nodiscard]] QString description() const;
        [[nodiscard]] const char* what() const noexcept override { return what_.c_str(); }

    private:
        std::exception_ptr reason_;
        bool applicationMissing_;
        channels::EncodableMap diagnostic_;
        std::string what_;
    };

    OfficeToPdfConverter();
    explicit OfficeToPdfConverter(Settings settings);

    // Converts `sourcePath` (absolute, ".docx", ".xlsx" or ".pptx" in any case) to a new PDF at
    // `outputPath` (absolute, ".pdf"). Throws OfficeToPdfError, or app::FileSystemException from
    // the file work (among them EEXIST when a file appeared at the output meanwhile: nothing the
    // user has is replaced).
    void convert(const QString& sourcePath, const QString& outputPath) const;

    // Renders a DOCX to a new PDF at `outputPath`, published only when complete. Path and file
    // checks throw OfficeToPdfError; a staging folder that cannot be made throws its
    // app::FileSystemException; every later failure throws OfficePreviewFailure.
    void renderDocxPreview(const QString& sourcePath, const QString& outputPath) const;

    // The diagnostic map of any error: fixed codes, integers and kept error domains only, never a
    // path, a file name or a message.
    [[nodiscard]] static channels::EncodableMap safeDiagnostic(const std::exception& error);
    [[nodiscard]] static channels::EncodableMap safeDiagnostic(const std::exception_ptr& error);

    // The reason code LibreOffice's log gives for a missing PDF, judged on its first 64 KiB.
    [[nodiscard]] static QString safeMissingPdfReason(const QString& logPath);

    // The `soffice` program when LibreOffice is installed.
    [[nodiscard]] std::optional<QString> installedLibreOffice() const;

private:
    friend class DocxPreview;

    void convertWithOffice(const QString& source, const QString& output, const QString& bundleId,
                           const QString& application) const;
    void convertWithLibreOffice(const QString& source, const QString& output, const QString& soffice) const;

    Settings settings_;
};

} // namespace host
