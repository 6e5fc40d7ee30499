#pragma once

#include <QWidget>

#include <vector>

class QAbstractButton;
class QLabel;
class QLineEdit;
class QPushButton;

namespace app {

class CircularSpinner;
class PinDots;
class LabeledField;
class SegmentedControl;
class VaultPage;

// The vault screen's body while the vault is locked: creating the device's vault with a new PIN
// (create, then confirm) or entering the PIN of the existing one, in a centred column at most
// 380 wide. The digit formats take their digits from the pad and the keyboard (the page's key
// handler); the 8-character format from its own field.
//
// It shows the page's state and never keeps any of its own: every input goes to the page, and
// the page calls refresh() after each change, so the field keeps its focus and cursor.
class VaultLockScreen : public QWidget {
    Q_OBJECT

public:
    static constexpr int maxWidth = 380;
    static constexpr int padWidth = 276;

    explicit VaultLockScreen(VaultPage& page, QWidget* parent = nullptr);
    ~VaultLockScreen() override;

    // Brings every part in line with the page's state.
    void refresh();

    [[nodiscard]] QLineEdit* pinField() const { return pinField_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    QWidget* makeFormatRow();
    QWidget* makePad();
    void applyTexts();
    void takeFocus();

    VaultPage& page_;
    QLabel* title_ = nullptr;
    QLabel* body_ = nullptr;
    QWidget* formatRow_ = nullptr;
    SegmentedControl* format_ = nullptr;
    LabeledField* pinFieldBox_ = nullptr;
    QLineEdit* pinField_ = nullptr;
    QLabel* requirements_ = nullptr;
    PinDots* dots_ = nullptr;
    QLabel* message_ = nullptr;
    CircularSpinner* progress_ = nullptr;
    QPushButton* biometricUnlock_ = nullptr;
    QWidget* pad_ = nullptr;
    std::vector<QAbstractButton*> padKeys_;
    QPushButton* enrollFromPin_ = nullptr;
    QLabel* enrollNote_ = nullptr;
    QPushButton* disableFromPin_ = nullptr;
    QLabel* disableNote_ = nullptr;
    // The format the field or the pad was last shown for, to move the focus only on a change.
    int shownFormat_ = -1;
};

} // namespace app
