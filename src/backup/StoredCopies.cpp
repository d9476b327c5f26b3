/*
 * Turns the entries of a backup's catalog into files that can be read. readableCatalog picks the
 * catalog file: Manifest.mbdb, a plain Manifest.db in place, or a private copy or decryption of
 * it. setCatalog then hands over the parsed catalog, which entryOf and keyOf search either through
 * an in-memory index of records or by SQL on this object's own named connection. readable and
 * readableDatabase copy or decrypt stored copies into numbered private folders and remember the
 * paths in m_readable. keyOfStoredPath maps a listed path back to its Key, so readableFile,
 * writeContent, prepareDecryption and lastModifiedOfFile accept paths from list entries. For an
 * encrypted backup setKeys must come before readableCatalog, and any lookup before setCatalog
 * finds nothing.
 */
#include "backup/StoredCopies.h"

#include "backup/BackupCrypto.h"
#include "backup/BackupFileManager.h"
#include "backup/ManifestInfo.h"
#include "backup/MbFile.h"
#include "util/FileCopy.h"
#include "util/Sqlite.h"
#include "util/WorkFolder.h"

#include <QAtomicInt>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSqlDatabase>
#include <QSqlError>
#include <QScopeGuard>
#include <QSqlQuery>

Q_LOGGING_CATEGORY(lcStoredCopies, "ferrowick.storedcopies")

namespace {

// A file name for a copy in the private folder: the phone's own name, when it is one.
QString safeFileName(const QString& path, const QString& fallback)
{
    // Takes the last path component: "Library/SMS/sms.db" gives "sms.db", while "a/" gives an
    // empty name. Empty, ".", ".." and names holding NUL fall back, so the name stays a plain file
    // inside its private folder.
    const QString name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") ||
        name.contains(QChar(0)))
        return fallback;
    return name;
}

// Lowest byte first, so 3 becomes 03 00 00 00, the order hasReadableCopy reads back.
QByteArray littleEndian32(quint32 value)
{
    QByteArray bytes(4, '\0');
    for (int i = 0; i < 4; ++i)
        bytes[i] = char((value >> (8 * i)) & 0xff);
    return bytes;
}

} // namespace

TStoredCopies::TStoredCopies(const QString& backupPath) : m_backupPath(backupPath)
{
    // Shared by every instance and atomic, so each object gets its own connection name:
    // ferrowick-copies-0, then -1. QSqlDatabase connections are registered process-wide by name.
    static QAtomicInt counter;
    m_connectionName = QStringLiteral("ferrowick-copies-%1").arg(counter.fetchAndAddRelaxed(1));
}

TStoredCopies::~TStoredCopies()
{
    // The prepared statement uses the connection, so it is dropped before the connection is closed
    // and removed.
    m_entryQuery.reset(); // before its connection
    if (QSqlDatabase::contains(m_connectionName)) {
        {
            // The inner scope destroys this handle before removeDatabase runs; database(name,
            // false) does not open the connection.
            QSqlDatabase db = QSqlDatabase::database(m_connectionName, false);
            db.close();
        }
        QSqlDatabase::removeDatabase(m_connectionName);
    }
    if (m_keys)
        m_keys->wipe();
    // m_work removes the private folder with every copy in it.
}

void TStoredCopies::setKeys(std::unique_ptr<TBackupKeys> keys)
{
    m_keys = std::move(keys);
}

const QString& TStoredCopies::workPath()
{
    // Made on first use only, so a plain backup that needs no copies never creates the folder.
    if (!m_work)
        m_work = std::make_unique<TWorkFolder>(QStringLiteral("backup"));
    return m_work->path();
}

QString TStoredCopies::privateFolderFor(const QString& what)
{
    // Numbered, never named after catalog text: a hostile fileID must not pick a path.
    const QString folder =
        QDir(workPath()).filePath(QStringLiteral("%1-%2").arg(what).arg(++m_folderCount));
    if (!QDir().mkdir(folder) ||
        !QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                           QFileDevice::ExeOwner))
        throw Error(QStringLiteral("cannot create the private folder %1").arg(folder));
    return folder;
}

QString TStoredCopies::readableCatalog(const TManifestInfo& info)
{
    const QDir dir(m_backupPath);
    const QString mbdb = dir.filePath(QStringLiteral("Manifest.mbdb"));
    // Manifest.mbdb wins when both catalogs exist, and it is returned as it lies.
    if (QFileInfo(mbdb).isFile()) {
        m_catalogFile = mbdb;
        return m_catalogFile;
    }
    const QString db = dir.filePath(QStringLiteral("Manifest.db"));
    if (!QFileInfo(db).isFile())
        throw Error(QStringLiteral("no Manifest.mbdb or Manifest.db in %1").arg(m_backupPath));

    if (!info.isEncrypted) {
        // Without a -wal the plain database is read in place. With one, both files are copied
        // under the name Manifest.db so that SQLite finds copy + "-wal" beside it.
        const QString wal = db + QStringLiteral("-wal");
        if (!QFileInfo(wal).isFile()) {
            m_catalogFile = db;
            return m_catalogFile;
        }
        const QString folder = privateFolderFor(QStringLiteral("catalog"));
        const QString copy = QDir(folder).filePath(QStringLiteral("Manifest.db"));
        for (const auto& [from, to] :
             {std::pair{db, copy}, std::pair{wal, copy + QStringLiteral("-wal")}}) {
            QFile in(from);
            if (!in.open(QIODevice::ReadOnly))
                throw Error(QStringLiteral("cannot open %1: %2").arg(from, in.errorString()));
            QFile out;
            createPrivateFile(out, to);
            copyContent(in, out, from);
        }
        m_catalogFile = copy;
        return m_catalogFile;
    }

    // An encrypted catalog needs the keys. ManifestKey must have the 44-byte form fileKey takes: a
    // 4-byte class followed by 40 wrapped bytes.
    if (!m_keys)
        throw Error(QStringLiteral("the backup %1 is encrypted").arg(m_backupPath));
    if (info.manifestKey.size() != 44)
        throw Error(QStringLiteral("the backup's Manifest.plist holds no usable ManifestKey"));
    const std::optional<TSecret> key = m_keys->fileKey(info.manifestKey);
    if (!key)
        throw Error(QStringLiteral("the backup's ManifestKey cannot be unwrapped"));
    const QString copy =
        QDir(privateFolderFor(QStringLiteral("catalog"))).filePath(QStringLiteral("Manifest.db"));
    {
        QFile in(db);
        if (!in.open(QIODevice::ReadOnly))
            throw Error(QStringLiteral("cannot open %1: %2").arg(db, in.errorString()));
        QFile out;
        createPrivateFile(out, copy);
        decryptStream(in, out, *key);
    }
    // The decrypted bytes are used only when they form a SQLite file.
    if (!isPlainSqliteFile(copy))
        throw Error(QStringLiteral("Manifest.db of %1 does not decrypt to a SQLite database")
                        .arg(m_backupPath));
    m_catalogFile = copy;
    return m_catalogFile;
}

void TStoredCopies::setCatalog(const TBackupFileManager* catalog)
{
    // The index and the prepared statement belong to the previous catalog. Both are cleared so
    // that entryOf rebuilds them lazily.
    m_catalog = catalog;
    m_recordOfKey.clear();
    m_entryQuery.reset();
}

QString TStoredCopies::storedPath(const QString& Key) const
{
    return GetRealFileName(m_backupPath, Key);
}

QString TStoredCopies::catalogConnection()
{
    // The connection is made once per object, read-only, on the catalog's dbPath when a catalog is
    // set and otherwise on the readable catalog file.
    if (!QSqlDatabase::contains(m_connectionName)) {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connectionName);
        openReadOnlyDatabase(db, m_catalog ? m_catalog->dbPath() : m_catalogFile);
    }
    return m_connectionName;
}

std::optional<TStoredCopies::Entry> TStoredCopies::entryOf(const QString& Key)
{
    // With no catalog set, every lookup gives nothing.
    if (!m_catalog)
        return std::nullopt;
    if (!m_catalog->isSqlite()) {
        const auto& records = m_catalog->Records();
        // The index is built on the first lookup. With no records it stays empty and the check
        // simply repeats on each call.
        if (m_recordOfKey.isEmpty() && !records.empty()) {
            m_recordOfKey.reserve(qsizetype(records.size()));
            for (size_t i = 0; i < records.size(); ++i)
                m_recordOfKey.insert(records.key(i), qsizetype(i)); // the last of a Key wins
        }
        const auto it = m_recordOfKey.constFind(Key);
        if (it == m_recordOfKey.constEnd())
            return std::nullopt;
        const TBackupFileRecord& record = records[size_t(it.value())];
        Entry entry{record.Domain, record.Path, record.EncryptionKey, {}};
        // Older catalogs hold the 40 wrapped bytes alone; the class is the record's flag byte.
        if (entry.wrappedKey.size() == 40)
            entry.wrappedKey.prepend(littleEndian32(record.Flag));
        // Zero or a negative time counts as absent.
        if (record.LastModified > 0)
            entry.lastModified = record.LastModified;
        return entry;
    }

    // Asked for every file of an export: the statement is prepared once.
    if (!m_entryQuery) {
        auto query = std::make_unique<QSqlQuery>(QSqlDatabase::database(catalogConnection(), false));
        query->setForwardOnly(true);
        if (!query->prepare(
                QStringLiteral("select domain, relativePath, file from Files where fileID = ?")))
            throw Error(describeSqlError(query->lastError(), m_catalogFile));
        m_entryQuery = std::move(query);
    }
    QSqlQuery& query = *m_entryQuery;
    query.bindValue(0, Key);
    if (!query.exec())
        throw Error(describeSqlError(query.lastError(), m_catalogFile));
    // The statement is finished on every way out, including the nullopt return and any throw, so
    // it can be bound and run again. Only the first matching row is read.
    const auto done = qScopeGuard([&query] { query.finish(); });
    if (!query.next())
        return std::nullopt;
    Entry entry{query.value(0).toString(), query.value(1).toString(), {}, {}};
    // When the blob cannot be parsed, the entry carries no key and no time; prepared then throws
    // TMissingKey for it.
    if (const auto file = parseMbFile(query.value(2).toByteArray())) {
        entry.wrappedKey = file->encryptionKey;
        entry.lastModified = file->lastModified;
    }
    return entry;
}

std::optional<QString> TStoredCopies::keyOf(const QString& domain, const QString& path)
{
    if (!m_catalog)
        return std::nullopt;
    if (!m_catalog->isSqlite()) {
        // The binary catalog names copies by its own rule; it counts only when listed.
        const QString key = CatalogKey(domain.toUtf8(), path.toUtf8());
        entryOf(key); // makes the index
        if (!m_recordOfKey.contains(key))
            return std::nullopt;
        return key;
    }
    // Unlike entryOf, this statement is prepared on each call. Only the first fileID found is
    // returned.
    QSqlQuery query(QSqlDatabase::database(catalogConnection(), false));
    query.setForwardOnly(true);
    if (!query.prepare(
            QStringLiteral("select fileID from Files where domain = ? and relativePath = ?")))
        throw Error(describeSqlError(query.lastError(), m_catalogFile));
    query.addBindValue(domain);
    query.addBindValue(path);
    if (!query.exec())
        throw Error(describeSqlError(query.lastError(), m_catalogFile));
    if (!query.next())
        return std::nullopt;
    return query.value(0).toString();
}

bool TStoredCopies::hasReadableCopy(const QString& Key)
{
    // A plain backup needs only the stored file. An encrypted one also needs a 44-byte entry key
    // whose class, read from its first four bytes lowest first (03 00 00 00 gives 3), the keys
    // hold.
    if (!QFileInfo(storedPath(Key)).isFile())
        return false;
    if (!m_keys)
        return true;
    const auto entry = entryOf(Key);
    if (!entry || entry->wrappedKey.size() != 44)
        return false;
    const quint32 clas =
        quint32(uchar(entry->wrappedKey[0])) | (quint32(uchar(entry->wrappedKey[1])) << 8) |
        (quint32(uchar(entry->wrappedKey[2])) << 16) | (quint32(uchar(entry->wrappedKey[3])) << 24);
    return m_keys->hasClass(clas);
}

TPreparedDecryption TStoredCopies::prepared(const QString& Key, const Entry& entry)
{
    // Reached only when keys are set, from materialise and prepareDecryption.
    if (entry.wrappedKey.isEmpty())
        throw TMissingKey(QStringLiteral("the catalog holds no key for %1").arg(entry.path));
    std::optional<TSecret> key = m_keys->fileKey(entry.wrappedKey);
    if (!key)
        throw TMissingKey(QStringLiteral("the key of %1 cannot be unwrapped").arg(entry.path));
    return {storedPath(Key), Key, entry.path, std::move(*key), entry.lastModified};
}

void writeDecrypted(const TPreparedDecryption& prepared, QIODevice& out,
                    const std::function<bool(qint64)>& progress)
{
    // Uses no TStoredCopies state. When the padding is invalid, the output is kept whole and only
    // a warning is logged.
    QFile in(prepared.stored);
    if (!in.open(QIODevice::ReadOnly))
        throw Error(QStringLiteral("cannot open %1: %2").arg(prepared.stored, in.errorString()));
    const TDecryptResult result = decryptStream(in, out, prepared.key, progress);
    if (!result.paddingValid)
        qCWarning(lcStoredCopies, "%s (%s): no valid padding after decryption; kept whole",
                  qUtf8Printable(prepared.path), qUtf8Printable(prepared.Key));
}

QString TStoredCopies::materialise(const QString& Key, const QString& folder, const QString& name)
{
    const QString target = QDir(folder).filePath(name);
    QFile out;
    // On any failure the partial target is closed and removed before the exception goes on, so no
    // half-written file is left behind. Nothing is cached either, because callers insert only
    // after a successful return.
    createPrivateFile(out, target);
    try {
        if (m_keys) {
            const auto entry = entryOf(Key);
            if (!entry)
                throw TMissingKey(QStringLiteral("%1 is not in the catalog").arg(Key));
            writeDecrypted(prepared(Key, *entry), out);
        } else {
            const QString stored = storedPath(Key);
            QFile in(stored);
            if (!in.open(QIODevice::ReadOnly))
                throw Error(QStringLiteral("cannot open %1: %2").arg(stored, in.errorString()));
            copyContent(in, out, stored);
        }
    } catch (...) {
        out.close();
        QFile::remove(target);
        throw;
    }
    return target;
}

QString TStoredCopies::readable(const QString& Key)
{
    const QString stored = storedPath(Key);
    // The stored copy must exist even for a plain backup, whose path into the backup is returned
    // unchanged.
    if (!QFileInfo(stored).isFile())
        throw Error(QStringLiteral("the backup holds no stored copy %1").arg(Key));
    if (!m_keys)
        return stored;
    if (const auto it = m_readable.constFind(Key); it != m_readable.constEnd())
        return it.value();
    const auto entry = entryOf(Key);
    if (!entry)
        throw TMissingKey(QStringLiteral("%1 is not in the catalog").arg(Key));
    // Each Key gets its own numbered folder, so two entries both named "sms.db" do not collide.
    const QString path =
        materialise(Key, privateFolderFor(QStringLiteral("file")), safeFileName(entry->path, Key));
    m_readable.insert(Key, path);
    return path;
}

QString TStoredCopies::readableDatabase(const QString& Key)
{
    // The "db:" prefix keeps these results apart from readable's for the same Key, because a
    // database path may come with its -wal.
    const QString cacheKey = QStringLiteral("db:") + Key;
    if (const auto it = m_readable.constFind(cacheKey); it != m_readable.constEnd())
        return it.value();
    const auto entry = entryOf(Key);
    // The companion is looked up as the entry's path + "-wal" in the same domain. Without a
    // catalog entry, a listed -wal or its stored file, the plain readable path is used.
    const auto walKey =
        entry ? keyOf(entry->domain, entry->path + QStringLiteral("-wal")) : std::nullopt;
    if (!walKey || !QFileInfo(storedPath(*walKey)).isFile()) {
        const QString path = readable(Key);
        m_readable.insert(cacheKey, path);
        return path;
    }
    if (!QFileInfo(storedPath(Key)).isFile())
        throw Error(QStringLiteral("the backup holds no stored copy %1").arg(Key));
    // Database and -wal go into one folder as name and name-wal, for plain backups too, so SQLite
    // pairs them. Example: "Documents/db.sqlite" gives db-3/db.sqlite and db-3/db.sqlite-wal.
    const QString folder = privateFolderFor(QStringLiteral("db"));
    const QString name = safeFileName(entry->path, QStringLiteral("database"));
    const QString path = materialise(Key, folder, name);
    materialise(*walKey, folder, name + QStringLiteral("-wal"));
    m_readable.insert(cacheKey, path);
    return path;
}

QString TStoredCopies::keyOfStoredPath(const QString& srcFile) const
{
    // The two spellings storedPath makes are recognised as text: an export asks for each file.
    const QString key = srcFile.mid(srcFile.lastIndexOf(QLatin1Char('/')) + 1);
    const bool slashed = m_backupPath.endsWith(QLatin1Char('/'));
    const qsizetype base = m_backupPath.size() + (slashed ? 0 : 1);
    if (!key.isEmpty() && srcFile.size() > base && srcFile.startsWith(m_backupPath) &&
        (slashed || srcFile[m_backupPath.size()] == QLatin1Char('/')) &&
        (srcFile.size() == base + key.size() ||
         (srcFile.size() == base + 3 + key.size() && key.size() >= 2 &&
          QStringView(srcFile).mid(base, 2) == QStringView(key).left(2) &&
          srcFile[base + 2] == QLatin1Char('/'))))
        return key;
    // Any other spelling, such as a relative path or one holding "..", is settled by comparing
    // cleaned absolute paths.
    return keyOfOtherSpelling(srcFile);
}

QString TStoredCopies::keyOfOtherSpelling(const QString& srcFile) const
{
    const QString key = QFileInfo(srcFile).fileName();
    if (key.isEmpty() || QDir::cleanPath(QFileInfo(storedPath(key)).absoluteFilePath()) !=
                             QDir::cleanPath(QFileInfo(srcFile).absoluteFilePath()))
        return {};
    return key;
}

QString TStoredCopies::readableFile(const QString& srcFile)
{
    // An empty Key means the file is not a stored copy of this backup, so it is returned as it is.
    const QString key = keyOfStoredPath(srcFile);
    return key.isEmpty() ? srcFile : readable(key);
}

std::optional<TPreparedDecryption> TStoredCopies::prepareDecryption(const QString& srcFile)
{
    // A plain backup's files are copied as they lie: no need to look for their Key.
    const QString key = m_keys ? keyOfStoredPath(srcFile) : QString();
    if (key.isEmpty())
        return std::nullopt;
    // A file of this backup that is missing from the catalog throws instead of being copied still
    // encrypted.
    const auto entry = entryOf(key);
    if (!entry)
        throw TMissingKey(QStringLiteral("%1 is not in the catalog").arg(key));
    return prepared(key, *entry);
}

void TStoredCopies::writeContent(const QString& srcFile, QIODevice& out,
                                 const std::function<bool(qint64)>& progress)
{
    // The content is either decrypted or copied byte for byte, and progress reaches both paths.
    if (const auto decryption = prepareDecryption(srcFile)) {
        writeDecrypted(*decryption, out, progress);
        return;
    }
    QFile in(srcFile);
    if (!in.open(QIODevice::ReadOnly))
        throw Error(QStringLiteral("cannot open %1: %2").arg(srcFile, in.errorString()));
    copyContent(in, out, srcFile, progress);
}

std::optional<qint64> TStoredCopies::lastModified(const QString& Key)
{
    const auto entry = entryOf(Key);
    // Gives nothing when there is no catalog, no entry for Key, or no time in the entry.
    return entry ? entry->lastModified : std::nullopt;
}

std::optional<qint64> TStoredCopies::lastModifiedOfFile(const QString& srcFile)
{
    // The same path-to-Key mapping as readableFile; files that are not of this backup give
    // nothing.
    const QString key = keyOfStoredPath(srcFile);
    return key.isEmpty() ? std::nullopt : lastModified(key);
}
