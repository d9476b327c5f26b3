#pragma once

#include <QByteArrayView>
#include <QString>

#include <memory>

struct sqlite3;
struct sqlite3_stmt;

// Raw SQLite for readers that go through many rows: no thread affinity (a worker opens its own
// connection), and no QVariant per cell.

struct TSqliteCloser
{
    void operator()(sqlite3* db) const;
};
using TSqlitePointer = std::unique_ptr<sqlite3, TSqliteCloser>;

// Opens the database at path read-only (immutable when it lies in a backup folder, as
// readOnlyUri decides). Never creates a file. Throws Error naming the path. The connection is
// for one thread at a time (no locking inside SQLite).
TSqlitePointer openSqliteReadOnly(const QString& path);

// Lets SQLite read db's file through a memory map of up to bytes, which spares a long scan a
// system call and a copy per page. For files nobody changes while they are read (a backup).
void mapSqliteFile(sqlite3* db, qint64 bytes = qint64(1) << 30);

// One prepared statement; every failure throws an Error naming the database's path.
class TSqliteStatement
{
public:
    TSqliteStatement(sqlite3* db, const QString& sql, const QString& path);
    ~TSqliteStatement();
    TSqliteStatement(const TSqliteStatement&) = delete;
    TSqliteStatement& operator=(const TSqliteStatement&) = delete;

    void bind(int index, qint64 value);
    void bind(int index, const QString& value);
    void reset();

    // True while a row is there; throws on a failed step.
    bool next();

    bool isNull(int c) const;
    // An INTEGER or REAL cell.
    bool isNumber(int c) const;
    // A date stored as a REAL still counts seconds; SQLite converts it, truncated.
    qint64 integer(int c) const;
    double real(int c) const;
    QString text(int c) const;
    // The cell's text as UTF-8 bytes, valid until the next step.
    QByteArrayView utf8(int c) const;
    QByteArrayView blob(int c) const;

private:
    QString failure() const;

    sqlite3* m_db;
    QString m_path;
    sqlite3_stmt* m_stmt = nullptr;
};
