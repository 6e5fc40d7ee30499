#pragma once

#include "palvex_pdf/core/secure_bytes.h"

#include <QCoroTask>
#include <QString>

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

namespace pdf {
class PdfTextPage;
}

namespace app {

// One slot of a table row: empty, a text, an integer or a real.
using PdfXlsxValue = std::variant<std::monostate, QString, std::int64_t, double>;
// Rows of one slot per column.
using PdfXlsxTable = std::vector<std::vector<PdfXlsxValue>>;

struct PdfXlsxPageTable {
    // 1-based.
    int pageNumber = 0;
    PdfXlsxTable table;
};

struct PdfXlsxConversion {
    QString file;
    // Pages in ascending order, only those with a table.
    std::vector<PdfXlsxPageTable> tables;
};

// A word of a page's text: its trimmed text and box in PDF points, y upwards.
struct PdfXlsxWord {
    QString text;
    double left = 0;
    double right = 0;
    double centreY = 0;
    double height = 0;
};

// Finds one regular table of selectable text on each page of a PDF and writes them into a new
// Excel workbook, one worksheet per page with a table, named "Página " and the page number. The
// text comes from our engine's text page; the workbook is published through a partial file.
//
// Failures: ArgumentError "Se requieren rutas de origen y destino"; FileSystemException "No se
// encuentra el PDF" and "El archivo de destino ya existe; elige otro nombre" with the path;
// FormatException "El PDF no contiene texto seleccionable; necesita OCR" and "No se detectaron
// tablas regulares con texto seleccionable"; the engine's errors on a PDF it cannot open pass
// unchanged.
class PdfToXlsxConverter {
public:
    static constexpr char16_t outputExistsMessage[] = u"El archivo de destino ya existe; elige otro nombre";

    // The workbook and the tables it holds, for a preview.
    [[nodiscard]] QCoro::Task<PdfXlsxConversion> convertWithPreview(QString sourcePath, QString outputPath) const;
    // Returns the output path.
    [[nodiscard]] QCoro::Task<QString> convert(QString sourcePath, QString outputPath) const;

    // The steps on their own, for the tests.
    // The words of a page: its non-blank, not vertical fragments with a box of some size.
    [[nodiscard]] static std::vector<PdfXlsxWord> wordsOf(const pdf::PdfTextPage& page);
    // The first regular table of the words, when there is one of at least two rows.
    [[nodiscard]] static std::optional<PdfXlsxTable> regularTable(std::vector<PdfXlsxWord> words);
    // A number when the text is one written plainly, a decimal comma counting as a point.
    [[nodiscard]] static PdfXlsxValue typedValue(const QString& text);
    // The workbook package of the tables.
    [[nodiscard]] static SecureBytes workbook(const std::vector<PdfXlsxPageTable>& tables);
};

} // namespace app
