// Guards the synchronisation's state file and its part cache: the file is written with its keys
// in order and its sets sorted, and read back only within its limits (anything else is the
// "damaged" text, never a half-read state); the cache holds small parts only and drops the oldest
// first, never going past its total.
#include "palvex_pdf/core/sha256.h"
#include "palvex_pdf/vault_sync/supabase_vault_sync_messages.h"
#include "palvex_pdf/vault_sync/supabase_vault_sync_part_cache.h"
#include "palvex_pdf/vault_sync/supabase_vault_sync_state.h"
#include "palvex_pdf/vault_sync/supabase_vault_sync_exception.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

namespace app {
namespace {

using detail::VaultSyncState;

// Hashes the decimal text of the number, so hashOf(1) is the SHA-256 of "1". Each number gives a
// valid 64-digit lower-case name, but the names do not sort as their numbers do.
QString hashOf(int number) { return Sha256::hexOf(QByteArray::number(number)); }

// "[h(from), ..., h(from + count - 1)]" as JSON text.
std::string hashList(int from, int count)
{
    std::string out = "[";
    for (int i = from; i < from + count; ++i) {
        // The comma goes before each name but the first, so there is none at the end, and a count
        // of 0 would give "[]".
        out += (i > from ? ",\"" : "\"") + hashOf(i).toStdString() + "\"";
    }
    return out + "]";
}

TEST(SupabaseVaultSyncStateTest, WritesKeysInOrderAndSetsSortedAndReadsThemBack)
{
    // Both lists are given with the higher number first, and the expected text takes its order
    // from the hashes themselves, not from how they were put in.
    VaultSyncState state{QString(32, QLatin1Char('a')), QStringLiteral("5f0c2d9e-7b1a-4c3e-9d2f-0a1b2c3d4e5f"), QStringLiteral("https://p.example"),
                         {hashOf(2), hashOf(1)}, hashOf(3), {hashOf(5), hashOf(4)}};
    const QByteArray text = state.encode();
    const QString low = std::min(hashOf(1), hashOf(2));
    const QString high = std::max(hashOf(1), hashOf(2));
    // The multi-argument arg() fills %1 to %7 in one pass, so text from one value is not taken for
    // a marker of another.
    EXPECT_EQ(text, QStringLiteral(R"({"version":1,"vaultId":"%1","ownerUserId":"%2","projectOrigin":"https://p.example","seen":["%3","%4"],)"
                                   R"("coveredFingerprint":"%5","verifiedParts":["%6","%7"]})")
                        .arg(state.vaultId, state.ownerUserId, low, high, hashOf(3), std::min(hashOf(4), hashOf(5)), std::max(hashOf(4), hashOf(5)))
                        .toUtf8());
    EXPECT_EQ(VaultSyncState::decode(text), state);

    state.coveredFingerprint.reset();
    state.verifiedParts.clear();
    EXPECT_EQ(VaultSyncState::decode(state.encode()), state);
    // Absent or null optional members read as empty.
    const std::string head = R"({"version":1,"vaultId":"v","ownerUserId":"o","projectOrigin":"p","seen":[])";
    // `head` leaves its object open, so this case closes it at once (keys absent) and the next
    // adds nulls first. That "v", "o" and "p" are accepted shows that decoding asks for text here,
    // not for a UUID or a URL.
    EXPECT_EQ(VaultSyncState::decode(QByteArray::fromStdString(head + "}")), (VaultSyncState{"v", "o", "p", {}, std::nullopt, {}}));
    EXPECT_EQ(VaultSyncState::decode(QByteArray::fromStdString(head + R"(,"coveredFingerprint":null,"verifiedParts":null})")),
              (VaultSyncState{"v", "o", "p", {}, std::nullopt, {}}));
}

TEST(SupabaseVaultSyncStateTest, ReadsOnlyWithinItsLimits)
{
    const std::string identity = R"("vaultId":"v","ownerUserId":"o","projectOrigin":"p")";
    // The version is pasted as raw JSON, which lets a case write 1.0 or 2. `rest` must not be
    // empty, since a comma always comes before it.
    const auto file = [&identity](const std::string& version, const std::string& rest) {
        return QByteArray::fromStdString("{\"version\":" + version + "," + identity + "," + rest + "}");
    };
    // Limits are tested on both sides. A name takes 67 bytes with its quotes and comma, so 11,001
    // of them are about 737,000 bytes: under 1 MiB, which leaves the count as the reason for
    // refusal. The last case only adds spaces, which JSON allows after a value, so its length
    // alone is wrong.
    const struct {
        const char* what;
        QByteArray bytes;
        bool accepted;
    } cases[] = {
        {"1,024 seen", file("1", "\"seen\":" + hashList(1, 1024)), true},
        {"1,025 seen", file("1", "\"seen\":" + hashList(1, 1025)), false},
        {"11,000 verified parts", file("1", "\"seen\":[],\"verifiedParts\":" + hashList(1, 11000)), true},
        {"11,001 verified parts", file("1", "\"seen\":[],\"verifiedParts\":" + hashList(1, 11001)), false},
        {"no seen", file("1", "\"verifiedParts\":[]"), false},
        {"an upper-case name", file("1", "\"seen\":[\"" + hashOf(1).toUpper().toStdString() + "\"]"), false},
        {"a short name", file("1", "\"seen\":[\"abc\"]"), false},
        {"a covered fingerprint of no hash", file("1", "\"seen\":[],\"coveredFingerprint\":5"), false},
        {"version 2", file("2", "\"seen\":[]"), false},
        {"version 1.0", file("1.0", "\"seen\":[]"), false},
        {"an identity that is no text", QByteArrayLiteral(R"({"version":1,"vaultId":1,"ownerUserId":"o","projectOrigin":"p","seen":[]})"), false},
        {"a duplicate key", file("1", "\"seen\":[],\"seen\":[]"), false},
        {"trailing bytes", file("1", "\"seen\":[]") + "x", false},
        {"over 1 MiB", file("1", "\"seen\":[]") + QByteArray(VaultSyncState::maximumFileBytes, ' '), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.accepted) {
            EXPECT_NO_THROW((void)VaultSyncState::decode(c.bytes));
        } else {
            // Caught by hand because the text matters as well as the type; an exception of another
            // type is not caught here and fails the test.
            try {
                (void)VaultSyncState::decode(c.bytes);
                ADD_FAILURE() << "accepted";
            } catch (const SupabaseVaultSyncException& e) {
                EXPECT_EQ(e.message(), supabase_vault_sync_messages::localStateDamaged);
            }
        }
    }
}

TEST(SupabaseVaultSyncStateTest, ThePartCacheKeepsSmallPartsWithinItsTotalOldestOutFirst)
{
    detail::VaultSyncPartCache cache;
    // 4,194,304 bytes is the largest part the cache takes; the one offered next is a byte longer
    // and leaves no trace.
    const QByteArray fourMiB(4194304, 'p');
    cache.offer(QStringLiteral("too-big"), QByteArray(4194305, 'p'));
    EXPECT_EQ(cache.count(), 0);
    for (const char* name : {"a", "b", "c"}) {
        cache.offer(QString::fromLatin1(name), fourMiB);
    }
    // 3 x 4,194,304 = 12,582,912: a total exactly at the limit still fits, so nothing has been
    // dropped yet.
    EXPECT_EQ(cache.totalBytes(), 12582912);
    // One more byte than fits: the oldest goes, the others stay.
    cache.offer(QStringLiteral("d"), QByteArray(1, 'd'));
    EXPECT_EQ(cache.find(QStringLiteral("a")), nullptr);
    EXPECT_NE(cache.find(QStringLiteral("b")), nullptr);
    // b, c and the single byte of d: 2 x 4,194,304 + 1.
    EXPECT_EQ(cache.totalBytes(), 8388609);
    // Each part that does not fit pushes the oldest out.
    cache.offer(QStringLiteral("e"), fourMiB);
    cache.offer(QStringLiteral("f"), fourMiB);
    // With e the total would be 12,582,913, so b goes; with f it would be the same again, so c
    // goes. b was looked up just before and still went first: age counts from the offer, and a
    // find does not renew it.
    EXPECT_EQ(cache.find(QStringLiteral("b")), nullptr);
    EXPECT_EQ(cache.find(QStringLiteral("c")), nullptr);
    EXPECT_LE(cache.totalBytes(), 12582912);
    EXPECT_EQ(*cache.find(QStringLiteral("f")), fourMiB);
    cache.clear();
    EXPECT_EQ(cache.count(), 0);
    EXPECT_EQ(cache.totalBytes(), 0);
}

} // namespace
} // namespace app
