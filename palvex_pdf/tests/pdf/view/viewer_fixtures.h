#pragma once

// Small PDFs for the viewer tests, written as text with a correct cross-reference table: pages
// of any media box, crop box and /Rotate, with Helvetica words at known user-space positions.

#include "palvex_pdf/pdf/pdf_page_view.h"
#include "palvex_pdf/pdf/pdf_reader_adapter.h"
#include "support/test_support.h"

#include <QByteArray>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include <optional>
#include <vector>

namespace app::testing {

struct FixtureWord {
    double x = 0;
    double y = 0;
    double size = 20;
    QByteArray text;
};

struct FixturePage {
    QByteArray mediaBox = "0 0 612 792";
    QByteArray cropBox;
    int rotate = 0;
    std::vector<FixtureWord> words;
};

inline QByteArray fixturePdf(const std::vector<FixturePage>& pages)
{
    QList<QByteArray> objects = {"<< /Type /Catalog /Pages 2 0 R >>", "", "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"};
    QByteArray kids;
    for (const FixturePage& page : pages) {
        QByteArray content;
        for (const FixtureWord& word : page.words) {
            content += "BT /F1 " + QByteArray::number(word.size) + " Tf " + QByteArray::number(word.x) + " " + QByteArray::number(word.y)
                + " Td (" + word.text + ") Tj ET\n";
        }
        objects.append("<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content + "endstream");
        const QByteArray contentRef = QByteArray::number(objects.size()) + " 0 R";
        QByteArray dictionary = "<< /Type /Page /Parent 2 0 R /MediaBox [" + page.mediaBox + "]";
        if (!page.cropBox.isEmpty()) {
            dictionary += " /CropBox [" + page.cropBox + "]";
        }
        if (page.rotate != 0) {
            dictionary += " /Rotate " + QByteArray::number(page.rotate);
        }
        dictionary += " /Resources << /Font << /F1 3 0 R >> >> /Contents " + contentRef + " >>";
        objects.append(dictionary);
        kids += QByteArray::number(objects.size()) + " 0 R ";
    }
    objects[1] = "<< /Type /Pages /Kids [" + kids.trimmed() + "] /Count " + QByteArray::number(static_cast<qsizetype>(pages.size())) + " >>";
    return pdfOfObjects(objects);
}

// Standard output of a peer tool, or none when it is missing or fails.
inline std::optional<QByteArray> runPeer(const QString& program, const QStringList& arguments)
{
    if (QStandardPaths::findExecutable(program).isEmpty()) {
        return std::nullopt;
    }
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(60'000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        return std::nullopt;
    }
    return process.readAllStandardOutput();
}

// Waits (processing events) until the condition holds; false after 20 s.
template <typename Condition> bool waitFor(Condition condition)
{
    return QTest::qWaitFor(condition, 20'000);
}

// A view of a set size on screen, with the document opened and ready.
inline bool openAndWait(PdfPageView& view, const QString& path)
{
    view.openFile(path);
    return waitFor([&] { return view.isReady() || view.loadFailed(); }) && view.isReady();
}

// Paints the view until no render of a page on screen is pending. (A grab paints even before the
// window is exposed, when a repaint would do nothing.)
inline bool settle(PdfPageView& view)
{
    return waitFor([&] {
        (void)view.viewport()->grab();
        return !view.isBusy();
    });
}

} // namespace app::testing
