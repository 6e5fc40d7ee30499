#pragma once

#include <palvex_pdf/core/secure_bytes.h>

#include <QSizeF>
#include <QString>

#include <channels/encodable_value.h>

class QPrinter;

namespace host {

// One print of PDF bytes whose every page is an A4 sheet: a copy of the bytes owned by the job,
// checked when the job is made, drawn one page per sheet and zero-filled when the job ends.
class A4PrintJob {
public:
    // A4 in points, 210 × 297 mm at 72 points per inch.
    static constexpr double a4Width = 595.2755905511812;
    static constexpr double a4Height = 841.8897637795276;
    static constexpr double tolerance = 1.0;

    // The bytes are not a PDF with pages, or a page is not A4 within a point in the orientation
    // of the first page (its MediaBox as stored, without /Rotate).
    class NotPrintable : public std::exception {
    public:
        [[nodiscard]] const char* what() const noexcept override { return "not an A4 document"; }
    };

    // Copies and checks the bytes; throws NotPrintable with its own copy already zeroed.
    A4PrintJob(const channels::Uint8List& bytes, QString name);
    ~A4PrintJob();
    A4PrintJob(const A4PrintJob&) = delete;
    A4PrintJob& operator=(const A4PrintJob&) = delete;

    [[nodiscard]] const QString& name() const { return name_; }
    [[nodiscard]] QSizeF paperSize() const { return paperSize_; }
    [[nodiscard]] bool landscape() const { return paperSize_.width() > paperSize_.height(); }
    [[nodiscard]] int pageCount() const { return pageCount_; }
    // The job's copy of the bytes (all zeros and empty once the job has ended).
    [[nodiscard]] const app::SecureBytes& bytes() const { return bytes_; }

    // Sets what the sheet needs on the printer: A4 in the job's orientation, no margins, one side,
    // the job's title. False when one-sided printing cannot be set.
    bool configure(QPrinter& printer) const;
    // Draws the pages the printer's range selects, each on its own sheet, scaled down to fit and
    // centred, never enlarged. False when the printer could not be started.
    bool print(QPrinter& printer) const;
    // Zero-fills and empties the copy. Called once the job has ended, whatever the outcome.
    void release();

private:
    app::SecureBytes bytes_;
    QString name_;
    QSizeF paperSize_{a4Width, a4Height};
    int pageCount_ = 0;
};

} // namespace host
