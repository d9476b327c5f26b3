/*
 * Writes one conversation out as either a self-contained HTML folder with its media or a CSV file.
 * exportName cleans the conversation's display name for both. conversationOfDates can first narrow
 * a conversation to a date range. exportConversationFolder streams each row's entry into a
 * ChatPageWriter, with media placed in a relative media folder. exportConversationCsv writes one
 * line per row through a QSaveFile, taking the type name from messageTypeName and the text from
 * csvText.
 */
#include "chat/ChatExport.h"

#include "chat/ChatConversation.h"
#include "chat/ChatPage.h"
#include "chat/FriendInfo.h"
#include "tables/CsvWriter.h"
#include "util/Error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

QString exportName(const QString& displayName)
{
    constexpr qsizetype kMaxLength = 80;
    QString name;
    for (const QChar c : displayName) {
        // Control characters, path separators, the characters Windows forbids in names, and
        // Unicode format characters (invisible marks) each become '_'.
        const bool bad = c.unicode() < 0x20 || c == u'/' || c == u'\\' || c == u':' ||
                         c == u'*' || c == u'?' || c == u'"' || c == u'<' || c == u'>' ||
                         c == u'|' || c.category() == QChar::Other_Format;
        name.append(bad ? QChar(u'_') : c);
    }
    // Example: "  .a/b  " becomes ".a_b" after simplifying and "a_b" once the leading dots go. The
    // second trim removes a blank left at the end by the 80-character cut.
    name = name.simplified();
    while (name.startsWith(QLatin1Char('.')))
        name.remove(0, 1);
    name = name.left(kMaxLength).trimmed();
    return name.isEmpty() ? QStringLiteral("conversation") : name;
}

std::unique_ptr<TChatConversation> conversationOfDates(TChatSession& session,
                                                       const TChatConversation& conversation,
                                                       const TDateRange& range)
{
    std::vector<TChatRow> rows;
    for (int i = 0; i < conversation.count(); ++i)
        if (range.contains(conversation.row(i).createTime * 1000))
            rows.push_back(conversation.row(i));
    return std::make_unique<TChatConversation>(session, conversation.contact(), std::move(rows));
}

QString exportConversationFolder(TChatSession& session, TChatConversation& conversation,
                                 const QString& parent, const TChatSession::BuildHooks& hooks,
                                 const QString& range)
{
    const QString base = exportName(conversation.contact().DisplayName);
    QDir dir(parent);
    QString name = base;
    // Tries "Name", then "Name (2)", "Name (3)" and so on, taking the first that does not exist.
    // mkpath makes the folder and its media subfolder together.
    for (int n = 2; dir.exists(name); ++n)
        name = QStringLiteral("%1 (%2)").arg(base).arg(n);
    if (!dir.mkpath(name + QStringLiteral("/media")))
        throw Error(QStringLiteral("cannot create the folder %1").arg(dir.filePath(name)));
    const QString folder = dir.filePath(name);

    TMediaPlacement placement;
    // Media files are written below folder/media/, and the page links to them as "media/...", so
    // the links stay relative.
    placement.folder = folder + QStringLiteral("/media/");
    placement.prefix = QStringLiteral("media/");
    ChatPageWriter page;
    if (!range.isEmpty())
        page.addEntry(QStringLiteral("<div class=\"range\" style=\"text-align:center;color:#888;"
                                     "font-size:12px;padding:8px\">%1</div>")
                          .arg(htmlEscape(range)));
    conversation.setHooks(hooks);
    // Progress is reported and events are pumped only on every 256th row. For example, row 256 of
    // 1024 reports 25.
    for (int i = 0; i < conversation.count(); ++i) {
        if (hooks.progress && i % 256 == 0)
            hooks.progress(100.0 * i / conversation.count());
        if (hooks.pumpEvents && i % 256 == 0)
            hooks.pumpEvents();
        page.addEntry(conversation.entry(i, placement));
    }
    page.save(folder + QStringLiteral("/wechathistory.html"));
    if (hooks.progress)
        hooks.progress(100.0);
    return folder;
}

// Codes that are not mapped come out as their number, such as "10000".
QString messageTypeName(int type)
{
    switch (type) {
    case 1:
        return QStringLiteral("text");
    case 3:
        return QStringLiteral("image");
    case 34:
        return QStringLiteral("voice");
    case 43:
    case 62:
        return QStringLiteral("video");
    case 49:
        return QStringLiteral("link");
    case 50:
        return QStringLiteral("call");
    default:
        return QString::number(type);
    }
}

namespace {

QString csvText(const TChatConversation& conversation, int index)
{
    const TChatRow& r = conversation.row(index);
    switch (r.type) {
    // Image, voice and video rows (the codes messageTypeName names so) have an empty text column.
    case 3:
    case 34:
    case 43:
    case 62:
        return {};
    case 49: {
        // A link payload whose type is 17 gets a fixed label. Otherwise its non-empty title,
        // description and url are joined one per line.
        if (payloadField(r.message, "//type") == QLatin1String("17"))
            return QStringLiteral("实时位置信息");
        QStringList parts;
        for (const char* xpath : {"//title", "//des", "//url"}) {
            const QString part = trimControls(payloadField(r.message, xpath));
            if (!part.isEmpty())
                parts << part;
        }
        return parts.join(QLatin1Char('\n'));
    }
    case 50: {
        bool ok = false;
        const int secs = payloadField(r.message, "//duration").toInt(&ok);
        const int s = ok ? secs : 0;
        // The duration is shown as h:m:s without padding: 3725 gives "1:2:5", and a duration that
        // cannot be parsed gives "0:0:0".
        return QStringLiteral("%1:%2:%3").arg(s / 3600).arg(s / 60 % 60).arg(s % 60);
    }
    default:
        break;
    }
    // A group member's text starts with their id and a colon; the sender column has the name.
    if (conversation.isGroup() && !r.sent) {
        // A colon at position 0, or no colon at all, keeps the whole message. Otherwise one
        // newline after the colon is dropped as well.
        const qsizetype colon = r.message.indexOf(QLatin1Char(':'));
        if (colon > 0) {
            QString text = r.message.mid(colon + 1);
            if (text.startsWith(QLatin1Char('\n')))
                text.remove(0, 1);
            return text;
        }
    }
    return r.message;
}

} // namespace

void exportConversationCsv(TChatConversation& conversation, const QString& path)
{
    // QSaveFile writes to a temporary file. cancelWriting discards it on error, so an existing
    // file at path stays untouched until commit.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw Error(QStringLiteral("cannot write %1: %2").arg(path, file.errorString()));
    try {
        CsvWriter csv(&file);
        csv.addLine({QStringLiteral("time"), QStringLiteral("sender"), QStringLiteral("type"),
                     QStringLiteral("text")});
        for (int i = 0; i < conversation.count(); ++i)
            csv.addLine({conversation.row(i).date, conversation.senderName(i),
                         messageTypeName(conversation.row(i).type), csvText(conversation, i)});
        csv.finish();
    } catch (const Error& e) {
        file.cancelWriting();
        throw Error(QStringLiteral("cannot write %1: %2").arg(path, e.message()));
    }
    if (!file.commit())
        throw Error(QStringLiteral("cannot write %1: %2").arg(path, file.errorString()));
}

QString conversationCsvPath(const QString& folder, const QString& displayName)
{
    const QDir dir(folder);
    QString path = dir.filePath(exportName(displayName) + QStringLiteral(".csv"));
    // Gives "Name.csv", then "Name (2).csv" and so on, taking the first that does not exist.
    for (int n = 2; QFile::exists(path); ++n)
        path = dir.filePath(QStringLiteral("%1 (%2).csv").arg(exportName(displayName)).arg(n));
    return path;
}
