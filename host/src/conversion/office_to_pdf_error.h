#pragma once

#include <QString>

#include <cstdint>
#include <exception>
#include <optional>
#include <string>

namespace host {

// The error domain of failures that carry an operating-system error number.
inline const QString posixErrorDomain = QStringLiteral("NSPOSIXErrorDomain");

// The failures of the office conversions and the DOCX preview. The description is the finished
// Spanish text the conversion channel sends; the application side reads words of it ("instala ",
// "no se encuentra", "ruta de salida"), so they stay when the wording changes.
class OfficeToPdfError : public std::exception {
public:
    enum class Case {
        applicationMissing,
        scriptFailed,
        libreOfficeFailed,
        allConvertersFailed,
        libreOfficeRunFailed,
        libreOfficeProcessExit,
        libreOfficeNoPdf,
        wordNativeFailure,
        wordOpenFailure,
        invalidPaths,
        sourceMissing,
        outputExists,
        outputDirectoryMissing,
        outputMissing,
        cleanupFailed,
        libreOfficeInvalidPdf,
        libreOfficeTimedOut,
        wordOpenTimeout,
    };

    static OfficeToPdfError applicationMissing(const QString& programName);
    static OfficeToPdfError scriptFailed(const QString& message);
    static OfficeToPdfError libreOfficeFailed(const QString& message);
    static OfficeToPdfError allConvertersFailed(const QString& officeDescription, const QString& libreOfficeDescription);
    static OfficeToPdfError libreOfficeRunFailed(const QString& domain, std::int64_t code);
    static OfficeToPdfError libreOfficeProcessExit(std::int32_t status, int reason);
    static OfficeToPdfError libreOfficeNoPdf(const QString& reasonCode);
    static OfficeToPdfError wordNativeFailure(std::optional<std::int64_t> scriptErrorNumber);
    static OfficeToPdfError wordOpenFailure(const QString& domain, std::int64_t code);
    // The cases without values.
    explicit OfficeToPdfError(Case kind);

    [[nodiscard]] Case kind() const { return kind_; }
    [[nodiscard]] QString description() const;
    [[nodiscard]] const char* what() const noexcept override { return what_.c_str(); }

    // The values, by case: program name, message, reason code, error domain, or the Office
    // description of allConvertersFailed.
    [[nodiscard]] const QString& text() const { return text_; }
    // The LibreOffice description of allConvertersFailed.
    [[nodiscard]] const QString& secondText() const { return secondText_; }
    // Error code, exit status or script error number.
    [[nodiscard]] std::optional<std::int64_t> code() const { return code_; }
    // Termination reason of libreOfficeProcessExit (1 normal exit, 2 signal).
    [[nodiscard]] std::optional<std::int64_t> secondCode() const { return secondCode_; }

    friend bool operator==(const OfficeToPdfError& a, const OfficeToPdfError& b)
    {
        return a.kind_ == b.kind_ && a.text_ == b.text_ && a.secondText_ == b.secondText_ && a.code_ == b.code_ &&
               a.secondCode_ == b.secondCode_;
    }

private:
    OfficeToPdfError(Case kind, QString text, QString secondText, std::optional<std::int64_t> code,
                     std::optional<std::int64_t> secondCode);

    Case kind_;
    QString text_;
    QString secondText_;
    std::optional<std::int64_t> code_;
    std::optional<std::int64_t> secondCode_;
    std::string what_;
};

} // namespace host
