/*
 * Wraps SQLite's C calls. openSqliteReadOnly checks that the file exists and opens a read-only URI
 * connection, owned by a TSqlitePointer that closes it. TSqliteStatement prepares one statement on
 * a connection it only borrows, binds values, steps through rows and reads cells by column index.
 * Each failure becomes an Error whose text is the path followed by SQLite's own message. The views
 * that utf8 and blob return point into SQLite's memory.
 */
#include "util/SqliteStatement.h"

#include "util/Error.h"
#include "util/Sqlite.h"

#include <QFileInfo>

#include <sqlite3.h>

void TSqliteCloser::operator()(sqlite3* db) const
{
    sqlite3_close_v2(db);
}

TSqlitePointer openSqliteReadOnly(const QString& path)
{
    // A missing path fails here with its own message, before SQLite is asked to open it.
    if (!QFileInfo(path).isFile())
        throw Error(QStringLiteral("database file not found: %1").arg(path));
    sqlite3* raw = nullptr;
    const int rc =
        sqlite3_open_v2(readOnlyUri(path).toUtf8().constData(), &raw,
                        SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
    // The handle is owned at once, because sqlite3_open_v2 can hand back a connection even when it
    // fails, and that connection still needs closing.
    TSqlitePointer db(raw);
    if (rc != SQLITE_OK)
        throw Error(QStringLiteral("cannot open database %1: %2")
                        .arg(path, raw ? QString::fromUtf8(sqlite3_errmsg(raw))
                                       : QStringLiteral("out of memory")));
    // Readers of a copy with its -wal on other threads rebuild the shared WAL index when they
    // open it: wait for them rather than fail with "database is locked" (as Qt's driver does).
    sqlite3_busy_timeout(raw, 5000);
    return db;
}

void mapSqliteFile(sqlite3* db, qint64 bytes)
{
    const QByteArray sql = "PRAGMA mmap_size = " + QByteArray::number(bytes);
    // The result is ignored; without the map, SQLite reads the file with ordinary reads.
    sqlite3_exec(db, sql.constData(), nullptr, nullptr, nullptr); // a comfort: no failure
}

TSqliteStatement::TSqliteStatement(sqlite3* db, const QString& sql, const QString& path)
    : m_db(db), m_path(path)
{
    const QByteArray utf8 = sql.toUtf8();
    if (sqlite3_prepare_v2(db, utf8.constData(), int(utf8.size()), &m_stmt, nullptr) != SQLITE_OK) {
        // The message is read before any further call on the connection can change it.
        const QString text = failure();
        sqlite3_finalize(m_stmt);
        m_stmt = nullptr;
        throw Error(text);
    }
}

TSqliteStatement::~TSqliteStatement()
{
    sqlite3_finalize(m_stmt);
}

void TSqliteStatement::bind(int index, qint64 value)
{
    sqlite3_bind_int64(m_stmt, index, value);
}

void TSqliteStatement::bind(int index, const QString& value)
{
    const QByteArray utf8 = value.toUtf8();
    // SQLITE_TRANSIENT makes SQLite copy the bytes, because utf8 is freed when this method
    // returns.
    sqlite3_bind_text(m_stmt, index, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
}

void TSqliteStatement::reset()
{
    // Rewinds the statement for another run; values bound earlier stay bound.
    sqlite3_reset(m_stmt);
}

bool TSqliteStatement::next()
{
    const int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    throw Error(failure());
}

bool TSqliteStatement::isNull(int c) const
{
    return sqlite3_column_type(m_stmt, c) == SQLITE_NULL;
}

bool TSqliteStatement::isNumber(int c) const
{
    const int type = sqlite3_column_type(m_stmt, c);
    return type == SQLITE_INTEGER || type == SQLITE_FLOAT;
}

qint64 TSqliteStatement::integer(int c) const
{
    return sqlite3_column_int64(m_stmt, c);
}

double TSqliteStatement::real(int c) const
{
    return sqlite3_column_double(m_stmt, c);
}

QString TSqliteStatement::text(int c) const
{
    const QByteArrayView bytes = utf8(c);
    // A NULL cell gives a null QString, while an empty text gives an empty, non-null one.
    return bytes.isNull() ? QString() : QString::fromUtf8(bytes);
}

QByteArrayView TSqliteStatement::utf8(int c) const
{
    // The text is fetched before the byte count, the order SQLite needs so that the count matches
    // the text returned.
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, c));
    const int size = sqlite3_column_bytes(m_stmt, c);
    return data ? QByteArrayView(data, size) : QByteArrayView();
}

QByteArrayView TSqliteStatement::blob(int c) const
{
    const void* data = sqlite3_column_blob(m_stmt, c);
    const int size = sqlite3_column_bytes(m_stmt, c);
    return data ? QByteArrayView(static_cast<const char*>(data), size) : QByteArrayView();
}

QString TSqliteStatement::failure() const
{
    return QStringLiteral("%1: %2").arg(m_path, QString::fromUtf8(sqlite3_errmsg(m_db)));
}
