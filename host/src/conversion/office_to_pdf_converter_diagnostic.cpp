// The path-free diagnostic map of a failed office conversion or preview.

#include "conversion/office_to_pdf_converter.h"

#include "child_process.h"

#include <palvex_pdf/core/errors.h>

namespace host {
namespace {

using channels::EncodableMap;
using channels::makeMap;
using Case = OfficeToPdfError::Case;

// Compares the whole domain text, case included. One of the three kept names passes through
// unchanged, and any other text, an empty one too, becomes "other", so free text handed in as a
// domain cannot reach the map.
QString safeNativeDomain(const QString& domain)
{
    static const QStringList kept = {QStringLiteral("NSCocoaErrorDomain"), posixErrorDomain,
                                     QStringLiteral("NSOSStatusErrorDomain")};
    return kept.contains(domain) ? domain : QStringLiteral("other");
}

EncodableMap codes(const char* renderer, const QString& category)
{
    return makeMap({{QStringLiteral("renderer"), QString::fromLatin1(renderer)}, {QStringLiteral("category"), category}});
}

EncodableMap codes(const char* renderer, const char* category) { return codes(renderer, QString::fromLatin1(category)); }

// Appends without looking for the key, so a caller must pass one the map does not hold yet; a
// second "nativeCode" would leave two entries.
void add(EncodableMap& map, const char* key, channels::EncodableValue value)
{
    map.push_back({QString::fromLatin1(key), std::move(value)});
}

EncodableMap withNative(EncodableMap map, const QString& domain, std::int64_t code)
{
    add(map, "nativeDomain", safeNativeDomain(domain));
    add(map, "nativeCode", code);
    return map;
}

// Of the error's texts only two kinds reach the map: a domain, filtered by withNative, and the
// reason code of libreOfficeNoPdf. Program names, script messages and descriptions are dropped
// here because they can hold paths. The switch has no default, so a new case needs its own branch
// or it ends in the general category below.
EncodableMap officeErrorDiagnostic(const OfficeToPdfError& error)
{
    const std::int64_t code = error.code().value_or(0);
    switch (error.kind()) {
    case Case::applicationMissing:
        return codes("native", "renderer_missing");
    case Case::scriptFailed:
        return codes("word", "script_failed");
    case Case::libreOfficeFailed:
        return codes("libreoffice", "staging_failed");
    case Case::allConvertersFailed:
        return codes("native", "all_renderers_failed");
    case Case::libreOfficeRunFailed:
        return withNative(codes("libreoffice", "run_failed"), error.text(), code);
    case Case::libreOfficeProcessExit: {
        auto map = codes("libreoffice", "process_exit");
        // The factory takes the status as 32 bits and stores it as 64, so this narrowing gives
        // back the same number. Status 77 after a normal exit gives exitCode 77 and
        // terminationReason 1.
        add(map, "exitCode", static_cast<std::int32_t>(code));
        add(map, "terminationReason", error.secondCode().value_or(0));
        return map;
    }
    case Case::libreOfficeNoPdf:
        // The text becomes the category as it stands. It has to be a fixed code such as "no_pdf"
        // or "export_failed", which is what safeMissingPdfReason returns, and never a message.
        return codes("libreoffice", error.text());
    case Case::wordNativeFailure: {
        auto map = codes("word", "automation_failed");
        // Without a script error number the key is left out, so a reader can tell "no number" from
        // a real 0.
        if (error.code()) {
            add(map, "nativeCode", *error.code());
        }
        return map;
    }
    case Case::wordOpenFailure:
        return withNative(codes("word", "open_failed"), error.text(), code);
    case Case::invalidPaths:
        return codes("native", "invalid_input");
    case Case::sourceMissing:
        return codes("native", "source_missing");
    case Case::outputExists:
        return codes("native", "destination_exists");
    case Case::outputDirectoryMissing:
        return codes("native", "destination_directory_missing");
    case Case::outputMissing:
        return codes("native", "pdf_missing_or_invalid");
    case Case::cleanupFailed:
        return codes("native", "cleanup_failed");
    case Case::libreOfficeInvalidPdf:
        return codes("libreoffice", "invalid_pdf");
    case Case::libreOfficeTimedOut:
        return codes("libreoffice", "timeout");
    case Case::wordOpenTimeout:
        return codes("word", "open_timeout");
    }
    return codes("native", "filesystem_or_native_failure");
}

// An error that carries an operating-system error number keeps it; anything else is "other".
int osErrnoOf(const std::exception& error)
{
    if (const auto* fileError = dynamic_cast<const app::FileSystemException*>(&error)) {
        return fileError->osErrno();
    }
    if (const auto* startError = dynamic_cast<const ProcessStartError*>(&error)) {
        return startError->osErrno();
    }
    return 0;
}

} // namespace

// A finished preview failure hands back its own map untouched, which keeps the stage and attempts
// gathered during the run. For other errors the number decides the domain: errno 28 gives the
// POSIX domain with 28, while an error without a number gives "other" with 0.
EncodableMap OfficeToPdfConverter::safeDiagnostic(const std::exception& error)
{
    if (const auto* failure = dynamic_cast<const OfficePreviewFailure*>(&error)) {
        return failure->diagnostic();
    }
    if (const auto* officeError = dynamic_cast<const OfficeToPdfError*>(&error)) {
        return officeErrorDiagnostic(*officeError);
    }
    const int osErrno = osErrnoOf(error);
    return withNative(codes("native", "filesystem_or_native_failure"),
                      osErrno != 0 ? posixErrorDomain : QStringLiteral("other"), osErrno);
}

// The type inside an exception_ptr can only be reached by rethrowing it. The pointer must not be
// null, since std::rethrow_exception requires an exception to throw.
EncodableMap OfficeToPdfConverter::safeDiagnostic(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return safeDiagnostic(e);
    } catch (...) {
        return withNative(codes("native", "filesystem_or_native_failure"), QStringLiteral("other"), 0);
    }
}

} // namespace host
