// Guards the WhatsApp hand-off: availability follows the desktop entries of the XDG data folders
// on every call, the checks come in their order (unavailable before arguments), WhatsApp is
// launched before the file manager is asked, and without a file manager on the bus the file's
// folder is opened instead.
#include "conversion/support/conversion_fixtures.h"
#include "share/whatsapp_guide_channel.h"
#include "share/reply_expectations.h"

#include <channels/method_channel.h>

#include <QDBusConnection>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace host {
namespace {

using channels::EncodableValue;
using channels::MethodReply;
using testing::expectError;

// Runs the channel end to end inside one process: a call goes out on the application end of a
// messenger, the handler on the host end answers, and a script standing in for gio records what
// would have been launched. Each test gets its own temporary folder, so desktop entries and the
// log never carry over from one test to another.
class WhatsAppTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        // `docs/carpeta.pdf` is a folder despite its name, for the case of a path that exists but
        // is no file.
        for (const char* folder : {"bin", "data", "sysdata/applications", "docs/sub", "docs/carpeta.pdf"}) {
            QDir().mkpath(path(QString::fromLatin1(folder)));
        }
        testing::writeFile(pdf_, testing::minimalPdf());
        // Both XDG variables point into the temporary folder, so a WhatsApp installed on the test
        // machine cannot change the result. `OUT` is there for the fake gio, which writes its log
        // under it.
        settings_.environment = {QStringLiteral("PATH=/usr/bin:/bin"), QStringLiteral("HOME=") + dir_.path(),
                                 QStringLiteral("XDG_DATA_HOME=") + path(QStringLiteral("data")),
                                 QStringLiteral("XDG_DATA_DIRS=") + path(QStringLiteral("sysdata")),
                                 QStringLiteral("OUT=") + dir_.path()};
        // The fake gio appends each call to a log, one line per call.
        settings_.gio = testing::writeScript(path(QStringLiteral("bin/gio")), "echo \"$*\" >> \"$OUT/gio.log\"");
        // The reveal step has its own gio and environment; without these two lines its folder
        // opening would not reach the log.
        settings_.reveal.gio = settings_.gio;
        settings_.reveal.environment = settings_.environment;
        channel_.setMethodCallHandler(WhatsAppGuideChannel::handlerFor(std::make_shared<WhatsAppGuideChannel>(settings_)));
    }

    QString path(const QString& name) const { return dir_.filePath(name); }
    void installWhatsApp()
    {
        testing::writeFile(path(QStringLiteral("sysdata/applications/com.example.WhatsApp.desktop")),
                           "[Desktop Entry]\nType=Application\nName=WhatsApp\nExec=whatsapp\n");
    }
    // Skipping empty parts drops the piece after the final newline, so the size of the list is the
    // number of gio calls.
    QStringList gioCalls() const
    {
        return QString::fromUtf8(testing::readFile(path(QStringLiteral("gio.log")))).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    // Waits up to 20 seconds with the event loop running, so the reply may arrive asynchronously.
    // If none comes, the expectation fails and a default reply is returned instead of reading an
    // empty optional.
    MethodReply call(const QString& method, const EncodableValue& arguments = {})
    {
        std::optional<MethodReply> reply;
        application_.invokeMethod(method, arguments, [&reply](MethodReply r) { reply = std::move(r); });
        EXPECT_TRUE(QTest::qWaitFor([&] { return reply.has_value(); }, 20000));
        return reply.value_or(MethodReply{});
    }
    static EncodableValue pathArgument(const QString& path) { return channels::makeMap({{QStringLiteral("path"), path}}); }

    QTemporaryDir dir_;
    // Initialised through `path()`, which reads `dir_`, so `dir_` must stay declared above it.
    QString pdf_ = path(QStringLiteral("docs/copia.pdf"));
    WhatsAppGuideChannel::Settings settings_;
    // Declared before the two channels because both are built from its ends.
    channels::InProcessMessenger messenger_;
    channels::MethodChannel channel_{messenger_.host(), WhatsAppGuideChannel::channelName};
    channels::MethodChannel application_{messenger_.application(), WhatsAppGuideChannel::channelName};
};

TEST_F(WhatsAppTest, AvailabilityFollowsTheDesktopEntriesOnEveryCall)
{
    EXPECT_EQ(call(QStringLiteral("isAvailable")).result, EncodableValue(false));
    // The call carries no path either, so this code shows that availability is checked first.
    expectError(call(QStringLiteral("revealPdf")), QStringLiteral("whatsappUnavailable"),
                QStringLiteral("WhatsApp no está instalado en este equipo."));
    installWhatsApp();
    EXPECT_EQ(call(QStringLiteral("isAvailable"), QStringLiteral("ignored")).result, EncodableValue(true));
    // An entry of the user's own data folder marked Hidden removes the application.
    QDir().mkpath(path(QStringLiteral("data/applications")));
    // The file name matches the entry in `sysdata`; that is what lets this one override it.
    testing::writeFile(path(QStringLiteral("data/applications/com.example.WhatsApp.desktop")),
                       "[Desktop Entry]\nType=Application\nName=WhatsApp\nHidden=true\n");
    EXPECT_EQ(call(QStringLiteral("isAvailable")).result, EncodableValue(false));
    // Method names are matched with their case.
    EXPECT_EQ(call(QStringLiteral("IsAvailable")).kind, MethodReply::Kind::notImplemented);
    EXPECT_TRUE(gioCalls().isEmpty());
}

// WhatsApp is installed first; otherwise each case would stop at `whatsappUnavailable` and never
// reach the path checks.
TEST_F(WhatsAppTest, PathsAreCheckedBeforeAnythingIsLaunched)
{
    installWhatsApp();
    // The first four fail on form: no arguments, a relative path, a name ending in `.pdf.txt`, and
    // a number for a path. The last two are well formed but name no file; `otra.PDF` getting
    // `pdfMissing` also shows that an upper-case extension is accepted.
    const struct {
        EncodableValue arguments;
        QString code;
    } cases[] = {
        {EncodableValue(), QStringLiteral("invalid_arguments")},
        {pathArgument(QStringLiteral("docs/copia.pdf")), QStringLiteral("invalid_arguments")},
        {pathArgument(pdf_ + QStringLiteral(".txt")), QStringLiteral("invalid_arguments")},
        {channels::makeMap({{QStringLiteral("path"), 7}}), QStringLiteral("invalid_arguments")},
        {pathArgument(path(QStringLiteral("docs/carpeta.pdf"))), QStringLiteral("pdfMissing")},
        {pathArgument(path(QStringLiteral("docs/otra.PDF"))), QStringLiteral("pdfMissing")},
    };
    for (const auto& c : cases) {
        const MethodReply reply = call(QStringLiteral("revealPdf"), c.arguments);
        ASSERT_EQ(reply.kind, MethodReply::Kind::error);
        EXPECT_EQ(reply.error.code, c.code);
    }
    EXPECT_TRUE(gioCalls().isEmpty());
}

TEST_F(WhatsAppTest, WhatsAppOpensAndTheStandardisedFileIsShown)
{
    installWhatsApp();
    // No file manager on the bus: the folder is opened instead.
    const MethodReply reply = call(QStringLiteral("revealPdf"), pathArgument(path(QStringLiteral("docs/sub/../copia.pdf"))));
    ASSERT_EQ(reply.kind, MethodReply::Kind::success) << reply.error.message.value_or(QString()).toStdString();
    EXPECT_TRUE(reply.result.isNull());
    // The order of the list matters: launch first, then open. `docs/sub/../copia.pdf` must be
    // reduced to `docs/copia.pdf` before its folder is taken, or the second line would name
    // `docs/sub/..`.
    EXPECT_EQ(gioCalls(), (QStringList{QStringLiteral("launch ") + path(QStringLiteral("sysdata/applications/com.example.WhatsApp.desktop")),
                                       QStringLiteral("open ") + path(QStringLiteral("docs"))}));
    EXPECT_TRUE(QFileInfo::exists(pdf_));
}

TEST_F(WhatsAppTest, AFailedLaunchIsReportedAndNothingIsShown)
{
    installWhatsApp();
    // The script logs the call before it exits with 2, so the failed launch still counts as one
    // line.
    settings_.gio = testing::writeScript(path(QStringLiteral("bin/gio-broken")), "echo \"$*\" >> \"$OUT/gio.log\"; exit 2");
    settings_.reveal.gio = settings_.gio;
    // Registers a handler built from the changed settings in place of the one from `SetUp`.
    channel_.setMethodCallHandler(WhatsAppGuideChannel::handlerFor(std::make_shared<WhatsAppGuideChannel>(settings_)));
    expectError(call(QStringLiteral("revealPdf"), pathArgument(pdf_)), QStringLiteral("whatsappOpenFailed"),
                QStringLiteral("No se pudo abrir WhatsApp: gio terminó con el estado 2"));
    // The single line is the launch itself; a second would mean the folder was opened after the
    // failure.
    EXPECT_EQ(gioCalls().size(), 1);
}

} // namespace
} // namespace host
