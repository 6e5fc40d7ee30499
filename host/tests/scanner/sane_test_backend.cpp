#include "scanner/sane_test_backend.h"

#include "palvex_pdf/core/private_temp.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <cerrno>
#include <memory>

#include <dlfcn.h>
#include <pthread.h>

// SANE's test backend lets its reader thread be cancelled asynchronously. Cancelled inside the
// address sanitizer's allocator, it leaves that allocator's lock held, and the test program then
// hangs in the next allocation of that size (seen once in a few dozen runs, at exit). The test
// programs take the backend's request for asynchronous cancellation as one for deferred
// cancellation: the reader then stops at its next write or sleep, which is all the backend waits
// for. Exported from the program (see host/CMakeLists.txt) so that the backend's own call lands here.
extern "C" int pthread_setcanceltype(int type, int* oldType)
{
    using SetCancelType = int (*)(int, int*);
    static const auto next = reinterpret_cast<SetCancelType>(dlsym(RTLD_NEXT, "pthread_setcanceltype"));
    if (next == nullptr) {
        return ENOSYS;
    }
    return next(type == PTHREAD_CANCEL_ASYNCHRONOUS ? PTHREAD_CANCEL_DEFERRED : type, oldType);
}

namespace host::testing {

namespace {

// The test backend's library, or an empty text when it is not installed.
QString testBackendLibrary()
{
    QStringList candidates { QStringLiteral("/usr/lib/sane/libsane-test.so.1") };
    for (const QString& folder : QDir(QStringLiteral("/usr/lib")).entryList({ QStringLiteral("*-linux-gnu*") }, QDir::Dirs)) {
        candidates.prepend(QStringLiteral("/usr/lib/%1/sane/libsane-test.so.1").arg(folder));
    }
    for (const QString& candidate : candidates) {
        if (QFileInfo::exists(candidate)) {
            return candidate;
        }
    }
    return {};
}

bool writeFile(const QString& path, const QByteArray& text)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::NewOnly) && file.write(text) == text.size();
}

// The backend's own defaults, spelled out: without a value in the file some take odd ones (a
// resolution of almost 0 dpi).
constexpr char kTestConf[] = "number_of_devices 2\n"
                             "mode Gray\n"
                             "depth 8\n"
                             "hand-scanner false\n"
                             "three-pass false\n"
                             "three-pass-order RGB\n"
                             "resolution_min 1.0\n"
                             "resolution_max 1200.0\n"
                             "resolution_quant 1.0\n"
                             "resolution 50.0\n"
                             "test-picture \"Solid black\"\n"
                             "invert-endianess false\n"
                             "read-limit false\n"
                             "read-limit-size 1\n"
                             "read-delay false\n"
                             "read-delay-duration 1000\n"
                             "read-status-code \"Default\"\n"
                             "fuzzy-parameters false\n"
                             "ppl-loss 0\n"
                             "non-blocking false\n"
                             "select-fd false\n"
                             "enable-test-options false\n"
                             "geometry_min 0.0\n"
                             "geometry_max 200.0\n"
                             "geometry_quant 1.0\n"
                             "tl_x 0.0\n"
                             "tl_y 0.0\n"
                             "br_x 80.0\n"
                             "br_y 100.0\n";

} // namespace

QString useSaneTestBackend()
{
    static const QString folder = [] {
        const QString library = testBackendLibrary();
        if (library.isEmpty()) {
            return QString();
        }
        // Kept loaded after libsane unloads it at exit, so that a leak report can name it.
        (void)dlopen(QFile::encodeName(library).constData(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
        static const auto dir = std::make_unique<app::PrivateTempDir>(QStringLiteral("sane-test-"));
        if (!writeFile(dir->filePath(QStringLiteral("dll.conf")), "test\n")
            || !writeFile(dir->filePath(QStringLiteral("test.conf")), kTestConf)) {
            return QString();
        }
        qputenv("SANE_CONFIG_DIR", QFile::encodeName(dir->path()));
        return dir->path();
    }();
    return folder;
}

QByteArray runScanimage(const QStringList& arguments)
{
    const QString folder = useSaneTestBackend();
    const QString program = QStandardPaths::findExecutable(QStringLiteral("scanimage"));
    if (folder.isEmpty() || program.isEmpty()) {
        return {};
    }
    QProcess process;
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("SANE_CONFIG_DIR"), folder);
    environment.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin"));
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    if (!process.waitForFinished(120'000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        process.kill();
        process.waitForFinished();
        return {};
    }
    return process.readAllStandardOutput();
}

} // namespace host::testing
