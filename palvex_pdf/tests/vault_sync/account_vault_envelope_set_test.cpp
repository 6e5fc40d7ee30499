// Guards the read-back proof of an account PIN change: the stored envelopes count as the ones
// sent only when they hold the same values under every key sent and no entry more or fewer,
// whatever order the database gives their keys.
#include "palvex_pdf/vault_sync/account_vault_pin_change.h"

#include <gtest/gtest.h>

namespace app {
namespace {

TEST(AccountVaultPinChangeEnvelopeSet, ComparesByTheSentKeysAndTheEntryCounts)
{
    const OrderedJson sent = {{"version", 1}, {"id", "ab"}, {"salt", "s"}, {"ciphertext", "c"}};
    const OrderedJson reordered = {{"ciphertext", "c"}, {"salt", "s"}, {"id", "ab"}, {"version", 1}};
    OrderedJson extra = sent;
    extra["recoveryMode"] = "device-pairing-v1";
    OrderedJson changed = sent;
    changed["ciphertext"] = "d";
    OrderedJson renamed = sent;
    renamed.erase("salt");
    renamed["pepper"] = "s";
    const struct {
        const char* name;
        std::vector<OrderedJson> stored;
        std::vector<OrderedJson> sent;
        bool same;
    } cases[] = {
        {"same", {sent}, {sent}, true},
        {"keys reordered by the database", {reordered}, {sent}, true},
        {"an entry more stored", {extra}, {sent}, false},
        {"an entry fewer stored", {sent}, {extra}, false},
        {"a value changed", {changed}, {sent}, false},
        {"a key renamed", {renamed}, {sent}, false},
        {"another order of envelopes", {changed, sent}, {sent, changed}, false},
        {"fewer envelopes", {sent}, {sent, extra}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(AccountVaultPinChangeCoordinator::sameEnvelopeSet(c.stored, c.sent), c.same);
    }
}

} // namespace
} // namespace app
