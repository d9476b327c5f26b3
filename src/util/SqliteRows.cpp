/*
 * Opens a database read-only, and the constructor caches the column names of every table and view
 * in lower case. After that, has() answers schema questions from memory without another query.
 */
#include "util/SqliteRows.h"

#include "util/Error.h"

#include <QStringList>

#include <sqlite3.h>

TSqliteFile::TSqliteFile(const QString& path) : m_db(openSqliteReadOnly(path)), m_path(path)
{
    // Reading the schema is the first read: a file that is no database fails here.
    QStringList tables;
    try {
        TSqliteRows q(*this, QStringLiteral("SELECT name FROM sqlite_master WHERE type IN "
                                            "('table','view')"));
        while (q.next())
            tables << q.text(0);
    } catch (const Error&) {
        // The connection's error code separates a file that is no database from other failures,
        // which are rethrown unchanged.
        const int code = sqlite3_errcode(m_db.get());
        if (code == SQLITE_NOTADB)
            throw Error(QStringLiteral("%1 is not a SQLite database").arg(path));
        throw;
    }
    for (const QString& table : tables) {
        // Single quotes in the table name are doubled, because the name is spliced into the SQL as
        // a string literal.
        TSqliteRows info(*this, QStringLiteral("SELECT name FROM pragma_table_info('%1')")
                                    .arg(QString(table).replace(u'\'', QLatin1String("''"))));
        QSet<QString> columns;
        while (info.next())
            columns.insert(info.text(0).toLower());
        m_schema.insert(table.toLower(), columns);
    }
}

TSqliteFile::~TSqliteFile() = default;

bool TSqliteFile::has(const QString& table, const QString& column) const
{
    const auto it = m_schema.constFind(table.toLower());
    if (it == m_schema.constEnd())
        return false;
    return column.isEmpty() || it->contains(column.toLower());
}
