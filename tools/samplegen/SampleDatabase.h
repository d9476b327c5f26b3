/*
 * DatabaseBuilder makes one SQLite file and returns its bytes. The constructor opens a uniquely
 * named connection on a file in a fresh temporary folder and starts a transaction, then exec and
 * insert add the schema and rows inside that transaction. finish commits, closes, removes the
 * connection and reads the file, so it is called once and last. Without finish, the destructor
 * closes and removes the connection, and the folder with its file goes when m_dir is destroyed.
 * Every failure throws std::runtime_error through sampleFail.
 */
#pragma once

#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QUuid>
#include <QVariant>

#include <stdexcept>

[[noreturn]] inline void sampleFail(const QString& message)
{
    throw std::runtime_error(message.toStdString());
}

// Builds one SQLite file in a temporary folder and hands back its bytes.
class DatabaseBuilder final
{
public:
    // A unique connection name lets several builders exist at once.
    explicit DatabaseBuilder(bool wal = false)
        : m_name(QStringLiteral("phonedb-%1").arg(QUuid::createUuid().toString()))
    {
        if (!m_dir.isValid())
            sampleFail(QStringLiteral("cannot create a temporary folder"));
        m_file = QDir(m_dir.path()).filePath(QStringLiteral("db.sqlite"));
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
        db.setDatabaseName(m_file);
        if (!db.open())
            sampleFail(QStringLiteral("cannot create %1: %2").arg(m_file, db.lastError().text()));
        // Devices keep these databases in WAL mode; a reader must not leave -wal/-shm files.
        if (wal)
            exec(QStringLiteral("PRAGMA journal_mode=WAL"));
        // The transaction stays open until finish commits it.
        db.transaction();
    }

    ~DatabaseBuilder()
    {
        // After finish the name is no longer registered, so this cleanup runs only for unfinished
        // builders. The destructor body runs before m_dir is destroyed, so the connection closes
        // before its folder is deleted.
        if (QSqlDatabase::contains(m_name)) {
            QSqlDatabase::database(m_name, false).close();
            QSqlDatabase::removeDatabase(m_name);
        }
    }

    DatabaseBuilder(const DatabaseBuilder&) = delete;
    DatabaseBuilder& operator=(const DatabaseBuilder&) = delete;

    void exec(const QString& sql)
    {
        // false fetches the already open connection without reopening it.
        QSqlQuery q(QSqlDatabase::database(m_name, false));
        if (!q.exec(sql))
            sampleFail(QStringLiteral("%1: %2").arg(sql, q.lastError().text()));
    }

    // One row per entry of rows, bound in order to the placeholders of sql.
    void insert(const QString& sql, const QList<QVariantList>& rows)
    {
        QSqlQuery q(QSqlDatabase::database(m_name, false));
        if (!q.prepare(sql))
            sampleFail(QStringLiteral("%1: %2").arg(sql, q.lastError().text()));
        for (const QVariantList& row : rows) {
            for (const QVariant& value : row)
                q.addBindValue(value);
            if (!q.exec())
                sampleFail(QStringLiteral("%1: %2").arg(sql, q.lastError().text()));
        }
    }

    // Callers may run their own queries on this handle inside the open transaction.
    QSqlDatabase database() const { return QSqlDatabase::database(m_name, false); }

    QByteArray finish()
    {
        {
            QSqlDatabase db = database();
            // Commits before closing, since closing with the transaction open would leave the rows
            // uncommitted.
            if (!db.commit())
                sampleFail(db.lastError().text());
            db.close(); // checkpoints and removes the -wal file
        }
        // The db handle above is already out of scope, as removeDatabase needs.
        QSqlDatabase::removeDatabase(m_name);
        QFile file(m_file);
        if (!file.open(QIODevice::ReadOnly))
            sampleFail(QStringLiteral("cannot read %1: %2").arg(m_file, file.errorString()));
        return file.readAll();
    }

private:
    QTemporaryDir m_dir;
    QString m_name;
    QString m_file;
};

