// Decrypted vault PDFs leaving the vault: every action hands on a copy of its own and zero-fills
// it whichever way it ends, the caller's buffer untouched; the host's answers and errors map to
// the results the screens expect; a saved copy is private, never replaces anything, and no file
// is left behind when the panel is cancelled, the vault locks on the way or the write fails.
#include "support/file_size_limit.h"
#include "support/scripted_file_panels.h"
#include "support/test_support.h"

#include "palvex_pdf/core/errors.h"
#include "palvex_pdf/pdf/pdf_printer.h"
#include "palvex_pdf/vault/vault_pdf_actions.h"

#include <channels/method_channel.h>

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace app {
namespace {

using testing::readFile;
using testing::run;
using testing::TempFolder;
using testing::writeFile;

// The host's share and print channels: each call recorded and answered as the test says.
class HostDouble {
public:
    HostDouble()
    {
        for (channels::MethodChannel* channel : {&share_, &print_}) {
            channel->setMethodCallHandler([this](const channels::MethodCall& call, const channels::MethodResultPtr& result) {
                calls.push_back(call);
                errorCode ? (void)result->error(*errorCode, QStringLiteral("host says no")) : (void)result->success(answer);
            });
        }
    }
    channels::BinaryMessenger& application() { return messenger_.application(); }

    std::vector<channels::MethodCall> calls;
    channels::EncodableValue answer;
    std::optional<QString> errorCode;

private:
    channels::InProcessMessenger messenger_;
    channels::MethodChannel share_{messenger_.host(), QString::fromUtf16(PdfExporter::shareChannelName)};
    channels::MethodChannel print_{messenger_.host(), QString::fromUtf16(PdfPrinter::channelName)};
};

struct Wiped {
    std::size_t size = 0;
    bool allZero = false;
};

mode_t savedMode(const QString& path)
{
    struct stat status {};
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_mode & 0777 : 0;
}

const channels::EncodableValue* argument(const channels::MethodCall& call, const char* key)
{
    const channels::EncodableMap* map = call.arguments.asMap();
    return map != nullptr ? channels::findKey(*map, QString::fromLatin1(key)) : nullptr;
}

class VaultPdfActionsTest : public ::testing::Test {
protected:
    VaultPdfActionsTest()
    {
        actions.setWipeObserver([this](std::span<const std::uint8_t> bytes) {
            wiped.push_back({bytes.size(), std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; })});
        });
    }

    // The caller's buffer is as it was, and the one copy the action made is all zeros.
    void expectOneCopyWiped()
    {
        EXPECT_EQ(callerBytes, original);
        ASSERT_EQ(wiped.size(), 1U);
        EXPECT_EQ(wiped[0].size, static_cast<std::size_t>(original.size()));
        EXPECT_TRUE(wiped[0].allZero);
        wiped.clear();
    }

    [[nodiscard]] QStringList entries() const { return QDir(folder.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot); }

    HostDouble host;
    testing::ScriptedFilePanels panels;
    VaultPdfActions actions{host.application(), panels, nullptr};
    std::vector<Wiped> wiped;
    const QByteArray original = testing::labelledPdf("boveda", 1);
    QByteArray callerBytes = original;
    TempFolder folder;
    const QString target = folder.file(QStringLiteral("copia.pdf"));
};

TEST_F(VaultPdfActionsTest, ShareMailAndPrintMapTheHostsAnswersAndWipeTheirCopyEveryWay)
{
    enum class Action { share, email, print };
    struct Case {
        Action action;
        channels::EncodableValue answer;
        std::optional<QString> errorCode;
        // "success", "dismissed", "printed", "not printed", or the error expected.
        const char* outcome;
    };
    const Case cases[] = {
        {Action::share, true, {}, "success"},
        {Action::share, false, {}, "dismissed"},
        {Action::share, channels::EncodableValue(), {}, "dismissed"},
        {Action::share, {}, QStringLiteral("vaultShareCleanupFailed"), "cleanup"},
        {Action::share, {}, QStringLiteral("vaultShareFailed"), "vaultShareFailed"},
        {Action::email, true, {}, "success"},
        {Action::email, channels::EncodableValue(), {}, "dismissed"},
        {Action::email, {}, QStringLiteral("vaultShareCleanupFailed"), "cleanup"},
        {Action::email, {}, QStringLiteral("mailPermissionDenied"), "mailPermissionDenied"},
        {Action::print, true, {}, "printed"},
        {Action::print, channels::EncodableValue(), {}, "not printed"},
        {Action::print, {}, QStringLiteral("print_in_progress"), "print_in_progress"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.outcome);
        host.calls.clear();
        host.answer = c.answer;
        host.errorCode = c.errorCode;
        const QString name = QStringLiteral("C:\\Privado\\Acta: 3");
        try {
            QString outcome;
            if (c.action == Action::print) {
                outcome = run(actions.printPdf(callerBytes, false, name, true)) ? QStringLiteral("printed") : QStringLiteral("not printed");
            } else {
                const ShareResultStatus status = c.action == Action::share ? run(actions.sharePdf(callerBytes, name, QRectF(10, 20, 30, 40)))
                                                                           : run(actions.emailPdf(callerBytes, name));
                outcome = status == ShareResultStatus::success ? QStringLiteral("success") : QStringLiteral("dismissed");
            }
            EXPECT_EQ(outcome, QString::fromLatin1(c.outcome));
        } catch (const VaultShareCleanupException&) {
            EXPECT_STREQ(c.outcome, "cleanup");
        } catch (const channels::PlatformException& e) {
            EXPECT_EQ(e.code(), QString::fromLatin1(c.outcome));
        }
        expectOneCopyWiped();
        // The host got the bytes under the safe name; an A4 sheet goes to the printer as it is.
        ASSERT_EQ(host.calls.size(), 1U);
        EXPECT_EQ(host.calls[0].method, c.action == Action::share ? QStringLiteral("sharePdf")
                                        : c.action == Action::email ? QStringLiteral("emailPdf")
                                                                    : QStringLiteral("printPdf"));
        EXPECT_EQ(*argument(host.calls[0], "name"), channels::EncodableValue(QStringLiteral("Acta_ 3.pdf")));
        EXPECT_EQ(*argument(host.calls[0], "bytes"), channels::EncodableValue(channels::Uint8List(original.begin(), original.end())));
        if (c.action == Action::share) {
            EXPECT_EQ(*argument(host.calls[0], "width"), channels::EncodableValue(30.0));
        }
    }
}

TEST_F(VaultPdfActionsTest, PrintingLaysTheCopyOutOnA4UnlessItIsASheetAlready)
{
    host.answer = true;
    EXPECT_TRUE(run(actions.printPdf(callerBytes, true, QStringLiteral("ficha"))));
    expectOneCopyWiped();
    ASSERT_EQ(host.calls.size(), 1U);
    const channels::Uint8List* sent = argument(host.calls[0], "bytes")->asBytes();
    ASSERT_NE(sent, nullptr);
    EXPECT_NE(QByteArray(reinterpret_cast<const char*>(sent->data()), static_cast<qsizetype>(sent->size())), original);
    EXPECT_TRUE(QByteArray(reinterpret_cast<const char*>(sent->data()), 5) == "%PDF-");
}

TEST_F(VaultPdfActionsTest, ASavedCopyIsPrivateAndNewAndTheRefusalsLeaveNothing)
{
    // Saved: the content, mode 0600, the safe name suggested with the one PDF type.
    panels.choose(target);
    EXPECT_EQ(run(actions.saveCopy(callerBytes, [] { return true; }, QStringLiteral("a/b/Informe?"))), target);
    expectOneCopyWiped();
    EXPECT_EQ(readFile(target), original);
    EXPECT_EQ(savedMode(target), 0600U);
    ASSERT_EQ(panels.requests().size(), 1U);
    EXPECT_EQ(panels.requests()[0].suggestedName, QStringLiteral("Informe_.pdf"));
    EXPECT_EQ(panels.requests()[0].types, std::vector<FileTypeGroup>{FileTypeGroup::pdf()});

    // Taken: a file or even a dangling link at the name is refused and stays as it was.
    const QString link = folder.file(QStringLiteral("enlace.pdf"));
    ASSERT_TRUE(QFile::link(folder.file(QStringLiteral("nada")), link));
    for (const QString& taken : {target, link}) {
        panels.choose(taken);
        EXPECT_THROW(run(actions.saveCopy(QByteArray("%PDF-1.7 other"), [] { return true; }, QStringLiteral("x"))),
                     VaultCopyAlreadyExistsException);
        wiped.clear();
    }
    EXPECT_EQ(readFile(target), original);
    EXPECT_EQ(QFile::symLinkTarget(link), folder.file(QStringLiteral("nada")));

    // Another extension: the Part's own text, and nothing written.
    const QString text = folder.file(QStringLiteral("copia.txt"));
    panels.choose(text);
    const FormatException notPdf = testing::failureOfTask<FormatException>(actions.saveCopy(callerBytes, [] { return true; }, QStringLiteral("x")));
    EXPECT_EQ(notPdf.message(), QStringLiteral("Elegí un nombre terminado en .pdf."));
    expectOneCopyWiped();
    EXPECT_FALSE(QFile::exists(text));

    // Cancelled: nothing.
    panels.cancel();
    EXPECT_EQ(run(actions.saveCopy(callerBytes, [] { return true; }, QStringLiteral("x"))), std::nullopt);
    expectOneCopyWiped();
    EXPECT_EQ(entries(), (QStringList{QStringLiteral("copia.pdf"), QStringLiteral("enlace.pdf")}));
}

TEST_F(VaultPdfActionsTest, AVaultThatLocksOnTheWayOrAFailingWriteLeavesNoFile)
{
    // The vault locks while the panel is open: the task waits on the panel when the lock comes.
    bool allowed = true;
    QCoro::Task<std::optional<QString>> saving = actions.saveCopy(callerBytes, [&] { return allowed; }, QStringLiteral("x"));
    ASSERT_EQ(panels.waitingCount(), 1);
    allowed = false;
    panels.choose(target);
    EXPECT_EQ(run(std::move(saving)), std::nullopt);
    expectOneCopyWiped();
    EXPECT_TRUE(entries().isEmpty());

    // The lock comes once the file is created, after the write, and after the copy got its name
    // (which then goes again).
    for (int answersBeforeLock = 1; answersBeforeLock <= 3; ++answersBeforeLock) {
        SCOPED_TRACE(answersBeforeLock);
        int asked = 0;
        panels.choose(target);
        EXPECT_EQ(run(actions.saveCopy(callerBytes, [&] { return ++asked <= answersBeforeLock; }, QStringLiteral("x"))), std::nullopt);
        EXPECT_EQ(asked, answersBeforeLock + 1);
        expectOneCopyWiped();
        EXPECT_TRUE(entries().isEmpty()) << entries().join(u' ').toStdString();
    }

    // The disk refuses the write halfway: the failure reaches the caller, no file stays.
    const QByteArray large = QByteArray("%PDF-1.7\n") + QByteArray(256 * 1024, 'v');
    panels.choose(target);
    {
        const testing::FileSizeLimit limit(64 * 1024);
        const FileSystemException failure = testing::failureOfTask<FileSystemException>(actions.saveCopy(large, [] { return true; }, QStringLiteral("x")));
        EXPECT_EQ(failure.osErrno(), EFBIG);
    }
    ASSERT_EQ(wiped.size(), 1U);
    EXPECT_TRUE(wiped[0].allZero);
    EXPECT_TRUE(entries().isEmpty()) << entries().join(u' ').toStdString();
}

} // namespace
} // namespace app
