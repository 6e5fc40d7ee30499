// Guards one library, one process: a second process (a second start, or one in another session) must never open a library that is open, so two programs never overwrite each other's index; and a killed holder never leaves the library locked.
#include "library_fixtures.h"

#include "palvex_pdf/data/library_in_use_exception.h"
#include "palvex_pdf/l10n/app_strings.h"
#include "palvex_pdf/l10n/localized_operation_error.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <csignal>
#include <cstdio>
#include <iostream>
#include <string>

namespace app::testing {
namespace {

// In the second process this program opens the library named here, says so, and keeps it
// open until its input ends.
constexpr const char* kHolderRoot = "VELMORA_LIBRARY_HOLDER";

class Holder {
public:
    explicit Holder(const LibraryRoot& root)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(kHolderRoot), root.path());
        process_.setProcessEnvironment(environment);
        const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
        process_.start(QCoreApplication::applicationFilePath(),
                       {QStringLiteral("--gtest_filter=%1.%2").arg(QLatin1String(test->test_suite_name()), QLatin1String(test->name()))});
        EXPECT_TRUE(process_.waitForStarted());
        while (!output_.contains("holding\n") && process_.state() == QProcess::Running) {
            process_.waitForReadyRead(10'000);
            output_ += process_.readAllStandardOutput();
        }
        EXPECT_TRUE(output_.contains("holding\n")) << output_.toStdString();
    }
    ~Holder() { stop(); }
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;

    // Ends the holder as it would end: its input closes and it quits.
    void stop()
    {
        if (process_.state() != QProcess::NotRunning) {
            process_.closeWriteChannel();
            EXPECT_TRUE(process_.waitForFinished(30'000));
        }
    }
    void kill()
    {
        ::kill(static_cast<pid_t>(process_.processId()), SIGKILL);
        process_.waitForFinished(30'000);
    }

private:
    QProcess process_;
    QByteArray output_;
};

void holdLibrary(const QString& root)
{
    DocumentRepository repository(root, acceptAll);
    run(repository.load());
    run(repository.createFolder(QStringLiteral("held")));
    std::cout << "holding" << std::endl;
    std::string line;
    while (std::getline(std::cin, line)) {
    }
}

TEST(LibraryLockTest, ASecondProcessNeverOpensAnOpenLibrary)
{
    if (qEnvironmentVariableIsSet(kHolderRoot)) {
        holdLibrary(qEnvironmentVariable(kHolderRoot));
        return;
    }
    const LibraryRoot root;
    root.seed({doc(docId(1), QStringLiteral("a.pdf"))});
    Holder holder(root);
    const QStringList filesWhileHeld = root.listing();
    const QByteArray indexWhileHeld = readFile(root.index());

    DocumentRepository second(root.path(), acceptAll);
    try {
        run(second.load());
        ADD_FAILURE() << "a second process opened the library";
    } catch (const LibraryInUseException& error) {
        EXPECT_EQ(localizedOperationError(AppStrings(QLocale(QLocale::English)), error),
                  QStringLiteral("The library is already open in another PDF VELMORA window. Close it and try again."));
    }
    EXPECT_TRUE(second.documents().isEmpty());
    EXPECT_EQ(root.listing(), filesWhileHeld);
    EXPECT_EQ(readFile(root.index()), indexWhileHeld);

    holder.stop();
    // Once the holder has quit, the library opens, with what the holder saved.
    run(second.load());
    EXPECT_EQ(second.folders().size(), 1);
}

TEST(LibraryLockTest, AKilledHolderLeavesTheLibraryFree)
{
    if (qEnvironmentVariableIsSet(kHolderRoot)) {
        holdLibrary(qEnvironmentVariable(kHolderRoot));
        return;
    }
    const LibraryRoot root;
    Holder holder(root);
    holder.kill();
    const auto repository = openRepository(root);
    EXPECT_EQ(repository->folders().size(), 1);
}

} // namespace
} // namespace app::testing
