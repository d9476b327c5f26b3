/*
 * Exports one Messages conversation into a new folder that contains an HTML page, a CSV file and
 * copies of its attachments. exportConversation first copies every available attachment into an
 * "attachments" subfolder and records each copy in a hash keyed by the (message, attachment) index
 * pair. It then renders the page through TMessagesRenderer, whose link hooks consult that hash,
 * and writes the CSV through the same renderer's wording. backupAttachmentSource builds the
 * TAttachmentSource callbacks on top of a TStoredCopies, which the lambdas reference and do not
 * own.
 */
#include "chat/MessagesExport.h"

#include "app/RecordIndex.h"
#include "backup/StoredCopies.h"
#include "chat/MessagesPage.h"
#include "media/PictureReader.h"
#include "tables/CsvWriter.h"
#include "util/Error.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QHash>
#include <QLocale>
#include <QSaveFile>
#include <QUrl>

namespace {

QString localTime(qint64 ms)
{
    // A date of 0 means the message has none, so its CSV cell stays empty instead of showing the
    // epoch.
    return ms == 0 ? QString()
                   : QLocale().toString(QDateTime::fromMSecsSinceEpoch(ms).toLocalTime(),
                                        QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// QSaveFile only replaces the target on commit, so a failed write leaves no partial file; the
// failure becomes an Error naming the file.
void commitOrThrow(QSaveFile& file)
{
    if (!file.commit())
        throw Error(QStringLiteral("cannot write %1: %2").arg(file.fileName(), file.errorString()));
}

} // namespace

QString newFolderBelow(const QString& parent, const QString& name)
{
    QDir dir(parent);
    if (!dir.exists())
        throw Error(QStringLiteral("The folder %1 does not exist").arg(parent));
    // Tries name, then "name (2)" up to "name (999)", and creates the first one that is free. A
    // mkdir failure throws at once instead of moving on to the next candidate.
    for (int n = 1; n < 1000; ++n) {
        const QString candidate = n == 1 ? name : QStringLiteral("%1 (%2)").arg(name).arg(n);
        if (dir.exists(candidate))
            continue;
        if (!dir.mkdir(candidate))
            throw Error(QStringLiteral("cannot create %1").arg(dir.filePath(candidate)));
        return dir.filePath(candidate);
    }
    throw Error(QStringLiteral("cannot create %1").arg(dir.filePath(name)));
}


// Trace for "../a/b": each slash becomes "_", giving ".._a_b", and stripping the leading dots
// leaves "_a_b". Control characters below 0x20 and DEL are replaced the same way; the cut at 100
// counts UTF-16 units.
QString safeFileName(const QString& text)
{
    QString out;
    for (const QChar c : text) {
        if (c == u'/' || c == u'\\' || c.unicode() < 0x20 || c == QChar(0x7F))
            out += u'_';
        else
            out += c;
    }
    out = out.trimmed();
    while (out.startsWith(u'.'))
        out.remove(0, 1);
    if (out.size() > 100)
        out.truncate(100);
    if (out.isEmpty())
        out = QStringLiteral("Conversation");
    return out;
}

void saveConversationCsv(const QString& path, const TConversation& conversation,
                         const std::vector<TMessage>& messages, const TContactNames& names)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw Error(QStringLiteral("cannot write %1: %2").arg(path, file.errorString()));
    // The renderer words senders and events as the page does; its links are not used.
    const TMessagesRenderer words(conversation, messages, names, {});
    CsvWriter csv(&file);
    csv.addLine({QStringLiteral("Date"), QStringLiteral("From"), QStringLiteral("Text"),
                 QStringLiteral("Attachments"), QStringLiteral("Service")});
    for (const TMessage& m : messages) {
        QStringList attachments;
        for (const TMessageAttachment& a : m.attachments)
            attachments << a.name;
        // Rows with a nonzero itemType are group events and take the renderer's event sentence.
        // U+FFFC marks where attachments sit in the text, so it is dropped from the cell, and the
        // unsent notice replaces whatever text was left.
        QString text = m.itemType != 0 ? words.eventText(m) : m.text;
        text.remove(QChar(0xFFFC));
        if (m.unsent)
            text = QCoreApplication::translate("Messages", "This message was unsent");
        csv.addLine({localTime(m.dateMs), words.senderName(m), text,
                     attachments.join(QStringLiteral("; ")), m.service});
    }
    csv.finish();
    commitOrThrow(file);
}

TConversationExport exportConversation(const QString& parent, const QString& title,
                                       const TConversation& conversation,
                                       const std::vector<TMessage>& messages,
                                       const TContactNames& names, const TAttachmentSource& source,
                                       const QString& range)
{
    TConversationExport result;
    result.folder = newFolderBelow(parent, safeFileName(title));
    const QDir out(result.folder);
    const QString media = QStringLiteral("attachments");

    // Attachment (m, a) -> the file a click opens and the picture the page shows, relative.
    struct Written
    {
        QString file;
        QString picture;
    };
    QHash<quint64, Written> written;
    // Packs the message index into the high 32 bits and the attachment index into the low 32, e.g.
    // m=2, a=1 gives 0x0000000200000001.
    auto id = [](int m, int a) { return (quint64(quint32(m)) << 32) | quint32(a); };
    for (int m = 0; m < int(messages.size()); ++m) {
        const auto& attachments = messages[size_t(m)].attachments;
        for (int a = 0; a < int(attachments.size()); ++a) {
            const TMessageAttachment& att = attachments[size_t(a)];
            const QString key = source.keyOf ? source.keyOf(att) : QString();
            // Counted as missing when there is no key function, the key is empty, there is no
            // availability check, or that check says no.
            if (key.isEmpty() || !source.available || !source.available(key)) {
                ++result.missing;
                continue;
            }
            // The attachments folder is made lazily on the first copy, so an export without files
            // gets no empty folder.
            if (written.isEmpty() && !out.exists(media) && !out.mkdir(media))
                throw Error(QStringLiteral("cannot create %1").arg(out.filePath(media)));
            // Indices become 1-based in the name: the first attachment of the third message named
            // "photo.jpg" becomes "3-1 photo.jpg", which keeps names unique within the folder.
            const QString name = QStringLiteral("%1-%2 %3")
                                     .arg(m + 1)
                                     .arg(a + 1)
                                     .arg(safeFileName(att.name.isEmpty() ? QStringLiteral("file")
                                                                          : att.name));
            QSaveFile file(out.filePath(media + u'/' + name));
            if (!file.open(QIODevice::WriteOnly))
                throw Error(QStringLiteral("cannot write %1: %2").arg(file.fileName(), file.errorString()));
            source.writeContent(key, file);
            commitOrThrow(file);
            ++result.written;
            // Both the click target and the shown picture start as the copy itself. For HEIF, a
            // JPEG made beside it becomes the picture, while a click still opens the original.
            Written w{media + u'/' + name, media + u'/' + name};
            if (isHeifAttachment(att) && source.writeJpeg) {
                const QString jpeg = name + QStringLiteral(".jpg");
                if (source.writeJpeg(key, out.filePath(media + u'/' + jpeg)))
                    w.picture = media + u'/' + jpeg;
            }
            written.insert(id(m, a), w);
        }
    }

    TMessagesRenderer::Links links;
    // These hooks capture written and relative by reference, so the renderer is only valid inside
    // this function.
    links.available = [&](int m, int a) { return written.contains(id(m, a)); };
    // Each path segment is percent-encoded separately and rejoined with "/", so "attachments/1-1 a
    // b.jpg" becomes "attachments/1-1%20a%20b.jpg" and names containing "#" or "?" still resolve
    // as relative links.
    auto relative = [](const QString& path) {
        QString encoded;
        for (const QString& part : path.split(u'/'))
            encoded += (encoded.isEmpty() ? QString() : QStringLiteral("/")) +
                       QString::fromUtf8(QUrl::toPercentEncoding(part));
        return encoded;
    };
    links.picture = [&](int m, int a) { return relative(written.value(id(m, a)).picture); };
    links.open = [&](int m, int a) { return relative(written.value(id(m, a)).file); };
    const TMessagesRenderer renderer(conversation, messages, names, links);
    const QString entries = renderer.range(0, renderer.count());

    QSaveFile html(out.filePath(QStringLiteral("messages.html")));
    if (!html.open(QIODevice::WriteOnly))
        throw Error(QStringLiteral("cannot write %1: %2").arg(html.fileName(), html.errorString()));
    // Written as UTF-8 to match the page's meta charset.
    html.write(messagesExportPage(title, entries, range).toUtf8());
    commitOrThrow(html);
    // The CSV is written after the page, so if it fails the folder already holds messages.html and
    // the copied files.
    saveConversationCsv(out.filePath(QStringLiteral("messages.csv")), conversation, messages, names);
    return result;
}

TAttachmentSource backupAttachmentSource(
    TStoredCopies& copies, std::function<QString(const QString& treePath)> keyOfTreePath)
{
    TAttachmentSource source;
    // An attachment missing either its domain or its path has no tree path, so it gets an empty
    // key and is later counted as missing.
    source.keyOf = [keyOfTreePath = std::move(keyOfTreePath)](const TMessageAttachment& a) {
        if (a.domain.isEmpty() || a.path.isEmpty())
            return QString();
        return keyOfTreePath(treePathOf(a.domain, a.path));
    };
    // The lambdas hold copies by reference; the returned source must not outlive it.
    source.available = [&copies](const QString& key) { return copies.hasReadableCopy(key); };
    source.writeContent = [&copies](const QString& key, QIODevice& out) {
        copies.writeContent(copies.storedPath(key), out);
    };
    // A JPEG conversion that throws Error becomes false, so the export keeps only the original
    // file.
    source.writeJpeg = [&copies](const QString& key, const QString& path) {
        try {
            return writeJpegCopy(copies.readable(key), path);
        } catch (const Error&) {
            return false;
        }
    };
    return source;
}
