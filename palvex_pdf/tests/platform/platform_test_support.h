#pragma once

#include "support/test_support.h"

#include "palvex_pdf/core/private_temp.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace app::testing {

// Points the application's private temporary root at a fresh cache folder for one test, so
// previews and sweeps never touch the real one.
class PrivateRuntime {
public:
    PrivateRuntime() : previous_(qgetenv("XDG_CACHE_HOME"))
    {
        EXPECT_TRUE(runtime_.isValid());
        qputenv("XDG_CACHE_HOME", QFile::encodeName(runtime_.path()));
    }
    ~PrivateRuntime()
    {
        if (previous_.isNull()) {
            qunsetenv("XDG_CACHE_HOME");
        } else {
            qputenv("XDG_CACHE_HOME", previous_);
        }
    }
    PrivateRuntime(const PrivateRuntime&) = delete;
    PrivateRuntime& operator=(const PrivateRuntime&) = delete;

    // What privateTempRoot() answers while this object lives (not yet created).
    [[nodiscard]] QString root() const { return runtime_.path() + QStringLiteral("/palvex_pdf/tmp"); }
    // A folder inside the root, creating the root as the application would (mode 0700).
    [[nodiscard]] QString inRoot(const QString& relative) const
    {
        EXPECT_EQ(privateTempRoot(), root());
        EXPECT_TRUE(QDir().mkpath(root() + QLatin1Char('/') + relative));
        return root() + QLatin1Char('/') + relative;
    }
    [[nodiscard]] QStringList previewFolders() const
    {
        return QDir(root()).entryList({QStringLiteral("pdfvelmora-solo-ver-*")}, QDir::AllEntries | QDir::System | QDir::Hidden);
    }

private:
    QByteArray previous_;
    QTemporaryDir runtime_;
};

} // namespace app::testing
