#pragma once

#include <QColor>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class QLabel;
class QWidget;

namespace app {

// Hides the vault while the application is away from the foreground: a surface of the vault's
// night colour fading in over 200 ms, above every page, dialog and snack bar of every visible
// top-level window of the application, with one centred line that says whether the vault is
// locked ("vault.lockedTapPin") or only hidden ("vault.hiddenTapContinue"). A click on it is the
// user's way back; it follows its windows' sizes and goes with them.
class VaultPrivacyCover : public QObject {
    Q_OBJECT

public:
    static constexpr QRgb color = 0xFF172233;
    static constexpr int fadeMilliseconds = 200;

    // Covers the windows shown now.
    VaultPrivacyCover(bool locked, std::function<void()> onTap, QObject* parent = nullptr);
    ~VaultPrivacyCover() override;

    void setLocked(bool locked);
    [[nodiscard]] QString textKey() const;
    // One surface per covered window (named "vault-privacy-cover").
    [[nodiscard]] QList<QWidget*> surfaces() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void cover(QWidget* window);
    void refreshTexts();

    bool locked_;
    std::function<void()> onTap_;
    struct Surface {
        QPointer<QWidget> window;
        QPointer<QWidget> surface;
        QPointer<QLabel> text;
    };
    QList<Surface> surfaces_;
};

} // namespace app
