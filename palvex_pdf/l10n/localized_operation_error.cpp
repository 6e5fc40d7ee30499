/*
 * Turns a caught exception into one translated sentence by picking a feedback key and looking it
 * up in the AppStrings passed in. The exception_ptr overload rethrows to recover the type and
 * hands over to the exception overload, which tries dynamic casts in a fixed order and passes a
 * hit to the helper for that kind. Helpers decide by error code, by errno or HTTP status, or by
 * fragments of the lower-cased message. The state kept between calls is the compiled patterns and
 * the list of added rules, which is consulted once the built-in branches have declined.
 */
#include "palvex_pdf/l10n/localized_operation_error.h"

#include "channels/method_channel.h"
#include "palvex_pdf/conversion/pdf_to_docx_conversion_exception.h"
#include "palvex_pdf/core/errors.h"
#include "palvex_pdf/core/network_exception.h"
#include "palvex_pdf/data/library_in_use_exception.h"
#include "palvex_pdf/pdf/page_copy_loss_refusal.h"
#include "palvex_pdf/pdf/pdf_export_target_refused_exception.h"
#include "palvex_pdf/vault_sync/dav_exception.h"
#include "pdf_cos/cos_exceptions.h"

#include <QRegularExpression>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <system_error>

#include <initializer_list>
#include <utility>
#include <vector>

namespace app {
namespace {

using KeyTable = std::initializer_list<std::pair<const char*, const char*>>;

// Compares the whole code, case included, from the top of the table, so the first of two equal
// names would win. An unknown code gives nullopt, which leaves the choice of a fallback to the
// caller.
std::optional<QString> keyFor(const QString& code, KeyTable table)
{
    for (const auto& [name, key] : table) {
        if (code == QLatin1String(name)) {
            return QString::fromLatin1(key);
        }
    }
    return std::nullopt;
}

// The comparison is case-sensitive and callers pass lower-cased text, so a fragment holding a
// capital letter would never match.
bool containsAny(const QString& text, std::initializer_list<const char*> fragments)
{
    for (const char* fragment : fragments) {
        // Fragments carry accented letters such as "índice", so they are decoded as UTF-8; the
        // Latin-1 conversion used for keys would garble them.
        if (text.contains(QString::fromUtf8(fragment))) {
            return true;
        }
    }
    return false;
}

// The first fragment group the lower-cased message contains decides the key.
struct FragmentRule {
    // An initializer_list does not own its strings, so a rule is good only for the duration of the
    // call it is written in and must not be stored.
    std::initializer_list<const char*> fragments;
    const char* key;
};

// Order matters when a message fits several rules: the earlier rule wins, so put the more telling
// fragments first. An empty message contains none of the fragments and yields the otherwise key.
QString byFragments(const AppStrings& strings, const QString& lowered, std::initializer_list<FragmentRule> rules,
                    const char* otherwise)
{
    for (const FragmentRule& rule : rules) {
        if (containsAny(lowered, rule.fragments)) {
            return strings.t(QLatin1String(rule.key));
        }
    }
    return strings.t(QLatin1String(otherwise));
}

QString conversionError(const AppStrings& strings, const PdfToDocxConversionException& error)
{
    const auto key = keyFor(error.code(), {
                                              {"no_editable_text", "feedback.wordNeedsOcr"},
                                              {"unsupported_document", "feedback.wordLayoutUnsupported"},
                                              {"source_too_large", "feedback.wordSourceTooLarge"},
                                              {"destination_exists", "feedback.fileExists"},
                                              {"source_unavailable", "feedback.fileMissing"},
                                              {"invalid_source", "feedback.invalidPdf"},
                                              {"invalid_destination", "feedback.invalidInput"},
                                              {"output_write_failed", "feedback.fileAccess"},
                                              {"unsupported_platform", "feedback.unsupported"},
                                              {"cancelled", "feedback.wordCancelled"},
                                          });
    // A code added to the exception but not to the table above still gives a readable sentence,
    // the same one hostConversionError falls back to.
    return strings.t(key.value_or(QStringLiteral("feedback.conversionFailed")));
}

// The host's conversion messages, in Spanish or English.
QString hostConversionError(const AppStrings& strings, const QString& lowered)
{
    // A message with both "install " and "not found" reads as officeMissing, because that rule
    // stands before fileMissing. The trailing space in "install " and "instala " keeps "installed"
    // and "instalado" from matching.
    return byFragments(strings, lowered,
                       {
                           {{"protegido", "password"}, "feedback.lockedPdf"},
                           {{"extraer ni reconocer", "extract or recognize"}, "feedback.noText"},
                           {{"instala ", "install "}, "feedback.officeMissing"},
                           {{"destino ya existe", "ruta de salida", "already exists"}, "feedback.fileExists"},
                           {{"no se encuentra", "not found"}, "feedback.fileMissing"},
                           {{"no se pudo abrir el pdf", "could not open the pdf"}, "feedback.invalidPdf"},
                       },
                       "feedback.conversionFailed");
}

// Three codes cover several causes, so the message is searched to tell them apart; the remaining
// codes are looked up in the table by themselves. Those three return early and would have no
// effect if listed in the table.
QString platformError(const AppStrings& strings, const channels::PlatformException& error)
{
    const QString& code = error.code();
    // The message is optional; a missing one becomes an empty string, so the fragment searches
    // below end in their fallback key.
    const QString lowered = error.message().value_or(QString()).toLower();
    if (code == QLatin1String("open_in_word_failed")) {
        return byFragments(strings, lowered,
                           {{{"no está instalado", "not installed"}, "feedback.wordMissing"},
                            {{"no se encuentra", "not found"}, "feedback.fileMissing"}},
                           "feedback.wordOpen");
    }
    if (code == QLatin1String("conversion_failed")) {
        return hostConversionError(strings, lowered);
    }
    if (code == QLatin1String("word_preview_failed")) {
        return byFragments(strings, lowered, {{{"instala ", "install "}, "feedback.officeMissing"}},
                           "feedback.wordPreviewFailed");
    }
    const auto key = keyFor(code, {
                                      {"open_failed", "feedback.cannotOpenFile"},
                                      {"pdfMissing", "feedback.fileMissing"},
                                      {"scanner_unavailable", "feedback.scannerUnavailable"},
                                      {"camera_denied", "feedback.cameraDenied"},
                                      {"scan_in_progress", "feedback.scanInProgress"},
                                      {"scan_interrupted", "feedback.scanInterrupted"},
                                      {"scan_too_large", "feedback.scanTooLarge"},
                                      {"scan_failed", "feedback.scanFailed"},
                                      {"whatsappUnavailable", "feedback.whatsappUnavailable"},
                                      {"whatsappOpenFailed", "feedback.whatsappOpen"},
                                      {"mailUnavailable", "feedback.mailUnavailable"},
                                      {"mailPermissionDenied", "feedback.mailPermission"},
                                      {"mailDraftFailed", "feedback.mailDraft"},
                                      {"fileManagerUnavailable", "feedback.fileManagerUnavailable"},
                                      {"invalid_arguments", "feedback.invalidInput"},
                                      {"vaultShareFailed", "feedback.fileAccess"},
                                      {"vaultShareCleanupFailed", "feedback.fileAccess"},
                                  });
    if (key) {
        return strings.t(*key);
    }
    // An unlisted code is put into the text itself, so "abc" fills the code placeholder of
    // feedback.platformFailed and the user can still report it.
    return strings.format(QStringLiteral("feedback.platformFailed"), {{QStringLiteral("code"), code}});
}

// The subtype decides the key, and for HTTP failures the status does too: 401 and 403 read as a
// sign-in problem, while 500 goes into the feedback.cloudHttp text as its code.
QString davError(const AppStrings& strings, const DavException& error)
{
    if (const auto* http = dynamic_cast<const DavHttpException*>(&error)) {
        if (http->status() == 401 || http->status() == 403) {
            return strings.t(QStringLiteral("feedback.cloudAuth"));
        }
        return strings.format(QStringLiteral("feedback.cloudHttp"), {{QStringLiteral("code"), http->status()}});
    }
    if (dynamic_cast<const DavTransportException*>(&error) != nullptr) {
        return strings.t(QStringLiteral("feedback.network"));
    }
    if (dynamic_cast<const DavProtocolException*>(&error) != nullptr) {
        return strings.t(QStringLiteral("feedback.cloudInvalid"));
    }
    if (dynamic_cast<const DavNotFoundException*>(&error) != nullptr) {
        return strings.t(QStringLiteral("feedback.cloudMissing"));
    }
    // Reached by every DavException that is none of the four kinds above, so a new subtype reads
    // as a conflict until it gets its own branch.
    return strings.t(QStringLiteral("feedback.cloudConflict"));
}

// Both file-system exception types end here with a plain errno number. Zero, used by the caller
// when no errno is known, takes the default branch and reads as a general access failure.
QString fileSystemError(const AppStrings& strings, int osErrno)
{
    switch (osErrno) {
    case 1:  // EPERM
    case 13: // EACCES
        return strings.t(QStringLiteral("feedback.permissionDenied"));
    case 2: // ENOENT
        return strings.t(QStringLiteral("feedback.fileMissing"));
    case 17: // EEXIST
        return strings.t(QStringLiteral("feedback.fileExists"));
    case 28: // ENOSPC
        return strings.t(QStringLiteral("feedback.storageFull"));
    default:
        return strings.t(QStringLiteral("feedback.fileAccess"));
    }
}

// Runs from the most specific wording to the least. The library and page-selection texts are
// tested before the general fragments, and a message that fits nothing is reported as an invalid
// PDF.
QString formatError(const AppStrings& strings, const QString& message)
{
    const QString lowered = message.toLower();
    if (containsAny(lowered, {"índice de biblioteca", "library index"})) {
        return strings.t(QStringLiteral("feedback.libraryCorrupt"));
    }
    if (lowered.contains(QStringLiteral("al menos un número de página"))) {
        return strings.t(QStringLiteral("feedback.pageRequired"));
    }
    if (lowered.contains(QStringLiteral("números separados por comas"))) {
        return strings.t(QStringLiteral("feedback.pageSyntax"));
    }
    // The pattern is in lower case because it runs on the lowered text. "Elige páginas entre 1 y
    // 12" captures "12", which fills the max placeholder; without a number there is no match and
    // the search goes on. Being static, it is compiled once.
    static const QRegularExpression range(QStringLiteral("elige páginas entre 1 y (\\d+)"));
    if (const auto match = range.match(lowered); match.hasMatch()) {
        return strings.format(QStringLiteral("feedback.pageRange"), {{QStringLiteral("max"), match.captured(1)}});
    }
    // Works like the range pattern: "La página 3 aparece más de una vez" captures "3" for the page
    // placeholder.
    static const QRegularExpression duplicate(QStringLiteral("la página (\\d+) aparece más de una vez"));
    if (const auto match = duplicate.match(lowered); match.hasMatch()) {
        return strings.format(QStringLiteral("feedback.pageDuplicate"), {{QStringLiteral("page"), match.captured(1)}});
    }
    return byFragments(strings, lowered,
                       {
                           {{"no contiene páginas", "has no pages"}, "feedback.emptyPdf"},
                           {{"protegido", "password"}, "feedback.lockedPdf"},
                           {{"imagen", "image", "png inválido", "jpg inválido", "tiff inválido"}, "feedback.invalidImage"},
                       },
                       "feedback.invalidPdf");
}

// The fragments here are Spanish only, so an argument error in another language, such as a
// standard library text, normally ends as feedback.invalidInput.
QString argumentError(const AppStrings& strings, const QString& text)
{
    return byFragments(strings, text.toLower(),
                       {
                           {{"nombre de carpeta"}, "feedback.invalidFolderName"},
                           {{"nombre de pdf"}, "feedback.invalidName"},
                           {{"carpeta no encontrada"}, "feedback.folderMissing"},
                           {{"documento no encontrado"}, "feedback.documentMissing"},
                       },
                       "feedback.invalidInput");
}

// The whole text form of an argument error: its name, message and value may each carry the
// fragment that tells which input was refused.
QString argumentText(const ArgumentError& error)
{
    QString text = error.name() + QStringLiteral(": ") + error.message();
    // The value is optional and is left out together with its separator, so the result is either
    // "name: message" or "name: message: value".
    if (error.value()) {
        text += QStringLiteral(": ") + *error.value();
    }
    return text;
}

// Picks out the failures that mean malformed content and returns the text formatError will search;
// nullopt means another kind of failure. An empty message still counts as a format failure.
std::optional<QString> formatMessage(const std::exception& error)
{
    if (const auto* format = dynamic_cast<const FormatException*>(&error)) {
        return format->message();
    }
    if (const auto* parse = dynamic_cast<const pdf::CosParseException*>(&error)) {
        return QString::fromStdString(parse->message());
    }
    // A password failure has no key of its own here: it reads as feedback.lockedPdf only if its
    // text contains "protegido" or "password" and no earlier test in formatError matches.
    if (dynamic_cast<const pdf::CosPasswordException*>(&error) != nullptr
        || dynamic_cast<const nlohmann::json::parse_error*>(&error) != nullptr) {
        return QString::fromUtf8(error.what());
    }
    return std::nullopt;
}

// Counterpart of formatMessage for refused arguments. The app's own ArgumentError and
// pdf::ArgumentError are separate types and need separate casts; only the first has its name and
// value joined in.
std::optional<QString> argumentMessage(const std::exception& error)
{
    if (const auto* argument = dynamic_cast<const ArgumentError*>(&error)) {
        return argumentText(*argument);
    }
    if (dynamic_cast<const pdf::ArgumentError*>(&error) != nullptr || dynamic_cast<const std::invalid_argument*>(&error) != nullptr
        || dynamic_cast<const std::out_of_range*>(&error) != nullptr) {
        return QString::fromUtf8(error.what());
    }
    return std::nullopt;
}

// The page operations refuse a source whose document-level data a copy would lose, naming that
// data for the user; "not available on this device" would send the user looking for a missing
// feature instead of at the document.
QString lossRefusal(const AppStrings& strings, const PageCopyLossRefusal& refusal)
{
    using Loss = PageCopyLossRefusal::Loss;
    QStringList items;
    for (const Loss loss : refusal.losses()) {
        // The starting key covers a value outside the listed cases, which would otherwise leave
        // the pointer unset. A new Loss needs its own case, or it will be named as page labels.
        const char* key = "feedback.lossPageLabels";
        switch (loss) {
        case Loss::xfaForm: key = "feedback.lossXfaForm"; break;
        case Loss::attachments: key = "feedback.lossAttachments"; break;
        case Loss::namedData: key = "feedback.lossNamedData"; break;
        case Loss::automaticActions: key = "feedback.lossAutomaticActions"; break;
        case Loss::bookmarks: key = "feedback.lossBookmarks"; break;
        case Loss::forms: key = "feedback.lossForms"; break;
        case Loss::namedDestinations: key = "feedback.lossNamedDestinations"; break;
        case Loss::pageLabels: key = "feedback.lossPageLabels"; break;
        }
        items.append(strings.t(QLatin1String(key)));
    }
    // Any operation other than merge gets the extract wording. The items are already translated
    // and keep the order of losses(), joined as "first, second".
    const QString key = refusal.operation() == PageCopyLossRefusal::Operation::merge ? QStringLiteral("feedback.mergeLossRefused")
                                                                                     : QStringLiteral("feedback.extractLossRefused");
    return strings.format(key, {{QStringLiteral("items"), items.join(QStringLiteral(", "))}});
}

bool isUnsupported(const std::exception& error)
{
    return dynamic_cast<const UnsupportedError*>(&error) != nullptr
        || dynamic_cast<const pdf::UnsupportedEncryptionException*>(&error) != nullptr
        || dynamic_cast<const pdf::UnsupportedFilterException*>(&error) != nullptr;
}

// The list is created on first use, so a rule can be registered even during static initialisation.
// Adding to it is not synchronised and may move its elements, so it must not overlap a lookup, and
// a rule must not register another rule while it runs.
std::vector<OperationErrorRule>& extraRules()
{
    static std::vector<OperationErrorRule> rules;
    return rules;
}

} // namespace

// The order of the branches is part of the behaviour: an exception that fits two of them is worded
// by the earlier one. Put a derived type before its base when adding a branch.
QString localizedOperationError(const AppStrings& strings, const std::exception& error)
{
    if (const auto* conversion = dynamic_cast<const PdfToDocxConversionException*>(&error)) {
        return conversionError(strings, *conversion);
    }
    if (const auto* platform = dynamic_cast<const channels::PlatformException*>(&error)) {
        return platformError(strings, *platform);
    }
    if (const auto* dav = dynamic_cast<const DavException*>(&error)) {
        return davError(strings, *dav);
    }
    if (dynamic_cast<const NetworkException*>(&error) != nullptr) {
        return strings.t(QStringLiteral("feedback.network"));
    }
    if (dynamic_cast<const PdfExportTargetRefusedException*>(&error) != nullptr) {
        return strings.t(QStringLiteral("feedback.exportTargetRefused"));
    }
    if (const auto* fileSystem = dynamic_cast<const FileSystemException*>(&error)) {
        return fileSystemError(strings, fileSystem->osErrno());
    }
    if (const auto* standard = dynamic_cast<const std::filesystem::filesystem_error*>(&error)) {
        // An error value equals an errno only in the generic category and, on POSIX systems, the
        // system one. In a foreign category 2 need not mean a missing file, so 0 is passed and the
        // general access text results.
        return fileSystemError(strings, standard->code().category() == std::generic_category()
                                                || standard->code().category() == std::system_category()
                                            ? standard->code().value()
                                            : 0);
    }
    if (const auto message = formatMessage(error)) {
        return formatError(strings, *message);
    }
    if (const auto message = argumentMessage(error)) {
        return argumentError(strings, *message);
    }
    // Has to come before the isUnsupported test, which accepts every UnsupportedError and would
    // hide the advice about a newer library. The message is not lowered here, so the capital V
    // must match.
    if (const auto* unsupported = dynamic_cast<const UnsupportedError*>(&error);
        unsupported != nullptr && unsupported->message().contains(QStringLiteral("Versión de biblioteca desconocida"))) {
        return strings.t(QStringLiteral("feedback.libraryNewer"));
    }
    if (dynamic_cast<const LibraryInUseException*>(&error) != nullptr) {
        return strings.t(QStringLiteral("feedback.libraryInUse"));
    }
    if (const auto* refusal = dynamic_cast<const PageCopyLossRefusal*>(&error)) {
        return lossRefusal(strings, *refusal);
    }
    if (isUnsupported(error) || dynamic_cast<const channels::MissingPluginException*>(&error) != nullptr) {
        return strings.t(QStringLiteral("feedback.unsupported"));
    }
    for (const OperationErrorRule& rule : extraRules()) {
        // The test is on the optional, not on the text: a rule that returns an empty string still
        // ends the search, and later rules are not asked.
        if (auto message = rule(strings, error)) {
            return *message;
        }
    }
    return strings.t(QStringLiteral("feedback.actionFailed"));
}

// A null pointer skips the rethrow and gets the generic text, as does a thrown object that is
// neither a QString nor a std::exception. A thrown QString is taken as finished user text and
// returned unchanged.
QString localizedOperationError(const AppStrings& strings, const std::exception_ptr& error)
{
    try {
        if (error) {
            std::rethrow_exception(error);
        }
    } catch (const QString& text) {
        return text;
    } catch (const std::exception& failure) {
        return localizedOperationError(strings, failure);
    } catch (...) {
    }
    return strings.t(QStringLiteral("feedback.actionFailed"));
}

QString localizedOperationError(const AppStrings& /*strings*/, const QString& error) { return error; }

QString localizedRecoveryNotice(const AppStrings& strings, const QString& notice)
{
    // Only the start of the notice is compared, case included; any other notice, even an empty
    // one, reads as feedback.recoveryPending.
    return strings.t(notice.startsWith(QStringLiteral("Se recuperó la biblioteca")) ? QStringLiteral("feedback.recoveryAfterCrash")
                                                                                     : QStringLiteral("feedback.recoveryPending"));
}

// Rules are neither compared nor removable, so one registered twice is asked twice; callers must
// see to it that they register once.
void addOperationErrorRule(OperationErrorRule rule) { extraRules().push_back(std::move(rule)); }

} // namespace app
