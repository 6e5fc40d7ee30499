// The profile photo's preparation of one picked file, as the account page runs it: the file's
// bytes read, validated, decoded, turned, reduced, flattened and encoded, the JPEG written out.
// One process a run, so that its peak resident size is the preparation's.
//
//   profile_photo_bench INPUT OUTPUT
#include "palvex_pdf/account/profile_photo_processing.h"
#include "palvex_pdf/core/errors.h"

#include <QFile>
#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: profile_photo_bench INPUT OUTPUT\n");
        return 2;
    }
    // Image plugins (WebP) are found through the application object's library paths.
    QCoreApplication application(argc, argv);
    QFile input(QString::fromLocal8Bit(argv[1]));
    QFile output(QString::fromLocal8Bit(argv[2]));
    if (!input.open(QIODevice::ReadOnly) || !output.open(QIODevice::WriteOnly)) {
        std::fprintf(stderr, "cannot open the files\n");
        return 1;
    }
    try {
        const QByteArray jpeg = app::prepareProfilePhotoBytes(input.readAll());
        output.write(jpeg);
    } catch (const app::AppException& e) {
        std::fprintf(stderr, "%s\n", qPrintable(e.message()));
        return 1;
    }
    return 0;
}
