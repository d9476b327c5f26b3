/*
 * Reads a WhatsApp chat store, a Core Data SQLite file, into conversations, chat entries and
 * search hits. Every public call opens the file anew, checks its tables and builds its SELECT
 * lists through Impl::column, so a column the file lacks reads as NULL and the positions of the
 * other columns stay fixed. Names go through one chain: the address book, the chat's member
 * record, the person's push name, the number. entries() reads one chat in date order, folds rows
 * repeated by the media join and links quotes in a second pass; search() streams all messages
 * through a matcher into a batcher and looks up sender names only for hits.
 */
#include "chat/WhatsAppStore.h"

#include "chat/ConversationPage.h"
#include "chat/MessageSearch.h"
#include "chat/MessagesStore.h"
#include "tables/VCard.h"
#include "util/Error.h"
#include "util/SqliteRows.h"

#include <QCoreApplication>
#include <QHash>
#include <QSet>

#include <cmath>
#include <mutex>

// ChatStorage.sqlite is a Core Data store:
//   ZWACHATSESSION (Z_PK, ZCONTACTJID, ZPARTNERNAME, ZSESSIONTYPE: 1 = group);
//   ZWAMESSAGE (Z_PK, ZCHATSESSION, ZMESSAGEDATE: seconds since 2001, ZISFROMME, ZFROMJID,
//     ZTEXT, ZMESSAGETYPE, ZGROUPMEMBER -> ZWAGROUPMEMBER, ZMEDIAITEM -> ZWAMEDIAITEM,
//     ZPARENTMESSAGE: the quoted message, ZSTARRED, ZGROUPEVENTTYPE);
//   ZWAMEDIAITEM (Z_PK, ZMESSAGE, ZMEDIALOCALPATH under the container's Message/ folder,
//     ZTITLE: caption or document name, ZFILESIZE, ZMOVIEDURATION, ZLATITUDE, ZLONGITUDE,
//     ZVCARDNAME, ZVCARDSTRING);
//   ZWAGROUPMEMBER (Z_PK, ZCHATSESSION, ZMEMBERJID, ZCONTACTNAME, ZFIRSTNAME);
//   ZWAPROFILEPUSHNAME (ZJID, ZPUSHNAME): the names people gave themselves.
// Message types: 0 text, 1 picture, 2 video, 3 voice, 4 contact, 5 location, 6 group event,
// 7 text with a link, 8 document, 11 GIF (a video), 14 deleted, 15 sticker.
// Versions differ in their columns: every column is probed and read as NULL when absent.

namespace {

// Milliseconds from the Unix epoch to the store's epoch, added to every converted date.
constexpr qint64 kCocoaEpochMs = 978307200000LL;

QString tr(const char* text)
{
    // All strings of this reader share the "WhatsApp" translation context.
    return QCoreApplication::translate("WhatsApp", text);
}

enum MessageType
{
    mtText = 0,
    mtPicture = 1,
    mtVideo = 2,
    mtAudio = 3,
    mtContact = 4,
    mtLocation = 5,
    mtEvent = 6,
    mtLink = 7,
    mtDocument = 8,
    mtGif = 11,
    mtDeleted = 14,
    mtSticker = 15
};

qint64 dateMs(double seconds)
{
    // Missing, zero, non-finite and huge values give 0; the bound keeps the multiplication far
    // below the qint64 range. Example: 1.5 gives kCocoaEpochMs + 1500.
    if (!std::isfinite(seconds) || seconds == 0 || std::abs(seconds) > 1e11)
        return 0;
    return kCocoaEpochMs + qint64(seconds * 1000.0);
}

// The last part of a path, without control characters; empty when nothing is left.
QString baseName(const QString& path)
{
    // Both separators count: "a/b\\c.jpg" gives "c.jpg".
    QString last = path.section(u'/', -1).section(u'\\', -1);
    // Control characters go before trimming, so spaces they hid are trimmed too.
    last.removeIf([](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7f; });
    last = last.trimmed();
    // "." and ".." are no file names; callers then use a title or "file".
    if (last == QLatin1String(".") || last == QLatin1String(".."))
        return QString();
    return last;
}

// The container-relative path of a stored medium: below Message/, no "." or ".." parts.
QString containerPath(const QString& localPath)
{
    QStringList parts;
    // Empty parts from "//" or a leading "/" are skipped; a single "." or ".." part rejects the
    // whole path. Example: "Media/x/y.jpg" gives "Message/Media/x/y.jpg", "Message/a.jpg" stays,
    // "../a" gives empty.
    for (const QString& part : localPath.split(u'/', Qt::SkipEmptyParts)) {
        if (part == QLatin1String(".") || part == QLatin1String(".."))
            return QString();
        parts << part;
    }
    if (parts.isEmpty())
        return QString();
    if (parts.first() != QLatin1String("Message"))
        parts.prepend(QStringLiteral("Message"));
    return parts.join(u'/');
}

TMediaKind kindByName(const QString& name)
{
    // A name without a dot would give itself as extension, hence the check below; "clip.MOV" is a
    // video, "README" a file.
    const QString ext = name.section(u'.', -1).toLower();
    if (name.contains(u'.')) {
        if (QStringList{QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("png"),
                        QStringLiteral("webp"), QStringLiteral("gif"), QStringLiteral("heic")}
                .contains(ext))
            return TMediaKind::mkPicture;
        if (QStringList{QStringLiteral("mp4"), QStringLiteral("mov"), QStringLiteral("m4v")}
                .contains(ext))
            return TMediaKind::mkVideo;
        if (QStringList{QStringLiteral("opus"), QStringLiteral("ogg"), QStringLiteral("m4a"),
                        QStringLiteral("aac"), QStringLiteral("mp3"), QStringLiteral("amr")}
                .contains(ext))
            return TMediaKind::mkAudio;
    }
    return TMediaKind::mkFile;
}

// One ZWAGROUPMEMBER row; both names are trimmed when read.
struct Member
{
    QString jid;
    QString contactName;
    QString firstName;
};

} // namespace

QString whatsAppNumber(const QString& jid)
{
    // The user part stands before '@' and before any ':'. Example: "15550001:3@x" gives
    // "+15550001"; a part with a non-digit, or longer than 20, returns the jid unchanged.
    QString user = jid.section(u'@', 0, 0).section(u':', 0, 0);
    if (!user.isEmpty() && user.size() <= 20 &&
        std::all_of(user.cbegin(), user.cend(), [](QChar c) { return c.isDigit(); }))
        return u'+' + user;
    return jid;
}

struct TWhatsAppStore::Impl
{
    QString path;
    // A reference: the caller's TContactNames must outlive the store.
    const TContactNames& names;
    // May be empty; media keys then stay empty.
    std::function<QString(const QString&)> keyOfPath;
    // Readers run on threads of their own; the names' cache is not to be shared between them.
    mutable std::mutex busy;

    // A column of table for a SELECT list: alias.column, or NULL when the table lacks it.
    static QString column(const TSqliteFile& db, const char* alias, const char* table,
                          const char* name)
    {
        // A literal NULL keeps the SELECT list's positions when the column is absent.
        return db.has(QLatin1String(table), QLatin1String(name))
                   ? QStringLiteral("%1.%2").arg(QLatin1String(alias), QLatin1String(name))
                   : QStringLiteral("NULL");
    }

    // The join of a message's media items (as "mi"), empty when there are none: the newer
    // schema names one item from its message, the older points items at their message.
    static QString mediaJoin(const TSqliteFile& db)
    {
        if (!db.has(QStringLiteral("ZWAMEDIAITEM"), QStringLiteral("Z_PK")))
            return QString();
        // The older link, item to message, can give one row per item for a message; entries() and
        // search() fold those.
        if (db.has(QStringLiteral("ZWAMESSAGE"), QStringLiteral("ZMEDIAITEM")))
            return QStringLiteral(" LEFT JOIN ZWAMEDIAITEM mi ON mi.Z_PK = m.ZMEDIAITEM");
        if (db.has(QStringLiteral("ZWAMEDIAITEM"), QStringLiteral("ZMESSAGE")))
            return QStringLiteral(" LEFT JOIN ZWAMEDIAITEM mi ON mi.ZMESSAGE = m.Z_PK");
        return QString();
    }

    static void requireTables(const TSqliteFile& db)
    {
        // Both tables need Z_PK and messages must name their chat; otherwise the file is rejected
        // with an Error naming it.
        for (const char* table : {"ZWACHATSESSION", "ZWAMESSAGE"})
            if (!db.has(QLatin1String(table), QStringLiteral("Z_PK")))
                throw Error(QStringLiteral("%1 is no WhatsApp database (no %2 table)")
                                .arg(db.path(), QLatin1String(table)));
        if (!db.has(QStringLiteral("ZWAMESSAGE"), QStringLiteral("ZCHATSESSION")))
            throw Error(QStringLiteral("%1 is no WhatsApp database (messages name no chat)")
                            .arg(db.path()));
    }

    QHash<QString, QString> pushNames(const TSqliteFile& db) const
    {
        QHash<QString, QString> names;
        if (!db.has(QStringLiteral("ZWAPROFILEPUSHNAME"), QStringLiteral("ZJID")) ||
            !db.has(QStringLiteral("ZWAPROFILEPUSHNAME"), QStringLiteral("ZPUSHNAME")))
            return names;
        TSqliteRows q(db, QStringLiteral("SELECT ZJID, ZPUSHNAME FROM ZWAPROFILEPUSHNAME"));
        // Blank names are skipped; when a jid appears twice the later row replaces the earlier.
        while (q.next())
            if (!q.text(1).trimmed().isEmpty())
                names.insert(q.text(0), q.text(1).trimmed());
        return names;
    }

    // Members by Z_PK; with session >= 0 only that chat's.
    QHash<qint64, Member> members(const TSqliteFile& db, qint64 session) const
    {
        QHash<qint64, Member> result;
        if (!db.has(QStringLiteral("ZWAGROUPMEMBER"), QStringLiteral("Z_PK")))
            return result;
        // Without a ZCHATSESSION column the filter is dropped and every member is read, whatever
        // session is.
        const QString where = session >= 0 && db.has(QStringLiteral("ZWAGROUPMEMBER"),
                                                      QStringLiteral("ZCHATSESSION"))
                                  ? QStringLiteral(" WHERE g.ZCHATSESSION = ?1")
                                  : QString();
        TSqliteRows q(db, QStringLiteral("SELECT g.Z_PK, %1, %2, %3 FROM ZWAGROUPMEMBER g%4 "
                                         "ORDER BY g.Z_PK")
                              .arg(column(db, "g", "ZWAGROUPMEMBER", "ZMEMBERJID"),
                                   column(db, "g", "ZWAGROUPMEMBER", "ZCONTACTNAME"),
                                   column(db, "g", "ZWAGROUPMEMBER", "ZFIRSTNAME"), where));
        // Bound only when the query holds the placeholder.
        if (!where.isEmpty())
            q.bind(1, session);
        while (q.next())
            result.insert(q.integer(0), Member{q.text(1), q.text(2).trimmed(), q.text(3).trimmed()});
        return result;
    }

    // The name to show for jid: the address book's, else what the chat knows, else the
    // person's own push name, else the number.
    QString nameOf(const QString& jid, const Member* member,
                   const QHash<QString, QString>& push) const
    {
        const QString number = whatsAppNumber(jid);
        // The address book is asked only for jids that turned into numbers.
        if (number.startsWith(u'+')) {
            const QString name = names.nameOf(number);
            if (!name.isEmpty())
                return name;
        }
        if (member && !member->contactName.isEmpty())
            return member->contactName;
        if (member && !member->firstName.isEmpty())
            return member->firstName;
        const QString pushName = push.value(jid);
        if (!pushName.isEmpty())
            return QStringLiteral("~") + pushName;
        // The number is empty only for an empty jid.
        return number.isEmpty() ? tr("Unknown") : number;
    }

    // The name of the other one of a private chat: the address book's first, as the Messages
    // window does, then the chat's own.
    QString partnerTitle(const QString& jid, const QString& partnerName,
                         const QHash<QString, QString>& push) const
    {
        // The book is asked first even when the jid is no number, in which case whatsAppNumber
        // passes the jid on.
        const QString book = names.nameOf(whatsAppNumber(jid));
        if (!book.isEmpty())
            return book;
        return !partnerName.isEmpty() ? partnerName : nameOf(jid, nullptr, push);
    }
};

TWhatsAppStore::TWhatsAppStore(const QString& path, const TContactNames& names,
                               std::function<QString(const QString&)> keyOfPath)
    : d(new Impl{path, names, std::move(keyOfPath)})
{
    // Opening checks the tables once so a wrong file fails at construction, not at first use.
    const TSqliteFile db(path);
    Impl::requireTables(db);
}

TWhatsAppStore::~TWhatsAppStore() = default;

QString TWhatsAppStore::appName() const
{
    return QCoreApplication::translate("WhatsApp", "WhatsApp");
}

std::vector<TSourceConversation> TWhatsAppStore::conversations() const
{
    // Held for the whole read because nameOf uses the names' cache.
    const std::lock_guard lock(d->busy);
    const TSqliteFile db(d->path);
    Impl::requireTables(db);
    const QHash<QString, QString> push = d->pushNames(db);
    const QHash<qint64, Member> allMembers = d->members(db, -1);
    QHash<qint64, QStringList> membersOf; // session -> member names
    if (db.has(QStringLiteral("ZWAGROUPMEMBER"), QStringLiteral("ZCHATSESSION"))) {
        // Each chat's member names, in Z_PK order, for the conversation list.
        TSqliteRows q(db, QStringLiteral("SELECT Z_PK, ZCHATSESSION FROM ZWAGROUPMEMBER ORDER BY Z_PK"));
        while (q.next()) {
            const auto it = allMembers.constFind(q.integer(0));
            if (it != allMembers.constEnd())
                membersOf[q.integer(1)] << d->nameOf(it->jid, &*it, push);
        }
    }
    const QString date = Impl::column(db, "m", "ZWAMESSAGE", "ZMESSAGEDATE");
    // The inner join leaves out chats without messages; COUNT and MAX are per chat.
    TSqliteRows q(db, QStringLiteral("SELECT s.Z_PK, %1, %2, %3, COUNT(m.Z_PK), MAX(%4) "
                                     "FROM ZWACHATSESSION s JOIN ZWAMESSAGE m ON m.ZCHATSESSION = "
                                     "s.Z_PK GROUP BY s.Z_PK")
                          .arg(Impl::column(db, "s", "ZWACHATSESSION", "ZCONTACTJID"),
                               Impl::column(db, "s", "ZWACHATSESSION", "ZPARTNERNAME"),
                               Impl::column(db, "s", "ZWACHATSESSION", "ZSESSIONTYPE"), date));
    std::vector<TSourceConversation> result;
    while (q.next()) {
        TSourceConversation c;
        const qint64 pk = q.integer(0);
        const QString jid = q.text(1);
        const QString partner = q.text(2).trimmed();
        c.id = QString::number(pk);
        // A chat is a group by its type or by a jid ending in "@g.us".
        c.isGroup = q.integer(3) == 1 || jid.endsWith(QLatin1String("@g.us"));
        c.count = int(q.integer(4));
        // MAX is NULL when no message has a date; the conversation then sorts as dated 0.
        c.lastDateMs = q.isNull(5) ? 0 : dateMs(q.real(5));
        c.members = membersOf.value(pk);
        if (c.isGroup) {
            c.title = !partner.isEmpty() ? partner : jid;
        } else {
            c.title = d->partnerTitle(jid, partner, push);
            // A private chat lists only its partner, whatever member rows it has.
            c.members = QStringList{c.title};
        }
        if (c.title.isEmpty())
            c.title = tr("Conversation");
        result.push_back(std::move(c));
    }
    // Latest message first; equal dates put the larger Z_PK first, e.g. ids 12 before 7.
    std::stable_sort(result.begin(), result.end(),
                     [](const TSourceConversation& a, const TSourceConversation& b) {
                         if (a.lastDateMs != b.lastDateMs)
                             return a.lastDateMs > b.lastDateMs;
                         return a.id.toLongLong() > b.id.toLongLong();
                     });
    return result;
}

std::vector<TChatEntry> TWhatsAppStore::entries(const QString& conversationId) const
{
    bool ok = false;
    const qint64 session = conversationId.toLongLong(&ok);
    // A non-numeric id fails before the lock is taken.
    if (!ok)
        throw Error(QStringLiteral("no such conversation: %1").arg(conversationId));
    const std::lock_guard lock(d->busy);
    const TSqliteFile db(d->path);
    Impl::requireTables(db);
    const QHash<QString, QString> push = d->pushNames(db);
    const QHash<qint64, Member> members = d->members(db, session);

    QString partnerJid;
    QString partnerName;
    bool isGroup = false;
    {
        TSqliteRows s(db, QStringLiteral("SELECT %1, %2, %3 FROM ZWACHATSESSION s WHERE s.Z_PK = ?1")
                              .arg(Impl::column(db, "s", "ZWACHATSESSION", "ZCONTACTJID"),
                                   Impl::column(db, "s", "ZWACHATSESSION", "ZPARTNERNAME"),
                                   Impl::column(db, "s", "ZWACHATSESSION", "ZSESSIONTYPE")));
        s.bind(1, session);
        // With no such chat, partner fields stay empty and the chat is treated as private.
        if (s.next()) {
            partnerJid = s.text(0);
            partnerName = s.text(1).trimmed();
            isGroup = s.integer(2) == 1 || partnerJid.endsWith(QLatin1String("@g.us"));
        }
    }
    // One title for every incoming message of a private chat.
    const QString partner = d->partnerTitle(partnerJid, partnerName, push);

    const QString join = Impl::mediaJoin(db);
    auto m = [&](const char* name) { return Impl::column(db, "m", "ZWAMESSAGE", name); };
    // Without a join every media column is NULL, so the query keeps 18 columns.
    auto media = [&](const char* name) {
        return join.isEmpty() ? QStringLiteral("NULL")
                              : Impl::column(db, "mi", "ZWAMEDIAITEM", name);
    };

    // Columns 0 to 9 come from the message, 10 to 17 from its media item; ordering by date then
    // Z_PK keeps the rows of one message together, which the folding below relies on.
    const QString sql =
        QStringLiteral("SELECT m.Z_PK, %1, %2, %3, %4, %5, %6, %7, %8, %9, ")
            .arg(m("ZMESSAGEDATE"), m("ZISFROMME"), m("ZFROMJID"), m("ZTEXT"), m("ZMESSAGETYPE"),
                 m("ZGROUPMEMBER"), m("ZPARENTMESSAGE"), m("ZSTARRED"), m("ZGROUPEVENTTYPE")) +
        QStringLiteral("%1, %2, %3, %4, %5, %6, %7, %8 FROM ZWAMESSAGE m%9 WHERE m.ZCHATSESSION = "
                       "?1 ORDER BY %10, m.Z_PK")
            .arg(media("ZMEDIALOCALPATH"), media("ZTITLE"), media("ZFILESIZE"),
                 media("ZMOVIEDURATION"), media("ZLATITUDE"), media("ZLONGITUDE"),
                 media("ZVCARDNAME"), media("ZVCARDSTRING"), join, m("ZMESSAGEDATE"));
    std::vector<TChatEntry> entries;
    {
        // One allocation for a long chat instead of a dozen moves of every entry.
        TSqliteRows count(db, QStringLiteral("SELECT COUNT(*) FROM ZWAMESSAGE WHERE "
                                             "ZCHATSESSION = ?1"));
        count.bind(1, session);
        if (count.next())
            entries.reserve(size_t(std::clamp<qint64>(count.integer(0), 0, 10000000)));
    }
    TSqliteRows q(db, sql);
    q.bind(1, session);

    QHash<qint64, int> indexOf; // Z_PK -> entry
    // Sized like entries, as each kept row gets one slot.
    indexOf.reserve(qsizetype(entries.capacity()));
    std::vector<std::pair<int, qint64>> replies; // entry -> quoted Z_PK
    while (q.next()) {
        TChatEntry e;
        e.id = q.integer(0);
        e.dateMs = q.isNull(1) ? 0 : dateMs(q.real(1));
        e.fromMe = q.integer(2) != 0;
        // Only a group's messages name their sender.
        const QString fromJid = isGroup && !e.fromMe ? q.text(3) : QString();
        const QString text = q.text(4);
        const int type = int(q.integer(5));
        // A member is looked up only when the message names one.
        const auto member = q.isNull(6) ? members.constEnd() : members.constFind(q.integer(6));
        const Member* who = member == members.constEnd() ? nullptr : &*member;
        // 0 means the message quotes nothing.
        const qint64 parent = q.isNull(7) ? 0 : q.integer(7);
        e.starred = q.integer(8) != 0;
        const int eventType = int(q.integer(9));
        const QString localPath = q.text(10);
        const QString title = q.text(11).trimmed();
        const qint64 fileSize = q.integer(12);
        const double duration = q.real(13);
        const bool hasCoordinates = !q.isNull(14) && !q.isNull(15);
        const double latitude = q.real(14);
        const double longitude = q.real(15);
        const QString vcardName = q.text(16).trimmed();
        const QString vcard = q.text(17);

        if (!e.fromMe) {
            if (isGroup)
                e.sender = d->nameOf(who ? who->jid : fromJid, who, push);
            else
                e.sender = partner;
        }
        // The name used in event texts: "You" for own messages.
        const QString actor = e.fromMe ? tr("You") : e.sender;

        switch (type) {
        case mtEvent: {
            e.notice = true;
            switch (eventType) {
            case 1:
                e.text = tr("%1 changed the group name to “%2”").arg(actor, text);
                break;
            case 2:
                e.text = tr("%1 joined").arg(actor);
                break;
            case 3:
                e.text = tr("%1 left").arg(actor);
                break;
            case 4:
                e.text = tr("%1 changed the group photo").arg(actor);
                break;
            case 11:
                e.text = tr("%1 created group “%2”").arg(actor, text);
                break;
            default:
                // Unknown event kinds show the stored text, else a generic line.
                e.text = text.isEmpty() ? tr("%1 changed the group").arg(actor) : text;
                break;
            }
            break;
        }
        case mtDeleted:
            e.deleted = true;
            break;
        case mtLocation:
            e.text = text;
            // Coordinates outside ±90 and ±180, or non-finite, leave only the text.
            if (hasCoordinates && std::isfinite(latitude) && std::isfinite(longitude) &&
                std::abs(latitude) <= 90 && std::abs(longitude) <= 180) {
                e.hasLocation = true;
                e.latitude = latitude;
                e.longitude = longitude;
                e.locationLabel = title;
            }
            break;
        case mtContact: {
            const TVCardContact card = readVCardContact(vcard);
            e.hasContact = true;
            // The parsed vCard name wins over the stored one; a text equal to the contact's name
            // is not repeated.
            e.contactName = !card.name.isEmpty() ? card.name : vcardName;
            e.contactNumbers = card.numbers;
            if (text != e.contactName)
                e.text = text;
            break;
        }
        default: {
            e.text = text;
            // A row with no stored file and no media type stays plain text; media types get a
            // medium even without a file.
            if (localPath.isEmpty() && type != mtPicture && type != mtVideo && type != mtAudio &&
                type != mtDocument && type != mtGif && type != mtSticker)
                break;
            TEntryMedia medium;
            const QString relative = containerPath(localPath);
            medium.name = baseName(localPath);
            // No key when the path was rejected or no keyOfPath was given.
            medium.key = relative.isEmpty() || !d->keyOfPath ? QString() : d->keyOfPath(relative);
            // Negative sizes, and non-finite or non-positive durations, become 0.
            medium.bytes = std::max<qint64>(0, fileSize);
            medium.seconds = std::isfinite(duration) && duration > 0 ? duration : 0;
            switch (type) {
            case mtPicture:
                medium.kind = TMediaKind::mkPicture;
                break;
            case mtSticker:
                medium.kind = TMediaKind::mkPicture;
                medium.sticker = true;
                break;
            case mtVideo:
            case mtGif:
                medium.kind = TMediaKind::mkVideo;
                break;
            case mtAudio:
                medium.kind = TMediaKind::mkAudio;
                break;
            case mtDocument:
                medium.kind = TMediaKind::mkFile;
                break;
            default:
                // Other types with a stored file are judged by the file's extension.
                medium.kind = kindByName(medium.name);
                break;
            }
            // A document's title is its name; a picture's or video's is its caption.
            if (type == mtDocument) {
                if (!baseName(title).isEmpty())
                    medium.name = baseName(title);
            } else if (!title.isEmpty() && e.text.isEmpty()) {
                e.text = title;
            }
            // A medium always has a name to show.
            if (medium.name.isEmpty())
                medium.name = tr("file");
            e.media.push_back(std::move(medium));
            break;
        }
        }
        // A message that several media items point at comes once, with all of them.
        if (!entries.empty() && entries.back().id == e.id) {
            // Later rows of the same message add only their media; the first row's text and flags
            // stay.
            for (TEntryMedia& medium : e.media)
                entries.back().media.push_back(std::move(medium));
            continue;
        }
        indexOf.insert(e.id, int(entries.size()));
        // Only messages quote; notices never do.
        if (parent > 0 && !e.notice)
            replies.emplace_back(int(entries.size()), parent);
        entries.push_back(std::move(e));
    }

    // After the loop every message is indexed, so a quote finds its message wherever it stands in
    // the chat.
    for (const auto& [index, parent] : replies) {
        TChatEntry& e = entries[size_t(index)];
        e.quotes = true;
        const auto it = indexOf.constFind(parent);
        // A quote of a message outside this chat's rows, or of itself, gets a note instead of
        // text.
        if (it == indexOf.constEnd() || *it == index) {
            e.quoteText = tr("The quoted message is not in this backup");
            continue;
        }
        const TChatEntry& quoted = entries[size_t(*it)];
        e.quoteSender = quoted.fromMe ? tr("You") : quoted.sender;
        e.quoteText = quoted.deleted ? tr("This message was deleted") : plainEntryText(quoted);
        // A quote is a reminder, not a copy.
        if (e.quoteText.size() > 300)
            e.quoteText = e.quoteText.left(300) + QChar(0x2026);
    }
    return entries;
}

void TWhatsAppStore::search(const QString& text, const TSearchSink& sink) const
{
    const TSearchMatcher matcher(text);
    // An empty query ends without hits and without a flush.
    if (matcher.isEmpty())
        return;
    // No lock for reading: busy is taken only around name lookups below.
    const TSqliteFile db(d->path);
    Impl::requireTables(db);
    auto m = [&](const char* name) { return Impl::column(db, "m", "ZWAMESSAGE", name); };
    // A caption stands in the media item.
    const QString join = Impl::mediaJoin(db);
    const QString title = join.isEmpty() ? QStringLiteral("NULL")
                                         : Impl::column(db, "mi", "ZWAMEDIAITEM", "ZTITLE");
    // Neither texts nor captions exist in this file, so nothing can match.
    if (m("ZTEXT") == QLatin1String("NULL") && title == QLatin1String("NULL"))
        return;

    // The chats and their people, read once; names are looked up for hits only.
    struct Session
    {
        QString jid;
        QString partnerName;
        bool isGroup = false;
    };
    // Chats read once, keyed by Z_PK, for the hits' senders.
    QHash<qint64, Session> sessions;
    {
        TSqliteRows s(db, QStringLiteral("SELECT s.Z_PK, %1, %2, %3 FROM ZWACHATSESSION s")
                              .arg(Impl::column(db, "s", "ZWACHATSESSION", "ZCONTACTJID"),
                                   Impl::column(db, "s", "ZWACHATSESSION", "ZPARTNERNAME"),
                                   Impl::column(db, "s", "ZWACHATSESSION", "ZSESSIONTYPE")));
        while (s.next()) {
            const QString jid = s.text(1);
            sessions.insert(s.integer(0),
                            Session{jid, s.text(2).trimmed(),
                                    s.integer(3) == 1 || jid.endsWith(QLatin1String("@g.us"))});
        }
    }
    const QHash<QString, QString> push = d->pushNames(db);
    const QHash<qint64, Member> members = d->members(db, -1);
    // A name per chat, member and jid, so each sender is resolved once per search.
    QHash<QString, QString> senders; // "session/member/jid" -> display name

    // Group events carry the group's name, not a message; deleted ones carry nothing.
    TSqliteRows q(db, QStringLiteral("SELECT m.Z_PK, m.ZCHATSESSION, %1, %2, %3, %4, %5, %6, %7 "
                                     "FROM ZWAMESSAGE m%8 WHERE coalesce(%5, 0) NOT IN (%9, %10)")
                          .arg(m("ZMESSAGEDATE"), m("ZISFROMME"), m("ZFROMJID"), m("ZGROUPMEMBER"),
                               m("ZMESSAGETYPE"), m("ZTEXT"), title, join)
                          .arg(int(mtEvent))
                          .arg(int(mtDeleted)));
    TSearchBatcher batch(sink);
    QSet<qint64> found; // an older schema may join a message to several items
    int rows = 0;
    while (q.next()) {
        if (sink.cancelledAfterRow(rows))
            return;
        const int type = int(q.integer(6));
        QByteArrayView body = q.utf8(7);
        // A picture's or video's caption shows where it has no text; a document's title is
        // its name.
        if (body.isEmpty() && type != mtDocument)
            body = q.utf8(8);
        if (body.isEmpty() || !matcher.matches(body))
            continue;
        TSearchHit hit;
        // matches works on the raw bytes; describe builds the hit's snippet and may still refuse
        // it.
        if (!matcher.describe(QString::fromUtf8(body), &hit))
            continue;
        hit.messageId = q.integer(0);
        // Checked after matching, so only matching rows of a message folded by the join cost a
        // lookup.
        if (found.contains(hit.messageId))
            continue;
        found.insert(hit.messageId);
        const qint64 pk = q.integer(1);
        hit.conversation = QString::number(pk);
        hit.dateMs = q.isNull(2) ? 0 : dateMs(q.real(2));
        hit.fromMe = q.integer(3) != 0;
        if (!hit.fromMe) {
            // An unknown chat gives an empty Session: private, with an empty jid.
            const Session session = sessions.value(pk);
            const qint64 memberPk = q.isNull(5) ? -1 : q.integer(5);
            const QString fromJid = session.isGroup ? q.text(4) : QString();
            // Example: chat 5, member 12, private chat gives "5/12/".
            const QString key = QStringLiteral("%1/%2/%3").arg(pk).arg(memberPk).arg(fromJid);
            auto name = senders.find(key);
            if (name == senders.end()) {
                // The names' cache is shared with the readers of entries().
                const std::lock_guard lock(d->busy);
                QString who;
                if (session.isGroup) {
                    const auto member = members.constFind(memberPk);
                    who = member == members.constEnd()
                              ? d->nameOf(fromJid, nullptr, push)
                              : d->nameOf(member->jid, &*member, push);
                } else {
                    who = d->partnerTitle(session.jid, session.partnerName, push);
                }
                name = senders.insert(key, who);
            }
            hit.sender = *name;
        }
        batch.add(std::move(hit));
    }
    // Sends the hits still held by the batcher.
    batch.flush();
}
