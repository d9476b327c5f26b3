/*
 * Reads one account's chat data out of a backup and turns conversations into page files and media
 * copies. The constructor prepares a temporary folder with Audio, Image and Video subfolders.
 * InitFriends then opens each database of the account's DB folder read-only under its own Qt SQL
 * connection, and reads contacts from MM.sqlite and WCDB_Contact.sqlite into FFriendsList, listing
 * by class those whose Chat_ table exists in some open database. openConversation merges one
 * contact's rows across all databases holding its table, buildPage and writePage feed them through
 * TChatConversation into a ChatPageWriter, and the Prepare methods resolve media through the
 * record dictionary or the app-group files and copy or convert it beside the page.
 */
#include "chat/ChatSession.h"

#include "backup/BackupFileManager.h"
#include "chat/ChatConversation.h"
#include "chat/ChatMedia.h"
#include "chat/ChatPage.h"
#include "util/Error.h"
#include "util/Sqlite.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <optional>
#include <tuple>

namespace {

// Buffer size, in bytes, of appendFile's copy loop.
constexpr qint64 kBlockSize = 1024;
// writePage reports progress and pumps events at most once per 5 ms (5,000,000 ns) of building.
constexpr qint64 kPumpIntervalNs = 5'000'000;

// mkpath also creates missing parent folders, and it succeeds when the folder already exists.
void makeFolder(const QString& path)
{
    if (!QDir().mkpath(path))
        throw Error(QStringLiteral("cannot create the folder %1").arg(path));
}

// Rows are read once, in order. A failed statement throws a message that names the database path.
QSqlQuery runQuery(const QSqlDatabase& db, const QString& sql, const QString& path)
{
    QSqlQuery query(db);
    query.setForwardOnly(true);
    if (!query.exec(sql))
        throw Error(describeSqlError(query.lastError(), path));
    return query;
}

// Looks a column up by name in the result, so a table without it fails with a message naming both
// the path and the column.
int column(const QSqlQuery& query, const char* name, const QString& path)
{
    const int i = query.record().indexOf(QLatin1String(name));
    if (i < 0)
        throw Error(QStringLiteral("%1: no such column: %2").arg(path, QLatin1String(name)));
    return i;
}

// Appends src from offset to its end onto dst in blocks.
void appendFile(QFile& src, qint64 offset, QFile& dst)
{
    // The seek is needed because callers may already have read from src. offset is where copying
    // starts: 1 skips the first byte.
    if (!src.seek(offset))
        throw Error(QStringLiteral("cannot read %1: %2").arg(src.fileName(), src.errorString()));
    char block[kBlockSize];
    for (;;) {
        // read returns 0 at the end and a negative count on error. A short block is written just
        // as it was read.
        const qint64 n = src.read(block, kBlockSize);
        if (n < 0)
            throw Error(
                QStringLiteral("cannot read %1: %2").arg(src.fileName(), src.errorString()));
        if (n == 0)
            break;
        // Writing fewer bytes than asked counts as failure.
        if (dst.write(block, n) != n)
            throw Error(
                QStringLiteral("cannot write %1: %2").arg(dst.fileName(), dst.errorString()));
    }
}

void openForWriting(QFile& file)
{
    // Truncate makes an earlier copy with the same name start over.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw Error(QStringLiteral("cannot write %1: %2").arg(file.fileName(), file.errorString()));
}

} // namespace

TChatSession::TChatSession(const QString& dbPath, const QHash<QString, QString>& recordDict,
                           const QString& backupPath, const QString& root, const QString& tempPath)
    : FDb(dbPath), FRoot(root), FBackupPath(backupPath), FRecordDict(recordDict)
{
    // The counter is shared by all sessions, so each session's connections get names no other
    // session in the process uses. Qt keeps connection names in one process-wide registry.
    static std::atomic<int> counter{0};
    m_connectionName = QStringLiteral("ferrowick-chat-%1").arg(++counter);
    // cleanPath drops a trailing slash, so one is added again. Every path joined onto FTempPath
    // relies on it ending in /.
    FTempPath = QDir::cleanPath(tempPath) + QLatin1Char('/');
    makeFolder(FTempPath);
    for (const char* name : {"Audio", "Image", "Video"})
        makeFolder(tempFolder(name));
    // The page buildPage writes. Each conversation built replaces it.
    FTempFile = FTempPath + QStringLiteral("wechathistory.html");
}

TChatSession::~TChatSession()
{
    // The inner scope lets the QSqlDatabase handle go before removeDatabase, which otherwise warns
    // that the connection is still in use.
    for (const Database& database : m_databases) {
        {
            QSqlDatabase db = QSqlDatabase::database(database.connection, false);
            if (db.isValid())
                db.close();
        }
        QSqlDatabase::removeDatabase(database.connection);
    }
}

namespace {

// The order the databases of a DB folder are read in: MM.sqlite, WCDB_Contact.sqlite, the
// message shards by number, then any other, by name.
int databaseRank(const QString& name, qint64* number)
{
    *number = 0;
    if (name == QLatin1String("MM.sqlite"))
        return 0;
    if (name == QLatin1String("WCDB_Contact.sqlite"))
        return 1;
    // Up to nine digits, so the number always fits. message_12 sorts after message_2 because the
    // numbers are compared, not the text. Leading zeros give the same number, and the name then
    // breaks the tie.
    static const QRegularExpression shard(QStringLiteral("^message_(\\d{1,9})\\.sqlite$"));
    const QRegularExpressionMatch m = shard.match(name);
    if (m.hasMatch()) {
        *number = m.captured(1).toLongLong();
        return 2;
    }
    return 3;
}

} // namespace

void TChatSession::openDatabase(const QString& name, const QString& path)
{
    Database database;
    database.name = name;
    database.path = path;
    // A name is the session prefix plus the count of databases kept so far, e.g.
    // ferrowick-chat-3-0 for the first. A failed open removes its connection, so the next database
    // reuses that index.
    database.connection = m_connectionName + QLatin1Char('-') + QString::number(m_databases.size());
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), database.connection);
    try {
        openReadOnlyDatabase(db, path);
        // Collects tables whose names begin with Chat_. The backslash escapes the underscore,
        // which LIKE would otherwise match as any single character.
        QSqlQuery tables = runQuery(
            db,
            QStringLiteral("SELECT name FROM sqlite_master WHERE type='table' AND "
                           "name LIKE 'Chat\\_%' ESCAPE '\\'"),
            path);
        while (tables.next())
            database.chatTables.insert(tables.value(0).toString());
    } catch (const Error&) {
        // The handle is released before removeDatabase, and the error goes on to the caller with
        // nothing of this database kept.
        db.close();
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(database.connection);
        throw;
    }
    // The session-wide set is the union over all databases. listIfConversation checks contacts
    // against it.
    m_chatTables.unite(database.chatTables);
    m_databases.push_back(std::move(database));
}

QStringList TChatSession::databaseNames() const
{
    QStringList names;
    for (const Database& db : m_databases)
        names << db.name;
    return names;
}

void TChatSession::InitFriends()
{
    // Every *.sqlite directly in the account's DB folder; dbPath stands for MM.sqlite.
    const QString dbFolder = FRoot + QStringLiteral("DB/");
    struct Found
    {
        int rank;
        qint64 number;
        QString name;
        QString stored;
    };
    std::vector<Found> found;
    for (auto it = FRecordDict.constBegin(); it != FRecordDict.constEnd(); ++it) {
        const QString& path = it.key();
        // Only files directly in DB/ whose name ends in .sqlite and is longer than the extension
        // are taken. Paths in subfolders are skipped.
        if (!path.startsWith(dbFolder) || !path.endsWith(QLatin1String(".sqlite")))
            continue;
        const QString name = path.mid(dbFolder.size());
        if (name.contains(QLatin1Char('/')) || name == QLatin1String(".sqlite"))
            continue;
        // With dbPath given, MM.sqlite is opened from it below, so the dictionary's entry of that
        // name is not opened a second time.
        if (!FDb.isEmpty() && name == QLatin1String("MM.sqlite"))
            continue;
        qint64 number = 0;
        const int rank = databaseRank(name, &number);
        found.push_back({rank, number, name, it.value()});
    }
    // Sorted by rank, then shard number, then name: MM.sqlite, WCDB_Contact.sqlite,
    // message_2.sqlite, message_10.sqlite, then the others alphabetically.
    std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
        return std::tie(a.rank, a.number, a.name) < std::tie(b.rank, b.number, b.name);
    });

    // MM.sqlite from dbPath opens first and outside the loop's try, so its failure is not caught
    // and ends InitFriends.
    if (!FDb.isEmpty())
        openDatabase(QStringLiteral("MM.sqlite"), FDb);
    QString firstFailure;
    for (const Found& f : found) {
        try {
            // m_databaseReader, when it is set before this call, maps the stored name to a
            // readable path in place of GetRealFileName.
            const QString path =
                m_databaseReader ? m_databaseReader(f.stored) : ::GetRealFileName(FBackupPath, f.stored);
            openDatabase(f.name, path);
        } catch (const Error& e) {
            // One unreadable database becomes a warning, and the rest are still opened.
            if (firstFailure.isEmpty())
                firstFailure = e.message();
            m_warnings.append({f.name, e.message()});
        }
    }
    // This is an error only when nothing opened. The message is the first failure's text, or "Item
    // not found" when the folder held no database at all.
    if (m_databases.empty()) {
        if (!firstFailure.isEmpty())
            throw Error(firstFailure);
        throw Error(QStringLiteral("Item not found"));
    }

    if (m_groupFiles) {
        // Current versions keep part of the media in the app-group container, below a folder
        // named like the account's own.
        const QString folder = FRoot.section(QLatin1Char('/'), -2, -2);
        const QString marker = QLatin1Char('/') + folder + QLatin1Char('/');
        for (auto it = m_groupFiles->constBegin(); it != m_groupFiles->constEnd(); ++it) {
            const QString path = QLatin1Char('/') + it.key();
            // A path counts only when the folder name appears in it as a whole segment, and the
            // rest is the media's relative path: /group/abc/Img/x/1.pic gives Img/x/1.pic. The
            // first file found for a relative path is the one kept.
            const qsizetype at = folder.isEmpty() ? -1 : path.indexOf(marker);
            if (at < 0)
                continue;
            const QString relative = path.mid(at + marker.size());
            if (!relative.isEmpty() && !m_groupMedia.contains(relative))
                m_groupMedia.insert(relative, it.value());
        }
    }

    const auto wcdb = std::find_if(m_databases.begin(), m_databases.end(), [](const Database& db) {
        return db.name == QLatin1String("WCDB_Contact.sqlite");
    });
    // MM.sqlite contacts are read first, so readWcdbContacts can update them afterwards.
    for (const Database& db : m_databases) {
        if (db.name != QLatin1String("MM.sqlite"))
            continue;
        // A current version's MM.sqlite may hold messages only; its contacts are elsewhere.
        if (wcdb != m_databases.end() && !hasTable(db, QStringLiteral("friend")))
            continue;
        // Errors here are not caught: a friend table that cannot be read, or a user name that
        // occurs twice, ends InitFriends.
        readMmFriends(db);
    }
    if (wcdb != m_databases.end()) {
        // The MM.sqlite contacts read so far stay when this newer list cannot be read.
        try {
            readWcdbContacts(*wcdb);
        } catch (const Error& e) {
            m_warnings.append({wcdb->name, e.message()});
        }
    }
    // Each class's list is ordered by display name. The sort is stable, so names that compare
    // equal keep the order in which they were read.
    for (auto& list : m_listed)
        std::stable_sort(list.begin(), list.end(), [](const TFriendInfo* a, const TFriendInfo* b) {
            return chatListLess(a->DisplayName, b->DisplayName);
        });
}

bool TChatSession::hasTable(const Database& database, const QString& name) const
{
    const QSqlDatabase db = QSqlDatabase::database(database.connection, false);
    QSqlQuery query(db);
    query.prepare(QStringLiteral(
        "SELECT count(*) FROM sqlite_master WHERE type='table' AND name = ? COLLATE NOCASE"));
    query.addBindValue(name);
    // The table name is compared without case, and any failure of the query answers false.
    return query.exec() && query.next() && query.value(0).toLongLong() > 0;
}

void TChatSession::listIfConversation(TFriendInfo* row)
{
    // Contacts with no chat table in any database get no DisplayName and stay unlisted.
    // readWcdbContacts relies on that empty DisplayName to tell listed rows apart.
    if (!m_chatTables.contains(row->TableName))
        return;
    row->DisplayName = friendDisplayName(row->RemarkName, row->NickName);
    // friendClass picks the list from the contact's type and user name.
    m_listed[size_t(friendClass(row->Type, row->UsrName))].push_back(row);
}

void TChatSession::readMmFriends(const Database& database)
{
    const QSqlDatabase db = QSqlDatabase::database(database.connection, false);
    QSqlQuery query = runQuery(
        db, QStringLiteral("select * from friend where type != 4 and type != 6"), database.path);
    // The four columns are looked up once, and a missing one throws naming the database.
    const int cUsrName = column(query, "UsrName", database.path);
    const int cNickName = column(query, "NickName", database.path);
    const int cShortPy = column(query, "ShortPY", database.path);
    const int cType = column(query, "Type", database.path);
    while (query.next()) {
        auto info = std::make_unique<TFriendInfo>();
        info->UsrName = query.value(cUsrName).toString();
        info->NickName = query.value(cNickName).toString();
        const QVariant shortPy = query.value(cShortPy);
        // ShortPY may come back as a blob or as text; either way, its bytes go to
        // decodeRemarkName.
        const QByteArray bytes = shortPy.typeId() == QMetaType::QByteArray
                                     ? shortPy.toByteArray()
                                     : shortPy.toString().toUtf8();
        info->RemarkName = decodeRemarkName(bytes);
        // A remark equal to the nickname adds nothing and is dropped: remark Bob with nickname Bob
        // leaves RemarkName empty.
        if (info->RemarkName == info->NickName)
            info->RemarkName.clear();
        info->Pinyin = info->RemarkName;
        info->Type = query.value(cType).toInt();
        // TableName is Chat_ followed by mediaFolderName of the user name, and listIfConversation
        // looks that name up among the chat tables.
        info->TableName = QStringLiteral("Chat_") + mediaFolderName(info->UsrName);
        // m_friends owns every row. The lists and FFriendsList hold raw pointers that stay valid
        // as long as the session does.
        TFriendInfo* row = info.get();
        m_friends.push_back(std::move(info));
        listIfConversation(row);
        if (!FFriendsList.emplace(row->UsrName, row).second)
            throw Error(QStringLiteral("Duplicates not allowed"));
    }
    // next() also stops on an error, so lastError tells a failed read apart from the end of the
    // rows.
    if (query.lastError().isValid())
        throw Error(describeSqlError(query.lastError(), database.path));
}

void TChatSession::readWcdbContacts(const Database& database)
{
    const QSqlDatabase db = QSqlDatabase::database(database.connection, false);
    // The table's columns vary between versions: only userName is required.
    QSqlQuery query = runQuery(db, QStringLiteral("select * from Friend"), database.path);
    const int cUserName = column(query, "userName", database.path);
    // type and dbContactRemark are optional. A missing type reads as 0, and a missing remark
    // column leaves all names empty.
    const int cType = query.record().indexOf(QStringLiteral("type"));
    const int cRemark = query.record().indexOf(QStringLiteral("dbContactRemark"));
    while (query.next()) {
        const int type = cType < 0 ? 0 : query.value(cType).toInt();
        if (type == 4 || type == 6)
            continue;
        const QString usrName = query.value(cUserName).toString();
        // A row without a user name cannot be matched or listed, so it is skipped.
        if (usrName.isEmpty())
            continue;
        // decodeContactRemark gives the nickname, alias and remark out of the blob, which may
        // arrive as bytes or as text.
        TContactRemark names;
        if (cRemark >= 0) {
            const QVariant blob = query.value(cRemark);
            names = decodeContactRemark(blob.typeId() == QMetaType::QByteArray
                                            ? blob.toByteArray()
                                            : blob.toString().toUtf8());
        }
        // Without a nickname a contact goes by its WeChat ID rather than by no name at all.
        const QString nickName = names.nickName.isEmpty() ? names.alias : names.nickName;
        // A known user name, whether it came from MM.sqlite or from an earlier row of this same
        // table, is updated in place rather than added again.
        const auto known = FFriendsList.find(usrName);
        if (known != FFriendsList.end()) {
            // MM.sqlite of an upgraded phone keeps names from before; the newer ones win.
            TFriendInfo* row = known->second;
            // Only non-empty new values replace old ones, so a contact with no names here keeps
            // its older ones.
            if (!nickName.isEmpty())
                row->NickName = nickName;
            if (!names.alias.isEmpty())
                row->Alias = names.alias;
            if (!names.remark.isEmpty())
                row->RemarkName = names.remark;
            if (row->RemarkName == row->NickName)
                row->RemarkName.clear();
            row->Pinyin = row->RemarkName;
            // DisplayName is recomputed only for listed contacts, so an unlisted one keeps it
            // empty.
            if (!row->DisplayName.isEmpty())
                row->DisplayName = friendDisplayName(row->RemarkName, row->NickName);
            continue;
        }
        auto info = std::make_unique<TFriendInfo>();
        info->UsrName = usrName;
        info->NickName = nickName;
        info->Alias = names.alias;
        // As in readMmFriends, a remark equal to the nickname is dropped.
        info->RemarkName = names.remark == nickName ? QString() : names.remark;
        info->Pinyin = info->RemarkName;
        info->Type = type;
        info->TableName = QStringLiteral("Chat_") + mediaFolderName(usrName);
        TFriendInfo* row = info.get();
        m_friends.push_back(std::move(info));
        listIfConversation(row);
        // The find above ruled this name out, so the insert cannot collide.
        FFriendsList.emplace(row->UsrName, row);
    }
    if (query.lastError().isValid())
        throw Error(describeSqlError(query.lastError(), database.path));
}

const TFriendInfo* TChatSession::friendInfo(const QString& usrName) const
{
    const auto it = FFriendsList.find(usrName);
    // Null when the user name is unknown. The pointer stays owned by the session.
    return it == FFriendsList.end() ? nullptr : it->second;
}

std::vector<TWechatSearchSource> TChatSession::searchSources() const
{
    // Only listed contacts' tables are searched. Each database contributes the listed tables it
    // actually holds, paired with the owner's user name.
    QHash<QString, QString> listedTables; // table -> UsrName
    for (const auto& list : m_listed)
        for (const TFriendInfo* f : list)
            listedTables.insert(f->TableName, f->UsrName);
    std::vector<TWechatSearchSource> sources;
    for (const Database& database : m_databases) {
        TWechatSearchSource source;
        source.path = database.path;
        for (const QString& table : database.chatTables) {
            const auto it = listedTables.constFind(table);
            if (it != listedTables.constEnd())
                source.tables.append({table, *it});
        }
        // Databases holding none of those tables are left out.
        if (!source.tables.isEmpty())
            sources.push_back(std::move(source));
    }
    return sources;
}

QHash<QString, QString> TChatSession::searchNames() const
{
    QHash<QString, QString> names;
    // Covers every contact, listed or not. The remark is used unless it is empty once control
    // characters are trimmed; then the nickname is used.
    for (const auto& [usrName, f] : FFriendsList)
        names.insert(usrName, trimControls(f->RemarkName).isEmpty() ? f->NickName : f->RemarkName);
    return names;
}

std::unique_ptr<TChatConversation> TChatSession::openConversation(const TFriendInfo& f)
{
    std::vector<TChatRow> rows;
    int sources = 0;
    for (const Database& database : m_databases) {
        // Each database holding the contact's table contributes, for example both MM.sqlite and a
        // message shard after an upgrade.
        if (!database.chatTables.contains(f.TableName))
            continue;
        ++sources;
        const QSqlDatabase db = QSqlDatabase::database(database.connection, false);
        // With false, database() does not open the connection, so a closed one is reported here
        // instead.
        if (!db.isOpen())
            throw Error(QStringLiteral("%1 is not open").arg(database.path));
        // The count only sizes the reserve. A negative or unreadable count reserves nothing more.
        QSqlQuery count =
            runQuery(db, QStringLiteral("select count(*) from ") + f.TableName, database.path);
        if (count.next())
            rows.reserve(rows.size() + size_t(std::max<qint64>(0, count.value(0).toLongLong())));
        // finish frees the count statement before the next query runs on the same connection.
        count.finish();
        // Only the columns used: a missing one fails the statement, naming it.
        QSqlQuery query = runQuery(
            db,
            QStringLiteral("select datetime(CreateTime, 'unixepoch', 'localtime'), CreateTime, "
                           "Message, Type, Des, MesLocalID from ") +
                f.TableName,
            database.path);
        // Indexes follow the select list. Index 0 is the local date text that SQLite formats from
        // CreateTime.
        const int cTime = 1, cMessage = 2, cType = 3, cDes = 4, cId = 5;
        while (query.next()) {
            bool typeOk = false;
            // A type that is not a number fails toLongLong, and the row is dropped.
            const qint64 type = query.value(cType).toLongLong(&typeOk);
            // A code outside 32 bits is none WeChat writes; cut to int it would pose as another.
            if (!typeOk || type < INT32_MIN || type > INT32_MAX)
                continue;
            TChatRow row;
            row.type = int(type);
            row.message = query.value(cMessage).toString();
            // isSkippedMessage filters on type and text before the other columns are read.
            if (isSkippedMessage(row.type, row.message))
                continue;
            row.date = query.value(0).toString();
            row.createTime = query.value(cTime).toLongLong();
            // Des of 0 marks a message the account sent; any other value marks one it received.
            row.sent = query.value(cDes).toLongLong() == 0;
            row.localId = query.value(cId).toLongLong();
            rows.push_back(std::move(row));
        }
        if (query.lastError().isValid())
            throw Error(describeSqlError(query.lastError(), database.path));
    }
    // Rows are ordered by time, then by local id. The sort is stable, so rows equal in both keep
    // the order of the databases they came from.
    std::stable_sort(rows.begin(), rows.end(), [](const TChatRow& a, const TChatRow& b) {
        return a.createTime != b.createTime ? a.createTime < b.createTime : a.localId < b.localId;
    });
    if (sources > 1) {
        // A message moved into a shard on upgrade may still stand in MM.sqlite as well.
        const auto same = [](const TChatRow& a, const TChatRow& b) {
            return a.localId == b.localId && a.createTime == b.createTime && a.type == b.type &&
                   a.sent == b.sent && a.message == b.message;
        };
        // unique keeps the first row of each run of equal neighbours, which after the stable sort
        // is the copy from the database read first.
        rows.erase(std::unique(rows.begin(), rows.end(), same), rows.end());
    }
    return std::make_unique<TChatConversation>(*this, f, std::move(rows));
}

bool TChatSession::buildPage(const TFriendInfo& f, const BuildHooks& hooks)
{
    const std::unique_ptr<TChatConversation> conversation = openConversation(f);
    // An empty conversation writes no file and leaves the previous page's file and link lists as
    // they were.
    if (!writePage(*conversation, FTempFile, hooks))
        return false;
    // Taken from the conversation before it is destroyed at the end of this call.
    m_pageFiles = conversation->files();
    m_pageLinks = conversation->links();
    return true;
}

bool TChatSession::writePage(TChatConversation& conversation, const QString& path,
                             const BuildHooks& hooks)
{
    conversation.setHooks(hooks);
    ChatPageWriter page;
    const int total = conversation.count();
    QElapsedTimer pace;
    pace.start();
    for (int i = 0; i < total; ++i) {
        // The clock check limits progress reports and event pumping to one call per 5 ms, however
        // many entries that spans.
        if (pace.nsecsElapsed() >= kPumpIntervalNs) {
            // Progress is the share of entries done: entry 250 of 1,000 reports 25.0.
            if (hooks.progress)
                hooks.progress(double(i) / total * 100.0);
            if (hooks.pumpEvents)
                hooks.pumpEvents();
            pace.restart();
        }
        page.addEntry(conversation.entry(i));
    }
    if (hooks.progress)
        hooks.progress(100.0);
    // With no entries, nothing is written and the caller gets false. The loop never divides by a
    // total of zero, because it does not run then.
    if (page.isEmpty())
        return false;
    page.save(path);
    return true;
}

QString TChatSession::GetRealFileName(const QString& stored) const
{
    // m_reader, if set, takes the place of the backup lookup for stored names.
    return m_reader ? m_reader(stored) : ::GetRealFileName(FBackupPath, stored);
}

QString TChatSession::storedMedia(const QString& relative) const
{
    // The record dictionary, keyed by full path below FRoot, is tried before the app-group files.
    // An empty result means neither place holds the media.
    const auto it = FRecordDict.constFind(FRoot + relative);
    if (it != FRecordDict.constEnd())
        return it.value();
    return m_groupMedia.value(relative);
}

QString TChatSession::resolve(const QString& relative) const
{
    const QString stored = storedMedia(relative);
    // Media found in neither place throws "Item not found".
    if (stored.isEmpty())
        throw Error(QStringLiteral("Item not found"));
    return GetRealFileName(stored);
}

namespace {

// WeChat's own picture format, which no decoder here reads.
bool isWxgf(const QString& path)
{
    QFile file(path);
    // A file that cannot be opened, or is shorter than four bytes, does not count as this format.
    return file.open(QIODevice::ReadOnly) && file.read(4) == "wxgf";
}

} // namespace

TChatSession::ImageMessage TChatSession::PrepareImageMessage(const QString& h, qint64 id)
{
    const QString base = QStringLiteral("Img/") + h + QLatin1Char('/') + QString::number(id);
    const QString thumb = base + QStringLiteral(".pic_thum");
    const QString image = base + QStringLiteral(".pic");
    const QString hd = base + QStringLiteral(".pic_hd");
    // The large picture prefers .pic_hd, then .pic, then the thumbnail; the small one takes the
    // reverse order. When only .pic is indexed, both use it.
    const QString big = indexed(hd) ? hd : indexed(image) ? image : thumb;
    const QString small = indexed(thumb) ? thumb : indexed(image) ? image : hd;

    ImageMessage result;
    // resolve throws for a name missing from the backup, so a picture with none of the three files
    // fails here.
    const QString bigFile = resolve(big);
    const QString smallFile = resolve(small);
    const bool bigWxgf = isWxgf(bigFile);
    const bool smallWxgf = isWxgf(smallFile);
    result.thumbCopy = tempFolder("Image") + QString::number(id) + QStringLiteral(".pic_thum");
    // When both are in that format there is nothing to show. The large file is copied under .wxgf
    // for saving, and no thumbnail copy is made, though thumbCopy names one.
    if (bigWxgf && smallWxgf) {
        result.unsupported = true;
        result.imageName = QString::number(id) + QStringLiteral(".wxgf");
        CopyFileReplacing(bigFile, tempFolder("Image") + result.imageName);
        return result;
    }
    // One readable picture stands in for the other.
    CopyFileReplacing(smallWxgf ? bigFile : smallFile, result.thumbCopy);
    // The copy is named .jpg whatever its format. For example, with a wxgf thumbnail and a
    // readable .pic_hd, the .pic_hd lands in both copies.
    result.imageName = QString::number(id) + QStringLiteral(".jpg");
    CopyFileReplacing(bigWxgf ? smallFile : bigFile, tempFolder("Image") + result.imageName);
    return result;
}

TChatSession::VideoMessage TChatSession::PrepareVideoMessage(const QString& h, qint64 id)
{
    const QString base = QStringLiteral("Video/") + h + QLatin1Char('/') + QString::number(id);
    VideoMessage result;
    // Copied beside the page like every other picture: an encrypted backup's thumbnail is
    // decrypted first, and the page reads nothing of the backup itself.
    result.thumbCopy = tempFolder("Video") + QString::number(id) + QStringLiteral(".video_thum");
    // resolve throws when either the thumbnail or the video is missing, which fails the whole
    // message.
    CopyFileReplacing(resolve(base + QStringLiteral(".video_thum")), result.thumbCopy);
    result.videoName = QString::number(id) + QStringLiteral(".mp4");
    CopyFileReplacing(resolve(base + QStringLiteral(".mp4")),
                      tempFolder("Video") + result.videoName);
    return result;
}

QString TChatSession::PrepareVoiceMessage(const QString& h, qint64 id,
                                          const std::function<void()>& pumpEvents, bool decode)
{
    const QString src = resolve(QStringLiteral("Audio/") + h + QLatin1Char('/') +
                                QString::number(id) + QStringLiteral(".aud"));
    QFile in(src);
    if (!in.open(QIODevice::ReadOnly))
        throw Error(QStringLiteral("cannot open %1: %2").arg(src, in.errorString()));
    // The first 32 bytes decide the format through isSilkVoice.
    const QByteArray head = in.read(32);
    const QString audio = tempFolder("Audio") + QString::number(id);
    // Not silk: the stored bytes are kept as .amr with the #!AMR\n header written in front.
    if (!isSilkVoice(head)) {
        QFile out(audio + QStringLiteral(".amr"));
        openForWriting(out);
        if (out.write("#!AMR\n", 6) != 6)
            throw Error(
                QStringLiteral("cannot write %1: %2").arg(out.fileName(), out.errorString()));
        // appendFile seeks back to 0, so the 32 bytes already read are copied too.
        appendFile(in, 0, out);
        return QString::number(id) + QStringLiteral(".amr");
    }
    const QString silkPath = audio + QStringLiteral(".silk");
    const QString pcmPath = audio + QStringLiteral(".pcm");
    {
        // The scope closes the .silk file before the decoder reads it.
        QFile out(silkPath);
        openForWriting(out);
        // The stored first byte is dropped, and everything from the second byte on is copied.
        appendFile(in, 1, out);
    }
    in.close();
    // A decoding of an earlier copy is not the voice of this one.
    QFile::remove(pcmPath);
    // Without decode, the .pcm name is still returned, and decodeVoice makes the file later from
    // the .silk copy.
    if (decode)
        RunAndWait(silkDecoderCommandLine(silkPath, pcmPath), pumpEvents);
    // The name returned is the one to play, relative to the Audio folder.
    return QString::number(id) + QStringLiteral(".pcm");
}

void TChatSession::decodeVoice(const QString& playName, const std::function<void()>& pumpEvents)
{
    // Only names of the form digits.pcm, optionally negative, such as 123.pcm, are acted on.
    // Anything else, including a path, is ignored.
    static const QRegularExpression pcm(QStringLiteral("^-?\\d{1,19}\\.pcm$"));
    if (!pcm.match(playName).hasMatch())
        return;
    const QString base = tempFolder("Audio") + playName.chopped(4);
    const QString pcmPath = base + QStringLiteral(".pcm");
    const QString silkPath = base + QStringLiteral(".silk");
    // An existing .pcm means this voice has already been decoded, and with no .silk copy there is
    // nothing to decode.
    if (QFile::exists(pcmPath) || !QFile::exists(silkPath))
        return;
    RunAndWait(silkDecoderCommandLine(silkPath, pcmPath), pumpEvents);
}
