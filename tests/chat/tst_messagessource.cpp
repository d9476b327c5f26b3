// The Messages database as a conversation source: the same conversations, senders, events,
// attachments, reactions and edits the Messages window shows, in the shared entry form, for
// each era of sms.db; its search finds what the sms.db scan finds, senders named as its entries
// name them.
#include "chat/ConversationPage.h"
#include "chat/MessageSearch.h"
#include "chat/MessagesPage.h"
#include "chat/MessagesSource.h"
#include "chat/MessagesStore.h"

#include "MessagesDatabases.h"
#include "SearchHits.h"
#include "PhoneDatabases.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using MessagesDatabases::Era;
// Registers Era so QTest data columns can carry it.
Q_DECLARE_METATYPE(Era)

namespace {

// Writes bytes to a named file in folder and returns its path; a failed open or a short write
// stops the run with qFatal, since every later step reads the file.
QString write(const QString& folder, const QString& name, const QByteArray& bytes)
{
    const QString path = QDir(folder).filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

} // namespace

class TestMessagesSource final : public QObject
{
    Q_OBJECT

private slots:
    void sameAsTheStore_data();
    void sameAsTheStore();
};

void TestMessagesSource::sameAsTheStore_data()
{
    // One row per sms.db layout, each with its own sample database.
    QTest::addColumn<Era>("era");
    QTest::newRow("iOS 5") << Era::Ios5;
    QTest::newRow("iOS 10") << Era::Ios10;
    QTest::newRow("iOS 17") << Era::Ios17;
}

void TestMessagesSource::sameAsTheStore()
{
    QFETCH(Era, era);
    qputenv("TZ", "UTC");
    QTemporaryDir dir;
    const QString db = write(dir.path(), QStringLiteral("sms.db"), MessagesDatabases::sms(era).db);
    const TContactNames names(
        write(dir.path(), QStringLiteral("AddressBook.sqlitedb"), PhoneDatabases::addressBook()));
    // The key function passes each attachment's path straight through, which is why media keys are
    // compared with attachment paths below.
    const TMessagesSource source(db, names, [](const TMessageAttachment& a) { return a.path; });
    const TMessagesStore store(db);

    // The store and the source read the same file, and the checks expect both to list
    // conversations, and the messages within them, in the same order.
    const auto conversations = store.conversations();
    const auto list = source.conversations();
    QCOMPARE(list.size(), conversations.size());
    int reactions = 0;
    int events = 0;
    int media = 0;
    for (size_t i = 0; i < list.size(); ++i) {
        const TConversation& c = conversations[i];
        QCOMPARE(list[i].id, QString::number(c.id));
        QCOMPARE(list[i].title, conversationTitle(c, names));
        QCOMPARE(list[i].isGroup, c.isGroup);
        QCOMPARE(list[i].count, c.messageCount);
        const auto messages = store.messages(c.id);
        const auto entries = source.entries(list[i].id);
        QCOMPARE(entries.size(), messages.size());
        const TMessagesRenderer words(c, messages, names, {});
        for (size_t m = 0; m < messages.size(); ++m) {
            const TMessage& msg = messages[m];
            const TChatEntry& e = entries[m];
            QCOMPARE(e.dateMs, msg.dateMs);
            QCOMPARE(e.fromMe, msg.fromMe);
            // Any nonzero itemType is a notice whose text is the renderer's event wording; sender,
            // media and reactions are not compared for notices.
            QCOMPARE(e.notice, msg.itemType != 0);
            if (e.notice) {
                QCOMPARE(e.text, words.eventText(msg));
                ++events;
                continue;
            }
            QCOMPARE(e.sender, msg.fromMe ? QString() : words.senderName(msg));
            // Entry text is the message text with its U+FFFC attachment markers removed.
            QCOMPARE(e.text, QString(msg.text).remove(QChar(0xFFFC)));
            QCOMPARE(e.deleted, msg.unsent);
            QCOMPARE(e.edited, msg.edited);
            QCOMPARE(e.media.size(), msg.attachments.size());
            for (size_t a = 0; a < e.media.size(); ++a) {
                QCOMPARE(e.media[a].name, msg.attachments[a].name);
                QCOMPARE(e.media[a].key, msg.attachments[a].path);
                ++media;
            }
            QCOMPARE(e.reactions.size(), msg.reactions.size());
            for (size_t r = 0; r < e.reactions.size(); ++r)
                QCOMPARE(e.reactions[r].glyph, reactionGlyph(msg.reactions[r]));
            reactions += int(e.reactions.size());
        }
        // The shared renderer escapes what the database holds.
        const TConversationRenderer renderer(list[i], entries, {});
        // Every entry goes through the shared renderer, which must leave no script element from
        // the sample's text.
        const QString html = renderer.range(0, renderer.count());
        QVERIFY(!html.contains(QLatin1String("<script")));
    }
    // A word of a received message, searched both ways: the same hits; the source's senders
    // are its entries' names.
    QString word;
    // Takes the first four characters of the first received, non-notice text that is at least four
    // long; the break ends the entry loop and the outer condition stops once a word is set.
    for (size_t i = 0; i < list.size() && word.isEmpty(); ++i)
        for (const TChatEntry& e : source.entries(list[i].id))
            if (!e.fromMe && !e.notice && e.text.size() >= 4) {
                word = e.text.left(4);
                break;
            }
    QVERIFY(!word.isEmpty());
    // The direct sms.db scan and the source's search must report the same hits in the same order.
    const auto scanned = hitsOf([&](const TSearchSink& s) { searchMessagesDatabase(db, word, s); });
    const auto found = hitsOf([&](const TSearchSink& s) { source.search(word, s); });
    QVERIFY(!found.empty());
    QCOMPARE(found.size(), scanned.size());
    for (size_t h = 0; h < found.size(); ++h) {
        QCOMPARE(found[h].conversation, scanned[h].conversation);
        QCOMPARE(found[h].messageId, scanned[h].messageId);
        QCOMPARE(found[h].snippet, scanned[h].snippet);
        // Each hit's sender must equal the sender of the entry with the same message id in that
        // conversation.
        const auto entries = source.entries(found[h].conversation);
        const auto e = std::find_if(entries.begin(), entries.end(),
                                    [&](const TChatEntry& x) { return x.id == found[h].messageId; });
        QVERIFY(e != entries.end());
        QCOMPARE(found[h].sender, e->sender);
    }

    // Each era's sample has attachments; the later ones reactions and group events too.
    QVERIFY(media > 0);
    // Only the iOS 5 sample may lack reactions and group events.
    if (era != Era::Ios5) {
        QVERIFY(reactions > 0);
        QVERIFY(events > 0);
    }
}

QTEST_GUILESS_MAIN(TestMessagesSource)
#include "tst_messagessource.moc"
