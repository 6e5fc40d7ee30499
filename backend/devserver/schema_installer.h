#pragma once

#include <QSqlDatabase>
#include <QString>

namespace backend {

// The schema files built into the program (platform stand-in, then the application's).
class SchemaInstaller {
public:
    // Applies every platform file and then every application file, in name order.
    static void installAll(QSqlDatabase db);
    // Applies one application file again (they are idempotent), e.g. to restore a dropped table.
    static void applyAppFile(QSqlDatabase db, const QString& fileName);
};

} // namespace backend
