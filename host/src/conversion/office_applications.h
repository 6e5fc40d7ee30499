#pragma once

#include <QString>

#include <chrono>
#include <optional>

namespace host {

// The office programs the conversions can drive by scripting (a word processor, a spreadsheet),
// addressed by bundle identifier. No such program can be driven on Linux: the production form
// finds none, so every document kind takes LibreOffice. The routes that use them stay, served in
// tests by a fake.
class OfficeApplications {
public:
    static inline const QString wordBundleId = QStringLiteral("com.microsoft.Word");
    static inline const QString excelBundleId = QStringLiteral("com.microsoft.Excel");

    // How long the program may take to report the document open, and each script command.
    static constexpr std::chrono::seconds openWait{60};
    static constexpr std::chrono::seconds commandTimeout{180};
    static constexpr std::chrono::seconds probeTimeout{15};

    virtual ~OfficeApplications() = default;

    // Where the program registered for the bundle identifier is, or nothing when it is not
    // installed.
    [[nodiscard]] virtual std::optional<QString> find(const QString& bundleId) const = 0;
    // Opens the document (lexically standardised path, links not resolved) in the program and
    // saves it as PDF at `outputPath`. Throws OfficeToPdfError wordOpenTimeout, wordOpenFailure,
    // wordNativeFailure (word processor) or scriptFailed (spreadsheet).
    virtual void convert(const QString& sourcePath, const QString& outputPath, const QString& bundleId,
                         const QString& application) = 0;
    // Asks the word processor for its version, which shows whether the host may drive it.
    // Throws OfficeToPdfError wordNativeFailure.
    virtual void probe(const QString& bundleId) = 0;
    // Closes, without saving, the word processor's document whose file is `sourcePath`, if the
    // program runs and has it open. Throws OfficeToPdfError wordNativeFailure.
    virtual void closeOwnedDocument(const QString& sourcePath) = 0;
};

// The Linux form: no scriptable office program exists.
class NoOfficeApplications final : public OfficeApplications {
public:
    [[nodiscard]] std::optional<QString> find(const QString&) const override { return std::nullopt; }
    void convert(const QString&, const QString&, const QString&, const QString&) override;
    void probe(const QString&) override;
    void closeOwnedDocument(const QString&) override {}
};

} // namespace host
