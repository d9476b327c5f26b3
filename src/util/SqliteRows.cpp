#include "util/SqliteRows.h"

#include "util/Error.h"
#include "util/Sqlite.h"

#include <QFileInfo>
#include <QStringList>

#include <sqlite3.h>

void TSqliteFile::Closer::operator()(sqlite3* db) const
{
    sqlite3_close_v2(db);
}

TSqliteFile::TSqliteFile(const QString& path) : m_path(path)
{
    if (!QFileInfo(path).isFile())
        throw Error(QStringLiteral("database file not found: %1").arg(path));
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(readOnlyUri(path).toUtf8().constData(), &raw,
                                   SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr);
    m_db.reset(raw);
    if (rc != SQLITE_OK)
        throw Error(QStringLiteral("cannot open database %1: %2")
                        .arg(path, raw ? QString::fromUtf8(sqlite3_errmsg(raw))
                                       : QStringLiteral("out of memory")));
    // Reading the schema is the first read: a file that is no database fails here.
    QStringList tables;
    {
        TSqliteRows q(*this, QStringLiteral("SELECT name FROM sqlite_master WHERE type IN "
                                            "('table','view')"));
        while (q.next())
            tables << q.text(0);
    }
    for (const QString& table : tables) {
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

TSqliteRows::TSqliteRows(const TSqliteFile& file, const QString& sql) : m_file(file)
{
    const QByteArray utf8 = sql.toUtf8();
    if (sqlite3_prepare_v2(file.handle(), utf8.constData(), int(utf8.size()), &m_stmt, nullptr) !=
        SQLITE_OK) {
        const QString why = failure();
        sqlite3_finalize(m_stmt);
        m_stmt = nullptr;
        throw Error(why);
    }
}

TSqliteRows::~TSqliteRows()
{
    sqlite3_finalize(m_stmt);
}

void TSqliteRows::bind(int index, qint64 value)
{
    sqlite3_bind_int64(m_stmt, index, value);
}

bool TSqliteRows::next()
{
    const int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    throw Error(failure());
}

bool TSqliteRows::isNull(int c) const
{
    return sqlite3_column_type(m_stmt, c) == SQLITE_NULL;
}

qint64 TSqliteRows::integer(int c) const
{
    return sqlite3_column_int64(m_stmt, c);
}

double TSqliteRows::real(int c) const
{
    return sqlite3_column_double(m_stmt, c);
}

QString TSqliteRows::text(int c) const
{
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, c));
    const int size = sqlite3_column_bytes(m_stmt, c);
    return data ? QString::fromUtf8(data, size) : QString();
}

QString TSqliteRows::failure() const
{
    const QString text = QString::fromUtf8(sqlite3_errmsg(m_file.handle()));
    if (text.contains(QLatin1String("file is not a database")))
        return QStringLiteral("%1 is not a SQLite database").arg(m_file.path());
    return QStringLiteral("%1: %2").arg(m_file.path(), text);
}
