// The scanner's texts: every key in three languages exactly as the sheet and its errors show them,
// the choice of language and the filling of placeholders.
#include "scanner/scanner_sheet_copy.h"

#include <gtest/gtest.h>

#include <array>

namespace host {
namespace {

// An expected text set. The strings are plain UTF-16 literals, so the table needs no QString until
// a test reads a row.
struct Row {
    const char16_t* key;
    // The order is Spanish, English, Portuguese, the same as the values of languageIndex(). The
    // loop over the rows relies on it, so a swapped pair would be compared with the wrong
    // language.
    std::array<const char16_t*, 3> texts;
};

// The expected texts are written out here and not taken from ScannerSheetCopy::entries(), so a
// change of wording has to be made in both places. Placeholders such as {error} stay in braces,
// because the rows are compared before anything is filled in.
const Row kRows[] = {
    { u"inProgress", { u"Ya hay un escaneo en curso.", u"A scan is already in progress.", u"Já há uma digitalização em andamento." } },
    { u"windowUnavailable", { u"No se pudo abrir la ventana del escáner.", u"Could not open the scanner window.", u"Não foi possível abrir a janela do scanner." } },
    { u"guide", { u"Colocá la hoja en el cristal de la impresora y pulsá Escanear.", u"Place the page on the printer’s glass and click Scan.", u"Coloque a folha no vidro da impressora e clique em Digitalizar." } },
    { u"scan", { u"Escanear", u"Scan", u"Digitalizar" } },
    { u"retry", { u"Reintentar conexión", u"Retry connection", u"Tentar conexão novamente" } },
    { u"searching", { u"Buscando escáneres…", u"Searching for scanners…", u"Procurando scanners…" } },
    { u"cancel", { u"Cancelar", u"Cancel", u"Cancelar" } },
    { u"useScan", { u"Usar escaneo", u"Use scan", u"Usar digitalização" } },
    { u"title", { u"Escanear documento", u"Scan document", u"Digitalizar documento" } },
    { u"scanner", { u"Escáner", u"Scanner", u"Scanner" } },
    { u"searchingShort", { u"Buscando…", u"Searching…", u"Procurando…" } },
    { u"scanning", { u"Escaneando la hoja…", u"Scanning the page…", u"Digitalizando a folha…" } },
    { u"scanTimeout", { u"El escáner tardó demasiado. Revisá la impresora y volvé a intentarlo.", u"The scanner took too long. Check the printer and try again.", u"O scanner demorou demais. Verifique a impressora e tente novamente." } },
    { u"preparing", { u"Preparando el PDF…", u"Preparing the PDF…", u"Preparando o PDF…" } },
    { u"connectFailed", { u"No se pudo conectar con el escáner: {error}", u"Could not connect to the scanner: {error}", u"Não foi possível conectar ao scanner: {error}" } },
    { u"flatbedFailed", { u"No se pudo preparar el cristal: {error}", u"Could not prepare the flatbed: {error}", u"Não foi possível preparar o vidro: {error}" } },
    { u"scanFailed", { u"No se pudo escanear: {error}", u"Could not scan: {error}", u"Não foi possível digitalizar: {error}" } },
    { u"tooLarge", { u"El escaneo supera 25 páginas o el tamaño permitido. Escaneá menos páginas por vez.", u"The scan exceeds 25 pages or the allowed size. Scan fewer pages at a time.", u"A digitalização excede 25 páginas ou o tamanho permitido. Digitalize menos páginas por vez." } },
    { u"incompletePage", { u"No se pudo obtener la hoja completa. Comprobá que el documento esté sobre el cristal y volvé a intentarlo.", u"Could not capture the complete page. Check that the document is on the glass and try again.", u"Não foi possível capturar a folha completa. Verifique se o documento está sobre o vidro e tente novamente." } },
    { u"scannerError", { u"Error del escáner: {error}", u"Scanner error: {error}", u"Erro do scanner: {error}" } },
    { u"unknown", { u"desconocido", u"unknown", u"desconhecido" } },
    { u"disconnectedRetry", { u"Se desconectó el escáner. Seleccionalo de nuevo para reintentar.", u"The scanner disconnected. Select it again to retry.", u"O scanner foi desconectado. Selecione-o novamente para tentar." } },
    { u"disconnectedError", { u"Se desconectó el escáner: {error}", u"The scanner disconnected: {error}", u"O scanner foi desconectado: {error}" } },
    { u"disconnected", { u"Se desconectó el escáner.", u"The scanner disconnected.", u"O scanner foi desconectado." } },
    { u"connectingNamed", { u"Conectando con {name}…", u"Connecting to {name}…", u"Conectando a {name}…" } },
    { u"scannerLower", { u"el escáner", u"the scanner", u"o scanner" } },
    { u"printerTimeout", { u"La impresora no respondió a tiempo. Revisá que esté disponible y volvé a seleccionarla.", u"The printer did not respond in time. Check that it is available and select it again.", u"A impressora não respondeu a tempo. Verifique se ela está disponível e selecione-a novamente." } },
    { u"noFlatbed", { u"Este escáner no ofrece cristal para escanear.", u"This scanner does not provide a flatbed.", u"Este scanner não oferece vidro para digitalização." } },
    { u"invalidImage", { u"El escáner devolvió una imagen demasiado grande o dañada.", u"The scanner returned an oversized or damaged image.", u"O scanner retornou uma imagem grande demais ou danificada." } },
    { u"incompleteData", { u"El escáner devolvió datos incompletos.", u"The scanner returned incomplete data.", u"O scanner retornou dados incompletos." } },
    { u"formatChanged", { u"El escáner cambió el formato de imagen durante la captura.", u"The scanner changed the image format during capture.", u"O scanner mudou o formato da imagem durante a captura." } },
    { u"memory", { u"No hay memoria suficiente para esta página.", u"There is not enough memory for this page.", u"Não há memória suficiente para esta página." } },
    { u"imagePreparation", { u"No se pudo preparar la imagen escaneada.", u"Could not prepare the scanned image.", u"Não foi possível preparar a imagem digitalizada." } },
    { u"noScanner", { u"Ningún escáner disponible", u"No scanner available", u"Nenhum scanner disponível" } },
    { u"pageScanned", { u"{count} página escaneada. Podés agregar más o continuar para elegir dónde guardarlas.", u"{count} page scanned. Add more or continue to choose where to save them.", u"{count} página digitalizada. Adicione mais ou continue para escolher onde salvá-las." } },
    { u"pagesScanned", { u"{count} páginas escaneadas. Podés agregar más o continuar para elegir dónde guardarlas.", u"{count} pages scanned. Add more or continue to choose where to save them.", u"{count} páginas digitalizadas. Adicione mais ou continue para escolher onde salvá-las." } },
    { u"notDetected", { u"No se detectó un escáner compatible por USB o Wi-Fi. Revisá que la impresora multifunción esté encendida y en la misma red, y volvé a intentarlo.", u"No compatible USB or Wi-Fi scanner was detected. Check that the multifunction printer is on and on the same network, then try again.", u"Nenhum scanner USB ou Wi-Fi compatível foi detectado. Verifique se a impressora multifuncional está ligada e na mesma rede e tente novamente." } },
    { u"searchingNetwork", { u"Buscando escáneres e impresoras multifunción por USB y Wi-Fi…", u"Searching for scanners and multifunction printers via USB and Wi-Fi…", u"Procurando scanners e impressoras multifuncionais via USB e Wi-Fi…" } },
    { u"ready", { u"Escáner listo. Pulsá Escanear para capturar la hoja.", u"Scanner ready. Click Scan to capture the page.", u"Scanner pronto. Clique em Digitalizar para capturar a folha." } },
    { u"connecting", { u"Conectando con el escáner…", u"Connecting to the scanner…", u"Conectando ao scanner…" } },
    { u"pdfFailed", { u"No se pudo crear el PDF.", u"Could not create the PDF.", u"Não foi possível criar o PDF." } },
    { u"damagedImage", { u"El escáner devolvió una imagen dañada.", u"The scanner returned a damaged image.", u"O scanner retornou uma imagem danificada." } },
    { u"pdfTooLarge", { u"El PDF supera 30 MB. Escaneá menos páginas por vez.", u"The PDF exceeds 30 MB. Scan fewer pages at a time.", u"O PDF excede 30 MB. Digitalize menos páginas por vez." } },
};

TEST(ScannerSheetCopy, EveryKeyHasItsThreeTexts)
{
    // A new key needs a row in the table and a higher number on both of these lines.
    ASSERT_EQ(std::size(kRows), 43u);
    // Together with the loop this rules out extra entries: 43 different keys are found with their
    // texts and the copy holds 43 in all.
    EXPECT_EQ(ScannerSheetCopy::entries().size(), 43);
    // A key the copy lacks would come back as itself and so differ from its row. The English text
    // of "unknown" equals its key, but the Spanish and Portuguese ones do not, so its absence
    // would show as well.
    for (const Row& row : kRows) {
        const QString key = QString::fromUtf16(row.key);
        for (std::size_t language = 0; language < 3; ++language) {
            // The codes follow the order of Row::texts: index 0 is "es", 1 is "en" and 2 is "pt".
            const ScannerSheetCopy copy(QString::fromLatin1(std::array { "es", "en", "pt" }[language]));
            // No replacements are passed, so the braces must come back untouched. The language
            // index in the message tells which of the three texts failed.
            EXPECT_EQ(copy.text(key), QString::fromUtf16(row.texts[language])) << key.toStdString() << " " << language;
        }
    }
}

// Codes are compared as they are, without folding case, trimming spaces or cutting off a region:
// "EN", " en" and "pt-BR" all give Spanish, as do an unknown code and an empty one. A caller
// holding a full locale name has to reduce it to two letters first.
TEST(ScannerSheetCopy, LanguageIsChosenByExactCode)
{
    const struct {
        QString code;
        // The position in the three texts of a key; 0 doubles as the fallback.
        std::int64_t index;
    } cases[] = {
        { QStringLiteral("en"), 1 },
        { QStringLiteral("pt"), 2 },
        { QStringLiteral("es"), 0 },
        { QStringLiteral("EN"), 0 },
        { QStringLiteral("pt-BR"), 0 },
        { QStringLiteral("fr"), 0 },
        { QString(), 0 },
        { QStringLiteral(" en"), 0 },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ScannerSheetCopy(c.code).languageIndex(), c.index) << c.code.toStdString();
    }
    // Without an argument the choice is the same as for an unknown code, so tests that build
    // ScannerSheetCopy() get Spanish texts.
    EXPECT_EQ(ScannerSheetCopy().languageIndex(), 0);
    const ScannerSheetCopy portuguese(QStringLiteral("pt"));
    // The index alone would not show that text() uses it, so two texts are read as well.
    EXPECT_EQ(portuguese.text(QStringLiteral("scan")), QStringLiteral("Digitalizar"));
    // The accented letters must survive. fromUtf8 reads the literal's bytes, which takes for
    // granted that this source is compiled as UTF-8.
    EXPECT_EQ(portuguese.text(QStringLiteral("inProgress")), QString::fromUtf8("Já há uma digitalização em andamento."));
    // One ellipsis character, and the typographic apostrophe of the English guide.
    EXPECT_TRUE(ScannerSheetCopy().text(QStringLiteral("searching")).endsWith(QChar(0x2026)));
    // U+2019 is the curly apostrophe in "printer’s"; a plain ' would look nearly the same on
    // screen and fail here.
    EXPECT_TRUE(ScannerSheetCopy(QStringLiteral("en")).text(QStringLiteral("guide")).contains(QChar(0x2019)));
}

// Filling is a plain text replacement in a single pass. For the value "{name} $1 \" a second pass
// could look for {name} again, and a regular expression could give $1 or the backslash a meaning
// of its own; all of it has to reach the user unchanged, since {error} is filled with text
// reported by the device.
TEST(ScannerSheetCopy, PlaceholdersAreFilledLiterally)
{
    const ScannerSheetCopy spanish;
    const ScannerSheetCopy english(QStringLiteral("en"));
    // "el escáner", the wording that stands in for a device name inside a sentence.
    const QString scannerLower = spanish.text(QStringLiteral("scannerLower"));
    // "Conectando con {name}…" filled with "el escáner" must read exactly like the fixed text of
    // "connecting". Rewording one of the three Spanish texts means checking the other two.
    EXPECT_EQ(spanish.text(QStringLiteral("connectingNamed"), { { QStringLiteral("name"), scannerLower } }),
        spanish.text(QStringLiteral("connecting")));
    // Singular and plural are separate keys. text() puts in the number as it is given and does not
    // choose between them, so the caller has to pick "pageScanned" for 1 and "pagesScanned" for
    // more.
    EXPECT_EQ(spanish.text(QStringLiteral("pageScanned"), { { QStringLiteral("count"), QStringLiteral("1") } }),
        QString::fromUtf8("1 página escaneada. Podés agregar más o continuar para elegir dónde guardarlas."));
    EXPECT_EQ(spanish.text(QStringLiteral("pagesScanned"), { { QStringLiteral("count"), QStringLiteral("2") } }),
        QString::fromUtf8("2 páginas escaneadas. Podés agregar más o continuar para elegir dónde guardarlas."));
    // A value that itself looks like a placeholder or a pattern goes in as it is.
    EXPECT_EQ(english.text(QStringLiteral("scanFailed"), { { QStringLiteral("error"), QStringLiteral("{name} $1 \\") } }),
        QStringLiteral("Could not scan: {name} $1 \\"));
    // Placeholders are case-sensitive and stay when no value is given.
    EXPECT_EQ(english.text(QStringLiteral("scannerError"), { { QStringLiteral("Error"), QStringLiteral("x") } }),
        QStringLiteral("Scanner error: {error}"));
    // With no replacements at all the placeholder stays visible, the same result as with a name
    // that does not match.
    EXPECT_EQ(english.text(QStringLiteral("scannerError")), QStringLiteral("Scanner error: {error}"));
}

// An unknown key is not an error: it is treated as if it were the text. A misspelt key therefore
// shows up on screen as the key itself instead of an empty label.
TEST(ScannerSheetCopy, AnUnknownKeyGivesItselfWithItsPlaceholdersFilled)
{
    const ScannerSheetCopy english(QStringLiteral("en"));
    EXPECT_EQ(english.text(QStringLiteral("noSuchKey")), QStringLiteral("noSuchKey"));
    // The key goes through the same filling as a real text, and both places where {name} stands
    // are replaced, not just the first.
    EXPECT_EQ(english.text(QStringLiteral("hello {name}, {name}"), { { QStringLiteral("name"), QStringLiteral("Ana") } }),
        QStringLiteral("hello Ana, Ana"));
}

} // namespace
} // namespace host
