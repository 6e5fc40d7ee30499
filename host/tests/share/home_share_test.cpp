// Guards the home's e-mail of a library document against the host's real share channel: the
// stored file must reach the mail program through xdg-email under the document's own name, and
// the home must be free again afterwards.
#include "share/share_sandbox.h"
#include "share/vault_share_channel.h"
#include "ui/library_home_fixture.h"

#include <channels/method_channel.h>

#include <QFile>
#include <QTemporaryDir>
#include <QUrl>
#include <QUrlQuery>

#include <gtest/gtest.h>

namespace host {
namespace {

class HomeShareTest : public app::testing::LibraryHomeFixture {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        const QStringList environment = testing::shareSandboxEnvironment(dir_, {"root", "bin", "data", "sysdata/applications"});
        shareHost_.setMethodCallHandler(VaultShareChannel::handlerFor(
            std::make_shared<VaultShareChannel>(nullptr, testing::recordingShareSettings(dir_, environment))));
        show();
    }

    QString sandboxPath(const QString& name) const { return dir_.filePath(name); }

    QTemporaryDir dir_;
    channels::MethodChannel shareHost_{messenger.host(), VaultShareChannel::channelName};
};

TEST_F(HomeShareTest, ALibraryDocumentReachesTheMailProgramUnderItsName)
{
    if (!testing::tool("xdg-email")) {
        GTEST_SKIP() << "xdg-email is not installed";
    }
    const app::LibraryDocument document = addDocument(QStringLiteral("Informe: mensual.pdf"), 2);
    app::testing::run(home->emailDocument(document));
    const QString attached = sandboxPath(QStringLiteral("attached"));
    HOME_WAIT_FOR(QFile::exists(attached) && QFile(attached).size() > 0);
    EXPECT_EQ(testing::readFile(attached), testing::readFile(repository.documentPath(document)));
    const QUrlQuery query(QUrl(QString::fromUtf8(testing::readFile(sandboxPath(QStringLiteral("mailto"))))));
    EXPECT_TRUE(query.queryItemValue(QStringLiteral("attach"), QUrl::FullyDecoded).endsWith(QStringLiteral("/Informe_ mensual.pdf")));
    EXPECT_EQ(repository.documents().size(), 1) << "an e-mail adds nothing to the library";
}

} // namespace
} // namespace host
