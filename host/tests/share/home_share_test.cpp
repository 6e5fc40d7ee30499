// Guards the home's hand-offs of a library document against the host's real share and WhatsApp
// channels: the stored file reaching the mail program through xdg-email under the document's own
// name, the share menu opening over the window in the user's language, a missing file manager and
// WhatsApp's absence told (the latter before any dialog).
#include "share/share_sandbox.h"
#include "share/vault_share_channel.h"
#include "share/whatsapp_guide_channel.h"
#include "ui/home/library_home_fixture.h"

#include "palvex_pdf/l10n/app_strings.h"

#include <channels/method_channel.h>

#include <QFile>
#include <QTemporaryDir>
#include <QUrl>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <utility>

namespace host {
namespace {

// The home page and the host's channel handlers meet over one in-process messenger: the page calls
// from the application end, while shareHost_ and whatsAppHost_ answer at the host end with the
// real channel classes. Only the edges are replaced, namely the menu by a recording picker and the
// launchers by small scripts in the temporary folder.
class HomeShareTest : public app::testing::LibraryHomeFixture {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        environment_ = testing::shareSandboxEnvironment(dir_, {"root", "bin", "data", "sysdata/applications"});
        // This mail program writes the address to "mailto" first and the attachment to "attached"
        // second, both in the temporary folder, which is where the e-mail test reads them.
        VaultShareChannel::Settings share = testing::recordingShareSettings(dir_, environment_);
        // The menu is recorded where it opens and closed without a choice.
        // Neither the desktop's file manager nor a folder window can be opened here.
        share.reveal.gio = testing::writeScript(sandboxPath(QStringLiteral("bin/no-file-manager")), "exit 2");
        // The menu is recorded where it opens and with its texts, and answers the next choice.
        share.picker = [this](QWidget*, const QRect& anchor, const std::vector<DesktopEntry>&, const ShareMenuTexts& texts,
                              std::function<void(std::optional<ShareChoice>)> chosen) {
            shareAnchors_.push_back(anchor);
            shareTexts_.push_back({texts.email, texts.openWith, texts.showInFolder});
            // Taking the choice also empties nextChoice_, so a choice set by a test answers one
            // menu only. With nothing set, the picker answers as a closed menu does.
            chosen(std::exchange(nextChoice_, std::nullopt));
        };
        // The picker and the file manager script have to be in the settings before the channel is
        // built from them here.
        shareHost_.setMethodCallHandler(VaultShareChannel::handlerFor(std::make_shared<VaultShareChannel>(nullptr, share)));
        WhatsAppGuideChannel::Settings whatsApp;
        whatsApp.environment = environment_;
        // This launcher succeeds at whatever it is asked, so a "WhatsApp unavailable" message
        // cannot come from a failing script. It comes from the application folders, where no test
        // here writes a WhatsApp entry.
        whatsApp.gio = testing::writeScript(sandboxPath(QStringLiteral("bin/gio")), "exit 0");
        whatsApp.reveal.gio = whatsApp.gio;
        whatsApp.reveal.environment = environment_;
        whatsAppHost_.setMethodCallHandler(WhatsAppGuideChannel::handlerFor(std::make_shared<WhatsAppGuideChannel>(whatsApp)));
        // The page is shown last, when both handlers are in place, so that a call it makes finds
        // someone to answer.
        show();
    }

    QString sandboxPath(const QString& name) const { return dir_.filePath(name); }

    QTemporaryDir dir_;
    QStringList environment_;
    std::vector<QRect> shareAnchors_;
    std::vector<QStringList> shareTexts_;
    std::optional<ShareChoice> nextChoice_;
    // The channels are declared after the lists the picker writes to, so they are destroyed first
    // and their handlers never outlive what they record into.
    channels::MethodChannel shareHost_{messenger.host(), VaultShareChannel::channelName};
    channels::MethodChannel whatsAppHost_{messenger.host(), WhatsAppGuideChannel::channelName};
};

TEST_F(HomeShareTest, ALibraryDocumentReachesTheMailProgramUnderItsName)
{
    if (!testing::tool("xdg-email")) {
        GTEST_SKIP() << "xdg-email is not installed";
    }
    // The colon is there on purpose: the stored title keeps it, but the attached file is expected
    // as "Informe_ mensual.pdf", with the colon replaced by an underscore.
    const app::LibraryDocument document = addDocument(QStringLiteral("Informe: mensual.pdf"), 2);
    app::testing::run(home->emailDocument(document));
    const QString attached = sandboxPath(QStringLiteral("attached"));
    // The shell creates "attached" empty before cat fills it, so existence alone would let the
    // test read too early. By the time it has content, "mailto" is already written, because the
    // script writes that one first.
    HOME_WAIT_FOR(QFile::exists(attached) && QFile(attached).size() > 0);
    EXPECT_EQ(testing::readFile(attached), testing::readFile(repository.documentPath(document)));
    const QUrlQuery query(QUrl(QString::fromUtf8(testing::readFile(sandboxPath(QStringLiteral("mailto"))))));
    EXPECT_TRUE(query.queryItemValue(QStringLiteral("attach"), QUrl::FullyDecoded).endsWith(QStringLiteral("/Informe_ mensual.pdf")));
    EXPECT_EQ(repository.documents().size(), 1) << "an e-mail adds nothing to the library";
}

TEST_F(HomeShareTest, TheShareMenuOpensOverTheWindowAndAMissingWhatsAppIsToldBeforeAnyDialog)
{
    const app::LibraryDocument document = addDocument(QStringLiteral("Contrato.pdf"), 1);
    app::testing::run(home->shareDocument(document));
    ASSERT_EQ(shareAnchors_.size(), 1U);
    // The anchor is in the window's own coordinates, hence the comparison with a rectangle that
    // starts at 0,0.
    EXPECT_TRUE(QRect(QPoint(0, 0), window->size()).contains(shareAnchors_.front().center()));
    EXPECT_EQ(message(), QString()) << "a closed menu is no failure";

    app::testing::run(home->whatsAppDocument(document));
    HOME_WAIT_FOR(!message().isEmpty());
    EXPECT_EQ(message(), app::AppStrings::spanish().t(QStringLiteral("home.whatsappUnavailable")));
    // The message must be all the user gets: no dialog is open, and no file panel was asked for at
    // any time in this test.
    EXPECT_TRUE(app::DialogOverlay::openOver(window.get()).empty());
    EXPECT_TRUE(panels.requests().empty());
}

TEST_F(HomeShareTest, TheShareMenuSpeaksTheUsersLanguageAndAMissingFileManagerIsTold)
{
    const app::LibraryDocument document = addDocument(QStringLiteral("Contrato.pdf"), 1);
    const struct {
        const char* language;
        QStringList menu;
    } cases[] = {
        {"en", {QStringLiteral("Email"), QStringLiteral("Open with"), QStringLiteral("Show in folder")}},
        {"pt", {QStringLiteral("E-mail"), QStringLiteral("Abrir com"), QStringLiteral("Mostrar na pasta")}},
        {"es", {QStringLiteral("Correo electrónico"), QStringLiteral("Abrir con"), QStringLiteral("Mostrar en la carpeta")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.language);
        app::testing::run(language.setLocale(app::LanguageController::normalizeCode(QLatin1String(c.language))));
        // Emptied on each pass so that the size check below counts this language's menu alone.
        shareTexts_.clear();
        // Taken before the share, so that the wait below ends on a message of this pass and not on
        // one left from the previous language.
        const qsizetype shown = shownMessages.size();
        // Set again on each pass, since the picker uses it up. Showing in the folder then fails
        // because the file manager script exits with 2, and that failure is what produces the
        // message.
        nextChoice_ = ShareChoice{ShareChoice::Kind::showInFolder, {}};
        app::testing::run(home->shareDocument(document));
        ASSERT_EQ(shareTexts_.size(), 1U);
        EXPECT_EQ(shareTexts_.front(), c.menu);
        HOME_WAIT_FOR(shownMessages.size() > shown);
        const app::AppStrings strings(app::LanguageController::normalizeCode(QLatin1String(c.language)));
        // The text has to come from the application's own table, in the user's language, inside
        // the general error sentence. The channel's own error message is Spanish, so passing it
        // through would fail for "en" and "pt".
        EXPECT_EQ(shownMessages.constLast(),
                  strings.format(QStringLiteral("common.error"),
                                 {{QStringLiteral("message"), strings.t(QStringLiteral("feedback.fileManagerUnavailable"))}}));
        flushMessages();
    }
}

} // namespace
} // namespace host
