/*
 * Tests the messages reader against sample sms.db files from several iOS eras, a real backup when
 * one is present, a database with rows only in its write-ahead log, a long sample and hand-made
 * broken databases, and also tests contact-name lookup and name ordering. initTestCase writes the
 * shared samples into one temporary folder and opens the address book once. Each data-driven slot
 * then picks a sample, opens a TMessagesStore on it and checks conversations() and messages(id)
 * against expected tables. summary() flattens each message to one line, so a whole conversation
 * compares as a QStringList. Tests that need a file of their own build it in a local QTemporaryDir
 * or work folder.
 */
#include "chat/MessagesStore.h"
#include "tables/PersonalDataQueries.h"
#include "util/Error.h"
#include "util/WorkFolder.h"

#include "MessagesDatabases.h"
#include "PhoneDatabases.h"
#include "SampleBackup.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include <map>
#include <memory>

using MessagesDatabases::Era;
// Both enums travel through QTest data columns, and addColumn/QFETCH only accept registered
// metatypes.
Q_DECLARE_METATYPE(Era)
Q_DECLARE_METATYPE(TMessagesStore::Schema)

namespace {

// summary() prints this character as "[obj]"; in the expected rows each occurrence sits beside a
// listed file.
const QString kObject = QString(QChar(0xFFFC));
const QString kZhang = QStringLiteral("张伟");
const QString kZoe = QStringLiteral("Zoë Müller-Lüdenscheid");
// A group title with markup, expected back unchanged in titles and in event lines.
const QString kGroup = QStringLiteral("<script>alert('name')</script> Family");

QString iso(qint64 ms)
{
    // 0 prints as the empty string, so "no date" rows expect QString(); a timestamp of exactly the
    // Unix epoch would print empty too.
    return ms == 0 ? QString()
                   : QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(Qt::ISODateWithMs);
}

QString write(const QString& folder, const QString& name, const QByteArray& bytes)
{
    const QString path = QDir(folder).filePath(name);
    QFile file(path);
    // qFatal rather than QVERIFY, since the helper runs outside a test function's return path and
    // the test cannot go on without the file.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

// One line per message: who, text, flags, files and reactions; compared as tables below.
QString summary(const TMessage& m)
{
    // The sender is the raw handle, not a contact name, which is why the expected rows show
    // numbers such as 13800138000.
    QString line = m.fromMe ? QStringLiteral("me") : m.sender;
    // replace() works on a copy, so the message's own text stays untouched.
    line += QStringLiteral(": ") + QString(m.text).replace(kObject, QStringLiteral("[obj]"));
    if (m.edited)
        line += QStringLiteral(" [edited]");
    if (m.unsent)
        line += QStringLiteral(" [unsent]");
    // Event lines show type/action, then title and other handle; an empty title leaves two spaces,
    // as in "[event 1/0  +14155550123]".
    if (m.itemType != 0)
        line += QStringLiteral(" [event %1/%2 %3 %4]")
                    .arg(m.itemType)
                    .arg(m.groupActionType)
                    .arg(m.groupTitle, m.otherHandle);
    for (const TMessageAttachment& a : m.attachments)
        line += QStringLiteral(" {%1 %2}").arg(a.name, a.mimeType);
    // Sender and emoji are joined with no space, giving entries such as "(2006 me🎂)" for my emoji
    // reaction.
    for (const TMessageReaction& r : m.reactions)
        line += QStringLiteral(" (%1 %2%3)")
                    .arg(r.type)
                    .arg(r.fromMe ? QStringLiteral("me") : r.sender, r.emoji);
    return line;
}

// A hand-made database: statements run on a fresh file.
QString handMade(const QString& folder, const QString& name, const QStringList& statements)
{
    const QString path = QDir(folder).filePath(name);
    {
        // The connection is named after the file, so each call gets its own connection; the inner
        // block destroys db and q before removeDatabase, which otherwise warns that the connection
        // is still in use.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        if (!db.open())
            qFatal("cannot create %s", qPrintable(path));
        QSqlQuery q(db);
        for (const QString& sql : statements)
            if (!q.exec(sql))
                qFatal("%s: %s", qPrintable(sql), qPrintable(q.lastError().text()));
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return path;
}

} // namespace

class TestMessagesStore : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void dateRule_data();
    void dateRule();
    void realIos14Sms();
    void conversations_data();
    void conversations();
    void messages_data();
    void messages();
    void attachmentsMapToTheBackup_data();
    void attachmentsMapToTheBackup();
    void contactNames_data();
    void contactNames();
    void personNameOrder_data();
    void personNameOrder();
    void rowsInTheWriteAheadLog();
    void longConversation();
    void hostileRows();
    void notAMessagesDatabase_data();
    void notAMessagesDatabase();

private:
    // Lives as long as the test object, so every sample file survives from initTestCase through
    // the last slot.
    QTemporaryDir m_dir;
    // Kept beside the file paths so tests can read each sample's missingFiles list.
    std::map<Era, MessagesDatabases::Sample> m_samples;
    std::map<Era, QString> m_sms;
    QString m_oldSms;   // the iOS 6 database of the old demo
    QString m_chatless; // the same without its chat tables, as a trimmed database comes
    QString m_addressBook;
    // One lookup object is shared by every slot, so its cache carries over between rows.
    std::unique_ptr<TContactNames> m_names;
};

void TestMessagesStore::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // The file name uses the enum's integer value, so each era gets a distinct file.
    for (Era era : {Era::Ios5, Era::Ios10, Era::Ios17}) {
        m_samples[era] = MessagesDatabases::sms(era);
        m_sms[era] =
            write(m_dir.path(), QStringLiteral("sms-%1.db").arg(int(era)), m_samples[era].db);
    }
    m_oldSms = write(m_dir.path(), QStringLiteral("sms-old.db"), PhoneDatabases::sms());
    // The same bytes as m_oldSms; the three chat tables are dropped below to get the chatless
    // variant.
    m_chatless = write(m_dir.path(), QStringLiteral("sms-chatless.db"), PhoneDatabases::sms());
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), "chatless");
        db.setDatabaseName(m_chatless);
        QVERIFY(db.open());
        QSqlQuery q(db);
        for (const char* table : {"chat", "chat_message_join", "chat_handle_join"})
            QVERIFY(q.exec(QStringLiteral("DROP TABLE %1").arg(QLatin1String(table))));
        // Releases the last statement before close() and removeDatabase(), which need no query
        // still active on the connection.
        q.finish();
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("chatless"));
    m_addressBook =
        write(m_dir.path(), QStringLiteral("AddressBook.sqlitedb"), PhoneDatabases::addressBook());
    m_names = std::make_unique<TContactNames>(m_addressBook);
}

void TestMessagesStore::dateRule_data()
{
    QTest::addColumn<qint64>("stored");
    QTest::addColumn<TMessagesStore::Schema>("schema");
    QTest::addColumn<QString>("expected");
    using S = TMessagesStore::Schema;
    QTest::newRow("0 is the first second of 2001")
        << qint64(0) << S::Ios6 << QStringLiteral("2001-01-01T00:00:00.000Z");
    // The two schemas disagree on a stored 0: iOS 5 treats it as missing, iOS 6 as the epoch
    // itself.
    QTest::newRow("0 is no date, iOS 5") << qint64(0) << S::Ios5 << QString();
    QTest::newRow("seconds since 2001")
        << qint64(500000000) << S::Ios6 << QStringLiteral("2016-11-05T00:53:20.000Z");
    QTest::newRow("one second") << qint64(1) << S::Ios6
                                << QStringLiteral("2001-01-01T00:00:01.000Z");
    QTest::newRow("before 2001") << qint64(-1) << S::Ios6
                                 << QStringLiteral("2000-12-31T23:59:59.000Z");
    // 1e11 seconds is 1e14 ms; adding the 978307200000 ms between the Unix epoch and the store's
    // epoch gives 100978307200000, so this is the largest value still read as seconds.
    QTest::newRow("1e11 still counts seconds")
        << qint64(100000000000) << S::Ios6 << iso(100978307200000);
    // One more than 1e11 switches to nanoseconds: 100000000001 ns is just over 100 s, so the
    // expected time is 1 min 40 s past the epoch.
    QTest::newRow("above 1e11 counts nanoseconds")
        << qint64(100000000001) << S::Ios6 << QStringLiteral("2001-01-01T00:01:40.000Z");
    // 588813210539788032 ns is 588813210.539… s; milliseconds are truncated to .539, which matches
    // the expected text.
    QTest::newRow("nanoseconds of the real iOS 14 message")
        << qint64(588813210539788032) << S::Ios6 << QStringLiteral("2019-08-29T23:13:30.539Z");
    QTest::newRow("iOS 5 counts Unix seconds")
        << qint64(1325376000) << S::Ios5 << QStringLiteral("2012-01-01T00:00:00.000Z");
    // The maximum qint64 in seconds cannot become milliseconds without overflow, and the expected
    // empty string means messageDateMs returns 0.
    QTest::newRow("iOS 5, no overflow")
        << qint64(std::numeric_limits<qint64>::max()) << S::Ios5 << QString();
}

void TestMessagesStore::dateRule()
{
    QFETCH(qint64, stored);
    QFETCH(TMessagesStore::Schema, schema);
    QFETCH(QString, expected);
    QCOMPARE(iso(messageDateMs(stored, schema)), expected);
}

void TestMessagesStore::realIos14Sms()
{
    const QString folder = QStringLiteral(FERROWICK_REAL_BACKUPS "/ios14-manifest-db");
    const QString sms = folder + QStringLiteral("/3d/3d0d7e5fb2ce288813306e4d4636395e047a3d28");
    // The real backup is optional, so without it the test is skipped rather than failed.
    if (!QFile::exists(sms))
        QSKIP("the real backup is not beside the clone");
    // The folder listing taken here is compared at the end, so opening the store must neither add
    // nor remove any file beside the real database.
    const QStringList before = QDir(folder + QStringLiteral("/3d")).entryList(QDir::Files);
    // Trimmed by its publishers to message and handle: one conversation per correspondent.
    TMessagesStore store(sms);
    QCOMPARE(store.schema(), TMessagesStore::Schema::Ios6);
    const auto conversations = store.conversations();
    QCOMPARE(conversations.size(), size_t(1));
    QCOMPARE(conversations[0].messageCount, 1);
    // A default TContactNames knows no one, so the title falls back to the handle itself.
    QCOMPARE(conversationTitle(conversations[0], TContactNames()), QStringLiteral("apple"));
    const auto messages = store.messages(conversations[0].id);
    QCOMPARE(messages.size(), size_t(1));
    QCOMPARE(messages[0].text, QStringLiteral("Please click here https://badbadbad.example.org/"));
    QCOMPARE(iso(messages[0].dateMs), QStringLiteral("2019-08-29T23:13:30.539Z"));
    QCOMPARE(conversations[0].lastDateMs, messages[0].dateMs);
    QCOMPARE(messages[0].sender, QStringLiteral("apple"));
    QCOMPARE(messages[0].service, QStringLiteral("SMS"));
    QCOMPARE(QDir(folder + QStringLiteral("/3d")).entryList(QDir::Files), before);
}

void TestMessagesStore::conversations_data()
{
    QTest::addColumn<QString>("which");
    QTest::addColumn<TMessagesStore::Schema>("schema");
    // Newest first: "title | messages | group", then the newest conversation's last date.
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<QString>("newest");
    using S = TMessagesStore::Schema;
    // %1 and %2 are Zoë's and 张伟's message counts, which differ by era: 5 and 6 for iOS 17, 4 and
    // 5 for iOS 10.
    const QStringList modern{QStringLiteral("+14155550123 | 1 | no"),
                             kZoe + QStringLiteral(", +14155550123 | 2 | group"),
                             kGroup + QStringLiteral(" | 5 | group"),
                             kZoe + QStringLiteral(" | %1 | no"),
                             kZhang + QStringLiteral(" | %2 | no")};
    QTest::newRow("iOS 17") << QStringLiteral("17") << S::Ios6
                            << QStringList{modern[0], modern[1], modern[2], modern[3].arg(5),
                                           modern[4].arg(6)}
                            << QStringLiteral("2023-10-26T09:06:40.000Z");
    QTest::newRow("iOS 10") << QStringLiteral("10") << S::Ios6
                            << QStringList{modern[0], modern[1], modern[2], modern[3].arg(4),
                                           modern[4].arg(5)}
                            << QStringLiteral("2016-11-05T02:00:00.000Z");
    // The iOS 5 sample holds only three conversations; the group's title still lists both members.
    QTest::newRow("iOS 5") << QStringLiteral("5") << S::Ios5
                           << QStringList{kZoe + QStringLiteral(" | 2 | no"),
                                          kZoe + QStringLiteral(", +14155550123 | 2 | group"),
                                          kZhang + QStringLiteral(" | 3 | no")}
                           << QStringLiteral("2012-01-01T02:01:00.000Z");
    QTest::newRow("iOS 6") << QStringLiteral("old") << S::Ios6
                           << QStringList{kZhang + QStringLiteral(", ") + kZoe +
                                              QStringLiteral(" | 1 | group"),
                                          QStringLiteral("+14155550123 | 2 | no"),
                                          kZhang + QStringLiteral(" | 3 | no"),
                                          kZoe + QStringLiteral(" | 1 | no")}
                           << QStringLiteral("2015-04-06T08:00:00.000Z");
    // No chat tables: one conversation per handle, the messages without one together.
    QTest::newRow("iOS 6 without chat tables")
        << QStringLiteral("chatless") << S::Ios6
        << QStringList{QStringLiteral(" | 1 | no"), QStringLiteral("+14155550123 | 2 | no"),
                       kZhang + QStringLiteral(" | 3 | no"), kZoe + QStringLiteral(" | 1 | no")}
        << QStringLiteral("2015-04-06T08:00:00.000Z");
}

void TestMessagesStore::conversations()
{
    QFETCH(QString, which);
    QFETCH(TMessagesStore::Schema, schema);
    QFETCH(QStringList, expected);
    QFETCH(QString, newest);
    // Any value other than the four named ones falls through to the chatless sample.
    const QString path = which == QLatin1String("17")    ? m_sms[Era::Ios17]
                         : which == QLatin1String("10")  ? m_sms[Era::Ios10]
                         : which == QLatin1String("5")   ? m_sms[Era::Ios5]
                         : which == QLatin1String("old") ? m_oldSms
                                                         : m_chatless;
    TMessagesStore store(path);
    QCOMPARE(store.schema(), schema);
    QStringList actual;
    const auto list = store.conversations();
    for (const TConversation& c : list)
        actual << QStringLiteral("%1 | %2 | %3")
                      .arg(conversationTitle(c, *m_names))
                      .arg(c.messageCount)
                      .arg(c.isGroup ? QStringLiteral("group") : QStringLiteral("no"));
    QCOMPARE(actual, expected);
    // front() assumes at least one conversation, which every row provides.
    QCOMPARE(iso(list.front().lastDateMs), newest);
    // Checks the newest-first order over the whole list, not only the first entry.
    for (size_t i = 1; i < list.size(); ++i)
        QVERIFY(list[i - 1].lastDateMs >= list[i].lastDateMs);
}

void TestMessagesStore::messages_data()
{
    QTest::addColumn<Era>("era");
    QTest::addColumn<QString>("conversation"); // its title
    QTest::addColumn<QStringList>("expected"); // summary() of each message, oldest first
    QTest::addColumn<QString>("first");        // date of the first one
    // Six messages, including the HEIC picture and the edited flag, which the iOS 10 sample lacks.
    QTest::newRow("iOS 17, one to one, SMS")
        << Era::Ios17 << kZhang
        << QStringList{QStringLiteral("13800138000: 晚上一起吃饭吗？"),
                       QStringLiteral("13800138000: Bring an umbrella"),
                       QStringLiteral("me: 好的，七点见 😊"),
                       QStringLiteral("13800138000: [obj] {IMG_0001.HEIC image/heic}"),
                       QStringLiteral("me: Looks great! Where was that? [edited]"),
                       QStringLiteral("me: [obj] {IMG_0002.JPG image/jpeg} (2000 13800138000)")}
        << QStringLiteral("2023-10-26T08:00:00.000Z");
    // The unsent message has empty text, so its line reads "sender:  [unsent]" with two spaces.
    QTest::newRow("iOS 17, media, unsent, a file missing")
        << Era::Ios17 << kZoe
        << QStringList{QStringLiteral("+49301234567: [obj]Here is the video {Saturday.mp4 "
                                      "video/mp4}"),
                       QStringLiteral("me: [obj] {Audio Message.caf audio/x-caf}"),
                       QStringLiteral("+49301234567:  [unsent]"),
                       QStringLiteral("+49301234567: [obj][obj] {Menu.pdf application/pdf} "
                                      "{IMG_0006.JPG image/jpeg}"),
                       QStringLiteral("me: Danke, bis morgen!")}
        << QStringLiteral("2023-10-26T08:16:40.000Z");
    // The like stands, the laugh was taken back, my emoji stands; a dislike aimed at another
    // chat's message is nowhere.
    const QStringList group{
        QStringLiteral("me:  [event 1/0  +14155550123]"),
        QStringLiteral("me:  [event 2/0 %1 ]").arg(kGroup),
        QStringLiteral("13800138000: <script>alert('text')</script>"),
        QStringLiteral("+49301234567: Wer bringt den Kuchen mit? (2001 +14155550123)"),
        QStringLiteral("me: Ich!")};
    // iOS 17 adds my birthday-emoji reaction (type 2006) to the cake question; otherwise it
    // matches the shared group list.
    QTest::newRow("iOS 17, group")
        << Era::Ios17 << kGroup
        << QStringList{group[0], group[1], group[2], group[3] + QStringLiteral(" (2006 me🎂)"),
                       group[4]}
        << QStringLiteral("2023-10-26T08:33:20.000Z");
    QTest::newRow("iOS 10, one to one")
        << Era::Ios10 << kZhang
        << QStringList{QStringLiteral("13800138000: 晚上一起吃饭吗？"),
                       QStringLiteral("13800138000: Bring an umbrella"),
                       QStringLiteral("me: 好的，七点见 😊"),
                       QStringLiteral("me: Looks great! Where was that?"),
                       QStringLiteral("me: [obj] {IMG_0002.JPG image/jpeg} (2000 13800138000)")}
        << QStringLiteral("2016-11-05T00:53:20.000Z");
    // The iOS 10 group matches the shared list exactly, with no emoji reaction.
    QTest::newRow("iOS 10, group")
        << Era::Ios10 << kGroup << group << QStringLiteral("2016-11-05T01:26:40.000Z");
    // An iOS 5 MMS lists its picture with no [obj] marker in the text.
    QTest::newRow("iOS 5, SMS with an MMS")
        << Era::Ios5 << kZhang
        << QStringList{QStringLiteral("13800138000: 新年快乐！"),
                       QStringLiteral("me: Happy new year!"),
                       QStringLiteral("13800138000: Look at this {IMG_0100.jpg image/jpeg}")}
        << QStringLiteral("2012-01-01T00:00:00.000Z");
    // In the iOS 5 group, the sender handle keeps its spaces as stored, "+49 30 1234567".
    QTest::newRow("iOS 5, group") << Era::Ios5 << kZoe + QStringLiteral(", +14155550123")
                                  << QStringList{QStringLiteral("+49 30 1234567: Wer kommt heute?"),
                                                 QStringLiteral("me: Ich komme um acht")}
                                  << QStringLiteral("2012-01-01T01:00:00.000Z");
    QTest::newRow("iOS 5, iMessage")
        << Era::Ios5 << kZoe
        << QStringList{QStringLiteral("zoe.mueller@example.de: Hi from iMessage"),
                       QStringLiteral("me: Hi Zoë")}
        << QStringLiteral("2012-01-01T02:00:00.000Z");
}

void TestMessagesStore::messages()
{
    QFETCH(Era, era);
    QFETCH(QString, conversation);
    QFETCH(QStringList, expected);
    QFETCH(QString, first);
    TMessagesStore store(m_sms[era]);
    const auto list = store.conversations();
    // Conversations are found by title, so each title must be unique within its sample.
    const auto it = std::find_if(list.begin(), list.end(), [&](const TConversation& c) {
        return conversationTitle(c, *m_names) == conversation;
    });
    QVERIFY2(it != list.end(), qPrintable(conversation));
    const auto messages = store.messages(it->id);
    QStringList actual;
    for (const TMessage& m : messages)
        actual << summary(m);
    QCOMPARE(actual, expected);
    // The count stored on the conversation must equal the number of messages actually returned.
    QCOMPARE(int(messages.size()), it->messageCount);
    QCOMPARE(iso(messages.front().dateMs), first);
    for (size_t i = 1; i < messages.size(); ++i)
        QVERIFY(messages[i - 1].dateMs <= messages[i].dateMs);
    // A conversation's last date is the date of its newest message.
    QCOMPARE(it->lastDateMs, messages.back().dateMs);
    // iOS 5 rows skip the service check, since only the later samples are held to SMS or iMessage.
    if (era != Era::Ios5)
        for (const TMessage& m : messages)
            QVERIFY2(m.service == QLatin1String("SMS") || m.service == QLatin1String("iMessage"),
                     qPrintable(m.guid));
}

void TestMessagesStore::attachmentsMapToTheBackup_data()
{
    QTest::addColumn<Era>("era");
    QTest::addColumn<int>("present");
    // Five files present for iOS 17 and four for iOS 10; each era lacks exactly one more file.
    QTest::newRow("iOS 17, ~/ paths") << Era::Ios17 << 5;
    QTest::newRow("iOS 10, /var/mobile/ paths") << Era::Ios10 << 4;
}

void TestMessagesStore::attachmentsMapToTheBackup()
{
    QFETCH(Era, era);
    QFETCH(int, present);
    // The sample goes into a backup as the demo does it; each file the model names is either
    // an entry of MediaDomain there or the one the backup lacks.
    SampleBackup backup;
    // Builds the backup the way the demo does; only MediaDomain entries are kept, keyed by
    // relative path.
    MessagesDatabases::addMessages(backup, era);
    QHash<QString, QByteArray> entries;
    for (const SampleBackup::Entry& e : backup.entries())
        if (e.domain == QLatin1String("MediaDomain"))
            entries.insert(e.path, e.content);
    TMessagesStore store(m_sms[era]);
    int found = 0;
    QStringList missing;
    for (const TConversation& c : store.conversations())
        for (const TMessage& m : store.messages(c.id))
            for (const TMessageAttachment& a : m.attachments) {
                QCOMPARE(a.domain, QStringLiteral("MediaDomain"));
                // Attachment paths are relative to the domain and end in the attachment's display
                // name.
                QVERIFY2(a.path.startsWith(QLatin1String("Library/SMS/Attachments/")) &&
                             a.path.endsWith(QLatin1Char('/') + a.name),
                         qPrintable(a.path));
                if (entries.contains(a.path)) {
                    ++found;
                    // The size the store reports must match the bytes actually placed in the
                    // backup.
                    QCOMPARE(a.totalBytes, qint64(entries[a.path].size()));
                } else {
                    missing << a.path;
                }
            }
    QCOMPARE(found, present);
    // The absent file is exactly the one the sample declares missing, and there is only one.
    QCOMPARE(missing, m_samples[era].missingFiles);
    QCOMPARE(missing.size(), 1);
    if (era == Era::Ios17) {
        // Bytes 4 to 11 of an HEIC file read "ftypheic", so this finds a real image, not a stub.
        const auto heic = std::find_if(entries.begin(), entries.end(), [](const QByteArray& b) {
            return b.mid(4, 8) == "ftypheic";
        });
        QVERIFY2(heic != entries.end(), "a real HEIC file");
    }
}

void TestMessagesStore::contactNames_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("name");
    // The address book holds +8613800138000 and 13900139000 (张伟), +49 30 1234567 and
    // zoe.mueller@example.de (Zoë).
    QTest::newRow("same spelling") << QStringLiteral("+8613800138000") << kZhang;
    QTest::newRow("without country code") << QStringLiteral("13800138000") << kZhang;
    QTest::newRow("00 prefix and spaces") << QStringLiteral("0086 138 0013 8000") << kZhang;
    QTest::newRow("dashes") << QStringLiteral("138-0013-8000") << kZhang;
    QTest::newRow("second number") << QStringLiteral("+86 139 0013 9000") << kZhang;
    // Only the trailing nine digits are compared: +1 338 0013 8000 and 13800138000 both end in
    // 800138000.
    QTest::newRow("last nine digits decide") << QStringLiteral("+1 338 0013 8000") << kZhang;
    QTest::newRow("one digit off") << QStringLiteral("13800138001") << QString();
    QTest::newRow("compact") << QStringLiteral("+49301234567") << kZoe;
    QTest::newRow("national") << QStringLiteral("030 1234567") << kZoe;
    // Seven digits still match the longer stored number; the next row shows that six do not.
    QTest::newRow("seven digits against eleven") << QStringLiteral("1234567") << kZoe;
    QTest::newRow("six digits are a short code") << QStringLiteral("234567") << QString();
    QTest::newRow("e-mail in other case") << QStringLiteral("ZOE.Mueller@Example.DE") << kZoe;
    QTest::newRow("other e-mail") << QStringLiteral("zoe.mueller@example.com") << QString();
    QTest::newRow("nobody") << QStringLiteral("+14155550123") << QString();
    // An empty address and a name without digits both expect no name.
    QTest::newRow("empty") << QString() << QString();
    QTest::newRow("no digits") << QStringLiteral("apple") << QString();
}

void TestMessagesStore::contactNames()
{
    QFETCH(QString, address);
    QFETCH(QString, name);
    QCOMPARE(m_names->nameOf(address), name);
    // Asking twice must give the same answer once the first lookup has filled the cache.
    QCOMPARE(m_names->nameOf(address), name); // the second answer comes from the cache
    // A default-constructed lookup has no address book, so it answers empty for every row.
    QCOMPARE(TContactNames().nameOf(address), QString());
}

void TestMessagesStore::personNameOrder_data()
{
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("last");
    QTest::addColumn<QString>("name");
    // In CJK names the family name comes first with no space; Latin names put the given name first
    // and add a space.
    QTest::newRow("chinese") << QStringLiteral("伟") << QStringLiteral("张") << QStringLiteral("张伟");
    QTest::newRow("japanese kanji and kana") << QStringLiteral("さくら") << QStringLiteral("山田")
                                             << QStringLiteral("山田さくら");
    QTest::newRow("korean") << QStringLiteral("민준") << QStringLiteral("김") << QStringLiteral("김민준");
    QTest::newRow("latin") << QStringLiteral("Zoë") << QStringLiteral("Müller") << QStringLiteral("Zoë Müller");
    // When the two parts use different scripts, the Latin order with a space is kept.
    QTest::newRow("mixed scripts stay as written")
        << QStringLiteral("Wei") << QStringLiteral("张") << QStringLiteral("Wei 张");
    QTest::newRow("chinese given name only") << QStringLiteral("伟") << QString() << QStringLiteral("伟");
    // A blank given name is dropped rather than leaving a leading space.
    QTest::newRow("latin last name only") << QStringLiteral(" ") << QStringLiteral("Smith") << QStringLiteral("Smith");
    // 𠀋 lies outside the Basic Multilingual Plane and is a surrogate pair in QString, but it still
    // counts as Han.
    QTest::newRow("han with a rare character") << QStringLiteral("𠀋") << QStringLiteral("陈")
                                               << QStringLiteral("陈𠀋");
}

void TestMessagesStore::personNameOrder()
{
    QFETCH(QString, first);
    QFETCH(QString, last);
    QFETCH(QString, name);
    QCOMPARE(personName(first, last), name);
}

void TestMessagesStore::rowsInTheWriteAheadLog()
{
    // A phone's sms.db often holds its newest rows only in sms.db-wal; the readable copy in the
    // working folder carries it beside the database, and those rows must show.
    const auto pair = PhoneDatabases::withRowsInWal(
        m_samples[Era::Ios17].db,
        {QStringLiteral("INSERT INTO message (ROWID, guid, text, handle_id, service, date) "
                        "VALUES (500, 'W-1', 'Only in the log', 3, 'SMS', 730000000000000000)"),
         QStringLiteral("INSERT INTO chat_message_join (chat_id, message_id) VALUES (5, 500)")});
    TWorkFolder work(QStringLiteral("messages"));
    // The log must sit beside the database under the same name plus -wal for SQLite to read it.
    const QString db = write(work.path(), QStringLiteral("sms.db"), pair.db);
    write(work.path(), QStringLiteral("sms.db-wal"), pair.wal);
    TMessagesStore store(db);
    const auto list = store.conversations();
    // The logged row makes chat 5 the newest conversation: one sample message plus the row from
    // the log.
    QCOMPARE(list.front().id, qint64(5));
    QCOMPARE(list.front().messageCount, 2);
    // 730000000000000000 is read as nanoseconds, i.e. 730000000 s after the epoch, which matches
    // the expected text.
    QCOMPARE(iso(list.front().lastDateMs), QStringLiteral("2024-02-19T01:46:40.000Z"));
    QCOMPARE(store.messages(5).back().text, QStringLiteral("Only in the log"));
}

void TestMessagesStore::longConversation()
{
    // The benchmark's conversation, small: every 50th message a picture, every 20th answered
    // by a reaction (from me on every 40th), none of them listed as a message.
    QTemporaryDir dir;
    // With 200 messages the rules give 4 pictures (every 50th) and 10 reactions (every 20th), 5 of
    // them from me (every 40th).
    const auto sample = MessagesDatabases::longConversation(200);
    TMessagesStore store(write(dir.path(), QStringLiteral("long.db"), sample.db));
    const auto list = store.conversations();
    QCOMPARE(list.size(), size_t(1));
    // Reactions are not counted, so the count stays at 200.
    QCOMPARE(list[0].messageCount, 200);
    const auto messages = store.messages(list[0].id);
    QCOMPARE(messages.size(), size_t(200));
    QStringList files, reactions;
    for (const TMessage& m : messages) {
        // Every message has either text or a file, so picture-only messages must still carry their
        // attachment.
        QVERIFY2(m.text.contains(QStringLiteral("quick brown fox")) || !m.attachments.empty(),
                 qPrintable(m.guid));
        for (const TMessageAttachment& a : m.attachments)
            files << m.guid + QLatin1Char(' ') + a.name;
        for (const TMessageReaction& r : m.reactions)
            reactions << m.guid + (r.fromMe ? QStringLiteral(" me") : QStringLiteral(" them"));
    }
    QCOMPARE(files, (QStringList{QStringLiteral("L-50 IMG_000050.JPG"),
                                 QStringLiteral("L-100 IMG_000100.JPG"),
                                 QStringLiteral("L-150 IMG_000150.JPG"),
                                 QStringLiteral("L-200 IMG_000200.JPG")}));
    QCOMPARE(reactions.size(), 10);
    // L-20 has a reaction from someone else and L-40 one from me, which follows the every-40th
    // rule.
    QCOMPARE(reactions.first(), QStringLiteral("L-20 them"));
    QCOMPARE(reactions[1], QStringLiteral("L-40 me"));
    // The sample's own file list agrees with the four attachments found.
    QCOMPARE(int(sample.files.size()), 4);
}

void TestMessagesStore::hostileRows()
{
    QTemporaryDir dir;
    // Only a few columns, and rows that point nowhere or hold nothing.
    const QString path = handMade(
        dir.path(), QStringLiteral("hostile.db"),
        {QStringLiteral("CREATE TABLE handle (ROWID INTEGER PRIMARY KEY, id TEXT)"),
         QStringLiteral("CREATE TABLE message (ROWID INTEGER PRIMARY KEY, guid TEXT, text TEXT, "
                        "attributedBody BLOB, handle_id INTEGER, date INTEGER, is_from_me "
                        "INTEGER, associated_message_guid TEXT, associated_message_type INTEGER)"),
         QStringLiteral("CREATE TABLE chat (ROWID INTEGER PRIMARY KEY, chat_identifier TEXT)"),
         QStringLiteral("CREATE TABLE chat_message_join (chat_id INTEGER, message_id INTEGER)"),
         QStringLiteral("CREATE TABLE chat_handle_join (chat_id INTEGER, handle_id INTEGER)"),
         QStringLiteral("CREATE TABLE attachment (ROWID INTEGER PRIMARY KEY, filename TEXT, "
                        "transfer_name TEXT)"),
         QStringLiteral("CREATE TABLE message_attachment_join (message_id INTEGER, "
                        "attachment_id INTEGER)"),
         QStringLiteral("INSERT INTO handle VALUES (1, '+8613800138000')"),
         QStringLiteral("INSERT INTO chat VALUES (1, '+8613800138000')"),
         QStringLiteral("INSERT INTO chat_handle_join VALUES (1, 1), (1, 77)"),
         // 1: NULL everywhere; 2: a garbage attributedBody; 3: a truncated typedstream;
         // 4: joined to a chat that does not exist; 5: a reaction without a target;
         // 6: a reaction whose guid names nothing; 7: a plain message with odd files.
         QStringLiteral("INSERT INTO message VALUES (1, NULL, NULL, NULL, NULL, NULL, NULL, "
                        "NULL, NULL)"),
         QStringLiteral("INSERT INTO message VALUES (2, 'G2', NULL, x'deadbeef00ff', 1, 10, 0, "
                        "NULL, 0)"),
         QStringLiteral("INSERT INTO message VALUES (3, 'G3', NULL, "
                        "x'040b73747265616d747970656481e803840140848484', 1, 20, 0, NULL, 0)"),
         QStringLiteral("INSERT INTO message VALUES (4, 'G4', 'lost', NULL, 1, 30, 0, NULL, 0)"),
         QStringLiteral("INSERT INTO message VALUES (5, 'G5', 'Liked', NULL, 1, 40, 0, NULL, "
                        "2001)"),
         QStringLiteral("INSERT INTO message VALUES (6, 'G6', 'Liked', NULL, 1, 50, 0, 'p:', "
                        "2001)"),
         QStringLiteral("INSERT INTO message VALUES (7, 'G7', 'files', NULL, 1, 60, 1, NULL, 0)"),
         // 8: the smallest date there is; 9: a date that is text.
         QStringLiteral("INSERT INTO message VALUES (8, 'G8', 'oldest', NULL, 1, "
                        "-9223372036854775808, 0, NULL, 0)"),
         QStringLiteral("INSERT INTO message VALUES (9, 'G9', 'undated', NULL, 1, 'soon', 0, "
                        "NULL, 0)"),
         QStringLiteral("INSERT INTO chat_message_join VALUES (1, 1), (1, 2), (1, 3), (99, 4), "
                        "(1, 5), (1, 6), (1, 7), (1, 1234), (1, 8), (1, 9), (1, 9)"),
         QStringLiteral("INSERT INTO attachment VALUES (1, '/etc/passwd', NULL), "
                        "(2, NULL, '../../.config/evil' || char(10) || '.sh'), (3, NULL, NULL), "
                        "(4, '~/Library/SMS/Attachments/x/IMG.JPG', '..')"),
         QStringLiteral("INSERT INTO message_attachment_join VALUES (7, 1), (7, 2), (7, 3), "
                        "(7, 4), (7, 99), (4, 1)")});
    TMessagesStore store(path);
    const auto list = store.conversations();
    QCOMPARE(list.size(), size_t(1));
    // Six messages: 4 joins a chat that does not exist, 5 and 6 are reactions, 1234 is no message,
    // and the double join of 9 counts once; that leaves 1, 2, 3, 7, 8 and 9.
    QCOMPARE(list[0].messageCount, 6);
    // Row 7's date of 60 is the newest; the text date of row 9 does not count as later.
    QCOMPARE(list[0].lastDateMs, messageDateMs(60, TMessagesStore::Schema::Ios6));
    // Handle 77 in chat_handle_join has no handle row, so only one member remains.
    QCOMPARE(list[0].members, QStringList{QStringLiteral("+8613800138000")});
    QCOMPARE(conversationTitle(list[0], *m_names), kZhang);
    const auto messages = store.messages(1);
    QStringList actual;
    for (const TMessage& m : messages)
        actual << QString::number(m.rowId) + QLatin1Char(' ') + summary(m);
    // Sorted by date: 8 has the smallest value, then 1 (NULL) and 9 (text) both at 0, then 10, 20
    // and 60; message 1 has no handle, hence the empty sender.
    QCOMPARE(actual, (QStringList{
                         QStringLiteral("8 +8613800138000: oldest"), QStringLiteral("1 : "),
                         QStringLiteral("9 +8613800138000: undated"),
                         QStringLiteral("2 +8613800138000: "), QStringLiteral("3 +8613800138000: "),
                         QStringLiteral("7 me: files {passwd } {evil.sh } "
                                        "{attachment } {IMG.JPG }")}));
    QCOMPARE(messages[1].dateMs, qint64(0)); // NULL
    QCOMPARE(messages[2].dateMs, qint64(0)); // text
    // Only a path under the phone's home folder leads into the backup.
    const auto& files = messages[5].attachments;
    // An absolute path outside the home folder gets no domain and no path.
    QCOMPARE(files[0].domain, QString());
    QCOMPARE(files[0].path, QString());
    QCOMPARE(files[1].domain, QString());
    // Only the "~/Library/SMS/Attachments" file maps into MediaDomain, with "~/" removed.
    QCOMPARE(files[3].domain, QStringLiteral("MediaDomain"));
    QCOMPARE(files[3].path, QStringLiteral("Library/SMS/Attachments/x/IMG.JPG"));
    // Unknown ids, including negative ones, give an empty list rather than an error.
    QVERIFY(store.messages(12345).empty());
    QVERIFY(store.messages(-1).empty());
}

void TestMessagesStore::notAMessagesDatabase_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("missing file") << QStringLiteral("missing");
    QTest::newRow("not SQLite") << QStringLiteral("garbage");
    QTest::newRow("another database") << QStringLiteral("other");
}

void TestMessagesStore::notAMessagesDatabase()
{
    QFETCH(QString, kind);
    QTemporaryDir dir;
    // By default the path names a file that is never created; the other two kinds point at a file
    // they write.
    QString path = QDir(dir.path()).filePath(QStringLiteral("none.db"));
    if (kind == QLatin1String("garbage"))
        path = write(dir.path(), QStringLiteral("garbage.db"), QByteArray(4096, 'x'));
    else if (kind == QLatin1String("other"))
        path = handMade(dir.path(), QStringLiteral("other.db"),
                        {QStringLiteral("CREATE TABLE call (ROWID INTEGER PRIMARY KEY)")});
    // Both the store and the contact lookup must refuse a file with no messages tables by throwing
    // Error.
    QVERIFY_THROWS_EXCEPTION(Error, TMessagesStore{path});
    QVERIFY_THROWS_EXCEPTION(Error, TContactNames{path});
    // Checked in every row; in the missing-file row it shows that opening did not create the file.
    QVERIFY(!QFile::exists(QDir(dir.path()).filePath(QStringLiteral("none.db"))));
}

// The tests need no GUI, and the .moc include is required because Q_OBJECT sits in this .cpp file.
QTEST_GUILESS_MAIN(TestMessagesStore)
#include "tst_messagesstore.moc"
