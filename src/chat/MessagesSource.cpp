/*
 * Adapts the Messages database to the shared conversation-source interface. Each call opens a
 * fresh TMessagesStore on the stored path, reads conversations or messages, and converts them into
 * TSourceConversation or TChatEntry values. A TMessagesRenderer without links supplies the sender
 * and group-event wording, and TContactNames supplies the names. Search hands the database scan to
 * searchMessagesDatabase and rewrites each batch's senders before passing it to the caller's sink.
 * One mutex serializes every use of the shared TContactNames, because its lookup cache is written
 * from const calls.
 */
#include "chat/MessagesSource.h"

#include "chat/MessageSearch.h"
#include "chat/MessagesPage.h"
#include "chat/MessagesStore.h"
#include "util/Error.h"

#include <QCoreApplication>

#include <mutex>

TEntryMedia attachmentMedium(const TMessageAttachment& attachment, const QString& key)
{
    TEntryMedia medium;
    // Each attachment kind maps to the media kind of the same name. The name, the size and the
    // catalog key are copied unchanged.
    switch (attachmentKind(attachment)) {
    case TAttachmentKind::akPicture:
        medium.kind = TMediaKind::mkPicture;
        break;
    case TAttachmentKind::akVideo:
        medium.kind = TMediaKind::mkVideo;
        break;
    case TAttachmentKind::akAudio:
        medium.kind = TMediaKind::mkAudio;
        break;
    case TAttachmentKind::akFile:
        medium.kind = TMediaKind::mkFile;
        break;
    }
    medium.name = attachment.name;
    medium.bytes = attachment.totalBytes;
    medium.key = key;
    return medium;
}

struct TMessagesSource::Impl
{
    QString path;
    const TContactNames& names;
    std::function<QString(const TMessageAttachment&)> keyOf;
    // The names' cache is not to be shared between reader threads.
    mutable std::mutex busy;
};

TMessagesSource::TMessagesSource(const QString& path, const TContactNames& names,
                                 std::function<QString(const TMessageAttachment&)> keyOf)
    : d(new Impl{path, names, std::move(keyOf)})
{
    // The store is opened only to be thrown away. This makes the constructor throw the store's
    // Error at once when the file is not a SQLite or Messages database, instead of failing on the
    // first read.
    const TMessagesStore check(path);
}

TMessagesSource::~TMessagesSource() = default;

QString TMessagesSource::appName() const
{
    return QCoreApplication::translate("Messages", "Messages");
}

std::vector<TSourceConversation> TMessagesSource::conversations() const
{
    // The lock is held for the whole read because conversationTitle and nameOf both fill the
    // names' cache.
    const std::lock_guard lock(d->busy);
    // A new store is opened for each call and closed when it goes out of scope, so no database
    // handle is kept between calls.
    const TMessagesStore store(d->path);
    std::vector<TSourceConversation> result;
    for (const TConversation& c : store.conversations()) {
        TSourceConversation s;
        s.id = QString::number(c.id);
        s.title = conversationTitle(c, d->names);
        for (const QString& member : c.members) {
            const QString name = d->names.nameOf(member);
            s.members << (name.isEmpty() ? member : name);
        }
        s.isGroup = c.isGroup;
        s.lastDateMs = c.lastDateMs;
        s.count = c.messageCount;
        result.push_back(std::move(s));
    }
    return result;
}

std::vector<TChatEntry> TMessagesSource::entries(const QString& conversationId) const
{
    bool ok = false;
    // A conversation id that is not a number throws the same error as an id with no conversation
    // behind it.
    const qint64 id = conversationId.toLongLong(&ok);
    if (!ok)
        throw Error(QStringLiteral("no such conversation: %1").arg(conversationId));
    const std::lock_guard lock(d->busy);
    const TMessagesStore store(d->path);
    TConversation conversation;
    // This is a linear search. When no conversation has the id, a default-constructed one is
    // passed to the renderer; when several have it, the last one wins.
    for (const TConversation& c : store.conversations())
        if (c.id == id)
            conversation = c;
    const std::vector<TMessage> messages = store.messages(id);
    // The Messages page's own words for senders and events.
    const TMessagesRenderer words(conversation, messages, d->names, {});
    std::vector<TChatEntry> result;
    result.reserve(messages.size());
    for (const TMessage& m : messages) {
        TChatEntry e;
        e.id = m.rowId;
        e.dateMs = m.dateMs;
        e.fromMe = m.fromMe;
        // Own messages leave the sender empty; the entry's fromMe flag says who wrote them.
        e.sender = m.fromMe ? QString() : words.senderName(m);
        // A nonzero itemType marks a group event. It becomes a notice holding only the event text,
        // with no attachments, reactions or edit flags.
        if (m.itemType != 0) {
            e.notice = true;
            e.text = words.eventText(m);
            result.push_back(std::move(e));
            continue;
        }
        e.deleted = m.unsent;
        e.edited = m.edited;
        // U+FFFC (the object replacement character) is removed from the text.
        e.text = QString(m.text).remove(QChar(0xFFFC));
        for (const TMessageAttachment& a : m.attachments)
            e.media.push_back(attachmentMedium(a, d->keyOf ? d->keyOf(a) : QString()));
        for (const TMessageReaction& r : m.reactions) {
            const QString glyph = reactionGlyph(r);
            // Reaction types unknown to reactionGlyph give an empty glyph and are dropped.
            if (glyph.isEmpty())
                continue;
            // The reactor is "Me" for the owner; otherwise the address-book name, else the raw
            // handle, as senders are named in entries().
            QString who = QCoreApplication::translate("Messages", "Me");
            if (!r.fromMe) {
                who = d->names.nameOf(r.sender);
                if (who.isEmpty())
                    who = r.sender;
            }
            e.reactions.push_back({glyph, who});
        }
        result.push_back(std::move(e));
    }
    return result;
}

void TMessagesSource::search(const QString& text, const TSearchSink& sink) const
{
    // The sms.db scan names senders by handle; the source names them as its entries do.
    TSearchSink named;
    named.cancelled = sink.cancelled;
    // The lambda uses this for the names and refers to the caller's sink, so the caller's sink
    // must still exist whenever a batch is delivered.
    named.deliver = [this, &sink](std::vector<TSearchHit>&& hits) {
        {
            // The lock covers only the renaming. It is released before the caller's deliver runs,
            // so that callback never runs while the mutex is held.
            const std::lock_guard lock(d->busy);
            for (TSearchHit& hit : hits) {
                // Own hits get an empty sender, as in entries(). Others keep their handle when the
                // address book has no name for it.
                const QString name = hit.fromMe ? QString() : d->names.nameOf(hit.sender);
                if (hit.fromMe)
                    hit.sender.clear();
                else if (!name.isEmpty())
                    hit.sender = name;
            }
        }
        // A sink without a deliver function is allowed; its hits are dropped.
        if (sink.deliver)
            sink.deliver(std::move(hits));
    };
    searchMessagesDatabase(d->path, text, named);
}
