#pragma once

#include "palvex_pdf/ui/kit/app_dialog.h"

#include <QCoroTask>

#include <optional>
#include <vector>

namespace app {

class SegmentedControl;

enum class PdfPrintLayout {
    // Each page fitted on its own A4 sheet.
    original,
    // The two pages of a card, both faces on one A4 sheet.
    idCardA4,
};

// How the user chose to print.
struct PdfPrintOptions {
    PdfPrintLayout layout = PdfPrintLayout::original;
    bool landscape = false;

    friend bool operator==(const PdfPrintOptions&, const PdfPrintOptions&) = default;
};

// Asks how to print a PDF: the page orientation, and the layout: fitted to A4, or, for a PDF of
// exactly two pages, the two faces of an identity card on one A4 sheet. It only answers; the
// caller prints.
class PdfPrintLayoutDialog : public AppDialog {
    Q_OBJECT

public:
    static constexpr int contentWidth = 390;

    // A caller that does not know the page count passes 0: the card layout is then not offered.
    explicit PdfPrintLayoutDialog(int pageCount, QWidget* parent = nullptr);

    [[nodiscard]] const PdfPrintOptions& options() const { return options_; }

private:
    class LayoutRow;

    void addRow(PdfPrintLayout layout, const QString& key, const QString& icon, const QString& title, const QString& hint);
    void select(PdfPrintLayout layout);

    PdfPrintOptions options_;
    SegmentedControl* orientation_;
    QWidget* column_;
    std::vector<std::pair<PdfPrintLayout, LayoutRow*>> rows_;
};

// The dialog over the window of `context`; nothing when it is cancelled or dismissed.
QCoro::Task<std::optional<PdfPrintOptions>> choosePdfPrintLayout(QWidget* context, int pageCount);

} // namespace app
