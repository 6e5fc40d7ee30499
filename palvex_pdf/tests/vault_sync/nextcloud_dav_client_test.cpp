// Guards what the WebDAV client refuses before it sends anything: an address without TLS or with
// user information, a login name that breaks Basic authentication, a user id or path segment that
// leaves the user's files, a non-vault path for a transfer, a malformed ETag.
#include "palvex_pdf/core/errors.h"
#include "palvex_pdf/vault_sync/nextcloud_dav_client.h"
#include "support/test_support.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

namespace app {
namespace {

using testing::failureOfTask;

// Parameters that the constructor accepts, chosen to be awkward: a port, a path with a final
// slash, an "@" in the login name, and a space and an accented letter in the user id. The tests
// change copies of it or use it as it is.
NextcloudDavClient::Parameters valid()
{
    return {QStringLiteral("https://cloud.example:8443/nc/"), QStringLiteral("ana@example.com"), QStringLiteral("ana maría"),
            QStringLiteral("app-password")};
}

// Constructs a client and nothing more, so the refusals seen here come from the constructor and
// not from a request.
QString refusalOf(const NextcloudDavClient::Parameters& parameters)
{
    try {
        NextcloudDavClient client(parameters);
    } catch (const ArgumentError& error) {
        return error.name() + QStringLiteral(": ") + error.message();
    }
    return QStringLiteral("accepted");
}

TEST(NextcloudDavClientConstruction, EachParameterIsCheckedWithItsMessage)
{
    struct Case {
        const char* name;
        // A plain function pointer is enough because the lambdas in the table capture nothing. It
        // edits one parameter and leaves the others valid, so the expected error belongs to that
        // edit.
        void (*change)(NextcloudDavClient::Parameters&);
        const char* expected;
    };
    const Case cases[] = {
        {"valid", [](auto&) {}, "accepted"},
        {"http", [](auto& p) { p.instanceUrl = QStringLiteral("http://cloud.example/nc"); }, "instanceUrl: HTTPS is required"},
        {"no scheme", [](auto& p) { p.instanceUrl = QStringLiteral("cloud.example/nc"); }, "instanceUrl: HTTPS is required"},
        {"user name", [](auto& p) { p.instanceUrl = QStringLiteral("https://ana@cloud.example/nc"); }, "instanceUrl: Invalid instance URL"},
        {"user and password", [](auto& p) { p.instanceUrl = QStringLiteral("https://ana:pw@cloud.example"); }, "instanceUrl: Invalid instance URL"},
        {"empty user information", [](auto& p) { p.instanceUrl = QStringLiteral("https://@cloud.example"); }, "instanceUrl: Invalid instance URL"},
        {"no host", [](auto& p) { p.instanceUrl = QStringLiteral("https:///nc"); }, "instanceUrl: Invalid instance URL"},
        {"query", [](auto& p) { p.instanceUrl = QStringLiteral("https://cloud.example/nc?x=1"); }, "instanceUrl: Invalid instance URL"},
        {"fragment", [](auto& p) { p.instanceUrl = QStringLiteral("https://cloud.example/nc#top"); }, "instanceUrl: Invalid instance URL"},
        {"escaped slash in the instance path", [](auto& p) { p.instanceUrl = QStringLiteral("https://cloud.example/a%2Fb"); }, "path: Unsafe path segment"},
        {"dot-dot in the instance path", [](auto& p) { p.instanceUrl = QStringLiteral("https://cloud.example/%2E%2E"); }, "path: Unsafe path segment"},
        {"colon in the login name", [](auto& p) { p.loginName = QStringLiteral("ana:admin"); }, "loginName: Invalid login name"},
        {"empty login name", [](auto& p) { p.loginName.clear(); }, "loginName: Invalid login name"},
        {"control character in the login name", [](auto& p) { p.loginName = QStringLiteral("ana\x7f"); }, "loginName: Invalid login name"},
        {"empty app password", [](auto& p) { p.appPassword.clear(); }, "appPassword: Required"},
        {"user id dot-dot", [](auto& p) { p.userId = QStringLiteral(".."); }, "path: Unsafe path segment"},
        {"user id with a slash", [](auto& p) { p.userId = QStringLiteral("ana/bob"); }, "path: Unsafe path segment"},
        {"user id with a backslash", [](auto& p) { p.userId = QStringLiteral("ana\\bob"); }, "path: Unsafe path segment"},
        {"empty user id", [](auto& p) { p.userId.clear(); }, "path: Unsafe path segment"},
    };
    for (const Case& c : cases) {
        // A fresh copy for each row keeps one row's change from reaching the next.
        NextcloudDavClient::Parameters parameters = valid();
        c.change(parameters);
        EXPECT_EQ(refusalOf(parameters), QString::fromUtf8(c.expected)) << c.name;
    }
}

TEST(NextcloudDavClientConstruction, TheFileRootKeepsTheInstancePathAndEncodesTheUserId)
{
    // The port and "nc" are kept, and the final slash of the address does not become a double
    // slash. In the user id the space turns into %20 and "í" into its two UTF-8 bytes, %C3%AD.
    NextcloudDavClient client(valid());
    EXPECT_EQ(client.fileRoot().toString(QUrl::FullyEncoded),
              QStringLiteral("https://cloud.example:8443/nc/remote.php/dav/files/ana%20mar%C3%ADa"));
    // Without an instance path the remote path follows the host directly, and the host comes back
    // in lower case.
    NextcloudDavClient bare({QStringLiteral("https://Cloud.Example"), QStringLiteral("ana"), QStringLiteral("ana"), QStringLiteral("pw")});
    EXPECT_EQ(bare.fileRoot().toString(QUrl::FullyEncoded), QStringLiteral("https://cloud.example/remote.php/dav/files/ana"));
}

TEST(NextcloudDavClientConstruction, PathsNamesAndTagsAreRefusedBeforeAnyRequest)
{
    // The address does not resolve: a request that went out would fail as a connection failure.
    NextcloudDavClient client({QStringLiteral("https://nowhere.invalid"), QStringLiteral("ana"), QStringLiteral("ana"), QStringLiteral("pw")});
    testing::TempFolder folder;
    const QString vault = QStringLiteral(".pdfvelmora-vault-v1");
    // A path that meets the vault rules, so the rows using it get past the path checks and fail on
    // their tag.
    const QStringList bundle{vault, QStringLiteral("id"), QStringLiteral("snapshots"), QStringLiteral("a.aead")};
    struct Case {
        const char* name;
        // The call is stored and made later in the loop, so building the table starts no task.
        std::function<QCoro::Task<>()> call;
        const char* expected;
    };
    // The client's methods return tasks with different results; this wraps them as tasks without
    // one, so they fit in the same table. The inner task is a by-value parameter, which the
    // coroutine keeps alive until it has been awaited, and an exception from it passes through
    // unchanged.
    auto discard = [](auto task) -> QCoro::Task<> { (void)co_await std::move(task); };
    // Transfers are held to a stricter rule than stat or listing: the vault folder first, a name
    // ending in .aead last, and more than two segments. The path with a tab has that shape, so it
    // fails on the segment check and is reported as "path" instead of "remotePath". An empty
    // expected tag counts as malformed, not as no tag given. The file "x" is never created, so the
    // upload rows must be refused because of their remote path.
    const Case cases[] = {
        {"stat of dot-dot", [&] { return discard(client.stat({QStringLiteral("..")})); }, "path: Unsafe path segment"},
        {"listing of an empty segment", [&] { return discard(client.listDirectory({vault, QString()})); }, "path: Unsafe path segment"},
        {"folder with a slash", [&] { return client.ensureDirectory({vault, QStringLiteral("a/b")}); }, "path: Unsafe path segment"},
        {"download outside the vault folder",
         [&] { return discard(client.downloadFile(folder.file("x"), std::nullopt, {QStringLiteral("docs"), QStringLiteral("id"), QStringLiteral("a.aead")})); },
         "remotePath: Encrypted vault path required"},
        {"download of a name without .aead",
         [&] { return discard(client.downloadFile(folder.file("x"), std::nullopt, {vault, QStringLiteral("id"), QStringLiteral("a.pdf")})); },
         "remotePath: Encrypted vault path required"},
        {"upload of two segments", [&] { return discard(client.uploadNewFile({vault, QStringLiteral("a.aead")}, folder.file("x"))); },
         "remotePath: Encrypted vault path required"},
        {"vault path with a control character",
         [&] { return discard(client.uploadNewFile({vault, QStringLiteral("i\td"), QStringLiteral("a.aead")}, folder.file("x"))); },
         "path: Unsafe path segment"},
        {"empty expected tag", [&] { return discard(client.downloadFile(folder.file("x"), QString(), bundle)); }, "expectedEtag: Invalid ETag"},
        {"expected tag of 513 characters", [&] { return discard(client.downloadFile(folder.file("x"), QString(513, QLatin1Char('e')), bundle)); },
         "expectedEtag: Invalid ETag"},
        {"tag with a line feed", [&] { return discard(client.deleteFile(bundle, QStringLiteral("\"a\"\n"))); }, "etag: Invalid ETag"},
    };
    for (const Case& c : cases) {
        // Asking for an ArgumentError keeps a refusal made beforehand apart from a failure on the
        // network.
        const ArgumentError error = failureOfTask<ArgumentError>(c.call());
        EXPECT_EQ(error.name() + QStringLiteral(": ") + error.message(), QString::fromUtf8(c.expected)) << c.name;
    }
}

} // namespace
} // namespace app
