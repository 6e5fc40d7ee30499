// Guards the failure-to-message mapping: wrong rule order, missed fragments, codes or errno, raw errors shown.
#include "palvex_pdf/l10n/localized_operation_error.h"

#include "channels/method_channel.h"
#include "palvex_pdf/conversion/pdf_to_docx_conversion_exception.h"
#include "palvex_pdf/core/errors.h"
#include "palvex_pdf/core/network_exception.h"
#include "palvex_pdf/pdf/page_copy_loss_refusal.h"
#include "palvex_pdf/vault_sync/dav_exception.h"
#include "pdf_cos/cos_exceptions.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>

namespace app {
namespace {

// Fixed to English so that the expected texts do not depend on the machine's language.
const AppStrings english{QLocale(QLocale::English)};

// A case throws its error instead of holding it, so the mapping receives a real captured exception
// with its full dynamic type.
struct Case {
    const char* name;
    std::function<void()> raise;
    QString expected; // a key, or the finished text when it carries a field
};

// Catches everything, because some cases throw an int or a QString, which do not derive from
// std::exception. If nothing is thrown the result is an empty string, which fails against the
// expected text.
QString resultOf(const std::function<void()>& raise)
{
    try {
        raise();
    } catch (...) {
        // The exception has to be captured inside the handler: outside it,
        // std::current_exception() returns null.
        return localizedOperationError(english, std::current_exception());
    }
    return {};
}

void expectAll(const std::vector<Case>& cases)
{
    for (const Case& c : cases) {
        // Tells a key from a finished text by its shape: a dot and no space means a key.
        // "feedback.network" is looked up, while "Page 4 appears more than once." has a dot but
        // also spaces and is compared as it stands. A finished text without spaces that contains a
        // dot would be taken for a key.
        const QString expected = c.expected.contains(QLatin1Char('.')) && !c.expected.contains(QLatin1Char(' '))
            ? english.t(c.expected)
            : c.expected;
        EXPECT_EQ(resultOf(c.raise), expected) << c.name;
    }
}

// The returned closure copies the pointer to the code, not its characters, so callers must pass
// text that outlives the call, as the string literals here do. Without a message the field stays
// absent, which is not the same as an empty message.
std::function<void()> platform(const char* code, std::optional<QString> message = std::nullopt)
{
    return [=] { throw channels::PlatformException(channels::MethodError{QString::fromLatin1(code), message, {}}); };
}

// Decodes as UTF-8, because the messages carry accents that rules look for, as in "Índice". The
// pointer is copied as in the platform helper, so the same need for long-lived text applies.
std::function<void()> format(const char* message)
{
    return [=] { throw FormatException(QString::fromUtf8(message)); };
}

TEST(LocalizedOperationError, conversionCodes)
{
    // A function that returns the throwing closure, so that each row can name its code without a
    // lambda of its own.
    const auto conversion = [](const char* code) {
        return [=] { throw PdfToDocxConversionException(QString::fromLatin1(code)); };
    };
    // The code alone picks the text here, since the exception is built from nothing else. "weird"
    // stands for a code without a rule and gets the general conversion text, so a new code added
    // without a rule would read the same way.
    expectAll({
        {"no_editable_text", conversion("no_editable_text"), "feedback.wordNeedsOcr"},
        {"unsupported_document", conversion("unsupported_document"), "feedback.wordLayoutUnsupported"},
        {"source_too_large", conversion("source_too_large"), "feedback.wordSourceTooLarge"},
        {"destination_exists", conversion("destination_exists"), "feedback.fileExists"},
        {"source_unavailable", conversion("source_unavailable"), "feedback.fileMissing"},
        {"invalid_source", conversion("invalid_source"), "feedback.invalidPdf"},
        {"invalid_destination", conversion("invalid_destination"), "feedback.invalidInput"},
        {"output_write_failed", conversion("output_write_failed"), "feedback.fileAccess"},
        {"unsupported_platform", conversion("unsupported_platform"), "feedback.unsupported"},
        {"cancelled", conversion("cancelled"), "feedback.wordCancelled"},
        {"other", conversion("weird"), "feedback.conversionFailed"},
    });
}

// For most codes the code settles the text. For open_in_word_failed, word_preview_failed and
// conversion_failed the message is searched as well, and the rows without a matching message show
// the fallback of each.
TEST(LocalizedOperationError, channelErrorsByCodeThenMessage)
{
    // The fragments have to be matched with care. "NOT installed" is recognised despite its
    // capitals. The letters "instala" occur in both preview messages, but only in "Instala
    // LibreOffice" does a space follow them; "reinstalado" must keep the general preview text. An
    // unknown code is put into the sentence itself, while its message, "anything", is not shown to
    // the user.
    expectAll({
        {"open_failed", platform("open_failed"), "feedback.cannotOpenFile"},
        {"pdfMissing", platform("pdfMissing"), "feedback.fileMissing"},
        {"scan_too_large", platform("scan_too_large"), "feedback.scanTooLarge"},
        {"mailPermissionDenied", platform("mailPermissionDenied"), "feedback.mailPermission"},
        {"invalid_arguments", platform("invalid_arguments"), "feedback.invalidInput"},
        {"vaultShareCleanupFailed", platform("vaultShareCleanupFailed"), "feedback.fileAccess"},
        {"fileManagerUnavailable", platform("fileManagerUnavailable"), "feedback.fileManagerUnavailable"},
        {"word not installed", platform("open_in_word_failed", "Microsoft Word is NOT installed"), "feedback.wordMissing"},
        {"word doc not found", platform("open_in_word_failed", "Document not found"), "feedback.fileMissing"},
        {"word other", platform("open_in_word_failed"), "feedback.wordOpen"},
        {"preview install", platform("word_preview_failed", "Instala LibreOffice"), "feedback.officeMissing"},
        {"preview no space", platform("word_preview_failed", "reinstalado"), "feedback.wordPreviewFailed"},
        // Both "password" and "install " appear: the earlier fragment rule wins.
        {"conversion order", platform("conversion_failed", "Install a password tool"), "feedback.lockedPdf"},
        {"conversion no text", platform("conversion_failed", "No se pudo extraer ni reconocer texto"), "feedback.noText"},
        {"conversion exists", platform("conversion_failed", "La ruta de salida ya existe"), "feedback.fileExists"},
        {"conversion missing", platform("conversion_failed", "Source not found"), "feedback.fileMissing"},
        {"conversion open", platform("conversion_failed", "Could not open the PDF"), "feedback.invalidPdf"},
        {"conversion other", platform("conversion_failed"), "feedback.conversionFailed"},
        {"unknown code", platform("weird_code", "anything"), "The system action failed (weird_code). Please try again."},
        {"missing handler", [] { throw channels::MissingPluginException("c", "m"); }, "feedback.unsupported"},
    });
}

TEST(LocalizedOperationError, webDavNetworkAndFileSystem)
{
    // The third argument is the errno value and zero means that none is known. The numbers are
    // written out, and the row names give their Linux meaning.
    const auto errnoCase = [](int number) { return [=] { throw FileSystemException("x", "/p", number); }; };
    // Statuses 401 and 403 both ask for the account, while 500 has no text of its own and is named
    // in the sentence. Both kinds of NetworkException read as a network failure. EIO and a missing
    // errno share the general file text. The std::filesystem row must give the same result as
    // errno 28, because library calls can report a full disk either way.
    expectAll({
        {"dav 401", [] { throw DavHttpException(401, "list"); }, "feedback.cloudAuth"},
        {"dav 403", [] { throw DavHttpException(403, "list"); }, "feedback.cloudAuth"},
        {"dav 500", [] { throw DavHttpException(500, "list"); },
         "The cloud rejected the action (HTTP 500). Check your account and try again."},
        {"dav transport", [] { throw DavTransportException("t"); }, "feedback.network"},
        {"dav protocol", [] { throw DavProtocolException("p"); }, "feedback.cloudInvalid"},
        {"dav missing", [] { throw DavNotFoundException("n"); }, "feedback.cloudMissing"},
        {"dav conflict", [] { throw DavConflictException("c"); }, "feedback.cloudConflict"},
        {"timeout", [] { throw NetworkException(NetworkException::Kind::timeout, "t"); }, "feedback.network"},
        {"redirect", [] { throw NetworkException(NetworkException::Kind::protocol, "r"); }, "feedback.network"},
        {"EPERM", errnoCase(1), "feedback.permissionDenied"},
        {"EACCES", errnoCase(13), "feedback.permissionDenied"},
        {"ENOENT", errnoCase(2), "feedback.fileMissing"},
        {"EEXIST", errnoCase(17), "feedback.fileExists"},
        {"ENOSPC", errnoCase(28), "feedback.storageFull"},
        {"EIO", errnoCase(5), "feedback.fileAccess"},
        {"no errno", errnoCase(0), "feedback.fileAccess"},
        {"std ENOSPC", [] { throw std::filesystem::filesystem_error("w", std::make_error_code(std::errc::no_space_on_device)); },
         "feedback.storageFull"},
    });
}

TEST(LocalizedOperationError, formatArgumentAndUnsupportedMessages)
{
    // The first field is the argument's name and stays the same in all rows, so only the message
    // can decide the text.
    const auto argument = [](const char* message) {
        return [=] { throw ArgumentError("name", QString::fromUtf8(message)); };
    };
    // The exception type chooses the group of rules, and then the message picks one within it.
    // Unmatched text falls back by type: a format error to the invalid PDF text, an argument error
    // to invalid input. Numbers are carried over from the Spanish message, so "entre 1 y 12"
    // becomes "from 1 to 12" and page 4 stays page 4. An unclosed "{" makes the JSON parser throw
    // its own type, which must read like a format error.
    expectAll({
        // Mentions the index and a password: the earlier rule wins.
        {"index first", format("Índice de biblioteca dañado (password)"), "feedback.libraryCorrupt"},
        {"page required", format("Escribe al menos un número de página"), "feedback.pageRequired"},
        {"page syntax", format("Usa números separados por comas"), "feedback.pageSyntax"},
        {"page range", format("Elige páginas entre 1 y 12"), "Choose pages from 1 to 12, in ascending order within each range."},
        {"page duplicate", format("La página 4 aparece más de una vez"), "Page 4 appears more than once."},
        {"no pages", format("El PDF no contiene páginas"), "feedback.emptyPdf"},
        {"locked", format("El PDF está dañado o protegido con contraseña"), "feedback.lockedPdf"},
        {"image", format("PNG inválido"), "feedback.invalidImage"},
        {"other format", format("garbage"), "feedback.invalidPdf"},
        {"engine parse", [] { throw pdf::CosParseException("bad xref", 12); }, "feedback.invalidPdf"},
        {"engine password", [] { throw pdf::CosPasswordException(); }, "feedback.lockedPdf"},
        {"json parser", [] { const auto parsed = nlohmann::json::parse("{"); }, "feedback.invalidPdf"},
        {"folder name", argument("Nombre de carpeta no válido"), "feedback.invalidFolderName"},
        {"pdf name", argument("Nombre de PDF vacío"), "feedback.invalidName"},
        {"folder missing", argument("Carpeta no encontrada"), "feedback.folderMissing"},
        {"document missing", argument("Documento no encontrado"), "feedback.documentMissing"},
        {"other argument", argument("fuera de rango"), "feedback.invalidInput"},
        {"range error", [] { throw pdf::RangeError::index(5, 2); }, "feedback.invalidInput"},
        {"newer library", [] { throw UnsupportedError("Versión de biblioteca desconocida: 9"); }, "feedback.libraryNewer"},
        {"unsupported", [] { throw UnsupportedError("firmado"); }, "feedback.unsupported"},
        {"state", [] { throw StateError("busy"); }, "feedback.actionFailed"},
        {"not an exception", [] { throw 42; }, "feedback.actionFailed"},
    });
}

// A page operation's refusal names what the copy would lose in the screen's language; in Spanish
// it reads exactly as the operation words it.
TEST(LocalizedOperationError, pageCopyLossRefusalsNameTheLossesInTheLanguage)
{
    using Loss = PageCopyLossRefusal::Loss;
    // Two losses do not mean two words in the sentence: the wording for named destinations is
    // itself a list of destinations, attachments and other named data, as the extract rows show.
    const PageCopyLossRefusal merge(PageCopyLossRefusal::Operation::merge, {Loss::attachments, Loss::automaticActions});
    const PageCopyLossRefusal extract(PageCopyLossRefusal::Operation::extract, {Loss::bookmarks, Loss::namedDestinations});
    const struct {
        // A reference, so the rows share the two refusals declared above, which must outlive the
        // table.
        const PageCopyLossRefusal& refusal;
        QLocale locale;
        const char* expected;
    } cases[] = {
        {merge, QLocale(QLocale::English),
         "This PDF cannot be merged because it contains document attachments, automatic actions of the document, which the copy "
         "would not keep."},
        {extract, QLocale(QLocale::Portuguese, QLocale::Brazil),
         "Não é possível extrair páginas deste PDF porque ele contém marcadores, destinos, anexos ou outros dados nomeados, que não "
         "seriam mantidos na cópia."},
        {merge, QLocale(QLocale::Spanish), "No se puede unir este PDF porque contiene adjuntos del documento, acciones automáticas del "
                                           "documento que no se conservarían en la copia."},
        {extract, QLocale(QLocale::Spanish), "No se pueden extraer páginas de este PDF porque contiene marcadores, destinos, adjuntos u "
                                             "otros datos con nombre que no se conservarían en la copia."},
    };
    for (const auto& c : cases) {
        // The refusal is handed over as an object, not as a captured exception, and the strings
        // are built for each row because the language is what varies.
        EXPECT_EQ(localizedOperationError(AppStrings(c.locale), c.refusal), QString::fromUtf8(c.expected)) << c.expected;
    }
    // Indexes 2 and 3 are the Spanish rows for merge and extract, so reordering the table means
    // changing these lines too.
    EXPECT_EQ(merge.message(), QString::fromUtf8(cases[2].expected));
    EXPECT_EQ(extract.message(), QString::fromUtf8(cases[3].expected));
}

TEST(LocalizedOperationError, textsPassThroughAndRecoveryNotices)
{
    // The braces must come out untouched: a finished text is returned as it is and not filled in
    // like a template.
    const QString text = QStringLiteral("Ya está {hecho}");
    EXPECT_EQ(localizedOperationError(english, text), text);
    // A thrown QString counts as a finished text as well, unlike a thrown int, which gets the
    // general failure text.
    EXPECT_EQ(resultOf([&] { throw text; }), text);
    // The notice about an unexpected shutdown has a translation of its own. The other recovery
    // notice reads as the pending one, and its count of 2 is not carried into the text.
    EXPECT_EQ(localizedRecoveryNotice(english, QStringLiteral("Se recuperó la biblioteca tras un cierre inesperado. "
                                                              "Revisa los documentos y sus nombres.")),
              english.t(QStringLiteral("feedback.recoveryAfterCrash")));
    EXPECT_EQ(localizedRecoveryNotice(english, QStringLiteral("Se recuperaron 2 documentos")),
              english.t(QStringLiteral("feedback.recoveryPending")));
}

TEST(LocalizedOperationError, registeredRulesComeAfterBuiltInOnes)
{
    // Local to this test, so no built-in rule can know the type and no other test can throw it.
    struct AccountFailure : std::runtime_error {
        AccountFailure() : std::runtime_error("account") {}
    };
    // Nothing here takes the rule out again, so it may still be asked about errors from later
    // tests. It therefore has to return no value for errors that are not its own, which lets the
    // search go on.
    addOperationErrorRule([](const AppStrings& strings, const std::exception& error) -> std::optional<QString> {
        // The error arrives as a std::exception reference. Casting its address gives null for
        // another type, where casting the reference would throw.
        if (dynamic_cast<const AccountFailure*>(&error) != nullptr) {
            return strings.t(QStringLiteral("feedback.network"));
        }
        return std::nullopt;
    });
    EXPECT_EQ(resultOf([] { throw AccountFailure(); }), english.t(QStringLiteral("feedback.network")));
    // With the extra rule in place an unrelated error must still reach its usual text.
    EXPECT_EQ(resultOf([] { throw StateError("x"); }), english.t(QStringLiteral("feedback.actionFailed")));
}

} // namespace
} // namespace app
