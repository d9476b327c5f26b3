/*
 * Turns the entries queued by addFile, addDirectory, addMissingFile, addEntry and addFiller into a
 * backup folder on disk. write runs the output in a fixed order: Info.plist and Status.plist, then
 * per-entry file keys when encryption is set, then Manifest.mbdb and/or Manifest.db, then
 * Manifest.plist with the keybag, and last the stored copies named by keyOf. The catalog writers,
 * storedContent and writeCopiesInto all index m_entries and the FileKeys vectors by the same
 * position, so those vectors must cover every entry in order. Failures throw std::runtime_error
 * through fail, and exportCases and demo build ready-made instances.
 */
#include "SampleBackup.h"

#include "MediaData.h"
#include "PhoneDatabases.h"
#include "WechatData.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>

#include <plist/plist.h>

#include <cstdlib>
#include <stdexcept>

namespace {

// The single error path of every writer here: callers of write see a std::runtime_error whose
// message is the UTF-8 form of the QString.
[[noreturn]] void fail(const QString& message)
{
    throw std::runtime_error(message.toStdString());
}

// A short write fails just like a failed open, and Truncate makes a second write to the same path
// replace the old bytes instead of extending them.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        fail(QStringLiteral("cannot write %1: %2").arg(path, file.errorString()));
}

// Only a null rawDomain counts as unset: a non-null but empty array is still written as-is and
// overrides domain.
QByteArray entryDomain(const SampleBackup::Entry& e)
{
    return e.rawDomain.isNull() ? e.domain.toUtf8() : e.rawDomain;
}

QByteArray entryPath(const SampleBackup::Entry& e)
{
    return e.rawPath.isNull() ? e.path.toUtf8() : e.rawPath;
}

// Deleter that lets a Plist free its root with plist_free when it leaves scope, including when
// fail throws halfway through a build. Child nodes set into a dict or array are freed with their
// parent.
struct PlistFree
{
    void operator()(void* p) const { plist_free(static_cast<plist_t>(p)); }
};
using Plist = std::unique_ptr<void, PlistFree>;

// binary picks the binary encoding, otherwise XML. The caller keeps ownership of root.
QByteArray plistBytes(plist_t root, bool binary)
{
    char* out = nullptr;
    uint32_t length = 0;
    if (binary)
        plist_to_bin(root, &out, &length);
    else
        plist_to_xml(root, &out, &length);
    // The bytes are copied into the QByteArray before the library buffer is freed on the next
    // line.
    QByteArray bytes(out, int(length));
    std::free(out); // libplist hands over a malloc'ed buffer
    return bytes;
}

void setString(plist_t dict, const char* key, const QString& value)
{
    // The temporary UTF-8 array lives until the statement ends, which is long enough for
    // plist_new_string to read it.
    plist_dict_set_item(dict, key, plist_new_string(value.toUtf8().constData()));
}

} // namespace

void SampleBackup::addFile(const QString& domain, const QString& path, const QByteArray& content)
{
    Entry e;
    e.domain = domain;
    e.path = path;
    e.content = content;
    m_entries.push_back(std::move(e));
}

void SampleBackup::addDirectory(const QString& domain, const QString& path)
{
    Entry e;
    e.domain = domain;
    e.path = path;
    e.kind = Directory;
    e.hasCopy = false;
    m_entries.push_back(std::move(e));
}

void SampleBackup::addMissingFile(const QString& domain, const QString& path)
{
    Entry e;
    e.domain = domain;
    e.path = path;
    // The catalogs still record this content's size and hash. Only the copy on disk is left out,
    // because writeCopiesInto skips entries whose hasCopy is false.
    e.content = "absent";
    e.hasCopy = false;
    m_entries.push_back(std::move(e));
}

// The same count and seed always give the same entries, and count includes the directory entries.
// Each outer pass picks one of five folder kinds, adds the folder's directory entry once, then
// adds files until the folder is full or count is reached.
void SampleBackup::addFiller(int count, quint32 seed)
{
    QRandomGenerator rng(seed);
    static const char* const prefs[] = {"com.apple.springboard", "com.apple.mobilesafari",
                                        "com.apple.weather", "com.apple.Maps", "com.apple.stocks"};
    int made = 0;
    int folder = 0;
    QSet<QString> knownDirs;
    while (made < count) {
        // Folders of varying size, each introduced by its directory entry, as devices list them.
        const int kind = int(rng.bounded(5));
        // Camera folders hold 1 to 200 files and the other kinds 1 to 40. The inner loop may stop
        // short once made reaches count.
        const int files = 1 + int(rng.bounded(kind == 0 ? 200u : 40u));
        QString domain;
        QString dir;
        switch (kind) {
        case 0:
            domain = QStringLiteral("CameraRollDomain");
            // folder % 900 keeps the number in 100..999, so folder 905 gives 105APPLE again. Names
            // can therefore recur, which is why knownDirs is checked.
            dir = QStringLiteral("Media/DCIM/%1APPLE").arg(100 + folder % 900);
            break;
        case 1:
            domain = QStringLiteral("HomeDomain");
            dir = QStringLiteral("Library/Caches/Snapshots/%1").arg(folder);
            break;
        case 2:
            domain = QStringLiteral("AppDomain-com.example.app%1").arg(folder % 37);
            dir = QStringLiteral("Documents/folder%1").arg(folder);
            break;
        case 3:
            domain = QStringLiteral("MediaDomain");
            // The first level is folder % 256 as two zero-padded hex digits: folder 5 gives 05/5
            // and folder 300 gives 2c/300.
            dir = QStringLiteral("Library/SMS/Attachments/%1/%2")
                      .arg(folder % 256, 2, 16, QLatin1Char('0'))
                      .arg(folder);
            break;
        default:
            // Every kind-4 pass reuses this one folder, so its directory entry is added only on
            // the first such pass and later passes add files alone.
            domain = QStringLiteral("HomeDomain");
            dir = QStringLiteral("Library/Preferences");
            break;
        }
        // A folder met again is not listed twice: keys are unique in a real catalog.
        if (!knownDirs.contains(domain + QLatin1Char('-') + dir)) {
            knownDirs.insert(domain + QLatin1Char('-') + dir);
            addDirectory(domain, dir);
            ++made;
        }
        for (int i = 0; i < files && made < count; ++i, ++made) {
            QString name;
            switch (kind) {
            case 0:
                // made only grows, so every generated name is unique within its folder, e.g. made
                // 7 gives IMG_0007.JPG.
                name = QStringLiteral("IMG_%1.JPG").arg(made, 4, 10, QLatin1Char('0'));
                break;
            case 1:
                name = QStringLiteral("UIApplicationAutomaticSnapshot%1.png").arg(made);
                break;
            case 2:
                // Every made divisible by 11 gets a non-ASCII name containing a space, e.g. made
                // 22 gives Übersicht 22.txt.
                name = (made % 11 == 0) ? QStringLiteral("Übersicht %1.txt").arg(made)
                                        : QStringLiteral("file%1.dat").arg(made);
                break;
            case 3:
                name = QStringLiteral("attachment-%1.heic").arg(made);
                break;
            default:
                name = QStringLiteral("%1.%2.plist").arg(prefs[made % 5]).arg(made);
                break;
            }
            Entry e;
            e.domain = domain;
            e.path = dir + QLatin1Char('/') + name;
            e.content = QByteArray("sample ") + QByteArray::number(made);
            // Each entry whose made is a multiple of 7 carries one property. Its UUID bytes are
            // made's decimal digits padded with 'x' to 16 bytes, e.g. made 14 gives "14" followed
            // by fourteen 'x'. Only Manifest.mbdb writes properties.
            if (made % 7 == 0)
                e.properties.append(
                    {"com.apple.assetsd.UUID",
                     QUuid::fromRfc4122(QByteArray::number(made).leftJustified(16, 'x'))
                         .toByteArray(QUuid::WithoutBraces)});
            m_entries.push_back(std::move(e));
        }
        ++folder;
    }
}

QString SampleBackup::keyOf(const QByteArray& domain, const QByteArray& path)
{
    // Example: domain HomeDomain and path Library/SMS/sms.db hash the bytes
    // "HomeDomain-Library/SMS/sms.db". The result is always 40 lowercase hex characters.
    return QString::fromLatin1(
        QCryptographicHash::hash(domain + '-' + path, QCryptographicHash::Sha1).toHex());
}

QString SampleBackup::keyOf(const Entry& entry)
{
    // Uses the raw bytes when they are set, so a malformed name gets its key from exactly the
    // bytes the catalog holds.
    return keyOf(entryDomain(entry), entryPath(entry));
}

// Built only when encryption is set. Both vectors hold one slot per entry, in m_entries order.
struct SampleBackup::FileKeys
{
    std::vector<QByteArray> key;     // per entry; empty for entries without a copy
    std::vector<QByteArray> wrapped; // per entry; empty where the catalog holds no key
};

void SampleBackup::write(const QString& folder) const
{
    if (!QDir().mkpath(folder))
        fail(QStringLiteral("cannot create %1").arg(folder));
    const QDir dir(folder);
    writeInfoPlist(folder);
    // bothCatalogs writes both files whatever catalog is. catalog alone still decides the
    // SampleKeys style, whether Manifest.db is encrypted and the Auto layout.
    const bool mbdb = catalog == Catalog::Mbdb || bothCatalogs;
    const bool db = catalog == Catalog::Db || bothCatalogs;

    std::optional<SampleKeys> keys;
    FileKeys fileKeys;
    if (encryption) {
        keys.emplace(*encryption, catalog == Catalog::Db);
        // Directories and symlinks get an empty key and no wrapped key. A NoKey file still gets a
        // key, which storedContent uses to encrypt its copy, but its wrapped slot stays empty, so
        // neither catalog carries a key for it.
        for (const Entry& e : m_entries) {
            const bool file = e.kind == File;
            fileKeys.key.push_back(file ? keys->newFileKey() : QByteArray());
            fileKeys.wrapped.push_back(file && e.encryptionFault != NoKey
                                           ? keys->wrap(kFileClass, fileKeys.key.back())
                                           : QByteArray());
        }
    }
    // A null pointer tells every writer below to emit plain content and no wrapped keys.
    const FileKeys* k = encryption ? &fileKeys : nullptr;
    if (mbdb)
        writeMbdb(dir.filePath(QStringLiteral("Manifest.mbdb")), k);
    QByteArray manifestKey;
    if (db) {
        const QString manifest = dir.filePath(QStringLiteral("Manifest.db"));
        writeManifestDb(manifest, k);
        // Only a Db catalog is encrypted. With catalog Mbdb and bothCatalogs, Manifest.db stays
        // plain.
        if (keys && catalog == Catalog::Db) {
            // The whole catalog is encrypted with a key of class 4, kept in Manifest.plist.
            if (QFile::exists(manifest + QStringLiteral("-wal")))
                fail(QStringLiteral("%1 still has rows in its -wal").arg(manifest));
            QFile in(manifest);
            if (!in.open(QIODevice::ReadOnly))
                fail(QStringLiteral("cannot read %1").arg(manifest));
            const QByteArray plain = in.readAll();
            in.close();
            const QByteArray key = keys->newFileKey();
            manifestKey = keys->wrap(4, key);
            // The plain SQLite file is overwritten in place by its ciphertext, under the same
            // name.
            writeFile(manifest, SampleKeys::encrypt(plain, key));
        }
    }
    // Manifest.plist exists only for encrypted backups. manifestKey stays empty for an Mbdb
    // catalog, so no ManifestKey item is written then.
    if (keys)
        writeManifestPlist(folder, keys->keybag(), manifestKey);
    if (writeCopies) {
        // Under Auto, catalog alone decides, so an Mbdb backup with bothCatalogs still gets flat
        // copies.
        const bool split =
            layout == Layout::Split || (layout == Layout::Auto && catalog == Catalog::Db);
        writeCopiesInto(folder, split, k);
    }
}

void SampleBackup::writeManifestPlist(const QString& folder, const QByteArray& keybag,
                                      const QByteArray& manifestKey) const
{
    Plist root(plist_new_dict());
    plist_dict_set_item(root.get(), "IsEncrypted", plist_new_bool(1));
    plist_dict_set_item(root.get(), "BackupKeyBag",
                        plist_new_data(keybag.constData(), uint64_t(keybag.size())));
    if (!manifestKey.isEmpty())
        plist_dict_set_item(root.get(), "ManifestKey",
                            plist_new_data(manifestKey.constData(), uint64_t(manifestKey.size())));
    plist_t lockdown = plist_new_dict();
    // The ProductVersion string follows the catalog kind, not any field of this object.
    setString(lockdown, "ProductVersion",
              catalog == Catalog::Db ? QStringLiteral("17.1") : QStringLiteral("9.3.5"));
    setString(lockdown, "DeviceName", deviceName.value_or(QStringLiteral("iPhone")));
    plist_dict_set_item(root.get(), "Lockdown", lockdown);
    writeFile(QDir(folder).filePath(QStringLiteral("Manifest.plist")),
              plistBytes(root.get(), false));
}

QByteArray SampleBackup::storedContent(size_t i, const FileKeys* keys) const
{
    // Without keys the stored copy is the plain content.
    const Entry& e = m_entries[i];
    if (!keys)
        return e.content;
    if (e.encryptionFault == BadPadding) {
        // Zero bytes are never valid padding: the reader keeps them.
        const QByteArray plain = e.content + QByteArray(16 - int(e.content.size() % 16), '\0');
        return SampleKeys::encrypt(plain, keys->key[i], false);
    }
    return SampleKeys::encrypt(e.content, keys->key[i]);
}

void SampleBackup::writeInfoPlist(const QString& folder) const
{
    const QDir dir(folder);
    // Missing writes neither Info.plist nor Status.plist. Garbage writes only an unparsable
    // Info.plist and returns before Status.plist too.
    if (infoForm == InfoForm::Missing)
        return;
    if (infoForm == InfoForm::Garbage) {
        writeFile(dir.filePath(QStringLiteral("Info.plist")), "this is not a property list\n");
        return;
    }
    Plist root(plist_new_dict());
    if (deviceName) {
        setString(root.get(), "Device Name", *deviceName);
        setString(root.get(), "Display Name", *deviceName);
    }
    if (lastBackup) {
        const qint64 seconds =
            lastBackup->toSecsSinceEpoch() - 978307200; // plist dates count from 2001
        plist_dict_set_item(root.get(), "Last Backup Date", plist_new_date(int32_t(seconds), 0));
    }
    setString(root.get(), "Product Type", QStringLiteral("iPhone12,1"));
    setString(root.get(), "Product Version", QStringLiteral("14.3"));
    setString(root.get(), "Unique Identifier", QStringLiteral("00008030-0012345678901234"));
    setString(root.get(), "iTunes Version", QStringLiteral("12.11"));
    writeFile(dir.filePath(QStringLiteral("Info.plist")),
              plistBytes(root.get(), infoForm == InfoForm::Binary));

    Plist status(plist_new_dict());
    setString(status.get(), "SnapshotState", QStringLiteral("finished"));
    plist_dict_set_item(status.get(), "IsFullBackup", plist_new_bool(0));
    writeFile(dir.filePath(QStringLiteral("Status.plist")), plistBytes(status.get(), false));
}

void SampleBackup::writeMbdb(const QString& file, const FileKeys* keys) const
{
    // The magic bytes come first, then the records back to back with no record count.
    QByteArray out("mbdb\x05\x00", 6);
    out.reserve(int(m_entries.size()) * 160);
    // Writes a two-byte big-endian length followed by the bytes. A null string is the 0xffff
    // marker with no payload, which a reader can tell apart from an empty string of length 0.
    auto putString = [&out](const QByteArray& s, bool null = false) {
        if (null) {
            out.append("\xff\xff", 2);
            return;
        }
        out.append(char(s.size() >> 8)).append(char(s.size() & 0xff)).append(s);
    };
    auto put32 = [&out](quint32 v) {
        for (int shift = 24; shift >= 0; shift -= 8)
            out.append(char((v >> shift) & 0xff));
    };
    quint32 inode = 1000;
    for (size_t i = 0; i < m_entries.size(); ++i) {
        const Entry& e = m_entries[i];
        putString(entryDomain(e));
        putString(entryPath(e));
        // Only a symlink stores its target, taken from content. Every other kind writes the null
        // marker.
        putString(e.kind == Symlink ? e.content : QByteArray(), e.kind != Symlink);
        const bool file = e.kind == File;
        // The hash is always taken over the plain content, even when the stored copy is encrypted.
        putString(file ? QCryptographicHash::hash(e.content, QCryptographicHash::Sha1)
                       : QByteArray(),
                  !file);
        const QByteArray wrapped = keys ? keys->wrapped[i] : QByteArray();
        putString(wrapped, wrapped.isEmpty()); // the file's wrapped key, when encrypted
        // These are the same values as mbFileBlob's octal modes: 0x41ed is 040755, 0xa1ed is
        // 0120755 and 0x81a4 is 0100644.
        const quint16 mode = e.kind == Directory ? 0x41ed : e.kind == Symlink ? 0xa1ed : 0x81a4;
        out.append(char(mode >> 8)).append(char(mode & 0xff));
        put32(0);
        // Inodes start at 1000 and follow entry order, which matches the 1000 + i used in
        // Manifest.db.
        put32(inode++);
        put32(501); // uid
        put32(501); // gid
        const quint32 modified = quint32(e.lastModified.value_or(kDefaultModified));
        put32(modified);
        put32(modified);
        put32(modified);
        // The size is 64 bits, written as the high half then the low half. It is 0 for anything
        // but a file.
        const quint64 length = file ? quint64(e.content.size()) : 0;
        put32(quint32(length >> 32));
        put32(quint32(length));
        // Files get kFileClass when encrypted and 4 otherwise, and non-files get 0. Manifest.db
        // instead gives every entry the file class.
        out.append(char(file ? (keys ? kFileClass : 4) : 0)); // the protection class
        // The property count takes one byte.
        out.append(char(e.properties.size()));
        for (const auto& [name, value] : e.properties) {
            putString(name);
            putString(value);
        }
    }
    writeFile(file, out);
}

namespace {

// The `file` column: an MBFile dictionary as NSKeyedArchiver writes it.
QByteArray mbFileBlob(const SampleBackup::Entry& e, qint64 size, const QByteArray& wrappedKey,
                      quint32 protectionClass, quint32 inode)
{
    // The keyed archive is built by hand. $objects holds $null at index 0, the file dictionary at
    // 1, the path at 2 and the MBFile class at 3, and with a key, the data dictionary at 4 and its
    // class at 5. Each plist_new_uid names one of these indices, so the append order must stay as
    // it is.
    Plist root(plist_new_dict());
    plist_dict_set_item(root.get(), "$version", plist_new_uint(100000));
    plist_dict_set_item(root.get(), "$archiver", plist_new_string("NSKeyedArchiver"));
    plist_t top = plist_new_dict();
    plist_dict_set_item(top, "root", plist_new_uid(1));
    plist_dict_set_item(root.get(), "$top", top);
    plist_t objects = plist_new_array();
    plist_array_append_item(objects, plist_new_string("$null"));
    plist_t file = plist_new_dict();
    const qint64 modified = e.lastModified.value_or(SampleBackup::kDefaultModified);
    const quint64 mode = e.kind == SampleBackup::Directory ? 040755
                         : e.kind == SampleBackup::Symlink ? 0120755
                                                           : 0100644;
    plist_dict_set_item(file, "Size", plist_new_uint(uint64_t(size)));
    plist_dict_set_item(file, "ProtectionClass", plist_new_uint(protectionClass));
    plist_dict_set_item(file, "Mode", plist_new_uint(mode));
    plist_dict_set_item(file, "UserID", plist_new_uint(501));
    plist_dict_set_item(file, "GroupID", plist_new_uint(501));
    plist_dict_set_item(file, "InodeNumber", plist_new_uint(inode));
    plist_dict_set_item(file, "Flags", plist_new_uint(0));
    plist_dict_set_item(file, "LastModified", plist_new_uint(uint64_t(modified)));
    plist_dict_set_item(file, "Birth", plist_new_uint(uint64_t(modified)));
    plist_dict_set_item(file, "LastStatusChange", plist_new_uint(uint64_t(modified)));
    plist_dict_set_item(file, "RelativePath", plist_new_uid(2));
    plist_dict_set_item(file, "$class", plist_new_uid(3));
    plist_array_append_item(objects, file);
    plist_array_append_item(objects, plist_new_string(e.path.toUtf8().constData()));
    plist_t mbClass = plist_new_dict();
    plist_dict_set_item(mbClass, "$classname", plist_new_string("MBFile"));
    plist_t classes = plist_new_array();
    plist_array_append_item(classes, plist_new_string("MBFile"));
    plist_array_append_item(classes, plist_new_string("NSObject"));
    plist_dict_set_item(mbClass, "$classes", classes);
    plist_array_append_item(objects, mbClass);
    // The EncryptionKey item is added after the file dictionary was appended, which still works
    // because the array holds that same node. It is added only when a wrapped key exists.
    if (!wrappedKey.isEmpty()) {
        plist_dict_set_item(file, "EncryptionKey", plist_new_uid(4));
        plist_t data = plist_new_dict();
        plist_dict_set_item(data, "NS.data",
                            plist_new_data(wrappedKey.constData(), uint64_t(wrappedKey.size())));
        plist_dict_set_item(data, "$class", plist_new_uid(5));
        plist_array_append_item(objects, data);
        plist_t dataClass = plist_new_dict();
        plist_dict_set_item(dataClass, "$classname", plist_new_string("NSMutableData"));
        plist_t dataClasses = plist_new_array();
        plist_array_append_item(dataClasses, plist_new_string("NSMutableData"));
        plist_array_append_item(dataClasses, plist_new_string("NSData"));
        plist_array_append_item(dataClasses, plist_new_string("NSObject"));
        plist_dict_set_item(dataClass, "$classes", dataClasses);
        plist_array_append_item(objects, dataClass);
    }
    plist_dict_set_item(root.get(), "$objects", objects);
    return plistBytes(root.get(), true);
}

} // namespace

void SampleBackup::writeManifestDb(const QString& file, const FileKeys* keys) const
{
    // Removing the old file first lets CREATE TABLE start on an empty database instead of failing
    // on existing tables.
    QFile::remove(file);
    // A unique connection name keeps repeated writes in one process from colliding in Qt's
    // connection registry.
    const QString name = QStringLiteral("samplegen-%1").arg(QUuid::createUuid().toString());
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(file);
        if (!db.open())
            fail(QStringLiteral("cannot create %1: %2").arg(file, db.lastError().text()));
        QSqlQuery q(db);
        auto exec = [&q, &file](const QString& sql) {
            if (!q.exec(sql))
                fail(QStringLiteral("%1: %2").arg(file, q.lastError().text()));
        };
        if (walCatalog)
            exec(QStringLiteral("PRAGMA journal_mode=WAL"));
        exec(QStringLiteral("CREATE TABLE Files (fileID TEXT PRIMARY KEY, domain TEXT, "
                            "relativePath TEXT, flags INTEGER, file BLOB)"));
        exec(QStringLiteral("CREATE INDEX FilesDomainIdx ON Files(domain)"));
        exec(QStringLiteral("CREATE INDEX FilesRelativePathIdx ON Files(relativePath)"));
        exec(QStringLiteral("CREATE TABLE Properties (key TEXT PRIMARY KEY, value BLOB)"));
        // All rows go into one transaction, committed after the loop.
        db.transaction();
        // Entries with equal keys leave only the last one's row.
        if (!q.prepare(QStringLiteral("INSERT OR REPLACE INTO Files VALUES (?, ?, ?, ?, ?)")))
            fail(q.lastError().text());
        for (size_t i = 0; i < m_entries.size(); ++i) {
            const Entry& e = m_entries[i];
            // fileID comes from the raw bytes when set, while the domain and relativePath columns
            // always hold the QString fields.
            q.addBindValue(keyOf(e));
            q.addBindValue(e.domain);
            q.addBindValue(e.path);
            q.addBindValue(int(e.kind));
            // Size is 0 for directories and symlinks. Every entry, files or not, gets kFileClass
            // when encrypted and 4 otherwise. The inode 1000 + i matches writeMbdb.
            q.addBindValue(mbFileBlob(e, e.kind == File ? e.content.size() : 0,
                                      keys ? keys->wrapped[i] : QByteArray(), keys ? kFileClass : 4,
                                      quint32(1000 + i)));
            if (!q.exec())
                fail(QStringLiteral("%1: %2").arg(file, q.lastError().text()));
        }
        if (!db.commit())
            fail(db.lastError().text());
        // Every row into the main file: an encrypted catalog is one file, with no -wal beside it.
        if (walCatalog)
            exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
        q.finish();
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
}

void SampleBackup::writeCopiesInto(const QString& folder, bool split, const FileKeys* keys) const
{
    const QDir dir(folder);
    for (size_t i = 0; i < m_entries.size(); ++i) {
        const Entry& e = m_entries[i];
        // Skips directories, symlinks and entries added by addMissingFile, because none of them
        // have a stored copy.
        if (e.kind != File || !e.hasCopy)
            continue;
        const QString key = keyOf(e);
        QString path = dir.filePath(key);
        // With split, a key starting "ab" goes to folder/ab/<key>. Otherwise it lies directly in
        // folder.
        if (split) {
            const QString sub = dir.filePath(key.left(2));
            QDir().mkpath(sub);
            path = QDir(sub).filePath(key);
        }
        writeFile(path, storedContent(i, keys));
    }
}

SampleBackup SampleBackup::exportCases(bool keyless)
{
    SampleBackup backup;
    // Each file's content is exactly the byte string keyOf hashes, so a copy's content matches its
    // own stored name's input.
    auto file = [&backup](const char* domain, const char* path) {
        backup.addFile(QString::fromUtf8(domain), QString::fromUtf8(path),
                       QByteArray(domain) + '-' + path);
    };
    backup.addDirectory(QStringLiteral("HomeDomain"), QString());
    backup.addDirectory(QStringLiteral("HomeDomain"), QStringLiteral("Library"));
    backup.addDirectory(QStringLiteral("HomeDomain"), QStringLiteral("Library/Preferences"));
    file("HomeDomain", "Library/Preferences/.GlobalPreferences.plist");
    file("HomeDomain", "Library/Preferences/csidata");
    file("HomeDomain", "Library/Mail/Recents");
    file("HomeDomain", "Library/Mail/AutoFetchEnabled");
    file("HomeDomain", "Library/SMS/sms.db");
    file("HomeDomain", "PlugInKit-Annotations");
    file("KeychainDomain", "keychain-backup.plist");
    file("TrustStoreDomain", "TrustStore.sqlite3");
    backup.addDirectory(QStringLiteral("AppDomainGroup-group.com.apple.notes"), QString());
    file("AppDomainGroup-group.com.apple.notes", "NoteStore.sqlite");
    // Where RootDomain's own copy of this path goes aside to, taken first by another domain.
    file("HomeDomain", "RootDomain/Library/Preferences/.GlobalPreferences.plist");
    file("RootDomain", "Library/Preferences/.GlobalPreferences.plist");
    file("RootDomain", "Library/Preferences/csidata");
    file("SystemPreferencesDomain", "Library/Preferences/csidata");
    // A file where another domain has a folder, and a folder where another has a file.
    file("HomeDomain", "Library/Caches/Shared");
    file("DatabaseDomain", "Library/Caches/Shared/cache.db");
    file("MediaDomain", "Media/Books/Sync/books.plist");
    file("HomeDomain", "Media/Books/Sync");
    // Components no disk can hold as names.
    file("HomeDomain", "Library/../escape.txt");
    file("HomeDomain", "Library/./dot.txt");
    file("HomeDomain", "Library//double.txt");
    backup.addDirectory(QStringLiteral("AppDomain-com.example.app"), QString());
    file("AppDomain-com.example.app", "Documents/a.db");
    file("AppDomain-com.example.app", "Info");
    file("HomeDomain", "Applications/com.example.app/Documents/a.db");
    backup.addDirectory(QStringLiteral("HomeDomain"), QStringLiteral("Library/Empty"));
    Entry link;
    link.domain = QStringLiteral("HomeDomain");
    link.path = QStringLiteral("Library/Preferences/link.plist");
    link.kind = Symlink;
    link.content = "/private/var/mobile/Library/Preferences/target.plist";
    link.hasCopy = false;
    // The target goes into Manifest.mbdb's link field. Having no copy, it never reaches the stored
    // files.
    backup.addEntry(link);
    backup.addMissingFile(QStringLiteral("HomeDomain"), QStringLiteral("Library/Missing/gone.txt"));
    // This file still gets a file key and an encrypted copy. Only its wrapped key is left out of
    // the catalogs.
    if (keyless) {
        Entry noKey;
        noKey.domain = QStringLiteral("HomeDomain");
        noKey.path = QStringLiteral("Library/Keyless/locked.txt");
        noKey.content = "HomeDomain-Library/Keyless/locked.txt";
        noKey.encryptionFault = NoKey;
        backup.addEntry(noKey);
    }
    return backup;
}

SampleBackup SampleBackup::demo()
{
    SampleBackup backup;
    backup.deviceName = QStringLiteral("Ferrowick Demo iPhone");
    backup.lastBackup = QDateTime(QDate(2026, 11, 28), QTime(19, 42, 5), Qt::UTC);
    backup.addFile(QStringLiteral("HomeDomain"),
                   QStringLiteral("Library/Preferences/com.apple.demo.plist"),
                   "<plist version=\"1.0\"><dict/></plist>\n");
    // Adds 400 entries with seed 7, directory entries included.
    backup.addFiller(400, 7);
    addPhoneDatabases(backup, true);
    wechat::addWechatData(backup);
    media::addMediaData(backup);
    return backup;
}
