/*
 * Supplies the texts for changing the vault PIN in Spanish, English and Portuguese. Three constant
 * arrays pair short keys with their wording, table() joins them into one CopyTable on first use,
 * and of() answers every lookup from it. The arrays hold the same 26 keys in the same order. A key
 * that is added, renamed or removed therefore has to change in all three, and in the code that
 * asks for it by name.
 */
#include "palvex_pdf/ui/vault/vault_pin_change_copy.h"

#include "palvex_pdf/l10n/copy_table.h"

namespace app {
namespace {

// Spanish speaks with voseo; it is also the fallback of the other two.
constexpr CopyEntry spanishTexts[] = {
    {"title", "Cambiar PIN de la Bóveda"},
    {"body", "Verificá el PIN actual y elegí el nuevo. Tus documentos siguen protegidos. Actualizá PDF VELMORA en tus otros dispositivos: "
             "recibirán el nuevo PIN cuando conecten y abran la Bóveda. Si conservan una contraseña anterior, deberán iniciar sesión con la "
             "actual."},
    {"current", "PIN actual"},
    {"new", "Nuevo PIN"},
    {"repeat", "Repetir nuevo PIN"},
    {"format", "Tipo de PIN"},
    {"four", "4 números"},
    {"six", "6 números"},
    {"eight", "8 caracteres: letras y números"},
    {"rule", "Usá 8 caracteres con al menos una mayúscula, una minúscula y un número."},
    {"cancel", "Cancelar"},
    {"save", "Cambiar PIN"},
    {"saving", "Confirmando el cambio…"},
    {"saved", "PIN de la Bóveda actualizado."},
    {"invalidCurrent", "Escribí tu PIN actual."},
    {"invalidNew", "El nuevo PIN no cumple el formato elegido."},
    {"mismatch", "Los nuevos PIN no coinciden."},
    {"same", "Elegí un PIN diferente al actual."},
    {"wrong", "El PIN actual no es correcto."},
    {"locked", "Demasiados intentos. Esperá antes de volver a probar."},
    {"credential", "Iniciá sesión con la contraseña actual de la cuenta y volvé a abrir la Bóveda."},
    {"elsewhere", "El PIN cambió en otro dispositivo. Volvé a abrir la Bóveda y usá el PIN actual."},
    {"unconfirmed", "No pudimos confirmar el cambio. No lo damos por terminado. Volvé a abrir la Bóveda con Internet para comprobar su estado "
                    "antes de reintentar."},
    {"failed", "No pudimos completar el cambio. Tus documentos siguen intactos. Volvé a abrir la Bóveda antes de reintentar."},
    {"unavailable", "Conectá la Bóveda a tu cuenta antes de cambiar el PIN."},
    {"backend", "El cambio de PIN todavía no está habilitado en el servidor. Tu PIN actual y tus documentos siguen intactos."},
};

// The wording separates outcomes that callers must not mix up. The text for "failed" says that the
// change was not completed, while "unconfirmed" leaves open whether it took effect and sends the
// user online to find out. Likewise "invalidCurrent" asks for an entry, whereas "wrong" reports a
// PIN that was checked and refused. A translation has to keep these differences.
constexpr CopyEntry englishTexts[] = {
    {"title", "Change Vault PIN"},
    {"body", "Verify your current PIN and choose a new one. Your documents stay protected. Update PDF VELMORA on your other devices: they "
             "will receive the new PIN when they connect and open the Vault. Devices using an older password must sign in with the current "
             "one."},
    {"current", "Current PIN"},
    {"new", "New PIN"},
    {"repeat", "Repeat new PIN"},
    {"format", "PIN type"},
    {"four", "4 digits"},
    {"six", "6 digits"},
    {"eight", "8 characters: letters and digits"},
    {"rule", "Use 8 characters including an uppercase letter, a lowercase letter and a digit."},
    {"cancel", "Cancel"},
    {"save", "Change PIN"},
    {"saving", "Confirming the change…"},
    {"saved", "Vault PIN updated."},
    {"invalidCurrent", "Enter your current PIN."},
    {"invalidNew", "The new PIN does not match the selected format."},
    {"mismatch", "The new PINs do not match."},
    {"same", "Choose a different PIN."},
    {"wrong", "The current PIN is incorrect."},
    {"locked", "Too many attempts. Wait before trying again."},
    {"credential", "Sign in with your current account password and reopen the Vault."},
    {"elsewhere", "The PIN changed on another device. Reopen the Vault and use the current PIN."},
    {"unconfirmed", "We could not confirm the change. It is not reported as complete. Reopen the Vault while online to check its status "
                    "before trying again."},
    {"failed", "We could not complete the change. Your documents remain intact. Reopen the Vault before trying again."},
    {"unavailable", "Connect the Vault to your account before changing its PIN."},
    {"backend", "PIN changes are not enabled on the server yet. Your current PIN and documents remain intact."},
};

// Long texts are split into adjacent literals, which the language joins with nothing in between.
// The space between two words must therefore stand inside one of the pieces: "outros " followed by
// "dispositivos" reads correctly only because of the blank before the closing quote. Accented
// letters are written directly, so the file has to stay in the encoding the compiler expects.
constexpr CopyEntry portugueseTexts[] = {
    {"title", "Alterar PIN do Cofre"},
    {"body", "Verifique o PIN atual e escolha um novo. Seus documentos continuam protegidos. Atualize o PDF VELMORA nos outros "
             "dispositivos: eles receberão o novo PIN ao se conectar e abrir o Cofre. Dispositivos com uma senha antiga deverão entrar com "
             "a senha atual."},
    {"current", "PIN atual"},
    {"new", "Novo PIN"},
    {"repeat", "Repetir novo PIN"},
    {"format", "Tipo de PIN"},
    {"four", "4 números"},
    {"six", "6 números"},
    {"eight", "8 caracteres: letras e números"},
    {"rule", "Use 8 caracteres com uma letra maiúscula, uma minúscula e um número."},
    {"cancel", "Cancelar"},
    {"save", "Alterar PIN"},
    {"saving", "Confirmando a alteração…"},
    {"saved", "PIN do Cofre atualizado."},
    {"invalidCurrent", "Digite seu PIN atual."},
    {"invalidNew", "O novo PIN não corresponde ao formato escolhido."},
    {"mismatch", "Os novos PINs não coincidem."},
    {"same", "Escolha um PIN diferente do atual."},
    {"wrong", "O PIN atual está incorreto."},
    {"locked", "Muitas tentativas. Aguarde antes de tentar novamente."},
    {"credential", "Entre com a senha atual da conta e abra novamente o Cofre."},
    {"elsewhere", "O PIN mudou em outro dispositivo. Abra novamente o Cofre e use o PIN atual."},
    {"unconfirmed", "Não conseguimos confirmar a alteração. Ela não foi considerada concluída. Abra novamente o Cofre com Internet para "
                    "conferir o estado antes de tentar novamente."},
    {"failed", "Não conseguimos concluir a alteração. Seus documentos continuam intactos. Abra novamente o Cofre antes de tentar novamente."},
    {"unavailable", "Conecte o Cofre à sua conta antes de alterar o PIN."},
    {"backend", "A alteração do PIN ainda não está habilitada no servidor. Seu PIN atual e seus documentos continuam intactos."},
};

} // namespace

// The table is built on the first call, and the language guarantees that this happens once even if
// several threads arrive together. The reference stays valid until the program ends. The order of
// the arguments decides which language each array stands for: Spanish, English, Portuguese. All
// three arrays have the same type and length, so the compiler would not notice if two were
// swapped.
const CopyTable& VaultPinChangeCopy::table()
{
    static const CopyTable table(spanishTexts, englishTexts, portugueseTexts);
    return table;
}

// Passes the context and the key on unchanged. The key is the first member of an entry above, such
// as "mismatch", and not a text to be shown. No language is chosen here: that is left to
// CopyTable, which receives the context for the lookup.
QString VaultPinChangeCopy::of(const QObject* context, const QString& key) { return table().of(context, key); }

} // namespace app
