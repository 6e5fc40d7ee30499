/*
 * Keeps an in-memory copy of the public tables and functions that a request may name, and answers
 * lookups from it by exact name. reload() fills both hashes from two catalog queries; before it
 * has run, each lookup gives null. The pointers handed out point into those hashes, so they must
 * not be kept across a reload.
 */
#include "schema_catalog.h"

#include "sql.h"

namespace backend {

QString quoteIdentifier(const QString& name)
{
    QString quoted = name;
    // Doubling an inner quote keeps it from ending the identifier: a"b becomes "a""b".
    quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

const SchemaCatalog::Column* SchemaCatalog::Table::column(const QString& columnName) const
{
    for (const Column& candidate : columns) {
        if (candidate.name == columnName) {
            return &candidate;
        }
    }
    return nullptr;
}

void SchemaCatalog::reload(QSqlDatabase db)
{
    // Emptied before the queries run, so when one throws, the entries not yet read are absent
    // rather than outdated.
    tables_.clear();
    functions_.clear();
    const SqlRows columns = sqlExec(db, QStringLiteral(
        "select c.relname, a.attname, format_type(a.atttypid, a.atttypmod),"
        " has_column_privilege('authenticated', c.oid, a.attnum, 'select')"
        " from pg_class c join pg_attribute a on a.attrelid = c.oid"
        " where c.relnamespace = 'public'::regnamespace and c.relkind in ('r', 'v', 'p')"
        " and a.attnum > 0 and not a.attisdropped order by c.relname, a.attnum"));
    for (const QVariantList& row : columns.rows) {
        // A table's first row creates its entry; later rows append their columns in attnum order.
        Table& table = tables_[row[0].toString()];
        table.name = row[0].toString();
        table.columns.append({row[1].toString(), row[2].toString(), row[3].toBool()});
    }
    // Overloaded names are left out: a call must resolve to one function.
    const SqlRows functions = sqlExec(db, QStringLiteral(
        "select p.proname, coalesce(p.proargnames, '{}'), array(select format_type(t, null) from unnest(p.proargtypes) t),"
        " p.pronargdefaults, format_type(p.prorettype, null), p.proretset"
        " from pg_proc p where p.pronamespace = 'public'::regnamespace and p.prokind = 'f'"
        " and has_function_privilege('authenticated', p.oid, 'execute')"
        " and (select count(*) from pg_proc o where o.pronamespace = p.pronamespace and o.proname = p.proname) = 1"));
    for (const QVariantList& row : functions.rows) {
        Function function;
        function.name = row[0].toString();
        // The array arrives as text such as {a,b}; cutting the braces leaves a,b to split. Without
        // argument names it is {}, and names.value(i) below then gives an empty string.
        const QStringList names = row[1].toString().mid(1).chopped(1).split(QLatin1Char(','), Qt::SkipEmptyParts);
        const QStringList types = row[2].toString().mid(1).chopped(1).split(QLatin1Char(','), Qt::SkipEmptyParts);
        const int defaults = row[3].toInt();
        for (qsizetype i = 0; i < types.size(); ++i) {
            QString type = types[i];
            // Array text quotes an element that contains spaces, such as "timestamp with time
            // zone".
            type.remove(QLatin1Char('"'));
            // Defaults belong to the last arguments: with 3 types and 1 default, only i = 2 passes
            // i >= 3 - 1.
            function.arguments.append({names.value(i), type, i >= types.size() - defaults});
        }
        function.returnType = row[4].toString();
        function.returnsSet = row[5].toBool();
        function.returnsVoid = function.returnType == QStringLiteral("void");
        functions_.insert(function.name, function);
    }
}

const SchemaCatalog::Table* SchemaCatalog::table(const QString& name) const
{
    const auto found = tables_.constFind(name);
    return found == tables_.constEnd() ? nullptr : &*found;
}

const SchemaCatalog::Function* SchemaCatalog::function(const QString& name) const
{
    const auto found = functions_.constFind(name);
    return found == functions_.constEnd() ? nullptr : &*found;
}

} // namespace backend
