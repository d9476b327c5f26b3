/*
 * Exports a conversation for reading outside the program. saveEntriesCsv writes one CSV line per
 * entry. exportEntries first makes a new folder and copies each available medium into a "media"
 * folder inside it. It then renders messages.html, whose links find those copies by the same
 * (entry, medium) pair, and finally writes messages.csv. Every file goes through QSaveFile, so it
 * appears under its name only after a successful commit, and a failed open or commit throws Error
 * naming the file.
 */
#include "chat/ConversationExport.h"

#include "chat/ConversationPage.h"
#include "chat/MessagesExport.h"
#include "chat/MessagesPage.h"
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

// Zero means the entry has no time and gives an empty cell; any other value is shown in local time
// in a fixed pattern.
QString csvTime(qint64 ms)
{
    return ms == 0 ? QString()
                   : QLocale().toString(QDateTime::fromMSecsSinceEpoch(ms).toLocalTime(),
                                        QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

void openOrThrow(QSaveFile& file)
{
    if (!file.open(QIODevice::WriteOnly))
        throw Error(QStringLiteral("cannot write %1: %2").arg(file.fileName(), file.errorString()));
}

void commitOrThrow(QSaveFile& file)
{
    if (!file.commit())
        throw Error(QStringLiteral("cannot write %1: %2").arg(file.fileName(), file.errorString()));
}

// Packs entry index e into the high 32 bits and medium index a into the low ones, so each pair is
// a distinct key; for example e=2, a=1 gives 0x0000000200000001.
quint64 pairId(int e, int a)
{
    return (quint64(quint32(e)) << 32) | quint32(a);
}

} // namespace

void saveEntriesCsv(const QString& path, const std::vector<TChatEntry>& entries)
{
    QSaveFile file(path);
    openOrThrow(file);
    CsvWriter csv(&file);
    csv.addLine({QStringLiteral("Date"), QStringLiteral("From"), QStringLiteral("Text"),
                 QStringLiteral("Media")});
    for (const TChatEntry& e : entries) {
        QStringList media;
        for (const TEntryMedia& m : e.media)
            media << m.name;
        QString text = e.deleted ? QCoreApplication::translate("Conversation",
                                                               "This message was deleted")
                                 : plainEntryText(e);
        // A quoted message comes first, as its own "> sender: text" line.
        if (e.quotes)
            text = QStringLiteral("> %1: %2\n").arg(e.quoteSender, e.quoteText) + text;
        // A notice has no sender unless it was deleted; the account's own messages show as "Me".
        const QString from = e.notice && !e.deleted ? QString()
                             : e.fromMe ? QCoreApplication::translate("Conversation", "Me")
                                        : e.sender;
        csv.addLine({csvTime(e.dateMs), from, text, media.join(QStringLiteral("; "))});
    }
    csv.finish();
    commitOrThrow(file);
}

TEntriesExport exportEntries(const QString& parent, const TSourceConversation& conversation,
                             const std::vector<TChatEntry>& entries, const TMediaAccess& access,
                             const QString& range)
{
    TEntriesExport result;
    result.folder = newFolderBelow(parent, safeFileName(conversation.title));
    const QDir out(result.folder);
    const QString folder = QStringLiteral("media");

    QHash<quint64, QString> written; // (entry, medium) -> its file, relative to the page
    for (int e = 0; e < int(entries.size()); ++e) {
        const auto& media = entries[size_t(e)].media;
        for (int a = 0; a < int(media.size()); ++a) {
            const TEntryMedia& m = media[size_t(a)];
            // With no key, no availability hook, or a failed check, the medium is counted as
            // missing and gets no file and no link.
            if (m.key.isEmpty() || !access.available || !access.available(m.key)) {
                ++result.missing;
                continue;
            }
            // The folder is made only when the first medium is about to be copied, so an export
            // without media has no "media" folder.
            if (written.isEmpty() && !out.exists(folder) && !out.mkdir(folder))
                throw Error(QStringLiteral("cannot create %1").arg(out.filePath(folder)));
            // Positions are 1-based and keep names unique even when two media share a name: the
            // second medium of the first entry becomes "1-2 name".
            const QString name =
                QStringLiteral("%1-%2 %3").arg(e + 1).arg(a + 1).arg(safeFileName(m.name));
            QSaveFile file(out.filePath(folder + u'/' + name));
            openOrThrow(file);
            access.writeContent(m.key, file);
            commitOrThrow(file);
            ++result.written;
            // The link is percent-encoded so spaces and other characters stay valid in the page's
            // URL, while the file on disk keeps the plain name.
            written.insert(pairId(e, a), folder + u'/' +
                                             QString::fromUtf8(QUrl::toPercentEncoding(name)));
        }
    }

    TConversationRenderer::Links links;
    // These lambdas hold written by reference; the renderer calls them only inside this function.
    links.available = [&](int e, int a) { return written.contains(pairId(e, a)); };
    links.picture = [&](int e, int a) { return written.value(pairId(e, a)); };
    links.open = links.picture;
    const TConversationRenderer renderer(conversation, entries, links);
    QSaveFile html(out.filePath(QStringLiteral("messages.html")));
    openOrThrow(html);
    html.write(chatExportPage(conversation.title, conversationExtraStyle(),
                              renderer.range(0, renderer.count()), range)
                   .toUtf8());
    commitOrThrow(html);
    saveEntriesCsv(out.filePath(QStringLiteral("messages.csv")), entries);
    return result;
}
