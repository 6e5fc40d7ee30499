/*
 * Runs the SQL files compiled in as Qt resources, each as one script; the first that cannot be
 * opened or that the database refuses throws, and the later ones are not run.
 */
#include "schema_installer.h"

#include "data_folder.h"
#include "sql.h"

#include <QDir>
#include <QFile>

namespace backend {

namespace {

void applyFile(QSqlDatabase db, const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw StartupError("missing built-in schema file " + path.toStdString());
    }
    sqlScript(db, QString::fromUtf8(file.readAll()));
}

} // namespace

void SchemaInstaller::installAll(QSqlDatabase db)
{
    for (const QString& folder : {QStringLiteral(":/schema/platform"), QStringLiteral(":/schema/app")}) {
        const QDir dir(folder);
        // QDir::Name sorts as text, so 10_x.sql would run before 2_x.sql.
        for (const QString& name : dir.entryList({QStringLiteral("*.sql")}, QDir::Files, QDir::Name)) {
            applyFile(db, dir.filePath(name));
        }
    }
}

void SchemaInstaller::applyAppFile(QSqlDatabase db, const QString& fileName)
{
    applyFile(db, QStringLiteral(":/schema/app/") + fileName);
}

} // namespace backend
