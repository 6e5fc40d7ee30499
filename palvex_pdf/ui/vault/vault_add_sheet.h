#pragma once

#include <QAbstractButton>
#include <QCoroTask>
#include <QWidget>

#include <optional>

namespace app {

// One entry of the add sheet: icon, title and a line under it; the whole entry is the button.
class VaultAddSheetEntry : public QAbstractButton {
    Q_OBJECT

public:
    VaultAddSheetEntry(const QString& iconName, const QString& titleKey, const QString& subtitleKey, QWidget* parent = nullptr);

    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
};

// The sheet that rises from the bottom of the window with what can be added to the vault: a
// PDF of this computer ("pdf"), a PDF of the library ("library") or a new folder ("folder").
// It closes with the value of the entry chosen, or with nothing.
class VaultAddSheet : public QWidget {
    Q_OBJECT

public:
    explicit VaultAddSheet(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// Shows the sheet over the window of `context`.
QCoro::Task<std::optional<QString>> chooseVaultAddAction(QWidget* context);

} // namespace app
