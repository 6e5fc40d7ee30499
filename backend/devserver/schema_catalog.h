#pragma once

#include <QHash>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>

#include <optional>

namespace backend {

// What the REST interface may name, read from the database's own catalog: the tables of schema
// public with their columns and types, and the functions of schema public that authenticated may
// execute. Request text is only ever compared against these names; SQL is built from the
// catalog's spelling, never from the request's.
class SchemaCatalog {
public:
    struct Column {
        QString name;
        QString type; // as format_type spells it, for the cast of a bound value
        bool selectableByAuthenticated = false;
    };
    struct Table {
        QString name;
        QList<Column> columns;
        [[nodiscard]] const Column* column(const QString& columnName) const;
    };
    struct Argument {
        QString name;
        QString type;
        bool hasDefault = false;
    };
    struct Function {
        QString name;
        QList<Argument> arguments;
        QString returnType;
        bool returnsSet = false;
        bool returnsVoid = false;
    };

    // Reads the catalog again (at start and whenever the control port changes the schema).
    void reload(QSqlDatabase db);

    [[nodiscard]] const Table* table(const QString& name) const;
    [[nodiscard]] const Function* function(const QString& name) const;

private:
    QHash<QString, Table> tables_;
    QHash<QString, Function> functions_;
};

// An identifier quoted for SQL (the catalog's names only).
QString quoteIdentifier(const QString& name);

} // namespace backend
