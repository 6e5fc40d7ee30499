// Guards the reading of the account's vault row: only an owner, a vault, a positive integer
// version and one to three envelope objects make an entry, each other shape fails with its own
// message, and a row of device-pairing envelopes alone is told apart.
#include "palvex_pdf/core/errors.h"
#include "palvex_pdf/vault_sync/account_vault_directory.h"
#include "vault_sync/account_vault_test_ids.h"

#include <gtest/gtest.h>

#include <functional>

namespace app {
namespace {

// Runs the decoder on one good row and on copies of it that are broken in a single place. The row
// builder assembles its list from the envelope builder, and the refusal test applies a change to a
// fresh row, so a failure can be laid to that change alone. The first test also pins that the
// envelopes come out as they went in and that pairing is judged over the whole list.
OrderedJson envelope(const char* id, bool pairing = false)
{
    OrderedJson value = {{"version", 1}, {"id", id}, {"salt", "c2FsdA=="}, {"ciphertext", "Y2lwaGVy"}};
    if (pairing) {
        value["recoveryMode"] = "device-pairing-v1";
    }
    return value;
}

OrderedJson validRow()
{
    return {{"owner_id", testing::accountOwner.toStdString()},
            {"vault_id", testing::accountVault.toStdString()},
            {"version", 4},
            {"envelopes", OrderedJson::array({envelope("0000000000000000000000000000000a"), envelope("0000000000000000000000000000000b", true)})}};
}

TEST(AccountVaultDirectoryEntryTest, DecodesAValidRowAsItStands)
{
    const AccountVaultDirectoryEntry entry = AccountVaultDirectoryEntry::decode(validRow());
    EXPECT_EQ(entry.ownerId(), testing::accountOwner);
    EXPECT_EQ(entry.vaultId(), testing::accountVault);
    EXPECT_EQ(entry.version(), 4);
    ASSERT_EQ(entry.envelopes().size(), 2U);
    // The element is compared whole, so its recoveryMode key must survive decoding.
    EXPECT_EQ(entry.envelopes()[1], envelope("0000000000000000000000000000000b", true));
    // One of the two envelopes has no recoveryMode, and that is enough for the account to open
    // without pairing.
    EXPECT_FALSE(entry.requiresDevicePairing());

    OrderedJson pairedOnly = validRow();
    // With the ordinary envelope gone, the pairing one stands alone and the answer turns to true.
    pairedOnly["envelopes"] = OrderedJson::array({envelope("0000000000000000000000000000000b", true)});
    EXPECT_TRUE(AccountVaultDirectoryEntry::decode(pairedOnly).requiresDevicePairing());
}

TEST(AccountVaultDirectoryEntryTest, RefusesEveryOtherShapeWithItsMessage)
{
    const QString directory = QStringLiteral("Invalid account Vault directory.");
    const QString element = QStringLiteral("Invalid account Vault envelope.");
    // Each call builds its own row, so changes never pile up from case to case.
    const auto with = [](const std::function<void(OrderedJson&)>& change) {
        OrderedJson row = validRow();
        change(row);
        return row;
    };
    // Every element here is well formed and has its own id, which leaves the count, one above
    // three, as the only fault.
    const OrderedJson four = OrderedJson::array({envelope("0000000000000000000000000000000a"), envelope("0000000000000000000000000000000b"),
                                                 envelope("0000000000000000000000000000000c"), envelope("0000000000000000000000000000000d")});
    // The last case alone expects the element message: its list has a permitted length, but the
    // second item is text. A version of 1.0 is refused although it equals 1, because the JSON
    // number is not an integer.
    const struct {
        const char* name;
        OrderedJson row;
        QString message;
    } cases[] = {
        {"no envelopes", with([](OrderedJson& r) { r["envelopes"] = OrderedJson::array(); }), directory},
        {"four envelopes", with([&](OrderedJson& r) { r["envelopes"] = four; }), directory},
        {"envelopes not a list", with([](OrderedJson& r) { r["envelopes"] = OrderedJson::object(); }), directory},
        {"version 0", with([](OrderedJson& r) { r["version"] = 0; }), directory},
        {"version 1.0", with([](OrderedJson& r) { r["version"] = 1.0; }), directory},
        {"version as text", with([](OrderedJson& r) { r["version"] = "1"; }), directory},
        {"upper-case vault", with([](OrderedJson& r) { r["vault_id"] = testing::accountVault.toUpper().toStdString(); }), directory},
        {"owner not a UUID", with([](OrderedJson& r) { r["owner_id"] = "owner"; }), directory},
        {"owner missing", with([](OrderedJson& r) { r.erase("owner_id"); }), directory},
        {"row not an object", OrderedJson::array({validRow()}), directory},
        {"an element not an object", with([](OrderedJson& r) { r["envelopes"][1] = "envelope"; }), element},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A row that decodes reaches the explicit failure below, and an exception of another type
        // is not caught here, so it fails the test too.
        try {
            (void)AccountVaultDirectoryEntry::decode(c.row);
            ADD_FAILURE() << "decoded";
        } catch (const FormatException& e) {
            EXPECT_EQ(e.message(), c.message);
        }
    }
}

} // namespace
} // namespace app
