// Guards a reader tab's e-mail, share and WhatsApp actions against the host's real channels: the
// tab's PDF never reaching the mail program through xdg-email, the share menu opened somewhere
// else than at the overflow button, WhatsApp's absence told only after a dialog, and a failed
// hand-off that loses the path of the copy it already wrote.
#include "conversion/support/conversion_fixtures.h"
#include "share/share_sandbox.h"
#include "share/vault_share_channel.h"
#include "share/whatsapp_guide_channel.h"
#include "ui/reader/reader_file_actions_fixture.h"

#include "palvex_pdf/l10n/app_strings.h"
#include "palvex_pdf/ui/kit/icon_button.h"

#include <channels/method_channel.h>

#include <QTemporaryDir>
#include <QUrlQuery>

namespace host {
namespace {

class ReaderShareTest : public app::testing::ReaderFileActionsFixture {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        environment_ = testing::shareSandboxEnvironment(dir_, {"root", "bin", "data", "sysdata/applications", "copies"});
        VaultShareChannel::Settings share = testing::recordingShareSettings(dir_, environment_);
        // The menu is recorded where it opens and closed without a choice.
        share.picker = [this](QWidget*, const QRect& anchor, const std::vector<DesktopEntry>&, const ShareMenuTexts&,
                              std::function<void(std::optional<ShareChoice>)> chosen) {
            shareAnchors_.push_back(anchor);
            chosen(std::nullopt);
        };
        shareHost_.setMethodCallHandler(VaultShareChannel::handlerFor(std::make_shared<VaultShareChannel>(nullptr, share)));
    }

    // WhatsApp's channel with `gio` as the launcher (and the file manager's fallback).
    void startWhatsApp(const QByteArray& gioScript)
    {
        WhatsAppGuideChannel::Settings whatsApp;
        whatsApp.environment = environment_;
        whatsApp.gio = testing::writeScript(path(QStringLiteral("bin/gio")), gioScript);
        whatsApp.reveal.gio = whatsApp.gio;
        whatsApp.reveal.environment = environment_;
        whatsAppHost_.setMethodCallHandler(WhatsAppGuideChannel::handlerFor(std::make_shared<WhatsAppGuideChannel>(whatsApp)));
    }

    QString path(const QString& name) const { return dir_.filePath(name); }

    QTemporaryDir dir_;
    QStringList environment_;
    std::vector<QRect> shareAnchors_;
    channels::MethodChannel shareHost_{messenger.host(), VaultShareChannel::channelName};
    channels::MethodChannel whatsAppHost_{messenger.host(), WhatsAppGuideChannel::channelName};
};

TEST_F(ReaderShareTest, TheTabsPdfReachesTheMailProgramAndTheShareMenuOpensAtTheOverflowButton)
{
    if (!testing::tool("xdg-email")) {
        GTEST_SKIP() << "xdg-email is not installed";
    }
    const app::LibraryDocument document = addDocument(QStringLiteral("Informe: mensual.pdf"), 2);
    app::ReaderDocumentPage* tab = openDocument(document);
    chooseFromOverflow(*tab, QStringLiteral("email"));
    READER_WAIT_FOR(QFile::exists(path(QStringLiteral("attached"))) && idle(*tab));
    EXPECT_EQ(testing::readFile(path(QStringLiteral("attached"))), testing::readFile(repository.documentPath(document)));
    const QUrlQuery query(QUrl(QString::fromUtf8(testing::readFile(path(QStringLiteral("mailto"))))));
    EXPECT_TRUE(query.queryItemValue(QStringLiteral("attach"), QUrl::FullyDecoded).endsWith(QStringLiteral("/Informe_ mensual.pdf")));

    chooseFromOverflow(*tab, QStringLiteral("share"));
    READER_WAIT_FOR(shareAnchors_.size() == 1 && idle(*tab));
    const app::IconButton* overflow = tab->chrome()->toolbar()->overflowButton();
    EXPECT_EQ(shareAnchors_.front(), QRect(overflow->mapTo(overflow->window(), QPoint(0, 0)), overflow->size()));
    EXPECT_EQ(message(), QString()) << "a closed menu is no failure";
}

TEST_F(ReaderShareTest, WhatsAppMissingIsToldFirstAndAFailedHandOffTellsWhereTheCopyIs)
{
    startWhatsApp("echo \"$*\" >> \"$OUT/gio.log\"; exit 2");
    const app::LibraryDocument document = addDocument(QStringLiteral("Contrato.pdf"), 1);
    app::ReaderDocumentPage* tab = openDocument(document);

    // No WhatsApp desktop entry: the message comes before any dialog or panel.
    chooseFromOverflow(*tab, QStringLiteral("whatsapp"));
    READER_WAIT_FOR(!message().isEmpty());
    EXPECT_EQ(message(), app::AppStrings::spanish().t(QStringLiteral("reader.whatsappUnavailable")));
    EXPECT_TRUE(app::DialogOverlay::openOver(&window).empty());
    EXPECT_TRUE(panels.requests().empty());
    EXPECT_TRUE(idle(*tab));

    // Installed, but it cannot be opened: the copy stays, and the user is told where.
    testing::writeFile(path(QStringLiteral("sysdata/applications/com.example.WhatsApp.desktop")),
                       "[Desktop Entry]\nType=Application\nName=WhatsApp\nExec=whatsapp\n");
    const QString copy = path(QStringLiteral("copies/Contrato.pdf"));
    panels.choose(copy);
    chooseFromOverflow(*tab, QStringLiteral("whatsapp"));
    clickIn(QStringLiteral("whatsapp-copy-dialog"), QStringLiteral("whatsapp-save-copy"));
    READER_WAIT_FOR(!message().isEmpty() && idle(*tab));
    EXPECT_EQ(message(), app::AppStrings::spanish().format(QStringLiteral("whatsapp.openFailed"), {{QStringLiteral("path"), copy}}));
    EXPECT_EQ(panels.requests().back().suggestedName, QStringLiteral("Contrato.pdf"));
    EXPECT_EQ(testing::readFile(copy), testing::readFile(repository.documentPath(document)));
    EXPECT_TRUE(testing::readFile(path(QStringLiteral("gio.log"))).startsWith("launch "));
}

} // namespace
} // namespace host
