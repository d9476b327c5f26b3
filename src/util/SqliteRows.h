#pragma once

#include <QHash>
#include <QSet>
#include <QString>

#include <memory>

struct sqlite3;
struct sqlite3_stmt;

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
    struct Closer
    {
        void operator()(sqlite3* db) const;
    };
    std::unique_ptr<sqlite3, Closer> m_db;
    QString m_path;
    QHash<QString, QSet<QString>> m_schema; // table (lower case) -> columns (lower case)
};

// One prepared statement on a TSqliteFile, stepped row by row.
class TSqliteRows final
{
    Q_DISABLE_COPY_MOVE(TSqliteRows)

public:
    // Throws Error with SQLite's words when sql does not prepare.
    TSqliteRows(const TSqliteFile& file, const QString& sql);
    ~TSqliteRows();

    void bind(int index, qint64 value);
    // True while a row is there; throws Error on a failed step.
    bool next();

    bool isNull(int c) const;
    qint64 integer(int c) const;
    double real(int c) const;
    QString text(int c) const;

private:
    QString failure() const;

    const TSqliteFile& m_file;
    sqlite3_stmt* m_stmt = nullptr;
};
