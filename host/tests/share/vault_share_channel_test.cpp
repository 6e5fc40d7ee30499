// Guards the share and e-mail channel: arguments are refused before anything is written, every
// private copy is gone when the call is answered (or handed over to the program that got its
// path), the real xdg-email hands the draft's attachment to the mail program while it exists with
// the name unchanged as subject, and the file manager is reached over the session bus.
#include "conversion/support/conversion_fixtures.h"
#include "share/reply_expectations.h"
#include "share/share_sandbox.h"
#include "share/vault_share_channel.h"

#include <channels/method_channel.h>

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QMenu>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace host {
namespace {

using channels::EncodableValue;
using channels::MethodReply;
using testing::expectError;

// The file manager of a desktop session, as a separate connection on the test's own bus.
class FakeFileManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    // The object is exported before the name is claimed, so a caller that finds the name on the
    // bus also finds the object behind it. The && chain stops at the first step that fails, and
    // registered is true only when the connection, the object and the name all succeeded. The
    // connection has a name of its own, so it is not the process's default session connection.
    FakeFileManager() : bus_(QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("fake-file-manager")))
    {
        registered = bus_.isConnected() && bus_.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), this,
                                                               QDBusConnection::ExportAllSlots) &&
                     bus_.registerService(QStringLiteral("org.freedesktop.FileManager1"));
    }
    ~FakeFileManager() override
    {
        // The name goes first, so that no new caller is led to an object about to disappear.
        // Dropping the named connection lets a later instance connect afresh under the same name.
        bus_.unregisterService(QStringLiteral("org.freedesktop.FileManager1"));
        bus_.unregisterObject(QStringLiteral("/org/freedesktop/FileManager1"));
        QDBusConnection::disconnectFromBus(QStringLiteral("fake-file-manager"));
    }

    // False when there is no session bus or when another program already owns the name. The test
    // that needs the file manager is skipped in that case.
    bool registered = false;
    QStringList shown;
    // Whether each shown file existed when the file manager was asked.
    QList<bool> existed;

public slots:
    // The name and parameter types form the D-Bus signature, a list of strings and a string, so
    // the unused second parameter has to stay. The call is delivered through the test's event
    // loop, which means the test must be waiting with events running for it to arrive.
    void ShowItems(const QStringList& uris, const QString& /*startupId*/)
    {
        for (const QString& uri : uris) {
            shown << uri;
            // Noted at the moment of the call, at the same index as the address in shown, because
            // looking later could not tell whether the copy was there when it was needed.
            existed << QFileInfo::exists(QUrl(uri).toLocalFile());
        }
    }

private:
    QDBusConnection bus_;
};

// What the picker was shown, and the choice it makes when told.
struct PickerLog {
    // The anchor, the texts and the applications describe the latest menu only; each new one
    // overwrites them.
    QRect anchor;
    QStringList texts;
    std::vector<DesktopEntry> applications;
    // One entry for each menu opened, in that order, until a test clears the list. Running an
    // entry gives that menu's answer.
    std::vector<std::function<void(std::optional<ShareChoice>)>> pending;
};

// Plays both sides of the channel: application_ sends calls as the program would, and channel_
// hands them to the real service. A test first adjusts settings_, then calls start(), sends a
// call, waits for the menu to appear in picker_.pending, looks at the copies on disk and finally
// runs the pending callback to let the reply come.
class ShareChannelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        settings_.temporaryRoot = [this] { return path(QStringLiteral("root")); };
        settings_.environment = testing::shareSandboxEnvironment(dir_, {"root", "bin", "data/applications", "sysdata/applications"});
        settings_.mail.environment = settings_.environment;
        settings_.reveal.environment = settings_.environment;
        settings_.picker = [this](QWidget*, const QRect& anchor, const std::vector<DesktopEntry>& applications,
                                  const ShareMenuTexts& texts, std::function<void(std::optional<ShareChoice>)> chosen) {
            picker_.anchor = anchor;
            picker_.texts = {texts.email, texts.openWith, texts.showInFolder};
            picker_.applications = applications;
            // The answer is kept instead of given, so the call stays open for as long as the test
            // wants. That is what makes it possible to look at the private copy while the menu is
            // up.
            picker_.pending.push_back(std::move(chosen));
        };
    }

    QString path(const QString& name) const { return dir_.filePath(name); }
    QStringList copiesLeft() const
    {
        // Hidden entries are listed as well, so a left-over whose name starts with a dot would
        // also be noticed.
        return QDir(path(QStringLiteral("root"))).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }

    // Called by each test once its settings are complete. Calling it again builds a new service
    // and puts its handler in place of the former one, as the loop over the mail failures does.
    void start()
    {
        service_ = std::make_shared<VaultShareChannel>(nullptr, settings_);
        channel_.setMethodCallHandler(VaultShareChannel::handlerFor(service_));
    }

    // Sends a call; the reply lands in the returned slot once it arrives.
    std::shared_ptr<std::optional<MethodReply>> send(const QString& method, const EncodableValue& arguments)
    {
        // The slot is shared with the callback, so a reply that arrives after the test gave up
        // waiting still has somewhere valid to go.
        auto reply = std::make_shared<std::optional<MethodReply>>();
        application_.invokeMethod(method, arguments, [reply](MethodReply r) { *reply = std::move(r); });
        return reply;
    }
    MethodReply call(const QString& method, const EncodableValue& arguments)
    {
        auto reply = send(method, arguments);
        // The event loop runs during this wait, which both the channel and the helper programs
        // need. A timeout is recorded as a failure, and the default reply returned then spares the
        // caller from reading an empty slot.
        EXPECT_TRUE(QTest::qWaitFor([&] { return reply->has_value(); }, 90000));
        return reply->value_or(MethodReply{});
    }
    // Builds a valid call and lets a test spoil or extend just one part of it. The extra pairs are
    // appended without looking for an equal key, so "bytes" or "name" given again would be added
    // beside the first and not replace it.
    static EncodableValue pdfArguments(const QString& name, std::initializer_list<std::pair<QString, EncodableValue>> more = {})
    {
        const QByteArray pdf = testing::minimalPdf();
        channels::EncodableMap map = channels::makeMap({{QStringLiteral("bytes"), channels::Uint8List(pdf.begin(), pdf.end())},
                                                        {QStringLiteral("name"), name}});
        for (const auto& [key, value] : more) {
            map.push_back({EncodableValue(key), value});
        }
        return map;
    }
    // The body starts right after the Type line, so it must bring its own Name and MimeType lines.
    // The folder lies below the one XDG_DATA_DIRS names in the sandbox environment.
    void writeDesktopEntry(const QString& file, const QByteArray& body)
    {
        testing::writeFile(path(QStringLiteral("sysdata/applications/")) + file, "[Desktop Entry]\nType=Application\n" + body);
    }

    QTemporaryDir dir_;
    VaultShareChannel::Settings settings_;
    PickerLog picker_;
    channels::InProcessMessenger messenger_;
    // Both channels use messenger_, so it is declared before them and destroyed after them.
    channels::MethodChannel channel_{messenger_.host(), VaultShareChannel::channelName};
    channels::MethodChannel application_{messenger_.application(), VaultShareChannel::channelName};
    std::shared_ptr<VaultShareChannel> service_;
};

TEST_F(ShareChannelTest, ArgumentsAreRefusedBeforeAnythingIsWritten)
{
    start();
    // Each entry breaks one rule: a slash in the name, an empty name, a space after the extension,
    // another extension, a slash at the end, bytes sent as text, and arguments that are a text or
    // nothing at all. The last three have a valid PDF and name, but labels that cannot be used.
    const EncodableValue refused[] = {
        pdfArguments(QStringLiteral("a/b.pdf")),
        pdfArguments(QString()),
        pdfArguments(QStringLiteral("x.pdf ")),
        pdfArguments(QStringLiteral("x.txt")),
        pdfArguments(QStringLiteral("x/")),
        EncodableValue(channels::makeMap({{QStringLiteral("bytes"), QStringLiteral("%PDF")}, {QStringLiteral("name"), QStringLiteral("x.pdf")}})),
        EncodableValue(QStringLiteral("x.pdf")),
        EncodableValue(),
        // The menu's texts: a map of non-empty texts, or nothing.
        pdfArguments(QStringLiteral("x.pdf"), {{QStringLiteral("labels"), QStringLiteral("Email")}}),
        pdfArguments(QStringLiteral("x.pdf"), {{QStringLiteral("labels"), channels::makeMap({{QStringLiteral("email"), 3}})}}),
        pdfArguments(QStringLiteral("x.pdf"), {{QStringLiteral("labels"), channels::makeMap({{QStringLiteral("openWith"), QStringLiteral(" ")}})}}),
    };
    // Eleven argument sets for two methods make 22 refusals, all with the same code and message.
    // Wrong labels are refused for emailPdf too.
    for (const QString& method : {QStringLiteral("sharePdf"), QStringLiteral("emailPdf")}) {
        for (const auto& arguments : refused) {
            expectError(call(method, arguments), QStringLiteral("invalid_arguments"), QStringLiteral("PDF inválido."));
        }
    }
    // Checked once after all the refusals: a single copy or menu from any of them would still show
    // here.
    EXPECT_TRUE(copiesLeft().isEmpty());
    EXPECT_TRUE(picker_.pending.empty());
    // Method names are matched with their case, and an unknown one is answered as not implemented,
    // not as an error.
    EXPECT_EQ(call(QStringLiteral("SharePdf"), pdfArguments(QStringLiteral("x.pdf"))).kind, MethodReply::Kind::notImplemented);
}

TEST_F(ShareChannelTest, TheMenuIsAnchoredAndAClosedMenuLeavesNoCopy)
{
    start();
    // Of the two entries only this one lists application/pdf, as the second of its types, so the
    // menu must offer one application and find the type anywhere in the list.
    writeDesktopEntry(QStringLiteral("viewer.desktop"), "Name=Visor\nMimeType=text/plain;application/pdf;\n");
    writeDesktopEntry(QStringLiteral("editor.desktop"), "Name=Editor\nMimeType=text/plain;\n");
    // The first case takes 3.0 and 4 as they are, whether sent as a fraction or a whole number,
    // and raises the width 0.2 and the height -5 to 1. The second ignores "12" because it is a
    // text, and has no y at all, so both fall back to 0. The name "x.PDF" shows that the extension
    // may be in capitals.
    const struct {
        EncodableValue arguments;
        QRect anchor;
    } cases[] = {
        {pdfArguments(QStringLiteral("x.PDF"), {{QStringLiteral("x"), 3.0}, {QStringLiteral("y"), 4}, {QStringLiteral("width"), 0.2}, {QStringLiteral("height"), -5.0}}),
         QRect(3, 4, 1, 1)},
        {pdfArguments(QStringLiteral("x.pdf"), {{QStringLiteral("x"), QStringLiteral("12")}, {QStringLiteral("width"), 30}, {QStringLiteral("height"), 20.0}}),
         QRect(0, 0, 30, 20)},
    };
    for (const auto& c : cases) {
        auto reply = send(QStringLiteral("sharePdf"), c.arguments);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !picker_.pending.empty(); }, 60'000));
        EXPECT_EQ(picker_.anchor, c.anchor);
        ASSERT_EQ(picker_.applications.size(), 1u);
        EXPECT_EQ(picker_.applications[0].name, QStringLiteral("Visor"));
        // The copy is already written while the menu is open, and it is the only one: the previous
        // pass must have removed its own.
        EXPECT_EQ(copiesLeft().size(), 1);
        picker_.pending.back()(std::nullopt);
        // Without this, the wait at the top of the next pass would end at once on the callback of
        // this one.
        picker_.pending.clear();
        ASSERT_TRUE(QTest::qWaitFor([&] { return reply->has_value(); }, 60'000));
        // Closing the menu is a successful call with the result false, which keeps it apart from
        // an error.
        EXPECT_EQ((*reply)->result, EncodableValue(false));
        EXPECT_TRUE(copiesLeft().isEmpty());
    }
}

TEST_F(ShareChannelTest, TwoSharesOfOneNameUseTwoFoldersOfTheirOwn)
{
    // A mail program that fails is a share that did not happen, not an error.
    settings_.mail.xdgEmail = testing::writeScript(path(QStringLiteral("bin/xdg-email")), "exit 4");
    start();
    auto first = send(QStringLiteral("sharePdf"), pdfArguments(QStringLiteral("same.pdf")));
    // Sent before the first is answered, so that both copies exist at the same time under the same
    // file name.
    auto second = send(QStringLiteral("sharePdf"), pdfArguments(QStringLiteral("same.pdf")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return picker_.pending.size() == 2; }, 60'000));
    const QStringList folders = copiesLeft();
    ASSERT_EQ(folders.size(), 2);
    for (const QString& folder : folders) {
        EXPECT_TRUE(folder.startsWith(VaultShareChannel::sharePrefix));
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(path(QStringLiteral("root/")) + folder).constData(), &st), 0);
        // The mask keeps only the permission bits and leaves out the file type. The folder must be
        // open to its owner alone (0700), and the copy inside readable and writable by its owner
        // alone (0600).
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        const QString copy = path(QStringLiteral("root/")) + folder + QStringLiteral("/same.pdf");
        ASSERT_EQ(::stat(QFile::encodeName(copy).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        EXPECT_EQ(testing::readFile(copy), testing::minimalPdf());
    }
    picker_.pending[0](std::nullopt);
    // The callbacks are in the order in which the menus opened. One menu is closed and the other
    // chooses e-mail, so the folders have to disappear by two different ways out.
    picker_.pending[1](ShareChoice{ShareChoice::Kind::email, {}});
    ASSERT_TRUE(QTest::qWaitFor([&] { return first->has_value() && second->has_value(); }, 20000));
    EXPECT_EQ((*first)->result, EncodableValue(false));
    // The same exit code 4 is an error when it comes through emailPdf, as the test of the mail
    // failures shows. Chosen from the share menu it has to end as a success reply.
    EXPECT_EQ((*second)->kind, MethodReply::Kind::success);
    EXPECT_TRUE(copiesLeft().isEmpty());
}

TEST_F(ShareChannelTest, TheMailProgramGetsTheAttachmentWhileItExistsAndTheNameAsSubject)
{
    if (!testing::tool("xdg-email")) {
        GTEST_SKIP() << "xdg-email is not installed";
    }
    // The recording mail program keeps the address and a copy of whatever is in the share folder.
    const QString mailer = testing::writeScript(path(QStringLiteral("bin/mailer")),
                                                "printf '%s' \"$1\" > \"$OUT/mailto\"\n"
                                                "cat \"$ROOT\"/pdf-velmora-mail-share-*/* > \"$OUT/attached\"");
    // Added to the mail environment only. xdg-email starts the program named in MAILER, which here
    // is the recording script.
    settings_.mail.environment << QStringLiteral("MAILER=") + mailer;
    start();
    // The name holds quotes, a backslash followed by t and by n, "C:\x" and one real line break. A
    // shell or printf along the way could interpret any of these, and the checks below would then
    // see a changed name.
    const QString name = QStringLiteral("Acta \"final\" \\t\\n de C:\\x\nfin.pdf");
    const MethodReply reply = call(QStringLiteral("emailPdf"), pdfArguments(name));
    ASSERT_EQ(reply.kind, MethodReply::Kind::success) << reply.error.message.value_or(QString()).toStdString();
    EXPECT_EQ(reply.result, EncodableValue(true));
    // The recorder reads from the share folder at the moment it runs, so equal bytes prove that
    // the copy was still there. The next check proves that it was gone once the call had been
    // answered.
    EXPECT_EQ(testing::readFile(path(QStringLiteral("attached"))), testing::minimalPdf());
    EXPECT_TRUE(copiesLeft().isEmpty());

    const QUrl mailto(QString::fromUtf8(testing::readFile(path(QStringLiteral("mailto")))));
    EXPECT_EQ(mailto.scheme(), QStringLiteral("mailto"));
    const QUrlQuery query(mailto);
    // Only the real line break becomes a space in the subject; the quotes and the backslashes must
    // arrive unchanged. Full decoding undoes the percent escapes before the comparison.
    EXPECT_EQ(query.queryItemValue(QStringLiteral("subject"), QUrl::FullyDecoded), QString(name).replace(QLatin1Char('\n'), QLatin1Char(' ')));
    EXPECT_EQ(query.queryItemValue(QStringLiteral("body"), QUrl::FullyDecoded), QStringLiteral(" "));
    const QString attached = query.queryItemValue(QStringLiteral("attach"), QUrl::FullyDecoded);
    EXPECT_TRUE(attached.startsWith(path(QStringLiteral("root/")) + VaultShareChannel::mailPrefix));
    // Unlike the subject, the file name keeps even the line break.
    EXPECT_TRUE(attached.endsWith(QLatin1Char('/') + name));
}

TEST_F(ShareChannelTest, MailFailuresAreAnsweredWithTheirCodes)
{
    // A missing program and exit code 3 are both told as "mail unavailable". Exit code 4 and a
    // program that does not end in time share the code mailDraftFailed and differ only in their
    // message.
    const struct {
        QByteArray script;
        QString code;
        QString message;
    } cases[] = {
        {{}, QStringLiteral("mailUnavailable"), QStringLiteral("El correo electrónico no está disponible en este equipo.")},
        {"exit 3", QStringLiteral("mailUnavailable"), QStringLiteral("El correo electrónico no está disponible en este equipo.")},
        {"exit 4", QStringLiteral("mailDraftFailed"), QStringLiteral("El programa de correo no pudo crear el borrador.")},
        {"sleep 30", QStringLiteral("mailDraftFailed"), QStringLiteral("El programa de correo no respondió a tiempo.")},
    };
    // Short enough that "sleep 30" runs into the limit after 1.5 seconds, yet long enough for the
    // scripts that exit at once.
    settings_.mail.limit = std::chrono::milliseconds(1500);
    for (const auto& c : cases) {
        // The empty first row is a null byte array, which stands for no program at all: a path
        // that was never written is used instead of a script.
        settings_.mail.xdgEmail = c.script.isNull() ? path(QStringLiteral("bin/missing-xdg-email"))
                                                    : testing::writeScript(path(QStringLiteral("bin/xdg-email")), c.script);
        // A new service for each row, because the path of the mail program changes between them.
        start();
        expectError(call(QStringLiteral("emailPdf"), pdfArguments(QStringLiteral("x.pdf"))), c.code, c.message);
        EXPECT_TRUE(copiesLeft().isEmpty());
    }
}

TEST_F(ShareChannelTest, ShowInFolderReachesTheFileManagerAndHandsTheCopyOver)
{
    // Created before the service starts, so that its name is already on the bus when the channel
    // looks for a file manager.
    FakeFileManager fileManager;
    if (!fileManager.registered) {
        GTEST_SKIP() << "no session bus (run under dbus-run-session)";
    }
    start();
    auto reply = send(QStringLiteral("sharePdf"), pdfArguments(QStringLiteral("mostrar.pdf")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !picker_.pending.empty(); }, 60'000));
    picker_.pending.back()(ShareChoice{ShareChoice::Kind::showInFolder, {}});
    // This wait also serves the fake file manager: it lives in the same thread, and its slot can
    // run only while events are processed.
    ASSERT_TRUE(QTest::qWaitFor([&] { return reply->has_value(); }, 60'000));
    EXPECT_EQ((*reply)->result, EncodableValue(true));
    ASSERT_EQ(fileManager.shown.size(), 1);
    EXPECT_TRUE(fileManager.existed.at(0));
    const QString shown = QUrl(fileManager.shown.at(0)).toLocalFile();
    EXPECT_TRUE(shown.endsWith(QStringLiteral("/mostrar.pdf")));
    // The file manager shows the copy by its path, so it stays until the host quits.
    EXPECT_TRUE(QFileInfo::exists(shown));
    // A copy shown in a folder outlives its call, so the service remembers the folder.
    // removeHandedOverCopies() is then what removes it, and the private root is empty again.
    EXPECT_EQ(service_->handedOverFolders().size(), 1);
    service_->removeHandedOverCopies();
    EXPECT_TRUE(copiesLeft().isEmpty());
}

TEST_F(ShareChannelTest, TheMenuTakesTheTextsSentAndAMissingFileManagerIsAnswered)
{
    // gio is the way left when no file manager answers on the bus. A script that exits with 2
    // closes this way too, so the call has to end in an error.
    settings_.reveal.gio = testing::writeScript(path(QStringLiteral("bin/gio")), "exit 2");
    start();
    const EncodableValue labels = channels::makeMap({{QStringLiteral("email"), QStringLiteral("Email")},
                                                     {QStringLiteral("openWith"), QStringLiteral("Open with")},
                                                     {QStringLiteral("showInFolder"), QStringLiteral("Show in folder")}});
    auto reply = send(QStringLiteral("sharePdf"), pdfArguments(QStringLiteral("x.pdf"), {{QStringLiteral("labels"), labels}}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !picker_.pending.empty(); }, 5000));
    EXPECT_EQ(picker_.texts, (QStringList{QStringLiteral("Email"), QStringLiteral("Open with"), QStringLiteral("Show in folder")}));
    // No file manager on the bus, and no program to open the folder with.
    picker_.pending.back()(ShareChoice{ShareChoice::Kind::showInFolder, {}});
    ASSERT_TRUE(QTest::qWaitFor([&] { return reply->has_value(); }, 15000));
    expectError(**reply, QStringLiteral("fileManagerUnavailable"), QStringLiteral("No hay un administrador de archivos para mostrar el PDF."));
    // A failed attempt hands nothing over: the copy goes before the reply and no folder is
    // remembered, in contrast to the successful case above.
    EXPECT_TRUE(copiesLeft().isEmpty());
    EXPECT_TRUE(service_->handedOverFolders().isEmpty());

    // Emptied so that the next wait ends on the second menu and not on the callback already used.
    picker_.pending.clear();
    auto unlabelled = send(QStringLiteral("sharePdf"), pdfArguments(QStringLiteral("x.pdf")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !picker_.pending.empty(); }, 5000));
    // With no labels sent, the channel falls back to its own Spanish texts.
    EXPECT_EQ(picker_.texts, (QStringList{QStringLiteral("Correo electrónico"), QStringLiteral("Abrir con"),
                                          QStringLiteral("Mostrar en la carpeta")}));
    // The second call is closed as well, so that none is still open when the fixture is taken
    // down.
    picker_.pending.back()(std::nullopt);
    ASSERT_TRUE(QTest::qWaitFor([&] { return unlabelled->has_value(); }, 5000));
}

TEST_F(ShareChannelTest, OpenWithLaunchesTheChosenApplicationOnTheCopy)
{
    // The script writes its arguments one to a line and then copies its third argument. That makes
    // both the command and the content of the file it was given visible to the test.
    const QString gio = testing::writeScript(path(QStringLiteral("bin/gio")),
                                             "printf '%s\\n' \"$@\" > \"$OUT/gio-args\"\ncat \"$3\" > \"$OUT/opened\"");
    settings_.gio = gio;
    writeDesktopEntry(QStringLiteral("viewer.desktop"), "Name=Visor\nMimeType=application/pdf;\n");
    start();
    auto reply = send(QStringLiteral("sharePdf"), pdfArguments(QStringLiteral("abrir.pdf")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !picker_.pending.empty(); }, 60'000));
    ASSERT_EQ(picker_.applications.size(), 1u);
    // The choice carries the path of the desktop entry just as the picker received it, and the
    // launcher must be given the same path below.
    picker_.pending.back()(ShareChoice{ShareChoice::Kind::openWith, picker_.applications[0].path});
    ASSERT_TRUE(QTest::qWaitFor([&] { return reply->has_value(); }, 60'000));
    EXPECT_EQ((*reply)->result, EncodableValue(true));
    const QStringList arguments = QString::fromUtf8(testing::readFile(path(QStringLiteral("gio-args")))).split(QLatin1Char('\n'));
    EXPECT_EQ(arguments.value(0), QStringLiteral("launch"));
    EXPECT_EQ(arguments.value(1), path(QStringLiteral("sysdata/applications/viewer.desktop")));
    EXPECT_TRUE(arguments.value(2).endsWith(QStringLiteral("/abrir.pdf")));
    // The copy could be read from inside the launched program, so it was there at the moment of
    // the launch.
    EXPECT_EQ(testing::readFile(path(QStringLiteral("opened"))), testing::minimalPdf());
}

// Uses the real menu, which the other tests replace by the recording picker. It talks to
// menuPicker() directly, with no channel and no file behind it.
TEST_F(ShareChannelTest, TheMenuOffersTheThreeWaysAndEscapeCancels)
{
    QWidget window;
    window.resize(400, 300);
    window.show();
    // Two levels are needed: the outer one is empty until the menu answers, and the inner one is
    // empty when the answer is that nothing was chosen.
    std::optional<std::optional<ShareChoice>> outcome;
    const DesktopEntry viewer{QStringLiteral("viewer.desktop"), QStringLiteral("/x/viewer.desktop"), QStringLiteral("Visor"), {}, false};
    const ShareMenuTexts texts{QStringLiteral("Email"), QStringLiteral("Open with"), QStringLiteral("Show in folder")};
    // The call comes back while the menu is still open; the answer arrives later through the
    // callback. The menu is a child of the window, which is how the test finds it.
    VaultShareChannel::menuPicker()(&window, QRect(10, 10, 40, 20), {viewer}, texts,
                                    [&](std::optional<ShareChoice> choice) { outcome = choice; });
    auto* menu = window.findChild<QMenu*>(QStringLiteral("shareMenu"));
    ASSERT_NE(menu, nullptr);
    // The name of an open-with action ends in the file name of its desktop entry, which tells
    // several applications apart. The search goes through the submenu as well.
    for (const char* name : {"shareEmail", "shareShowInFolder", "shareOpenWith:viewer.desktop"}) {
        EXPECT_NE(menu->findChild<QAction*>(QString::fromLatin1(name)), nullptr) << name;
    }
    // The menu speaks the texts the application sent.
    EXPECT_EQ(menu->findChild<QAction*>(QStringLiteral("shareEmail"))->text(), texts.email);
    EXPECT_EQ(menu->findChild<QAction*>(QStringLiteral("shareShowInFolder"))->text(), texts.showInFolder);
    EXPECT_EQ(menu->findChild<QMenu*>(QStringLiteral("shareOpenWith"))->title(), texts.openWith);
    QTest::keyClick(menu, Qt::Key_Escape);
    ASSERT_TRUE(QTest::qWaitFor([&] { return outcome.has_value(); }, 60'000));
    EXPECT_FALSE(outcome->has_value());

    outcome.reset();
    VaultShareChannel::menuPicker()(&window, QRect(10, 10, 40, 20), {viewer}, texts,
                                    [&](std::optional<ShareChoice> choice) { outcome = choice; });
    // The first menu may still be a child of the window at this point, so the newest one is taken.
    menu = window.findChildren<QMenu*>(QStringLiteral("shareMenu")).constLast();
    menu->findChild<QAction*>(QStringLiteral("shareOpenWith:viewer.desktop"))->trigger();
    // Triggering the action from code does not close the menu, so the test does it. Closing after
    // a choice must not be told as a cancellation: a second, empty answer would overwrite outcome
    // and fail the checks below.
    menu->close();
    ASSERT_TRUE(QTest::qWaitFor([&] { return outcome.has_value(); }, 60'000));
    ASSERT_TRUE(outcome->has_value());
    EXPECT_EQ((*outcome)->kind, ShareChoice::Kind::openWith);
    EXPECT_EQ((*outcome)->desktopEntryPath, QStringLiteral("/x/viewer.desktop"));
}

// A second program started beside the first (another runtime folder, the same cache) must not
// take the first one's copies for left-overs: it sweeps only when it takes its first call, which
// the application makes only once it holds its library, and never a folder a live program holds.
TEST_F(ShareChannelTest, ASecondProgramSweepsOnlyWhatNoRunningProgramHolds)
{
    start();
    auto first = send(QStringLiteral("sharePdf"), pdfArguments(QStringLiteral("uno.pdf")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !picker_.pending.empty(); }, 5000));
    const QStringList held = copiesLeft();
    ASSERT_EQ(held.size(), 1);
    // A folder with the name of a mail copy that no running service holds, as a program that ended
    // abruptly would leave it.
    QDir().mkpath(path(QStringLiteral("root/")) + VaultShareChannel::mailPrefix + QStringLiteral("abandoned"));

    // Built from the same settings, so it shares the private root and the recording picker with
    // the first service, but it gets a messenger of its own, as another program would.
    auto second = std::make_shared<VaultShareChannel>(nullptr, settings_);
    channels::InProcessMessenger otherMessenger;
    channels::MethodChannel otherHost(otherMessenger.host(), VaultShareChannel::channelName);
    channels::MethodChannel otherApplication(otherMessenger.application(), VaultShareChannel::channelName);
    otherHost.setMethodCallHandler(VaultShareChannel::handlerFor(second));
    // The two are the first program's copy and the abandoned folder: neither building the service
    // nor installing its handler may sweep.
    EXPECT_EQ(copiesLeft().size(), 2) << "nothing is swept before the first call";

    auto reply = std::make_shared<std::optional<MethodReply>>();
    otherApplication.invokeMethod(QStringLiteral("sharePdf"), pdfArguments(QStringLiteral("dos.pdf")), [reply](MethodReply r) { *reply = std::move(r); });
    // Both services write to the same picker, so the first callback is still the one of "uno.pdf"
    // and the second belongs to "dos.pdf".
    ASSERT_TRUE(QTest::qWaitFor([&] { return picker_.pending.size() == 2; }, 5000));
    QStringList left = copiesLeft();
    EXPECT_TRUE(left.contains(held.front()));
    EXPECT_FALSE(left.contains(VaultShareChannel::mailPrefix + QStringLiteral("abandoned")));
    // Still two, but not the same two: the abandoned folder has gone and the copy of "dos.pdf" has
    // come, while the first program's copy stayed.
    EXPECT_EQ(left.size(), 2);
    for (auto& chosen : picker_.pending) {
        chosen(std::nullopt);
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return first->has_value() && reply->has_value(); }, 5000));
    EXPECT_TRUE(copiesLeft().isEmpty());
}

// Decrypted vault content handed to other programs stays in the session's memory-backed runtime
// folder, private to the user; only bulk work goes to the cache.
TEST_F(ShareChannelTest, CopiesGoToThePrivateRuntimeFolder)
{
    const QString runtime = path(QStringLiteral("runtime"));
    QDir().mkpath(runtime);
    // Set explicitly, because the mode mkpath gives depends on the process's umask.
    ASSERT_EQ(::chmod(QFile::encodeName(runtime).constData(), 0700), 0);
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
    // Replaces the sandbox root by the function the program itself uses, so that the choice of the
    // folder is what is being tested.
    settings_.temporaryRoot = VaultShareChannel::defaultSettings().temporaryRoot;
    start();
    auto reply = send(QStringLiteral("sharePdf"), pdfArguments(QStringLiteral("secreto.pdf")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !picker_.pending.empty(); }, 5000));
    const QStringList folders = QDir(runtime + QStringLiteral("/palvex_pdf")).entryList({VaultShareChannel::sharePrefix + QLatin1Char('*')}, QDir::Dirs);
    ASSERT_EQ(folders.size(), 1);
    // Both levels are checked, the application's folder and the share's own folder inside it,
    // since each must be closed to other users.
    for (const QString& folder : {runtime + QStringLiteral("/palvex_pdf"), runtime + QStringLiteral("/palvex_pdf/") + folders.front()}) {
        struct stat st {};
        // lstat does not follow links, so a symbolic link in place of either folder would be seen
        // as a link and fail the permission check.
        ASSERT_EQ(::lstat(QFile::encodeName(folder).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u) << folder.toStdString();
    }
    picker_.pending.back()(std::nullopt);
    ASSERT_TRUE(QTest::qWaitFor([&] { return reply->has_value(); }, 5000));
    EXPECT_TRUE(QDir(runtime + QStringLiteral("/palvex_pdf")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
    // The environment belongs to the whole process, so the temporary folder of this test must not
    // stay behind in it.
    qunsetenv("XDG_RUNTIME_DIR");
}

TEST(VaultShareSweep, CopiesOfAnEarlierRunGoAndNothingElse)
{
    QTemporaryDir root;
    // The first two carry a full share prefix and must go, one of them with something inside it,
    // so the removal has to be recursive. "pdf-velmora-vault" starts the same way but lacks the
    // rest of the prefix, and has to stay like "other-folder".
    for (const char* folder : {"pdf-velmora-vault-share-A/x.pdf", "pdf-velmora-mail-share-B", "other-folder", "pdf-velmora-vault"}) {
        QDir().mkpath(root.filePath(QString::fromLatin1(folder)));
    }
    // A plain file whose name has the prefix is removed too, not only folders.
    testing::writeFile(root.filePath(QStringLiteral("pdf-velmora-mail-share-C")), "a file");
    VaultShareChannel::removeCopiesLeftByAnEarlierTermination(root.path());
    QStringList left = QDir(root.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    // Sorted so that the comparison does not depend on the order in which the folder is listed.
    left.sort();
    EXPECT_EQ(left, (QStringList{QStringLiteral("other-folder"), QStringLiteral("pdf-velmora-vault")}));
}

} // namespace
} // namespace host

#include "vault_share_channel_test.moc"
