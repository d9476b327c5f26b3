#pragma once

#include <QHash>
#include <QSet>
#include <QString>

#include "util/SqliteStatement.h"

// A database read straight through SQLite's C interface: no connection name, no thread
// affinity and no QVariant per cell, for readers of long tables on a worker thread. Opened
// read-only as readOnlyUri decides. One thread at a time.
class TSqliteFile final
{
    Q_DISABLE_COPY_MOVE(TSqliteFile)

public:
    // Throws Error naming path when it is missing or no database.
    explicit TSqliteFile(const QString& path);
    ~TSqliteFile();

    const QString& path() const { return m_path; }
    sqlite3* handle() const { return m_db.get(); }

    // Whether the table exists and, with column, has that column (names compared in lower
    // case). The schema is read once.
    bool has(const QString& table, const QString& column = QString()) const;

private:
    TSqlitePointer m_db;
    QString m_path;
    QHash<QString, QSet<QString>> m_schema; // table (lower case) -> columns (lower case)
};

// One prepared statement on a TSqliteFile, stepped row by row; throws Error with SQLite's
// words when sql does not prepare.
class TSqliteRows final : public TSqliteStatement
{
public:
    TSqliteRows(const TSqliteFile& file, const QString& sql)
        : TSqliteStatement(file.handle(), sql, file.path())
    {
    }
};
