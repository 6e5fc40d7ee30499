// Which vault actions the guard runs beside what: a writing action beside a synchronisation only
// when it is the account's, a deletion never, a read beside any synchronisation, and nothing
// beside another local action, the PIN-change offer or a folder move.
#include "palvex_pdf/ui/vault/vault_action_gate.h"

#include <gtest/gtest.h>

#include <string>

namespace app {
namespace {

using detail::VaultGateInputs;
using detail::VaultRunMode;

// Gives each mode its own character, so a whole row of results can be compared as one short string
// and a mismatch shows by its position which action differs.
char letterOf(VaultRunMode mode)
{
    switch (mode) {
    case VaultRunMode::skip:
        return '-';
    case VaultRunMode::exclusive:
        return 'E';
    case VaultRunMode::readWhileSyncing:
        return 'R';
    case VaultRunMode::writeWhileSyncing:
        return 'W';
    }
    // Reached only by a value outside the four enumerators. No expected string contains this
    // character, so such a value fails its row.
    return '?';
}

// New folder, rename, move, import, delete, open, share: each action's letter is how the guard
// runs it ("-" skipped).
constexpr VaultAction tableActions[] = {VaultAction::newFolder,  VaultAction::renameDocument, VaultAction::moveDocument, VaultAction::importFile,
                                        VaultAction::deleteDocument, VaultAction::openDocument, VaultAction::share};

// The letters follow the order of tableActions, so reordering or extending that array means
// rewriting every expected string in the table below.
std::string modesFor(const VaultGateInputs& in)
{
    std::string letters;
    for (const VaultAction action : tableActions) {
        letters += letterOf(detail::vaultRunMode(in, vaultRunOptionsFor(action)));
    }
    return letters;
}

// Checks the two gates and the per-action modes separately, because an open gate alone does not
// let an action run: the locked row expects both gates true and still seven skips.
TEST(VaultActionGate, EveryStateAgainstEveryAction)
{
    const struct {
        const char* state;
        VaultGateInputs in;
        bool read;
        bool write;
        // One letter per entry of tableActions. In "WWWW-RR" the four writing actions run beside
        // the account's synchronisation, the deletion is skipped, and open and share run as reads;
        // without bound the same state gives "-----RR".
        const char* modes;
    } cases[] = {
        {"idle", {.unlocked = true}, true, true, "EEEEEEE"},
        {"WebDAV synchronisation", {.busy = true, .syncing = true, .unlocked = true}, true, false, "-----RR"},
        {"account synchronisation", {.busy = true, .syncing = true, .bound = true, .unlocked = true}, true, true, "WWWW-RR"},
        {"local read beside a sync", {.busy = true, .syncing = true, .readingDuringSync = true, .bound = true, .unlocked = true}, false, false, "-------"},
        {"local write beside a sync", {.busy = true, .syncing = true, .writingDuringSync = true, .bound = true, .unlocked = true}, false, false, "-------"},
        {"local action alone", {.busy = true, .bound = true, .unlocked = true}, false, false, "-------"},
        {"PIN-change offer", {.changingPin = true, .bound = true, .unlocked = true}, false, false, "-------"},
        {"folder move", {.busy = true, .movingFolder = true, .unlocked = true}, false, false, "-------"},
        {"folder move beside an account sync", {.busy = true, .syncing = true, .movingFolder = true, .bound = true, .unlocked = true}, false, false, "-------"},
        {"locked", {}, true, true, "-------"},
        {"first download", {.unlocked = true, .initialRecoveryPending = true}, true, true, "-----EE"},
        {"first download needing a restore", {.unlocked = true, .initialRecoveryPending = true, .needsRestore = true}, true, true, "-------"},
    };
    for (const auto& c : cases) {
        // The expectations below do not stop the loop, so the trace is what ties a failure to its
        // row.
        SCOPED_TRACE(c.state);
        EXPECT_EQ(detail::vaultReadGate(c.in), c.read);
        EXPECT_EQ(detail::vaultWriteGate(c.in), c.write);
        EXPECT_EQ(modesFor(c.in), c.modes);
    }
}

// Pins the options the table's letters are derived from, and also covers actions the table leaves
// out, such as renameFolder, email and print.
TEST(VaultActionGate, OptionsOfEachAction)
{
    for (const VaultAction action : {VaultAction::newFolder, VaultAction::renameFolder, VaultAction::renameDocument, VaultAction::moveDocument,
                                     VaultAction::importFile, VaultAction::moveFromLibrary}) {
        EXPECT_TRUE(vaultRunOptionsFor(action).allowDuringSync);
        EXPECT_FALSE(vaultRunOptionsFor(action).allowLocalRead);
    }
    // With neither flag set, a deletion is skipped beside a synchronisation and during the first
    // download, yet still runs exclusively when the vault is idle.
    for (const VaultAction action : {VaultAction::deleteFolder, VaultAction::deleteDocument}) {
        EXPECT_FALSE(vaultRunOptionsFor(action).allowDuringSync);
        EXPECT_FALSE(vaultRunOptionsFor(action).allowLocalRead);
    }
    for (const VaultAction action : {VaultAction::openDocument, VaultAction::share, VaultAction::email, VaultAction::print, VaultAction::whatsApp,
                                     VaultAction::saveCopy}) {
        EXPECT_FALSE(vaultRunOptionsFor(action).allowDuringSync);
        EXPECT_TRUE(vaultRunOptionsFor(action).allowLocalRead);
    }
}

TEST(VaultActionGate, OnlyTheWayOutOfARestorePassesBeforeTheFirstDownload)
{
    // The same inputs as the table's last row, where all seven actions are skipped, so the option
    // passed below is the only difference.
    const VaultGateInputs waiting{.unlocked = true, .initialRecoveryPending = true, .needsRestore = true};
    EXPECT_EQ(detail::vaultRunMode(waiting, {.whileAwaitingRestore = true}), VaultRunMode::exclusive);
    // Adding busy turns the result back to a skip: the option lifts the wait for the restore, not
    // the rule against running beside another local action.
    EXPECT_EQ(detail::vaultRunMode({.busy = true, .unlocked = true, .initialRecoveryPending = true, .needsRestore = true}, {.whileAwaitingRestore = true}),
              VaultRunMode::skip);
}

} // namespace
} // namespace app
