#pragma once

#include <QCoroTask>
#include <QString>

#include <exception>
#include <functional>
#include <memory>

class QWidget;

namespace app {

class AccountVaultPinChangeCoordinator;
class VaultRepository;

// What the vault screen hands the PIN change dialog.
struct VaultPinChangeRequest {
    // The unlocked vault whose PIN changes.
    std::shared_ptr<VaultRepository> vault;
    // The account path: the change goes through the account's coordinator, which re-seals the
    // account's envelopes too. None: the local path, taken only when `allowLocalChange`.
    std::shared_ptr<AccountVaultPinChangeCoordinator> coordinator = {};
    bool allowLocalChange = false;
    // The caller's still-current test (the screen still shown, in front, in the same session and
    // account); checked between the steps of a change.
    std::function<bool()> isActive = {};
};

// Asks for the current PIN and a new one (of any format) and changes the PIN; true when it was
// changed. Nothing is shown when the vault is locked or the caller no longer active by the time
// the stored format is known. The dialog closes only through its own buttons, Escape while no
// change runs, or a lock, which closes it silently with false and empty fields.
//
// Object names: "vault-pin-change-dialog"; the fields "vault-pin-change-current", "-new",
// "-repeat"; the format "vault-pin-change-format" (segments "-format-4", "-format-6",
// "-format-8"); "vault-pin-change-rule", "vault-pin-change-error", "vault-pin-change-saving";
// the buttons "vault-pin-change-cancel" and "vault-pin-change-save".
QCoro::Task<bool> showVaultPinChangeDialog(QWidget* context, VaultPinChangeRequest request);

// The key of the dialog's texts that tells the user why a change failed.
[[nodiscard]] QString vaultPinChangeFailureKey(const std::exception_ptr& failure);

} // namespace app
