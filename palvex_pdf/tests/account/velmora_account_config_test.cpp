// Guards the backend settings: an origin must come out as one exact text on every device, and no
// key with more rights than a publishable one may be accepted.
#include "palvex_pdf/account/velmora_account_config.h"

#include <QByteArray>

#include <gtest/gtest.h>

namespace app {
namespace {

const QString goodKey = QStringLiteral("sb_publishable_Kq7mWzLpR_hXvN_c3TdYsB_uPe9oGwQ");
const QString originMessage = QStringLiteral("SUPABASE_URL must be the HTTPS project origin.");
const QString keyMessage = QStringLiteral("A Supabase publishable/anon key is required. Never use a secret key.");

QString token(const QByteArray& payloadJson)
{
    // Signed tokens carry base64url without padding.
    const QByteArray payload = payloadJson.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    return QStringLiteral("eyJhbGciOiJIUzI1NiJ9.") + QString::fromLatin1(payload) + QStringLiteral(".c2lnbmF0dXJl");
}

TEST(VelmoraAccountConfig, AcceptedOriginsAreNormalisedToOneText)
{
    const std::vector<std::pair<QString, QString>> cases = {
        {"https://abc.supabase.co", "https://abc.supabase.co"},
        {"https://abc.supabase.co/", "https://abc.supabase.co"},
        {"  https://ABC.Supabase.CO/\n", "https://abc.supabase.co"},
        {"https://abc.supabase.co:443", "https://abc.supabase.co"},
        {"https://abc.supabase.co:443/", "https://abc.supabase.co"},
        {"https://abc.supabase.co:8443", "https://abc.supabase.co:8443"},
        {"https://127.0.0.1:54321", "https://127.0.0.1:54321"},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(VelmoraAccountConfig::fromValues(input, goodKey).projectOrigin(), expected) << input.toStdString();
    }
}

TEST(VelmoraAccountConfig, RefusedOriginsFailWithTheOriginMessage)
{
    const QStringList cases = {
        "",
        "abc.supabase.co",
        "http://abc.supabase.co",
        "https://",
        "https://user@abc.supabase.co",
        "https://user:secret@abc.supabase.co",
        "https://abc.supabase.co/rest/v1",
        "https://abc.supabase.co//",
        "https://abc.supabase.co?x=1",
        "https://abc.supabase.co?",
        "https://abc.supabase.co#top",
        "see https://abc.supabase.co",
        "https://abc.supabase.co/ extra",
    };
    for (const QString& input : cases) {
        try {
            (void)VelmoraAccountConfig::fromValues(input, goodKey);
            ADD_FAILURE() << "accepted " << input.toStdString();
        } catch (const VelmoraAccountConfigException& error) {
            EXPECT_EQ(error.message(), originMessage) << input.toStdString();
        }
    }
}

TEST(VelmoraAccountConfig, KeysWithMoreRightsOrWhiteSpaceAreRefused)
{
    const std::vector<std::pair<QString, bool>> cases = {
        {goodKey, true},
        {goodKey + "\n", true},
        {token(R"({"role":"anon"})"), true},
        // Not base64url in the middle: not a token, so not a service-role token.
        {"abc.!!!*.def", true},
        {"", false},
        {"   \n", false},
        {"sb_publishable_ab cd", false},
        {"sb_publishable_ab\tcd", false},
        {"sb_secret_Kq7mWzLpR_hXvN_c3TdYsB_uPe9oGwQ", false},
        {"service_role_key", false},
        // 23 bytes of payload: its base64url needs one "=" restored before it decodes.
        {token(R"({"role":"service_role"})"), false},
        {token(R"({"iss":"x","role":"service_role"})"), false},
        // Read strictly: a repeated key, or nesting no token needs, is refused rather than
        // guessed at (a lenient reader keeps the last "role").
        {token(R"({"role":"service_role","role":"anon"})"), false},
        {token(QByteArray("{\"a\":") + QByteArray(200, '[') + QByteArray(200, ']') + "}"), false},
    };
    for (const auto& [key, accepted] : cases) {
        try {
            const VelmoraAccountConfig config = VelmoraAccountConfig::fromValues(QStringLiteral("https://abc.supabase.co"), key);
            EXPECT_TRUE(accepted) << "accepted " << key.toStdString();
            EXPECT_EQ(config.publishableKey(), key.trimmed());
        } catch (const VelmoraAccountConfigException& error) {
            EXPECT_FALSE(accepted) << "refused " << key.toStdString();
            EXPECT_EQ(error.message(), keyMessage);
        }
    }
}

TEST(VelmoraAccountConfig, OriginIsCheckedBeforeTheKey)
{
    try {
        (void)VelmoraAccountConfig::fromValues(QStringLiteral("http://abc.supabase.co"), QStringLiteral("sb_secret_x"));
        FAIL();
    } catch (const VelmoraAccountConfigException& error) {
        EXPECT_EQ(error.toString(), QStringLiteral("VelmoraAccountConfigException: ") + originMessage);
    }
}

} // namespace
} // namespace app
