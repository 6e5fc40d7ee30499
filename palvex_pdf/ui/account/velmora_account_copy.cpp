/*
 * Turns a text key into the account wording shown to the user, in Spanish, English or Brazilian
 * Portuguese. The wording lives in constant arrays of key and text pairs, which are converted
 * once, on first use, into hash tables that are only read afterwards. A normal lookup goes from a
 * widget's locale to a two-letter language code, then to that language's table, then to the
 * Spanish table, and ends with the key itself, so a gap in a translation still shows something.
 * Two further lookups skip these substitutions and report just what one language's table holds, so
 * a gap there stays visible as an empty result.
 */
#include "palvex_pdf/ui/account/velmora_account_copy.h"

#include "palvex_pdf/l10n/app_strings.h"

#include <QHash>
#include <QLocale>

#include <span>

namespace app {
namespace {

// One row of a language array. Plain character pointers to literals let the arrays be constexpr,
// so they need no code at start-up; the QString forms are made later by tableOf. The literals live
// as long as the program, so nothing here owns or frees memory.
struct Entry {
    // Read as Latin-1 by tableOf, so keep keys to plain ASCII. Lookups match the whole key with
    // its case: "signIn" finds a row, "signin" does not.
    const char* key;
    // Read as UTF-8 by tableOf, which the accented letters, the curly quotes and the "…" sign
    // depend on. A long text is written as adjacent literals that the compiler joins with nothing
    // in between, so the space at the end of each piece has to stay: "open it " and "again."
    // become "open it again."
    const char* text;
};

// Spanish speaks with voseo; it is also the fallback of the other two.
constexpr Entry spanishTexts[] = {
    {"title", "Mi cuenta"},
    {"settings", "Configuración"},
    {"vaultSecurity", "Seguridad de la Bóveda"},
    {"vaultTimeoutLabel", "Cerrar la Bóveda después de"},
    {"vaultTimeoutDetail", "Al cumplirse este tiempo sin usarla, la Bóveda se cierra y vuelve al inicio. Para abrirla de nuevo se pide el PIN. "
                           "Este ajuste se aplica a este dispositivo."},
    {"minute", "minuto"},
    {"minutes", "minutos"},
    {"settingsLoading", "Leyendo configuración…"},
    {"settingsSaving", "Guardando configuración…"},
    {"vaultTimeoutLoadFailed", "No pudimos leer el tiempo de cierre. Volvé a intentarlo."},
    {"vaultTimeoutSaveFailed", "No pudimos guardar el cambio. Se conserva el tiempo anterior."},
    {"vaultTimeoutSaved", "Tiempo de cierre guardado en este dispositivo."},
    {"changeVaultPin", "Cambiar el PIN de la Bóveda"},
    {"vaultPinOpenFailed", "No pudimos abrir el cambio de PIN. Volvé a intentarlo."},
    {"subtitle", "Tu cuenta de PDF VELMORA"},
    {"loading", "Comprobando tu cuenta…"},
    {"signingOut", "Cerrando sesión…"},
    {"loadFailed", "No pudimos comprobar tu cuenta."},
    {"retry", "Reintentar"},
    {"notReady", "La cuenta todavía no está disponible"},
    {"notReadyDetail", "PDF VELMORA está terminando de preparar las cuentas. Tus documentos actuales siguen donde están."},
    {"signIn", "Iniciar sesión"},
    {"signUp", "Crear cuenta"},
    {"signOut", "Cerrar sesión"},
    {"name", "Nombre"},
    {"email", "Email"},
    {"password", "Contraseña"},
    {"repeatPassword", "Repetí la contraseña"},
    {"currentPassword", "Contraseña actual"},
    {"newPassword", "Contraseña nueva"},
    {"repeatNewPassword", "Repetí la contraseña nueva"},
    {"nameRequired", "Escribí tu nombre."},
    {"emailRequired", "Escribí un email válido."},
    {"passwordRequired", "Usá al menos 8 caracteres, una mayúscula, una minúscula y un número."},
    {"passwordMismatch", "Las contraseñas no coinciden."},
    {"passwordMustChange", "Elegí una contraseña distinta de la actual."},
    {"legacySignIn", "Tengo una cuenta anterior"},
    {"standardSignIn", "Volver al inicio de sesión normal"},
    {"legacySignInDetail", "Ingresá con la contraseña con la que creaste tu cuenta."},
    {"vaultPasswordCheckTitle", "Verificá tu contraseña"},
    {"vaultPasswordCheckDetail", "Esta cuenta usa un inicio de sesión anterior. Verificá tu contraseña para preparar la Bóveda."},
    {"vaultPasswordCheckAction", "Verificar contraseña"},
    {"vaultPasswordConfirmed", "Cuenta confirmada. Abrí la Bóveda para sincronizar tus documentos."},
    {"vaultPasswordUpgradeVerified", "Cuenta verificada. La protección anterior de la cuenta requiere una actualización única para compartir la "
                                     "Bóveda cifrada. Tu PIN y tus archivos no cambian."},
    {"vaultPasswordUpgradeTitle", "Actualizá tu contraseña"},
    {"vaultPasswordUpgradeDetail", "Para esta cuenta anterior hace falta cambiar una vez la contraseña antes de sincronizar la Bóveda cifrada. "
                                   "Tu PIN y tus archivos no cambian."},
    {"vaultPasswordUpgradeAction", "Actualizar contraseña"},
    {"vaultReauthenticationTitle", "Confirmá tu contraseña"},
    {"vaultReauthenticationDetail", "Confirmá tu contraseña actual de PDF VELMORA una vez para habilitar la Bóveda aquí. Tu PIN y tus documentos "
                                    "no cambian."},
    {"resetVaultWarning", "Si usás la Bóveda, conservá un dispositivo donde puedas abrirla: recuperar la contraseña por email no descifra por "
                          "sí solo tus documentos."},
    {"accountIntro", "Entrá para usar la misma cuenta en tus dispositivos."},
    {"createIntro", "Creá una cuenta para PDF VELMORA."},
    {"haveAccount", "Ya tengo una cuenta"},
    {"newAccount", "Crear una cuenta nueva"},
    {"forgotPassword", "Olvidé mi contraseña"},
    {"resetSent", "Si ese email tiene una cuenta, llegará un código para recuperarla. Usá el más reciente."},
    {"resetAction", "Enviar código"},
    {"resetTitle", "Recuperar contraseña"},
    {"recoveryCode", "Código de 8 números"},
    {"recoveryCodeHelp", "Escribí el código de 8 números recibido por email. Después vas a crear una contraseña nueva."},
    {"verifyRecoveryCode", "Verificar código"},
    {"createNewPasswordTitle", "Creá una contraseña nueva"},
    {"recoveryCodeRequired", "Escribí los 8 números del código más reciente."},
    {"invalidRecoveryCode", "El código venció o no es correcto. Pedí uno nuevo e ingresá el más reciente."},
    {"recoveryVerified", "Tu email quedó confirmado. La contraseña todavía no cambió. Ahora creá una nueva."},
    {"setNewPassword", "Guardar contraseña nueva"},
    {"resendRecoveryCode", "Enviar otro código"},
    {"recoveryDone", "Contraseña actualizada. Tu cuenta ya está abierta."},
    {"passwordChangeUnconfirmed", "No pudimos confirmar que se haya guardado la contraseña nueva. Intentá de nuevo antes de cerrar sesión."},
    {"cancelPasswordRecovery", "Cancelar: conservar contraseña anterior"},
    {"recoveryVaultMustMigrate", "La contraseña no cambió. Abrí la Bóveda en un dispositivo donde funcione y después volvé a intentarlo. Tus "
                                 "archivos siguen intactos."},
    {"forgotEmail", "Olvidé mi email"},
    {"forgotEmailHelp", "En otro dispositivo donde tu sesión siga abierta, tocá la personita y abrí «Mi cuenta»: allí figura el email "
                        "registrado. También podés buscar mensajes anteriores de PDF VELMORA en tus correos. Por seguridad, esta pantalla no "
                        "muestra cuentas usadas antes en este dispositivo."},
    {"understood", "Entendido"},
    {"checkEmailTitle", "Revisá tu email"},
    {"checkEmailDetail", "Si recibiste un mensaje de PDF VELMORA, confirmá tu dirección. Después volvé e iniciá sesión."},
    {"resend", "Reenviar mensaje"},
    {"resendDone", "Si corresponde, enviamos otro mensaje de confirmación."},
    {"backToSignIn", "Volver a iniciar sesión"},
    {"profile", "Perfil"},
    {"editName", "Cambiar nombre"},
    {"editPhoto", "Cambiar foto"},
    {"photoHint", "La foto se ajusta automáticamente para tu perfil."},
    {"photoInterrupted", "Se interrumpió la selección. Elegí la foto de nuevo."},
    {"changePassword", "Cambiar contraseña"},
    {"changePasswordDone", "Contraseña actualizada."},
    {"nameDone", "Nombre actualizado."},
    {"photoDone", "Foto actualizada."},
    {"save", "Guardar"},
    {"cancel", "Cancelar"},
    {"signOutQuestion", "¿Cerrar sesión en este dispositivo?"},
    {"signOutDetail", "Tus documentos locales no se borrarán."},
    {"signedOut", "Sesión cerrada."},
    {"signOutTimeout", "El cierre de sesión está tardando. Podés volver a intentarlo."},
    {"genericError", "No se pudo completar la acción. Intentá de nuevo."},
    {"networkError", "No hay conexión. Revisá Internet e intentá de nuevo."},
    {"invalidCredentials", "El email o la contraseña no son correctos."},
    {"verificationRequired", "Confirmá tu email antes de iniciar sesión."},
    {"weakPassword", "Elegí una contraseña de al menos 8 caracteres, con mayúscula, minúscula y número."},
    {"vaultCredentialUnavailable", "No pudimos guardar la clave segura de la Bóveda en este dispositivo. Intentá de nuevo."},
    {"legacyMigrationRequired", "Esta cuenta anterior necesita actualizar una vez su contraseña antes de sincronizar la Bóveda cifrada. Tu "
                                "PIN no cambia."},
    {"vaultMigrationRequired", "Abrí la Bóveda en un dispositivo donde funcione y volvé a intentar el cambio de contraseña."},
    {"alreadyRegistered", "Ese email ya tiene una cuenta. Probá iniciar sesión."},
    {"rateLimited", "Hubo demasiados intentos. Esperá un momento y volvé a probar."},
    {"invalidInput", "Revisá los datos e intentá de nuevo."},
    {"signedOutError", "La sesión terminó. Iniciá sesión otra vez."},
    {"recoveryUnavailable", "La recuperación por email todavía no está disponible."},
    {"photoInvalid", "No pudimos preparar esta foto. Elegí otra imagen."},
    {"photoPickerError", "No se pudo abrir la foto elegida."},
    {"differentLibraryOwner", "Esta Biblioteca ya está vinculada a otra cuenta de PDF VELMORA en este dispositivo. Cerramos la nueva sesión "
                              "para proteger tus documentos. Podés seguir viendo tus archivos locales sin iniciar sesión."},
    {"libraryOwnerUnavailable", "No pudimos comprobar a qué cuenta pertenece esta Biblioteca. Cerramos la sesión para proteger tus documentos. "
                                "Intentá de nuevo; los archivos locales siguen disponibles."},
};

// Row order matters only to keysOf; lookups go through the hash. A key left out here does not
// fail: forLanguage then shows the Spanish text among English ones. Some facts are repeated across
// rows and have to change together in all three languages: the password rule with its minimum of 8
// characters stands in both passwordRequired and weakPassword, and the 8-digit code length in
// recoveryCode, recoveryCodeHelp and recoveryCodeRequired. Lookups return texts unchanged and
// choose no plural form, so "minute" and "minutes" are separate keys and the caller picks one.
constexpr Entry englishTexts[] = {
    {"title", "My account"},
    {"settings", "Settings"},
    {"vaultSecurity", "Vault security"},
    {"vaultTimeoutLabel", "Close the Vault after"},
    {"vaultTimeoutDetail", "After this time without use, the Vault closes and returns to the home screen. Your PIN is required to open it "
                           "again. This setting applies to this device."},
    {"minute", "minute"},
    {"minutes", "minutes"},
    {"settingsLoading", "Reading settings…"},
    {"settingsSaving", "Saving settings…"},
    {"vaultTimeoutLoadFailed", "We could not read the closing time. Please try again."},
    {"vaultTimeoutSaveFailed", "We could not save the change. The previous time is kept."},
    {"vaultTimeoutSaved", "Closing time saved on this device."},
    {"changeVaultPin", "Change Vault PIN"},
    {"vaultPinOpenFailed", "We could not open the PIN change. Please try again."},
    {"subtitle", "Your PDF VELMORA account"},
    {"loading", "Checking your account…"},
    {"signingOut", "Signing out…"},
    {"loadFailed", "We could not check your account."},
    {"retry", "Try again"},
    {"notReady", "Accounts are not available yet"},
    {"notReadyDetail", "PDF VELMORA is finishing account setup. Your existing documents remain where they are."},
    {"signIn", "Sign in"},
    {"signUp", "Create account"},
    {"signOut", "Sign out"},
    {"name", "Name"},
    {"email", "Email"},
    {"password", "Password"},
    {"repeatPassword", "Repeat password"},
    {"currentPassword", "Current password"},
    {"newPassword", "New password"},
    {"repeatNewPassword", "Repeat new password"},
    {"nameRequired", "Enter your name."},
    {"emailRequired", "Enter a valid email."},
    {"passwordRequired", "Use at least 8 characters, one uppercase letter, one lowercase letter, and one number."},
    {"passwordMismatch", "Passwords do not match."},
    {"passwordMustChange", "Choose a password different from the current one."},
    {"legacySignIn", "I have an older account"},
    {"standardSignIn", "Return to normal sign in"},
    {"legacySignInDetail", "Sign in with the password you used when creating this account."},
    {"vaultPasswordCheckTitle", "Verify your password"},
    {"vaultPasswordCheckDetail", "This account uses an older sign-in method. Verify your password to prepare the Vault."},
    {"vaultPasswordCheckAction", "Verify password"},
    {"vaultPasswordConfirmed", "Account confirmed. Open the Vault to sync your documents."},
    {"vaultPasswordUpgradeVerified", "Account verified. This older account protection needs a one-time update before sharing the encrypted "
                                     "Vault. Your PIN and files stay the same."},
    {"vaultPasswordUpgradeTitle", "Update your password"},
    {"vaultPasswordUpgradeDetail", "This older account needs one password change before its encrypted Vault can sync. Your PIN and files stay "
                                   "the same."},
    {"vaultPasswordUpgradeAction", "Update password"},
    {"vaultReauthenticationTitle", "Confirm your password"},
    {"vaultReauthenticationDetail", "Confirm your current PDF VELMORA password once to enable the Vault here. Your PIN and documents stay the "
                                    "same."},
    {"resetVaultWarning", "If you use the Vault, keep a device where you can open it: an email password reset alone cannot decrypt your "
                          "documents."},
    {"accountIntro", "Sign in to use the same account on your devices."},
    {"createIntro", "Create your PDF VELMORA account."},
    {"haveAccount", "I already have an account"},
    {"newAccount", "Create a new account"},
    {"forgotPassword", "Forgot my password"},
    {"resetSent", "If this email has an account, a recovery code will arrive. Use the newest one."},
    {"resetAction", "Send code"},
    {"resetTitle", "Recover password"},
    {"recoveryCode", "8-digit code"},
    {"recoveryCodeHelp", "Enter the 8-digit code from your email. Then you can create a new password."},
    {"verifyRecoveryCode", "Verify code"},
    {"createNewPasswordTitle", "Create a new password"},
    {"recoveryCodeRequired", "Enter all 8 digits of the newest code."},
    {"invalidRecoveryCode", "The code expired or is incorrect. Request a new one and use the newest code."},
    {"recoveryVerified", "Your email is confirmed. Your password has not changed yet. Now create a new one."},
    {"setNewPassword", "Save new password"},
    {"resendRecoveryCode", "Send another code"},
    {"recoveryDone", "Password updated. Your account is now open."},
    {"passwordChangeUnconfirmed", "We could not confirm that your new password was saved. Try again before signing out."},
    {"cancelPasswordRecovery", "Cancel: keep previous password"},
    {"recoveryVaultMustMigrate", "Your password has not changed. Open the Vault on a device where it works, then try again. Your files remain "
                                 "intact."},
    {"forgotEmail", "Forgot my email"},
    {"forgotEmailHelp", "On another device where you are still signed in, tap the account icon and open “My account” to see the registered "
                        "email. You can also search your mail for previous PDF VELMORA messages. For privacy, this screen does not reveal "
                        "accounts previously used on this device."},
    {"understood", "Got it"},
    {"checkEmailTitle", "Check your email"},
    {"checkEmailDetail", "If you received a PDF VELMORA message, confirm your address. Then return and sign in."},
    {"resend", "Send message again"},
    {"resendDone", "We sent another confirmation message if applicable."},
    {"backToSignIn", "Back to sign in"},
    {"profile", "Profile"},
    {"editName", "Change name"},
    {"editPhoto", "Change photo"},
    {"photoHint", "The photo is automatically adjusted for your profile."},
    {"photoInterrupted", "The selection was interrupted. Choose the photo again."},
    {"changePassword", "Change password"},
    {"changePasswordDone", "Password updated."},
    {"nameDone", "Name updated."},
    {"photoDone", "Photo updated."},
    {"save", "Save"},
    {"cancel", "Cancel"},
    {"signOutQuestion", "Sign out on this device?"},
    {"signOutDetail", "Your local documents will not be deleted."},
    {"signedOut", "Signed out."},
    {"signOutTimeout", "Signing out is taking longer than expected. You can try again."},
    {"genericError", "Could not complete this action. Try again."},
    {"networkError", "No connection. Check your Internet connection and try again."},
    {"invalidCredentials", "The email or password is incorrect."},
    {"verificationRequired", "Confirm your email before signing in."},
    {"weakPassword", "Choose a password with at least 8 characters, an uppercase letter, a lowercase letter, and a number."},
    {"vaultCredentialUnavailable", "Could not save the Vault credential securely on this device. Try again."},
    {"legacyMigrationRequired", "This older account needs one password update before its encrypted Vault can sync. Your PIN stays the same."},
    {"vaultMigrationRequired", "Open the Vault on a device where it works, then try changing the password again."},
    {"alreadyRegistered", "This email already has an account. Try signing in."},
    {"rateLimited", "Too many attempts. Wait a moment and try again."},
    {"invalidInput", "Check the details and try again."},
    {"signedOutError", "Your session ended. Sign in again."},
    {"recoveryUnavailable", "Email password recovery is not available yet."},
    {"photoInvalid", "We could not prepare this photo. Choose another image."},
    {"photoPickerError", "Could not open the selected photo."},
    {"differentLibraryOwner", "This Library is already linked to another PDF VELMORA account on this device. We signed out the new account "
                              "to protect your documents. You can still view local files without signing in."},
    {"libraryOwnerUnavailable", "We could not verify which account owns this Library. We signed out to protect your documents. Try again; "
                                "local files remain available."},
};

// Brazilian Portuguese, addressing the user as "você".
constexpr Entry portugueseTexts[] = {
    {"title", "Minha conta"},
    {"settings", "Configurações"},
    {"vaultSecurity", "Segurança do Cofre"},
    {"vaultTimeoutLabel", "Fechar o Cofre depois de"},
    {"vaultTimeoutDetail", "Depois desse tempo sem uso, o Cofre se fecha e volta ao início. Para abri-lo de novo, o PIN é solicitado. Esta "
                           "configuração vale para este dispositivo."},
    {"minute", "minuto"},
    {"minutes", "minutos"},
    {"settingsLoading", "Lendo configurações…"},
    {"settingsSaving", "Salvando configurações…"},
    {"vaultTimeoutLoadFailed", "Não foi possível ler o tempo de fechamento. Tente novamente."},
    {"vaultTimeoutSaveFailed", "Não foi possível salvar a alteração. O tempo anterior foi mantido."},
    {"vaultTimeoutSaved", "Tempo de fechamento salvo neste dispositivo."},
    {"changeVaultPin", "Alterar o PIN do Cofre"},
    {"vaultPinOpenFailed", "Não foi possível abrir a alteração de PIN. Tente novamente."},
    {"subtitle", "Sua conta do PDF VELMORA"},
    {"loading", "Verificando sua conta…"},
    {"signingOut", "Saindo…"},
    {"loadFailed", "Não foi possível verificar sua conta."},
    {"retry", "Tentar novamente"},
    {"notReady", "A conta ainda não está disponível"},
    {"notReadyDetail", "O PDF VELMORA está terminando de preparar as contas. Seus documentos atuais continuam onde estão."},
    {"signIn", "Entrar"},
    {"signUp", "Criar conta"},
    {"signOut", "Sair"},
    {"name", "Nome"},
    {"email", "Email"},
    {"password", "Senha"},
    {"repeatPassword", "Repita a senha"},
    {"currentPassword", "Senha atual"},
    {"newPassword", "Nova senha"},
    {"repeatNewPassword", "Repita a nova senha"},
    {"nameRequired", "Digite seu nome."},
    {"emailRequired", "Digite um email válido."},
    {"passwordRequired", "Use pelo menos 8 caracteres, uma letra maiúscula, uma minúscula e um número."},
    {"passwordMismatch", "As senhas não coincidem."},
    {"passwordMustChange", "Escolha uma senha diferente da atual."},
    {"legacySignIn", "Tenho uma conta antiga"},
    {"standardSignIn", "Voltar ao login normal"},
    {"legacySignInDetail", "Entre com a senha que você usou ao criar sua conta."},
    {"vaultPasswordCheckTitle", "Confirme sua senha"},
    {"vaultPasswordCheckDetail", "Esta conta usa um login antigo. Confirme sua senha para preparar o Cofre."},
    {"vaultPasswordCheckAction", "Confirmar senha"},
    {"vaultPasswordConfirmed", "Conta confirmada. Abra o Cofre para sincronizar seus documentos."},
    {"vaultPasswordUpgradeVerified", "Conta verificada. A proteção antiga da conta precisa de uma atualização única para compartilhar o Cofre "
                                     "criptografado. Seu PIN e seus arquivos não mudam."},
    {"vaultPasswordUpgradeTitle", "Atualize sua senha"},
    {"vaultPasswordUpgradeDetail", "Esta conta antiga precisa trocar a senha uma vez antes de sincronizar o Cofre criptografado. Seu PIN e "
                                   "seus arquivos não mudam."},
    {"vaultPasswordUpgradeAction", "Atualizar senha"},
    {"vaultReauthenticationTitle", "Confirme sua senha"},
    {"vaultReauthenticationDetail", "Confirme uma vez sua senha atual do PDF VELMORA para ativar o Cofre aqui. Seu PIN e seus documentos não "
                                    "mudam."},
    {"resetVaultWarning", "Se você usa o Cofre, mantenha um dispositivo onde consiga abri-lo: recuperar a senha por email não descriptografa "
                          "seus documentos por si só."},
    {"accountIntro", "Entre para usar a mesma conta nos seus dispositivos."},
    {"createIntro", "Crie uma conta para o PDF VELMORA."},
    {"haveAccount", "Já tenho uma conta"},
    {"newAccount", "Criar uma conta nova"},
    {"forgotPassword", "Esqueci minha senha"},
    {"resetSent", "Se esse email tiver uma conta, chegará um código para recuperá-la. Use o mais recente."},
    {"resetAction", "Enviar código"},
    {"resetTitle", "Recuperar senha"},
    {"recoveryCode", "Código de 8 números"},
    {"recoveryCodeHelp", "Digite o código de 8 números recebido por email. Depois você vai criar uma senha nova."},
    {"verifyRecoveryCode", "Verificar código"},
    {"createNewPasswordTitle", "Crie uma senha nova"},
    {"recoveryCodeRequired", "Digite os 8 números do código mais recente."},
    {"invalidRecoveryCode", "O código expirou ou está incorreto. Peça um novo e use o mais recente."},
    {"recoveryVerified", "Seu email foi confirmado. A senha ainda não mudou. Agora crie uma nova."},
    {"setNewPassword", "Salvar nova senha"},
    {"resendRecoveryCode", "Enviar outro código"},
    {"recoveryDone", "Senha atualizada. Sua conta já está aberta."},
    {"passwordChangeUnconfirmed", "Não foi possível confirmar que a nova senha foi salva. Tente novamente antes de sair."},
    {"cancelPasswordRecovery", "Cancelar: manter a senha anterior"},
    {"recoveryVaultMustMigrate", "A senha não mudou. Abra o Cofre em um dispositivo onde ele funcione e depois tente novamente. Seus arquivos "
                                 "continuam intactos."},
    {"forgotEmail", "Esqueci meu email"},
    {"forgotEmailHelp", "Em outro dispositivo onde sua sessão continue aberta, toque no ícone da conta e abra “Minha conta”: lá aparece o email "
                        "cadastrado. Você também pode procurar mensagens anteriores do PDF VELMORA nos seus emails. Por segurança, esta tela "
                        "não mostra contas usadas antes neste dispositivo."},
    {"understood", "Entendi"},
    {"checkEmailTitle", "Confira seu email"},
    {"checkEmailDetail", "Se você recebeu uma mensagem do PDF VELMORA, confirme seu endereço. Depois volte e entre."},
    {"resend", "Reenviar mensagem"},
    {"resendDone", "Se for o caso, enviamos outra mensagem de confirmação."},
    {"backToSignIn", "Voltar para entrar"},
    {"profile", "Perfil"},
    {"editName", "Alterar nome"},
    {"editPhoto", "Alterar foto"},
    {"photoHint", "A foto é ajustada automaticamente para o seu perfil."},
    {"photoInterrupted", "A seleção foi interrompida. Escolha a foto de novo."},
    {"changePassword", "Alterar senha"},
    {"changePasswordDone", "Senha atualizada."},
    {"nameDone", "Nome atualizado."},
    {"photoDone", "Foto atualizada."},
    {"save", "Salvar"},
    {"cancel", "Cancelar"},
    {"signOutQuestion", "Sair neste dispositivo?"},
    {"signOutDetail", "Seus documentos locais não serão apagados."},
    {"signedOut", "Sessão encerrada."},
    {"signOutTimeout", "A saída está demorando. Você pode tentar novamente."},
    {"genericError", "Não foi possível concluir a ação. Tente novamente."},
    {"networkError", "Sem conexão. Verifique a Internet e tente novamente."},
    {"invalidCredentials", "O email ou a senha não estão corretos."},
    {"verificationRequired", "Confirme seu email antes de entrar."},
    {"weakPassword", "Escolha uma senha com pelo menos 8 caracteres, com maiúscula, minúscula e número."},
    {"vaultCredentialUnavailable", "Não foi possível guardar a chave segura do Cofre neste dispositivo. Tente novamente."},
    {"legacyMigrationRequired", "Esta conta antiga precisa atualizar a senha uma vez antes de sincronizar o Cofre criptografado. Seu PIN não "
                                "muda."},
    {"vaultMigrationRequired", "Abra o Cofre em um dispositivo onde ele funcione e tente alterar a senha novamente."},
    {"alreadyRegistered", "Esse email já tem uma conta. Tente entrar."},
    {"rateLimited", "Houve tentativas demais. Espere um momento e tente de novo."},
    {"invalidInput", "Revise os dados e tente novamente."},
    {"signedOutError", "A sessão terminou. Entre novamente."},
    {"recoveryUnavailable", "A recuperação por email ainda não está disponível."},
    {"photoInvalid", "Não foi possível preparar esta foto. Escolha outra imagem."},
    {"photoPickerError", "Não foi possível abrir a foto escolhida."},
    {"differentLibraryOwner", "Esta Biblioteca já está vinculada a outra conta do PDF VELMORA neste dispositivo. Encerramos a nova sessão para "
                              "proteger seus documentos. Você pode continuar vendo seus arquivos locais sem entrar."},
    {"libraryOwnerUnavailable", "Não foi possível verificar a qual conta esta Biblioteca pertence. Encerramos a sessão para proteger seus "
                                "documentos. Tente novamente; os arquivos locais continuam disponíveis."},
};

// One language in the form the lookups use. Both members are filled together by tableOf, row by
// row, and are reached afterwards only through pointers to const, so they stay in step.
struct Table {
    // The keys in the order of the array rows. This is kept apart from the hash because QHash
    // iterates in no dependable order; without it keysOf could not return a stable list. It keeps
    // repeats too: a key written in two rows would appear here twice.
    QStringList keys;
    // Key to text, one text for each key, so finding one of the many rows does not mean walking
    // the array.
    QHash<QString, QString> texts;
};

// Converts one constant array into its lookup form. The span carries the array's length with it,
// so a new row needs no count or end marker to be updated. The result holds its own QString copies
// and keeps no pointer into the array.
Table tableOf(std::span<const Entry> entries)
{
    // Starts with an empty list and an empty hash, so an empty span would simply give a table in
    // which every key is missing.
    Table table;
    // Goes front to back, which gives the key list its order and decides which row wins when a key
    // is repeated.
    for (const Entry& entry : entries) {
        // Converted once and used for both members. QString shares its data implicitly, so the
        // list and the hash refer to the same characters and do not each store their own.
        const QString key = QString::fromLatin1(entry.key);
        // Appends without looking for an earlier row of the same name, so the length of the list
        // equals the number of rows, while the hash may be smaller if a key is repeated.
        table.keys.append(key);
        // The text needs fromUtf8 where the key does not: in "Configuración" the "ó" is two bytes,
        // and reading them as Latin-1 would show two wrong characters in its place. Inserting a
        // key that is already there replaces its text, so of two rows with one key the later one
        // counts.
        table.texts.insert(key, QString::fromUtf8(entry.text));
    }
    // Returned by value. The containers are moved or built in place, so handing over the table
    // does not copy the texts again.
    return table;
}

// es, en, pt, or null for any other code.
const Table* table(const QString& languageCode)
{
    // The static locals are built the first time this function runs, and the language guarantees
    // that this happens once even when several threads arrive together. Later calls only compare
    // the code. Because the tables stay in place until the program's static objects are destroyed,
    // callers can keep the returned pointer without owning it.
    static const Table spanish = tableOf(spanishTexts);
    // Built on that same first call whichever language was asked for, since the three declarations
    // come before the comparisons. The first lookup therefore pays for all the languages, and none
    // of the later ones pays for any.
    static const Table english = tableOf(englishTexts);
    static const Table portuguese = tableOf(portugueseTexts);
    // The comparison covers the whole code and its case. "es" matches, but "ES" or "es-AR" would
    // run through all three tests and end at the null pointer, so callers pass the bare lower-case
    // code.
    if (languageCode == QLatin1String("es")) {
        return &spanish;
    }
    if (languageCode == QLatin1String("en")) {
        return &english;
    }
    // Portuguese has a single table, the Brazilian one, so a locale of Portugal gets this wording
    // as well once its territory has been dropped.
    if (languageCode == QLatin1String("pt")) {
        return &portuguese;
    }
    // Null keeps an unknown language apart from a known one with a missing key. keysOf and rawText
    // test for it before use; forLanguage never receives it, because it asks only for "es", "en"
    // and "pt".
    return nullptr;
}

} // namespace

// Finds the wording for the language in force around a widget or other object. The locale is asked
// for on each call and nothing is remembered here, so a text fetched earlier does not follow a
// later change of language; it has to be fetched again.
QString VelmoraAccountCopy::of(const QObject* context, const QString& key)
{
    // Only the language part of the locale is used. A locale for Argentina and one for Spain both
    // give "es", and one for Brazil gives "pt". This reduction is needed because table knows no
    // codes with a territory. A language without a table, such as French with "fr", is passed on
    // as it is and settled by forLanguage.
    return forLanguage(QLocale::languageToCode(AppStrings::of(context).locale().language()), key);
}

// Tries the chosen language, then Spanish, then gives back the key. With "en" and "signIn" the
// first step returns "Sign in"; with "fr" and "signIn" the chosen table is already the Spanish one
// and returns "Iniciar sesión". No outcome is reported as an error, so a caller that must know
// whether a translation exists has to use rawText.
QString VelmoraAccountCopy::forLanguage(const QString& languageCode, const QString& key)
{
    // Fetched before the choice because it serves twice, as the table for unsupported languages
    // and as the second place to look. The code is fixed and known to table, so the pointer is
    // never null.
    const Table* spanish = table(QStringLiteral("es"));
    // Only "en" and "pt" are passed on to table; "es", an empty code and all others take the
    // Spanish pointer. That is why chosen can be used below without a null test. A language added
    // to table must be added to this condition too, or its texts would be reachable through
    // rawText and keysOf but never shown by this method.
    const Table* chosen = languageCode == QLatin1String("en") || languageCode == QLatin1String("pt") ? table(languageCode) : spanish;
    // Comparing the iterator with constEnd asks whether the key is present, not whether its text
    // is non-empty, so an entry that was left blank on purpose would be returned blank and not
    // replaced by Spanish. The single constFind also saves a second search to fetch the value.
    if (const auto found = chosen->texts.constFind(key); found != chosen->texts.constEnd()) {
        // The string is returned as a value that shares its data with the table. If the caller
        // changes it, QString makes its own copy first, and the table keeps its wording.
        return *found;
    }
    // Reached only when the chosen table lacks the key. For English and Portuguese this is a real
    // second chance; when chosen is already the Spanish table, it repeats the same search and
    // misses again, with no effect on the result.
    if (const auto found = spanish->texts.constFind(key); found != spanish->texts.constEnd()) {
        return *found;
    }
    // No table has the key, for example after a misspelling such as "signin". Returning it
    // unchanged puts the key on the screen, where a blank label would give no hint of which text
    // is missing.
    return key;
}

// Lists one language's keys in the order of its rows, so for "en" the list begins with "title" and
// "settings". Spanish keys are not mixed in, which makes it possible to compare the languages with
// one another and find rows that one of them lacks.
QStringList VelmoraAccountCopy::keysOf(const QString& languageCode)
{
    // The code goes to table as given, without the switch to Spanish that forLanguage makes, so
    // "fr" gives null here.
    const Table* chosen = table(languageCode);
    // An unknown language gives an empty list. For a known one, the returned list shares its data
    // with the table until one side is changed, so the call is cheap and the caller can still sort
    // or edit its own list.
    return chosen != nullptr ? chosen->keys : QStringList();
}

// Reads exactly one table and puts nothing in place of a missing text. A key that only Spanish had
// would come back from here as a null string for "en", while forLanguage would return the Spanish
// wording for the same arguments.
QString VelmoraAccountCopy::rawText(const QString& languageCode, const QString& key)
{
    // Null for codes other than the three exact ones, so the test in the next statement is
    // required before the hash is touched.
    const Table* chosen = table(languageCode);
    // QHash::value returns a default-constructed QString when the key is absent and, being a const
    // lookup, adds no entry. A missing key and an unknown language therefore give the same null
    // string; a caller that needs to tell them apart can see whether keysOf returns an empty list
    // for that code.
    return chosen != nullptr ? chosen->texts.value(key) : QString();
}

} // namespace app
