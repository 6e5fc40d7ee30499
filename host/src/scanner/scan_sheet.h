#pragma once

#include "scanner/scanner_sheet_copy.h"

#include <QDialog>

#include <functional>

class QComboBox;
class QLabel;
class QPushButton;

namespace host {

// The scanning sheet: a window-modal dialog of 780 × 650 on the main window, in the language of
// the request that opened it. Its controls carry the object names tests drive them by; what they
// do is the scan session's. Escape, the cancel button and closing the window all ask the session
// to cancel, which it refuses while the PDF is being made.
class ScanSheet : public QDialog {
    Q_OBJECT

public:
    static constexpr int kWidth = 780;
    static constexpr int kHeight = 650;

    ScanSheet(const ScannerSheetCopy& copy, QWidget* parentWindow);

    // Runs when the user asks to leave the sheet in any way.
    std::function<void()> onCancel;

    QWidget* scanPane = nullptr;
    QLabel* scanGuide = nullptr;
    QPushButton* scanButton = nullptr;
    QPushButton* retryButton = nullptr;
    QComboBox* deviceMenu = nullptr;
    QLabel* statusLabel = nullptr;
    QPushButton* cancelButton = nullptr;
    QPushButton* saveButton = nullptr;

    void reject() override;
};

} // namespace host
