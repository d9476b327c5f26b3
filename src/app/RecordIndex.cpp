/*
 * Maps backup records to tree paths and indexes them. treePathOf turns a domain and path into a
 * tree path. TRecordDict is an open-addressing hash table from tree path to Key; each slot names
 * either a record of one TBackupFileRecords or an entry of its own text list. TRecordIndex::match
 * picks out the well-known databases, and indexRecord then offers the record to the dictionary.
 * Database fields let the last matching record win, while dictionary entries keep the first. The
 * dictionary reads its records' domains, paths and keys on every lookup, so those records must
 * outlive it.
 */
#include "app/RecordIndex.h"

#include "backup/BackupFileManager.h"

#include <QRegularExpression>
#include <QHashFunctions>

namespace {
const QString kAppDomain = QStringLiteral("AppDomain-");
const QString kApplications = QStringLiteral("Applications/");
} // namespace

QString treePathOf(const QString& domain, const QString& path)
{
    if (!domain.startsWith(kAppDomain))
        return path;
    // Example: domain "AppDomain-com.x" with path "Documents/a" gives
    // "Applications/com.x/Documents/a".
    return kApplications + domain.mid(kAppDomain.size()) + QLatin1Char('/') + path;
}

QStringView treePathOf(const QString& domain, QStringView path, QString& buffer)
{
    if (!domain.startsWith(kAppDomain))
        return path;
    // Emptying with resize(0) rather than clear() keeps buffer's storage for the next call; the
    // returned view is valid only until buffer changes again.
    buffer.resize(0);
    buffer.append(kApplications);
    buffer.append(QStringView(domain).mid(kAppDomain.size()));
    buffer.append(QLatin1Char('/'));
    buffer.append(path);
    return buffer;
}

// TRecordDict

void TRecordDict::clear()
{
    // m_records is reset too, so a later insertRecord may bind a different records object.
    m_table = {};
    m_used = 0;
    m_records = nullptr;
    m_texts = {};
}

void TRecordDict::reserve(size_t count)
{
    // Grows only: a count that already fits leaves the table unchanged.
    if (const size_t size = slotsFor(count); size > m_table.size())
        m_table = rehashedSlots(m_table, size);
}

QStringView TRecordDict::treePathOf(quint32 entry, QString& pathBuffer, QString& buffer) const
{
    // Zero marks a free slot, which is why both kinds of entry are stored as index + 1; bit 31
    // tells a text entry from a record.
    if (entry & kText)
        return m_texts[(entry & ~kText) - 1].first;
    const size_t index = entry - 1;
    return ::treePathOf(m_records->domain(index), m_records->path(index, pathBuffer), buffer);
}

QString TRecordDict::keyOf(quint32 entry) const
{
    if (entry & kText)
        return m_texts[(entry & ~kText) - 1].second;
    return m_records->key(entry - 1);
}

size_t TRecordDict::slotOf(QStringView treePath, quint32 hash) const
{
    const size_t mask = m_table.size() - 1;
    QString pathBuffer;
    QString buffer;
    // Linear probing always ends because add keeps the table at most half full. Comparing the
    // stored hash first avoids building tree paths for most colliding slots. Example: with 8
    // slots, hash 13 starts at slot 5, then tries 6, 7, 0.
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
        const Slot& slot = m_table[i];
        if (slot.entry == 0 ||
            (slot.hash == hash && treePathOf(slot.entry, pathBuffer, buffer) == treePath))
            return i;
    }
}

bool TRecordDict::contains(QStringView treePath) const
{
    // The empty check is needed: with no table, size() - 1 would wrap and the probe would index
    // nothing.
    return !m_table.empty() && m_table[slotOf(treePath, hashOf(treePath))].entry != 0;
}

QString TRecordDict::value(const QString& treePath, const QString& fallback) const
{
    if (m_table.empty())
        return fallback;
    const Slot& slot = m_table[slotOf(treePath, hashOf(treePath))];
    return slot.entry != 0 ? keyOf(slot.entry) : fallback;
}

void TRecordDict::add(QStringView treePath, quint32 hash, quint32 entry)
{
    // Grows before inserting, so the table stays at most half full. Example: 8 slots with 4 used
    // gives 5 * 2 > 8, so it reserves for max(5, 8) entries. Doubling from m_used keeps growth
    // rare.
    if ((m_used + 1) * 2 > m_table.size())
        reserve(std::max<size_t>(m_used + 1, m_used * 2));
    Slot& slot = m_table[slotOf(treePath, hash)];
    // A duplicate tree path leaves the earlier entry and does not count as used.
    if (slot.entry != 0)
        return; // the first entry of a path stays
    slot = Slot{hash, entry};
    ++m_used;
}

void TRecordDict::insert(const QString& treePath, const QString& key)
{
    // Checked before emplace_back, so a duplicate path leaves no orphan text in m_texts.
    if (contains(treePath))
        return;
    m_texts.emplace_back(treePath, key);
    add(treePath, hashOf(treePath), quint32(m_texts.size()) | kText);
}

void TRecordDict::insertRecord(const TBackupFileRecords& records, size_t index,
                               QStringView treePath)
{
    insertRecord(records, index, treePath, hashOf(treePath));
}

void TRecordDict::insertRecord(const TBackupFileRecords& records, size_t index,
                               QStringView treePath, quint32 hash)
{
    // A record index whose entry would reach bit 31 cannot be encoded, so that record is silently
    // not added.
    if (index + 1 >= kText)
        return;
    // Every call rebinds m_records; entries added from another records object would then read this
    // one.
    m_records = &records;
    add(treePath, hash, quint32(index + 1));
}

QHash<QString, QString> TRecordDict::below(QStringView prefix) const
{
    QHash<QString, QString> result;
    QString pathBuffer;
    QString buffer;
    // Scans every slot, so the cost follows the table's capacity; results come in slot order.
    for (const Slot& slot : m_table) {
        if (slot.entry == 0)
            continue;
        const QStringView treePath = treePathOf(slot.entry, pathBuffer, buffer);
        if (treePath.startsWith(prefix))
            result.insert(treePath.toString(), keyOf(slot.entry));
    }
    return result;
}

// TRecordIndex

void TRecordIndex::initState()
{
    FnotesDbFile.clear();
    FsmsDbFile.clear();
    FcallHistoryDbFile.clear();
    FRecordingDb.clear();
    FcontactsDbFile.clear();
    FcalendarDbFile.clear();
    FWechatDbFile.clear();
    FHasCamera = false;
    FcallRecordsDbFile.clear();
    FnoteStoreDbFile.clear();
    FvoiceMemosDbFile.clear();
    FVoiceMemoFiles.clear();
    FWhatsAppDbFile.clear();
    FWhatsAppDomain.clear();
}

void TRecordIndex::clearIndex()
{
    initState();
    FRecordDict.clear();
    FWechatRoots.clear();
    FWechatDbs.clear();
    FWechatGroupFiles.clear();
    FWhatsAppFiles.clear();
}

namespace {

// A database's -wal, -shm or -journal file: read along with the database, never in its place.
bool isCompanion(QStringView path)
{
    return path.endsWith(QLatin1String("-wal")) || path.endsWith(QLatin1String("-shm")) ||
           path.endsWith(QLatin1String("-journal"));
}

} // namespace

template <typename KeyOf>
void TRecordIndex::match(QStringView domain, QStringView path, QStringView treePath,
                         const KeyOf& keyOf)
{
    // The checks are independent, so one record may set several fields. keyOf runs only for a
    // match, so a packed record's Key is built only when needed. A later match overwrites an
    // earlier one.
    if (path == QLatin1String("Library/Notes/notes.sqlite"))
        FnotesDbFile = keyOf();
    if (path == QLatin1String("Library/SMS/sms.db"))
        FsmsDbFile = keyOf();
    if (path == QLatin1String("Library/CallHistory/call_history.db"))
        FcallHistoryDbFile = keyOf();
    if (path.startsWith(QLatin1String("Media/DCIM/100APPLE")))
        FHasCamera = true;
    if (path.startsWith(QLatin1String("Media/Recordings/AssetManifest.plist")))
        FRecordingDb = keyOf();
    // A prefix match, but companion files are excluded so the field ends on the database itself.
    if (path.startsWith(QLatin1String("Library/AddressBook/AddressBook.sqlite")) &&
        !isCompanion(path))
        FcontactsDbFile = keyOf();
    if (path == QLatin1String("Library/Calendar/Calendar.sqlitedb"))
        FcalendarDbFile = keyOf();

    if (path == QLatin1String("Library/CallHistoryDB/CallHistory.storedata"))
        FcallRecordsDbFile = keyOf();
    if (domain == QLatin1String("AppDomainGroup-group.com.apple.notes") &&
        path == QLatin1String("NoteStore.sqlite"))
        FnoteStoreDbFile = keyOf();
    if (domain == QLatin1String("AppDomainGroup-group.com.apple.VoiceMemos.shared") &&
        path.startsWith(QLatin1String("Recordings/"))) {
        if (path == QLatin1String("Recordings/CloudRecordings.db"))
            FvoiceMemosDbFile = keyOf();
        else if (!isCompanion(path) && path.indexOf(QLatin1Char('/'), 11) < 0 && path.size() > 11)
            FVoiceMemoFiles.insert(path.mid(11).toString(), keyOf());
    }

    // Only the database itself is an account; its -wal and -shm come along when it is read.
    // Current versions keep contacts and messages in other databases of the same folder.
    static const QRegularExpression current(QStringLiteral(
        "^(Applications/com\\.tencent\\.xin/Documents/[0-9A-Fa-f]{32}/)DB/"
        "(?:WCDB_Contact|message_\\d+)\\.sqlite$"));
    const bool mm = treePath.startsWith(QLatin1String("Applications/com.tencent.xin")) &&
                    treePath.endsWith(QLatin1String("/DB/MM.sqlite"));
    QString root;
    if (mm) {
        // Example: "Applications/com.tencent.xin/Documents/abc/DB/MM.sqlite" gives root
        // "Applications/com.tencent.xin/Documents/abc/".
        root = treePath.toString().remove(QStringLiteral("DB/MM.sqlite"));
    } else if (treePath.startsWith(QLatin1String("Applications/com.tencent.xin/Documents/"))) {
        const QRegularExpressionMatch m = current.match(treePath.toString());
        if (m.hasMatch())
            root = m.captured(1);
    }
    if (!root.isEmpty()) {
        // The first database of a root creates the account; a later MM.sqlite replaces its Key,
        // other databases do not. FWechatDbFile and FWechatRoot then follow the account matched
        // last.
        const qsizetype k = FWechatRoots.indexOf(root);
        if (k < 0) {
            FWechatDbs.append(keyOf());
            FWechatRoots.append(root);
        } else if (mm) {
            FWechatDbs[k] = keyOf();
        }
        // k < 0 means the account was just appended, so its entry is the last one.
        FWechatDbFile = FWechatDbs.at(k < 0 ? FWechatDbs.size() - 1 : k);
        FWechatRoot = root;
    }
    for (const char* whatsApp : kWhatsAppDomains) {
        if (domain != QLatin1String(whatsApp))
            continue;
        // Taken when no database is set yet, when the one held is not the regular app's, or when
        // this one is the regular app's. The regular app's database thus wins whatever the catalog
        // order.
        if (path == QLatin1String("ChatStorage.sqlite") &&
            (FWhatsAppDbFile.isEmpty() || FWhatsAppDomain != QLatin1String(kWhatsAppDomains[0]) ||
             domain == QLatin1String(kWhatsAppDomains[0]))) {
            FWhatsAppDbFile = keyOf();
            FWhatsAppDomain = domain.toString();
        } else if (path.startsWith(QLatin1String("Message/")) && !isCompanion(path)) {
            const QString name = domain.toString() + u'/' + path.toString();
            // Keyed by domain and path so both apps' Message/ files coexist; the first record of a
            // name stays.
            if (!FWhatsAppFiles.contains(name))
                FWhatsAppFiles.insert(name, keyOf());
        }
    }
    if (domain == QLatin1String("AppDomainGroup-group.com.tencent.xin") &&
        !FWechatGroupFiles.contains(path.toString()))
        FWechatGroupFiles.insert(path.toString(), keyOf());
}

void TRecordIndex::indexRecord(const TBackupFileRecord& record, const QString& treePath)
{
    match(record.Domain, record.Path, treePath, [&record] { return record.Key; });
    // The text form copies tree path and Key into the dictionary, so record need not outlive it.
    FRecordDict.insert(treePath, record.Key);
}

void TRecordIndex::indexRecord(const TBackupFileRecords& records, size_t index, QStringView path,
                               QStringView treePath, quint32 treePathHash)
{
    match(records.domain(index), path, treePath, [&records, index] { return records.key(index); });
    // The packed form stores only the index, so records must stay while the dictionary holds it.
    FRecordDict.insertRecord(records, index, treePath, treePathHash);
}
